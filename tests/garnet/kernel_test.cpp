// Synthesis kernels and fixed-point rules, tested on the library's internal functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core.h"
#include "derived.h"
#include "garnet/garnet.h"
#include "imdct.h"
#include "synth.h"
#include "tables.h"

namespace {

bool HasAvx2() {
  return __builtin_cpu_supports("avx2");
}

// Every packed kernel against the portable one: the same outputs and the same history.
void ExpectMatchesPortable(garnet::SynthKernel kernel) {
  std::mt19937 rng(1234);
  alignas(16) int16_t ringA[1024], ringB[1024];
  for (int i = 0; i < 1024; ++i) ringA[i] = ringB[i] = int16_t(rng());
  std::uniform_int_distribution<int> any(-32768, 32767), small(-3000, 3000);
  int32_t off = 0;
  for (int step = 0; step < 3000; ++step) {
    alignas(16) int16_t in[32], outA[32], outB[32];
    for (int k = 0; k < 32; ++k) {
      switch (step % 3) {
        case 0:
          in[k] = int16_t(any(rng));
          break;  // saturates everywhere
        case 1:
          in[k] = int16_t(small(rng));
          break;
        default:
          in[k] = (rng() & 1) ? 32767 : -32768;
          break;
      }
    }
    off = (off - 64) & 1023;
    garnet::SynthPortable(ringA, off, in, outA);
    kernel(ringB, off, in, outB);
    ASSERT_EQ(std::memcmp(outA, outB, sizeof(outA)), 0) << "step " << step;
    ASSERT_EQ(std::memcmp(ringA, ringB, sizeof(ringA)), 0) << "step " << step;
  }
}

TEST(GarnetSynth, PackedKernelsMatchPortableOnRandomAndExtremeInput) {
  ExpectMatchesPortable(garnet::SynthSse2);
  if (HasAvx2()) ExpectMatchesPortable(garnet::SynthAvx2);
}

// The synthesis filter by its formula in double precision, one channel, output in 16-bit units
// limited only at the end.
class PlainSynthesis {
 public:
  std::vector<int16_t> Step(const float* in) {
    std::memmove(v_ + 64, v_, sizeof(double) * (1024 - 64));
    for (int i = 0; i < 64; ++i) {
      double sum = 0;
      for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0) * in[k];
      v_[i] = sum;
    }
    std::vector<int16_t> out(32);
    for (int j = 0; j < 32; ++j) {
      double sum = 0;
      for (int i = 0; i < 8; ++i)
        sum += v_[128 * i + j] * garnet::tab::kSynthWindow[64 * i + j] +
               v_[128 * i + 96 + j] * garnet::tab::kSynthWindow[64 * i + 32 + j];
      out[j] = int16_t(std::clamp(std::round(sum * 32768.0), -32768.0, 32767.0));
    }
    return out;
  }

 private:
  double v_[1024] = {};
};

int32_t NoInput(void*, uint8_t*, int32_t) {
  return 0;
}

// A left channel that turns loud (subband values far beyond the 16-bit input, then sums that
// overflow 16 bits from inputs that fit) and quiet again, next to an ordinary right channel: the
// left one follows the double-precision filter without a sign error, the right one stays
// bit-identical to the 16-bit kernels, and every output code derives from the same two channels.
// After a reset the left channel is back on the 16-bit path.
TEST(GarnetSynth, LoudChannelGoesWideOrdinaryChannelStaysExact) {
  constexpr int kSlots = 96;
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<std::array<float, 32>> left(kSlots), right(kSlots);
  for (int t = 0; t < kSlots; ++t)
    for (int k = 0; k < 32; ++k) {
      const float scale = t < 16 ? 0.05f : t < 40 ? 40.0f : t < 56 ? 0.9f : 0.05f;
      left[t][k] = scale * unit(rng);
      right[t][k] = 0.05f * unit(rng);
    }
  auto run = [&](int32_t channelCode, int32_t rateCode) {
    auto c = std::make_unique<garnet::DecoderCore>();
    garnet::CoreConstruct(*c, NoInput, nullptr);
    c->channels = 2;
    c->channelCode = channelCode;
    c->rateCode = rateCode;
    std::vector<int16_t> out(64 * kSlots);
    c->out = out.data();
    for (int t = 0; t < kSlots; ++t) garnet::SynthesizeSlot(*c, left[t].data(), right[t].data());
    out.resize(size_t(c->outCount));
    EXPECT_EQ(c->wide[0] != 0, channelCode != 1);  // channel code 1 runs the right one in slot 0
    EXPECT_FALSE(c->wide[1]);
    garnet::CoreDestroy(*c);
    return out;
  };
  const std::vector<int16_t> stereo = run(2, -1);
  ASSERT_EQ(stereo.size(), size_t(64 * kSlots));

  PlainSynthesis plain;
  alignas(16) int16_t ring[1024] = {};
  int32_t worstNarrow = 0, worstWide = 0;
  for (int t = 0; t < kSlots; ++t) {
    const std::vector<int16_t> expected = plain.Step(left[t].data());
    alignas(16) int16_t q[32], narrow[32];
    for (int k = 0; k < 32; ++k) q[k] = garnet::SubbandToQ14(right[t][k]);
    garnet::SynthPortable(ring, (-64 * t) & 1023, q, narrow);
    for (int j = 0; j < 32; ++j) {
      const int16_t l = stereo[64 * t + 2 * j], r = stereo[64 * t + 2 * j + 1];
      int32_t& w = t < 32 ? worstNarrow : worstWide;
      w = std::max(w, std::abs(l - expected[j]));
      ASSERT_EQ(r, narrow[j]) << "slot " << t << ", sample " << j;
    }
  }
  // The 16-bit rounding of all 32 subbands, also in the history widened at the switch; once the
  // history is all wide, only the rounding of the output.
  EXPECT_LE(worstNarrow, 24);
  EXPECT_LE(worstWide, 3);

  const std::vector<int16_t> leftOnly = run(0, -1), rightOnly = run(1, -1), mixed = run(3, -1);
  const std::vector<int16_t> halfStereo = run(2, 1), halfMixed = run(3, 1);
  ASSERT_EQ(leftOnly.size(), stereo.size() / 2);
  ASSERT_EQ(halfStereo.size(), stereo.size() / 2);
  ASSERT_EQ(halfMixed.size(), stereo.size() / 4);
  for (size_t i = 0; i < leftOnly.size(); ++i) {
    ASSERT_EQ(leftOnly[i], stereo[2 * i]) << i;
    ASSERT_EQ(rightOnly[i], stereo[2 * i + 1]) << i;
    ASSERT_EQ(mixed[i], garnet::MixHalf(stereo[2 * i], stereo[2 * i + 1])) << i;
  }
  for (size_t i = 0; i < halfMixed.size(); ++i) {  // every second sample pair
    ASSERT_EQ(halfStereo[2 * i], stereo[4 * i + 2]) << i;
    ASSERT_EQ(halfStereo[2 * i + 1], stereo[4 * i + 3]) << i;
    ASSERT_EQ(halfMixed[i], garnet::MixHalf(stereo[4 * i + 2], stereo[4 * i + 3])) << i;
  }

  // After a reset: quiet input on a cleared 16-bit ring.
  auto c = std::make_unique<garnet::DecoderCore>();
  garnet::CoreConstruct(*c, NoInput, nullptr);
  c->channels = 2;
  c->channelCode = 0;
  std::vector<int16_t> out(64 * kSlots);
  c->out = out.data();
  for (int t = 0; t < 40; ++t) garnet::SynthesizeSlot(*c, left[t].data(), right[t].data());
  ASSERT_TRUE(c->wide[0]);
  garnet::CoreResetDecoding(*c);
  c->out = out.data();
  alignas(16) int16_t fresh[1024] = {};
  for (int t = 0; t < 8; ++t) {
    garnet::SynthesizeSlot(*c, right[t].data(), right[t].data());
    alignas(16) int16_t q[32], narrow[32];
    for (int k = 0; k < 32; ++k) q[k] = garnet::SubbandToQ14(right[t][k]);
    garnet::SynthPortable(fresh, (-64 * t) & 1023, q, narrow);
    ASSERT_EQ(std::memcmp(out.data() + 32 * t, narrow, sizeof(narrow)), 0) << "slot " << t;
  }
  EXPECT_FALSE(c->wide[0]);
  garnet::CoreDestroy(*c);
}

TEST(GarnetSynth, SilenceGivesZero) {
  for (garnet::SynthKernel k : {garnet::SynthPortable, garnet::SynthSse2, garnet::SynthAvx2}) {
    if (k == garnet::SynthAvx2 && !HasAvx2()) continue;
    alignas(16) int16_t ring[1024] = {}, in[32] = {}, out[32];
    for (int32_t off = 960; off >= 0; off -= 64) {
      k(ring, off, in, out);
      for (int16_t v : out) ASSERT_EQ(v, 0);
    }
  }
}

TEST(GarnetFixedPoint, WindowSumRounding) {
  const struct {
    int32_t sum;
    int16_t out;
  } cases[] = {{-1, 1},   {-8192, 0}, {-8193, 0},          {-16384, -1},       {8191, 0},
               {8192, 1}, {0, 0},     {0x7FFFFFFF, 32767}, {INT32_MIN, -32768}};
  for (const auto& c : cases) EXPECT_EQ(garnet::WindowRound(c.sum), c.out) << c.sum;
}

TEST(GarnetFixedPoint, MixingHalvesEachChannel) {
  EXPECT_EQ(garnet::MixHalf(30001, 30001), 30000);
  EXPECT_EQ(garnet::MixHalf(-1, -1), -2);
  EXPECT_EQ(garnet::MixHalf(32767, 32767), 32766);
  EXPECT_EQ(garnet::MixHalf(-32768, -32768), -32768);
}

TEST(GarnetFixedPoint, SubbandValuesEnterTheFilterSaturated) {
  EXPECT_EQ(garnet::SubbandToQ14(2.0f), 32767);
  EXPECT_EQ(garnet::SubbandToQ14(5.0f), 32767);
  EXPECT_EQ(garnet::SubbandToQ14(-2.0f), -32768);
  EXPECT_EQ(garnet::SubbandToQ14(-7.5f), -32768);
  EXPECT_EQ(garnet::SubbandToQ14(1.0f), 16384);
  EXPECT_EQ(garnet::SubbandToQ14(2.5f / 16384), 2);  // ties to even
  EXPECT_EQ(garnet::SubbandToQ14(3.5f / 16384), 4);
  EXPECT_EQ(garnet::SubbandToQ14(std::nanf("")), 0);
}

TEST(GarnetFixedPoint, WindowCoefficients) {
  const garnet::SynthTables& t = garnet::SynthTab();
  // Dq[7], Dq[32], Dq[33], Dq[256] in the pair order of the windowing loop.
  EXPECT_EQ(t.window[2 * 7], -1);
  EXPECT_EQ(t.window[1], -7);      // Dq[32] pairs with Dq[0]
  EXPECT_EQ(t.window[2 + 1], -8);  // Dq[33] pairs with Dq[1]
  EXPECT_EQ(t.window[4 * 64], 18760);
}

TEST(GarnetLayer3, MainDataLength) {
  const struct {
    int32_t id, bitrateIndex, sf, padding, protection, channels, length;
  } cases[] = {
      {1, 9, 0, 0, 1, 2, 381},  // 128 kbit/s, 44.1 kHz, stereo
      {1, 9, 0, 1, 1, 2, 382},  // with padding
      {1, 9, 0, 0, 0, 2, 379},  // with the error-check word
      {1, 9, 0, 0, 1, 1, 396},  // single channel
      {0, 8, 0, 0, 1, 2, 187},  // MPEG-2, 64 kbit/s, 22.05 kHz, stereo
      {1, 9, 3, 0, 1, 2, 381},  // reserved sampling index counts as index 0
  };
  for (const auto& c : cases) {
    garnet::FrameHeader h{};
    h.id = c.id;
    h.layer = 3;
    h.bitrateIndex = c.bitrateIndex;
    h.samplingFrequency = c.sf;
    h.padding = c.padding;
    h.protection = c.protection;
    EXPECT_EQ(garnet::MainDataLength(h, c.channels), c.length);
  }
  garnet::FrameHeader freeFormat{};
  freeFormat.id = 1;
  freeFormat.layer = 3;
  freeFormat.protection = 1;
  EXPECT_LT(garnet::MainDataLength(freeFormat, 2), 0);  // not measured yet
  EXPECT_EQ(garnet::MainDataLength(freeFormat, 2, 700), 700 - 32 - 4);
  freeFormat.padding = 1;
  freeFormat.protection = 0;
  EXPECT_EQ(garnet::MainDataLength(freeFormat, 1, 700), 700 + 1 - 17 - 4 - 2);
  freeFormat.bitrateIndex = 15;
  EXPECT_LT(garnet::MainDataLength(freeFormat, 2, 700), 0);
}

// The SSE inverse transform against its portable twin on random spectra (dense, sparse, with
// large and tiny values): each output within 2^-18 of the sum of the input magnitudes, which is
// twice the rounding bound of an 18-term float sum of terms up to that size.
TEST(GarnetImdct, SseMatchesPortableWithinFloatRounding) {
  const garnet::DerivedTables& t = garnet::Tables();
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int32_t exact = 0;
  const int32_t trials = 20000;
  for (int32_t trial = 0; trial < trials; ++trial) {
    alignas(16) float in[18], a[20], b[20];
    const float scale = std::ldexp(1.0f, int(rng() % 40) - 20);
    double magnitude = 0;
    for (float& v : in) {
      v = (trial % 3 == 1 && rng() % 2) ? 0.0f : unit(rng) * scale;
      magnitude += std::abs(v);
    }
    garnet::ImdctLongPortable(t.imdctLong, in, a);
    garnet::ImdctLongSse2(t.imdctLong, in, b);
    bool same = true;
    for (int j = 0; j < 18; ++j) {
      ASSERT_LE(std::abs(double(a[j]) - b[j]), std::ldexp(magnitude, -18))
          << "trial " << trial << " output " << j;
      same = same && a[j] == b[j];
    }
    exact += same;
  }
  RecordProperty("bit_exact_trials", exact);
  std::printf("inverse transform: %d of %d random spectra bit-exact\n", exact, trials);
}

TEST(GarnetImdct, KernelCanBeForcedAndAsked) {
  EXPECT_EQ(MpgSetImdct(GARNET_IMDCT_PORTABLE), GARNET_IMDCT_PORTABLE);
  EXPECT_EQ(MpgGetImdct(), GARNET_IMDCT_PORTABLE);
  EXPECT_EQ(garnet::ActiveImdct(), &garnet::ImdctLongPortable);
  EXPECT_EQ(MpgSetImdct(99), 0);
  EXPECT_EQ(MpgGetImdct(), GARNET_IMDCT_PORTABLE);  // a refused request changes nothing
  const int32_t best = MpgSetImdct(GARNET_IMDCT_AUTO);
  EXPECT_EQ(best, __builtin_cpu_supports("sse2") ? GARNET_IMDCT_SSE2 : GARNET_IMDCT_PORTABLE);
  EXPECT_EQ(MpgGetImdct(), best);
}

}  // namespace
