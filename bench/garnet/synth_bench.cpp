// Synthesis kernels (one time slot of one channel), the layer III inverse transform kernels (one
// subband of one granule) and whole-frame decoding.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "derived.h"
#include "garnet/garnet.h"
#include "imdct.h"
#include "synth.h"

namespace {

// The kernel is a template argument, so each variant gets its own benchmark function with the call
// fixed at compile time.
template <garnet::SynthKernel Kernel>
void BM_Synth(benchmark::State& state) {
  alignas(16) int16_t ring[1024] = {};
  alignas(16) int16_t in[32], out[32];
  // The fixed seed gives every kernel the same input, from -4000 to 3999.
  std::mt19937 rng(7);
  for (int16_t& v : in) v = static_cast<int16_t>(rng() % 8000) - 4000;
  int32_t off = 0;
  for (auto _ : state) {
    // Steps backwards through the ring and wraps: from 0, -64 & 1023 gives 960, and after 16 calls
    // the offset is 0 again.
    off = (off - 64) & 1023;
    Kernel(ring, off, in, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_Synth<garnet::SynthPortable>)->Name("Synth/portable");
BENCHMARK(BM_Synth<garnet::SynthSse2>)->Name("Synth/sse2");
BENCHMARK(BM_Synth<garnet::SynthAvx2>)->Name("Synth/avx2");

template <garnet::ImdctKernel Kernel>
void BM_Imdct(benchmark::State& state) {
  const garnet::DerivedTables& t = garnet::Tables();
  alignas(16) float in[18], y[20];
  std::mt19937 rng(7);
  // The cast to int comes before the subtraction because rng yields unsigned values, which would
  // wrap below 1000. The result lies between -1 and 1.
  for (float& v : in) v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 1000.0f;
  for (auto _ : state) {
    Kernel(t.imdctLong, in, y);
    benchmark::DoNotOptimize(y);
    // Makes the compiler treat y as read, so the stores of each round are kept.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 18);
}
BENCHMARK(BM_Imdct<garnet::ImdctLongPortable>)->Name("Imdct/portable");
BENCHMARK(BM_Imdct<garnet::ImdctLongSse2>)->Name("Imdct/sse2");

// Whole-stream decoding from memory, with each synthesis kernel.
void BM_DecodeStream(benchmark::State& state) {
  const char* names[] = {"l3-he_44khz.bit", "l2-fl11.bit"};
  std::ifstream f(std::string(GARNET_TEST_DATA) + "mpeg/" + names[state.range(0)],
                  std::ios::binary);
  const std::vector<uint8_t> data(std::istreambuf_iterator<char>(f), {});
  // Takes no decoder, so the choice outlives this run; it is made before MpgCreate and set back to
  // automatic at the end.
  MpgSetSynthesis(static_cast<int32_t>(state.range(1)));
  MpegAudioDecoder* d = MpgCreate();
  alignas(16) static int16_t out[GARNET_MAX_FRAME_BYTES / 2];
  int64_t samples = 0;
  for (auto _ : state) {
    // The previous round has used up the input, so each round restarts the decoder and hands it
    // the whole buffer again.
    MpegAudioDecoder_Restart(d);
    MpgSetInputBuffer(d, data.data(), static_cast<int32_t>(data.size()));
    int32_t n;
    while ((n = MpgDecode(d, out)) > 0) samples += n / 2;
  }
  MpgDestroy(d);
  MpgSetSynthesis(GARNET_SYNTH_AUTO);
  state.SetItemsProcessed(samples);
  state.SetLabel(names[state.range(0)]);
}
// Two streams times three kernels make six runs; the first argument indexes names, so a new file
// needs its index added here.
BENCHMARK(BM_DecodeStream)
    ->ArgsProduct({{0, 1}, {GARNET_SYNTH_PORTABLE, GARNET_SYNTH_SSE2, GARNET_SYNTH_AVX2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
