#include "flint/flint.h"

#include <lame/lame.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The largest block the server hands over at once.
constexpr size_t kMaxBlockBytes = 49152;
// LAME's algorithm quality, 0 (best, slowest) to 9: 3 is what it recommends and its default, and
// the lame tool's, so our files are as good as the ones users compare them with.
constexpr int kLameQuality = 3;

struct Encoder {
  int32_t source_rate = 44100, source_bits = 16, source_channels = 2;
  int32_t output_rate = 44100, bit_rate = 128, output_channels = 2;
  lame_global_flags* lame = nullptr;
  std::FILE* file = nullptr;
  bool failed = false;
  std::vector<short> left, right;  // per-channel samples of one block
  std::vector<unsigned char> mp3;  // encoded bytes of one block
  std::string error;
};
Encoder g;

void Reset() {
  if (g.lame) lame_close(g.lame);
  g.lame = nullptr;
  if (g.file) std::fclose(g.file);
  g.file = nullptr;
}

bool Put(const unsigned char* data, int bytes) {
  if (bytes < 0) {
    g.error = "the MP3 encoder failed (" + std::to_string(bytes) + ")";
    return false;
  }
  if (bytes &&
      std::fwrite(data, 1, static_cast<size_t>(bytes), g.file) != static_cast<size_t>(bytes)) {
    g.error = std::string("cannot write the MP3 file: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void FlintSetSourceRate(int32_t hz) {
  g.source_rate = hz;
}
void FlintSetSourceBits(int32_t bits) {
  g.source_bits = bits;
}
void FlintSetSourceChannels(int32_t channels) {
  g.source_channels = channels;
}
void FlintSetOutputRate(int32_t hz) {
  g.output_rate = hz;
}
void FlintSetBitRate(int32_t kbps) {
  g.bit_rate = kbps;
}
void FlintSetOutputChannels(int32_t channels) {
  g.output_channels = channels;
}

int32_t FlintOpen(const char* path) {
  Reset();
  g.failed = false;
  g.error.clear();
  if (!path || (g.source_bits != 8 && g.source_bits != 16) || g.source_channels < 1 ||
      g.source_channels > 2 || g.source_rate <= 0 || g.output_rate <= 0 ||
      (g.output_channels != 1 && g.output_channels != 2)) {
    g.error = "the MP3 encoder cannot take this format";
    return 0;
  }
  g.lame = lame_init();
  if (!g.lame) {
    g.error = "the MP3 encoder cannot start";
    return 0;
  }
  lame_set_in_samplerate(g.lame, g.source_rate);
  // LAME keeps a one-channel input mono whatever mode it is asked for: a mono source for a stereo
  // output goes in as two equal channels, so the file has the channels its format entry names.
  lame_set_num_channels(g.lame, std::max(g.source_channels, g.output_channels));
  lame_set_out_samplerate(g.lame, g.output_rate);
  lame_set_brate(g.lame, g.bit_rate);
  lame_set_VBR(g.lame, vbr_off);
  lame_set_mode(g.lame, g.output_channels == 1 ? MONO : JOINT_STEREO);
  lame_set_quality(g.lame, kLameQuality);
  // The tag frame at the start tells decoders the exact length (encoder delay and padding).
  lame_set_bWriteVbrTag(g.lame, 1);
  if (lame_init_params(g.lame) < 0) {
    g.error = "the MP3 encoder does not support " + std::to_string(g.bit_rate) + " kbps at " +
              std::to_string(g.output_rate) + " Hz";
    Reset();
    return 0;
  }
  g.file = std::fopen(path, "w+b");
  if (!g.file) {
    g.error = std::string("cannot create ") + path + ": " + std::strerror(errno);
    Reset();
    return 0;
  }
  const size_t max_samples = kMaxBlockBytes;  // 8-bit mono: one sample per byte
  g.left.resize(max_samples);
  g.right.resize(max_samples);
  g.mp3.resize(max_samples * 5 / 4 + 7200);
  return 1;
}

int32_t FlintEncode(const void* pcm, int32_t bytes) {
  if (!g.lame || !g.file || g.failed) return 0;
  if (bytes <= 0) return 1;
  if (static_cast<size_t>(bytes) > kMaxBlockBytes) {
    g.error = "a block is larger than the MP3 encoder takes";
    g.failed = true;
    return 0;
  }
  const int sample_bytes = g.source_bits / 8;
  const int frames = bytes / (sample_bytes * g.source_channels);
  const auto* in = static_cast<const unsigned char*>(pcm);
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < g.source_channels; ++c) {
      const unsigned char* s = in + (i * g.source_channels + c) * sample_bytes;
      short v = sample_bytes == 2 ? static_cast<short>(s[0] | s[1] << 8)
                                  : static_cast<short>((s[0] - 128) * 256);
      (c == 0 ? g.left : g.right)[static_cast<size_t>(i)] = v;
    }
  }
  const short* right = g.source_channels == 2   ? g.right.data()
                       : g.output_channels == 2 ? g.left.data()
                                                : nullptr;
  int n = lame_encode_buffer(g.lame, g.left.data(), right, frames, g.mp3.data(),
                             static_cast<int>(g.mp3.size()));
  if (!Put(g.mp3.data(), n)) {
    g.failed = true;
    return 0;
  }
  return 1;
}

int32_t FlintClose(void) {
  if (!g.lame || !g.file) return 0;
  bool ok = !g.failed;
  if (ok)
    ok = Put(g.mp3.data(), lame_encode_flush(g.lame, g.mp3.data(), static_cast<int>(g.mp3.size())));
  if (ok) {
    size_t tag = lame_get_lametag_frame(g.lame, g.mp3.data(), g.mp3.size());
    if (tag > 0 && tag <= g.mp3.size()) {
      ok = std::fseek(g.file, 0, SEEK_SET) == 0 && Put(g.mp3.data(), static_cast<int>(tag));
    }
  }
  if (std::fflush(g.file) != 0 && ok) {
    g.error = std::string("cannot write the MP3 file: ") + std::strerror(errno);
    ok = false;
  }
  int closed = std::fclose(g.file);
  g.file = nullptr;
  if (closed != 0 && ok) {
    g.error = std::string("cannot write the MP3 file: ") + std::strerror(errno);
    ok = false;
  }
  Reset();
  return ok ? 1 : 0;
}

const char* FlintLastError(void) {
  return g.error.c_str();
}

}  // extern "C"
