// Damaged streams (tests/data/mpeg/corpus, written by make_corpus.py beside this file, plus cuts
// and flips made here): the decoder must neither crash nor read or write out of bounds nor hang.
// Run under AddressSanitizer and UndefinedBehaviorSanitizer in CI (label "sanitize").
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "garnet_test_util.h"

namespace {

using garnet_test::MpegData;
using garnet_test::ReadBytes;

// Output buffer with guard zones on both sides.
struct Guarded {
  int16_t before[64];
  int16_t frame[GARNET_MAX_FRAME_BYTES / 2];
  int16_t after[64];
};

class ChunkReader : public MpegAudioDecoder {
 public:
  ChunkReader(const std::vector<uint8_t>& d, size_t chunk) : data_(d), chunk_(chunk) {}
  int32_t ReadInput(void* buffer, int32_t length) override {
    const size_t n = std::min({size_t(length), chunk_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return int32_t(n);
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Decodes to the end with several output settings; fails on a call that writes more than one
// frame, writes outside the buffer, or on more calls than the input could hold frames.
void DecodeSafely(const std::vector<uint8_t>& in) {
  const int32_t modes[][2] = {{2, -1}, {3, 1}, {1, 0}};
  for (const auto& m : modes) {
    for (size_t chunk : {size_t(4096), size_t(5)}) {
      ChunkReader d(in, chunk);
      d.Restart();
      d.SetOutputMode(m[0], m[1]);
      int32_t rate, stereo;
      d.OpenStream(&rate, &stereo);
      Guarded g;
      std::memset(&g, 0x5A, sizeof(g));
      size_t calls = 0;
      int32_t n;
      while ((n = d.Decode(g.frame)) > 0) {
        ASSERT_LE(n, GARNET_MAX_FRAME_BYTES);
        ASSERT_EQ(n % 2, 0);
        ASSERT_LE(++calls, in.size() / 4 + 2) << "decoding does not end";
      }
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(g.before[i], int16_t(0x5A5A));
        ASSERT_EQ(g.after[i], int16_t(0x5A5A));
      }
      EXPECT_EQ(d.Decode(g.frame), 0);
    }
  }
}

TEST(GarnetRobustness, GeneratedCorpus) {
  const std::string dir = std::string(PELLMILL_TEST_DATA) + "mpeg/corpus";
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(e.path().filename().string());
    DecodeSafely(ReadBytes(e.path().string()));
    ++files;
  }
  EXPECT_GE(files, 20u);
}

// Truncated streams, cut at many byte positions of their first frames.
TEST(GarnetRobustness, TruncatedStreams) {
  for (const char* name : {"l3-si.bit", "M2L3_compl24.bit", "l2-fl10.bit", "l1-fl1.bit"}) {
    auto in = ReadBytes(MpegData(name));
    in.resize(std::min<size_t>(in.size(), 3000));
    for (size_t cut = 1; cut < in.size(); cut += 37) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      const std::vector<uint8_t> part(in.begin(), in.begin() + long(cut));
      std::vector<int32_t> calls;
      garnet_test::DecodeAll(part, 2, -1, &calls);
      for (int32_t n : calls) ASSERT_LE(n, GARNET_MAX_FRAME_BYTES);
    }
  }
}

TEST(GarnetRobustness, FlippedBytes) {
  std::mt19937 rng(42);
  for (const char* name :
       {"l3-si.bit", "M2L3_compl24.bit", "l2-fl10.bit", "l1-fl1.bit", "l3-he_44khz.bit"}) {
    auto clean = ReadBytes(MpegData(name));
    clean.resize(std::min<size_t>(clean.size(), 6000));
    for (int variant = 0; variant < 12; ++variant) {
      SCOPED_TRACE(std::string(name) + " variant " + std::to_string(variant));
      auto in = clean;
      for (int k = 0; k < 1 + variant * 4; ++k) in[rng() % in.size()] ^= uint8_t(1 + rng() % 255);
      DecodeSafely(in);
    }
  }
}

}  // namespace
