// Helpers for the garnet tests: reading fixtures and decoding whole streams.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "garnet/garnet.h"

namespace garnet_test {

// A file that cannot be opened gives an empty vector, not an error, so tests check for emptiness.
// The stream buffer iterator keeps whitespace bytes, which a formatted read would skip.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Samples are stored low byte first: 0xFE, 0xFF becomes -2. An odd last byte is dropped.
inline std::vector<int16_t> ReadPcm(const std::string& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return v;
}

inline std::string MpegData(const std::string& name) {
  return std::string(PELLMILL_TEST_DATA) + "mpeg/" + name;
}

// Splits a clean stream into frames by their headers (MPEG-1 layers I to III, MPEG-2 layer III).
inline std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& s) {
  // The first index is the header's ID bit: 0 for MPEG-2, 1 for MPEG-1. The bit rates below, in
  // kbit/s, use the same index, then layer minus one.
  static const int kRate[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  static const int kBr[2][3][15] = {
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};
  std::vector<std::vector<uint8_t>> frames;
  size_t p = 0;
  while (p + 4 <= s.size()) {
    // The layer bits count backwards: 3 is layer I, 2 layer II and 1 layer III. There is no search
    // for sync, so a valid header must stand at every position reached.
    const int id = (s[p + 1] >> 3) & 1, layer = 4 - ((s[p + 1] >> 1) & 3);
    const int br = kBr[id][layer - 1][(s[p + 2] >> 4) % 15],
              fs = kRate[id][((s[p + 2] >> 2) & 3) % 3];
    const int pad = (s[p + 2] >> 1) & 1;
    size_t len = layer == 1                ? size_t(12000 * br / fs + pad) * 4
                 : (layer == 3 && id == 0) ? size_t(72000 * br / fs + pad)
                                           : size_t(144000 * br / fs + pad);
    // A length of zero would never advance, and an incomplete last frame is left out.
    if (len == 0 || p + len > s.size()) break;
    frames.emplace_back(s.begin() + long(p), s.begin() + long(p + len));
    p += len;
  }
  return frames;
}

// Decodes a whole memory block with the given output codes; `calls` receives the byte counts of
// every Decode call.
inline std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& in, int32_t channelCode = 2,
                                      int32_t rateCode = -1,
                                      std::vector<int32_t>* calls = nullptr) {
  MpegAudioDecoder* d = MpgCreate();
  MpegAudioDecoder_Restart(d);
  MpgSetOutputMode(d, channelCode, rateCode);
  MpgSetInputBuffer(d, in.data(), static_cast<int32_t>(in.size()));
  std::vector<int16_t> out;
  int16_t buf[GARNET_MAX_FRAME_BYTES / 2];
  int32_t n;
  // Decode returns bytes, hence n / 2 values. The first result of zero ends the loop.
  while ((n = MpgDecode(d, buf)) > 0) {
    if (calls) calls->push_back(n);
    out.insert(out.end(), buf, buf + n / 2);
  }
  MpgDestroy(d);
  return out;
}

}  // namespace garnet_test
