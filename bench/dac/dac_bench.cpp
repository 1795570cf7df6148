// DAC codec speed on a 3-minute 44.1 kHz stereo song, as times faster than real time (x_realtime,
// from CPU time): decoding through the plug-in in the conversion server's calling order, and
// encoding through the stream writer.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../tests/shale/music_signal.h"
#include "pellmill/plugin.h"
#include "shale/shale.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kSeconds = 180.0;

// Built on the first call and shared by all runs, so the encoder gets the same samples at each
// quality.
const std::vector<int16_t>& Song() {
  static const std::vector<int16_t> song = [] {
    // Ten seconds of signal repeated: the codec sees music all the way, the set-up stays short.
    const std::vector<int16_t> piece = dactest::MusicSignal(kRate, kChannels, 10.0);
    std::vector<int16_t> all;
    // 180 s at 44,100 Hz in two channels make 15,876,000 samples. The loop below cuts its last
    // piece to what is left, so the song has exactly this length; it needs a piece that isn't
    // empty, or it would not end.
    const size_t total = static_cast<size_t>(kSeconds * kRate) * kChannels;
    all.reserve(total);
    while (all.size() < total)
      all.insert(all.end(), piece.begin(),
                 piece.begin() + static_cast<long>(std::min(piece.size(), total - all.size())));
    return all;
  }();
  return song;
}

// The writer's output callback: context is the vector that EncodeSong passes along with it, and
// each call adds its bytes at the end.
int32_t Append(void* context, const void* data, int32_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
  return 1;
}

std::vector<uint8_t> EncodeSong(int quality) {
  const std::vector<int16_t>& pcm = Song();
  std::vector<uint8_t> file;
  // Reserving 8 MiB up front keeps the growing of the vector mostly out of the measured time.
  file.reserve(8u << 20);
  DacStreamParams params{kRate, kChannels, quality, 0, 40};
  DacStreamWriter* w = DacStreamWriterCreate(&params, Append, &file);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  // Two bytes per sample give 31,752,000 bytes: 1,937 full pieces and a last one of 16,192, which
  // is why the size passed on is a minimum.
  const size_t total = pcm.size() * 2;
  // The server hands over 16384-byte pieces.
  for (size_t at = 0; at < total; at += PLUGIN_READ_SIZE_SMALL)
    DacStreamWriterFeed(w, bytes + at,
                        static_cast<int32_t>(std::min<size_t>(PLUGIN_READ_SIZE_SMALL, total - at)));
  // Finish has to come before Destroy and before file is returned, so that what the writer still
  // appends is part of the result.
  DacStreamWriterFinish(w);
  DacStreamWriterDestroy(w);
  return file;
}

void BM_Encode(benchmark::State& state) {
  const int quality = static_cast<int>(state.range(0));
  // Builds the song before the loop, so its cost is not counted in the first iteration.
  Song();
  size_t bytes = 0;
  for (auto _ : state) bytes = EncodeSong(quality).size();
  // A rate counter is divided by the CPU time: 10 iterations in 2 s give 1,800 / 2 = 900 times
  // real time.
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The size of the last encoding as a bit rate: 4,500,000 bytes would be 200 kbit/s, or 100 per
  // channel.
  state.counters["kbit_s_per_channel"] = bytes * 8.0 / kSeconds / kChannels / 1000;
}
BENCHMARK(BM_Encode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_DecodeThroughPlugin(benchmark::State& state) {
  const int quality = static_cast<int>(state.range(0));
  // Static, so the plug-in is loaded once for all qualities. The path is joined from literals, so
  // PELLMILL_BIN_DIR has to end in a slash.
  static void* library = dlopen(PELLMILL_BIN_DIR "DllFile/dacdec.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    state.SkipWithError("dacdec.so not found");
    return;
  }
  const auto* plugin = reinterpret_cast<GetVeltAudioFn>(dlsym(library, PLUGIN_ENTRY_NAME))();
  // The process id keeps two benchmarks running at once from writing to the same file.
  const std::string path = "/tmp/dac_bench_" + std::to_string(getpid()) + ".dac";
  {
    // The encoded copy lives only in this block, so it is written and freed before the timing
    // starts.
    const std::vector<uint8_t> file = EncodeSong(quality);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  std::vector<uint8_t> buffer(PLUGIN_READ_SIZE_SMALL);
  for (auto _ : state) {
    if (!plugin->Open(path.c_str())) {
      state.SkipWithError("Open failed");
      // Leaves only the loop, so the temporary file is still removed below.
      break;
    }
    plugin->Seek(0, PLUGIN_SEEK_END);
    plugin->Seek(0, PLUGIN_SEEK_SET);
    for (int q : {2, 0, 1, 3}) benchmark::DoNotOptimize(plugin->GetInfo(q));
    plugin->Start();
    while (plugin->Read(buffer.data(), PLUGIN_READ_SIZE_SMALL) > 0)
      benchmark::DoNotOptimize(plugin->Seek(0, PLUGIN_SEEK_CUR));
    plugin->Stop();
    plugin->Close();
  }
  std::remove(path.c_str());
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeThroughPlugin)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
