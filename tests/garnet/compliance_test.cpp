// Compliance streams against their reference output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "garnet_test_util.h"

namespace {

using garnet_test::DecodeAll;
using garnet_test::MpegData;
using garnet_test::ReadBytes;
using garnet_test::ReadPcm;

struct Stream {
  const char* name;
  int32_t frames;
  int32_t valuesPerFrame;  // samples per frame times channels
  // How the reference's length relates to a decode of every frame: the layer I and II references
  // go on with the synthesis filter's decay and zero padding; the MPEG-1 layer III references end
  // one frame early.
  int32_t referenceFramesShort;
  // Another stream's reference output, for compliance streams re-framed by make_corpus.py.
  const char* reference = nullptr;
};

const Stream kStreams[] = {
    {"l1-fl1", 49, 768, 0},
    {"l1-fl2", 49, 768, 0},
    {"l1-fl3", 49, 768, 0},
    {"l1-fl4", 49, 384, 0},
    {"l2-fl10", 49, 2304, 0},
    {"l2-fl11", 49, 2304, 0},
    {"l2-fl12", 49, 2304, 0},
    {"l2-fl13", 49, 1152, 0},
    {"l3-compl", 217, 1152, 1},
    {"l3-he_44khz", 410, 1152, 1},
    {"l3-si", 118, 1152, 1},
    {"l3-si_block", 64, 1152, 1},
    {"M2L3_compl24", 212, 576, 0},
    // The error-check word from the sixth frame on in every other frame; free format.
    {"corpus/l3-si_crcswitch", 118, 1152, 1, "l3-si"},
    {"corpus/l3-si_free", 118, 1152, 1, "l3-si"},
    {"corpus/M2L3_compl24_free", 212, 576, 0, "M2L3_compl24"},
};

class GarnetCompliance : public ::testing::TestWithParam<Stream> {};

TEST_P(GarnetCompliance, MatchesReferenceWithinLimitedAccuracy) {
  const Stream& s = GetParam();
  const auto in = ReadBytes(MpegData(std::string(s.name) + ".bit"));
  const auto ref = ReadPcm(MpegData(std::string(s.reference ? s.reference : s.name) + ".pcm"));
  ASSERT_FALSE(in.empty());
  ASSERT_FALSE(ref.empty());

  const auto out = DecodeAll(in);
  ASSERT_EQ(out.size(), size_t(s.frames) * size_t(s.valuesPerFrame));
  const size_t expectedRef = size_t(s.frames - s.referenceFramesShort) * size_t(s.valuesPerFrame);
  if (s.referenceFramesShort)
    EXPECT_EQ(ref.size(), expectedRef);
  else
    EXPECT_GE(ref.size(), expectedRef);

  const size_t n = std::min(out.size(), ref.size());
  double sum = 0;
  int32_t worst = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t e = int32_t(out[i]) - ref[i];
    sum += double(e) * e;
    worst = std::max(worst, std::abs(e));
  }
  const double rms = std::sqrt(sum / double(n));
  const double psnr = 20.0 * std::log10(32767.0 / rms);
  std::printf("%-14s rms %.3f psnr %.1f dB max %d\n", s.name, rms, psnr, worst);
  RecordProperty("psnr_centi_db", static_cast<int>(psnr * 100));
  EXPECT_LT(rms, 4.62);
}

TEST_P(GarnetCompliance, PackedAndPortableSynthesisAgreeBitForBit) {
  const auto in = ReadBytes(MpegData(std::string(GetParam().name) + ".bit"));
  ASSERT_EQ(MpgSetSynthesis(GARNET_SYNTH_PORTABLE), GARNET_SYNTH_PORTABLE);
  EXPECT_EQ(MpgGetSynthesis(), GARNET_SYNTH_PORTABLE);
  const auto portable = DecodeAll(in);
  int packed = 0;
  for (int32_t kind : {GARNET_SYNTH_SSE2, GARNET_SYNTH_AVX2}) {
    if (MpgSetSynthesis(kind) != kind) continue;  // the processor lacks it
    ++packed;
    EXPECT_EQ(DecodeAll(in), portable) << "kernel " << kind;
  }
  MpgSetSynthesis(GARNET_SYNTH_AUTO);
  if (!packed) GTEST_SKIP() << "no packed kernel on this processor";
}

// Whole streams through either inverse transform: the float results may differ in the last bit
// where the compiler fuses multiply and add, which can move an output sample by one unit at most.
TEST_P(GarnetCompliance, PortableAndSseInverseTransformAgree) {
  const auto in = ReadBytes(MpegData(std::string(GetParam().name) + ".bit"));
  ASSERT_EQ(MpgSetImdct(GARNET_IMDCT_PORTABLE), GARNET_IMDCT_PORTABLE);
  const auto portable = DecodeAll(in);
  const bool sse = MpgSetImdct(GARNET_IMDCT_SSE2) == GARNET_IMDCT_SSE2;
  const auto packed = DecodeAll(in);
  MpgSetImdct(GARNET_IMDCT_AUTO);
  if (!sse) GTEST_SKIP() << "no SSE on this processor";
  ASSERT_EQ(portable.size(), packed.size());
  size_t differ = 0;
  for (size_t i = 0; i < portable.size(); ++i) {
    ASSERT_LE(std::abs(portable[i] - packed[i]), 1) << "sample " << i;
    differ += portable[i] != packed[i];
  }
  EXPECT_LE(differ, portable.size() / 1000);
}

INSTANTIATE_TEST_SUITE_P(Streams, GarnetCompliance, ::testing::ValuesIn(kStreams),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '-' || c == '/') c = '_';
                           return n;
                         });

}  // namespace
