#include "lpcm.h"

namespace pellmill::jasper {

namespace {

constexpr int32_t kBits[4] = {16, 20, 24, 16};
constexpr int32_t kRate[4] = {48000, 96000, 48000, 48000};
constexpr int32_t kModeCode[8] = {3, 4, 5, 8, 9, 9, 15, 16};
constexpr int32_t kMaxChannels = 8;

inline int16_t Word(const uint8_t* p) {
  return static_cast<int16_t>((p[0] << 8) | p[1]);
}

}  // namespace

int32_t LpcmFormat::GroupBytes() const {
  if (bits == 16) return 2 * channels;
  return bits == 20 ? 5 * channels : 6 * channels;
}

LpcmFormat ParseLpcmFormat(uint8_t b) {
  LpcmFormat f;
  f.bits = kBits[b >> 6];
  f.sampleRate = kRate[(b >> 4) & 3];
  f.channels = (b & 7) + 1;
  return f;
}

int32_t LpcmChannelModeCode(int32_t channels) {
  return channels >= 1 && channels <= 8 ? kModeCode[channels - 1] : 4;
}

int32_t ConvertLpcm(const LpcmFormat& f, const uint8_t* in, int32_t groups, int16_t* out) {
  const int32_t n = f.channels;
  const int32_t perGroup = f.SamplesPerGroup();
  const int32_t groupBytes = f.GroupBytes();
  int16_t* o = out;
  int16_t sample[kMaxChannels];
  // Mix weights for more than two channels, in Q15: the extras at 1/sqrt(2) and the sum
  // normalised to 1.
  const int32_t extras = n > 2 ? n - 2 : 0;
  const double norm = 1.0 / (1.0 + 0.70710678 * extras);
  const int32_t wMain = static_cast<int32_t>(32768 * norm);
  const int32_t wExtra = static_cast<int32_t>(32768 * 0.70710678 * norm);
  for (int32_t g = 0; g < groups; ++g) {
    const uint8_t* grp = in + static_cast<int64_t>(g) * groupBytes;
    // The upper 16-bit words come first, sample by sample, channels interleaved; the low bits of
    // 20- and 24-bit samples follow them and are dropped.
    for (int32_t s = 0; s < perGroup; ++s) {
      for (int32_t c = 0; c < n; ++c) sample[c] = Word(grp + 2 * (s * n + c));
      if (n <= 2) {
        for (int32_t c = 0; c < n; ++c) *o++ = sample[c];
        continue;
      }
      int64_t rest = 0;
      for (int32_t c = 2; c < n; ++c) rest += sample[c];
      for (int32_t c = 0; c < 2; ++c) {
        const int64_t v = (int64_t{sample[c]} * wMain + rest * wExtra) >> 15;
        *o++ = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
      }
    }
  }
  return static_cast<int32_t>(o - out) * 2;
}

}  // namespace pellmill::jasper
