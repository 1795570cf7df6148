// garnet fed from memory: one block through SetInputBuffer and Decode, or pieces through
// DecodeBuffer, with the output mode and synthesis kernel the first byte picks.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "garnet/garnet.h"

using pellmill::fuzz::ByteReader;

namespace {

// Bounds the work per input; a stream ends long before on real inputs of the corpus.
constexpr int kMaxFrames = 4000;

void CheckInfo(MpegAudioDecoder* d) {
  int32_t rate = 0, stereo = 0, bytes = 0;
  const int32_t layer = MpgGetStreamInfo(d, &rate, &stereo, &bytes);
  FUZZ_CHECK(layer >= 0 && layer <= 4);
  FUZZ_CHECK(bytes >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader control(data, size);
  const uint8_t mode = control.Byte();
  const int32_t channel_code = mode & 3;
  const int32_t rate_code = (mode & 4) ? GARNET_RATE_HALF : GARNET_RATE_FULL;
  const int32_t kernel = 1 + ((mode >> 3) & 3) % 3;  // portable, SSE2, AVX2 when present
  if (MpgSetSynthesis(kernel) == 0) MpgSetSynthesis(GARNET_SYNTH_PORTABLE);
  const bool pieces = (mode & 0x20) != 0;
  const uint8_t piece_seed = control.Byte();

  // The bytes are copied so that the decoder sees exactly the input's extent.
  const std::vector<uint8_t> stream(control.rest(), control.rest() + control.rest_size());
  MpegAudioDecoder* d = MpgCreate();
  if (!d) return 0;
  std::vector<uint8_t> out(GARNET_MAX_FRAME_BYTES);
  if (!pieces) {
    MpgSetInputBuffer(d, stream.data(), static_cast<int32_t>(stream.size()));
    int32_t rate = 0, stereo = 0;
    MpgOpenStream(d, &rate, &stereo);
    MpgSetOutputMode(d, channel_code, rate_code);
    for (int i = 0; i < kMaxFrames; ++i) {
      const int32_t n = MpgDecode(d, out.data());
      FUZZ_CHECK(n >= 0 && n <= GARNET_MAX_FRAME_BYTES);
      if (n == 0) break;
      CheckInfo(d);
    }
  } else {
    // Blocks of varying length, each a fresh start of the bit reader as a streaming caller makes.
    MpgSetOutputMode(d, channel_code, rate_code);
    size_t pos = 0;
    const size_t base = 16 + piece_seed * 8u;
    for (int i = 0; i < kMaxFrames && pos < stream.size(); ++i) {
      const size_t length = std::min(stream.size() - pos, base + (i * 37u) % 211u);
      std::vector<uint8_t> block(stream.begin() + pos, stream.begin() + pos + length);
      const int32_t n =
          MpgDecodeBuffer(d, block.data(), static_cast<int32_t>(block.size()), out.data());
      FUZZ_CHECK(n >= 0 && n <= GARNET_MAX_FRAME_BYTES);
      CheckInfo(d);
      pos += length;
    }
  }
  MpgDestroy(d);
  return 0;
}
