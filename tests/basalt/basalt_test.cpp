/*
 * Checks the DAC decoder by writing streams bit by bit, decoding them and comparing the samples
 * with a slow double-precision synthesis. A test fills a StreamBuilder header, adds blocks by hand
 * and records in x the coefficients those bits stand for; the decoder's output must then match
 * ReferenceSynthesis for x. The decoder is driven through its ops table in a fixed order:
 * SetInput, ReadHeader, optionally ReadText, then DecodeBlock once per channel in rotation.
 * Layout, transforms and clipping are also called directly, and the last tests feed damaged data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "basalt/basalt.h"
#include "dac_format.h"
#include "dac_stream_builder.h"
#include "dac_transform.h"

namespace {

using dactest::StreamBuilder;

// Direct evaluation of the synthesis: y from the cosine sum, windowed overlap-add, truncation.
class ReferenceSynthesis {
 public:
  // h is the block length in samples. The store starts at zero, so the first block has nothing
  // added to it.
  explicit ReferenceSynthesis(int h) : h_(h), overlap_(h, 0.0) {}

  // Turns h coefficients into 2h samples. The first half is windowed and added to the tail kept
  // from the previous call; the second half is windowed with the mirrored slope and kept for the
  // next. One object therefore serves one channel, and its blocks have to be passed in stream
  // order.
  std::vector<int32_t> Block(const std::vector<double>& x) {
    const int n = 2 * h_;
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = 0; k < h_; ++k)
        sum += x[k] * std::cos(2 * M_PI / n * (i + 0.5 + n / 4.0) * (k + 0.5));
      y[i] = -2 * sum;
    }
    std::vector<int32_t> out(h_);
    // Shorter blocks take evenly spaced entries of the one window table: h = 64 gives step 4 and
    // reads entries 0, 4, up to 252.
    const int step = 256 / h_;
    for (int i = 0; i < h_; ++i) {
      const double w = dac::kWindow512[i * step];
      // The old tail has to be used before the next line replaces it. Only the output is cut to an
      // integer, toward zero; the tail keeps its fraction.
      out[i] = static_cast<int32_t>(std::trunc(w * y[i] + overlap_[i]));
      overlap_[i] = dac::kWindow512[(h_ - 1 - i) * step] * y[h_ + i];
    }
    return out;
  }

 private:
  int h_;
  std::vector<double> overlap_;
};

// The ASSERT macros need a void function and leave only this one, so a mismatch marks the test as
// failed while the caller goes on.
void ExpectNear(const std::vector<int32_t>& got, const std::vector<int32_t>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1) << "sample " << i;  // float against double at truncation
}

struct DecoderDeleter {
  void operator()(DacDecoder* d) const { DacDestroyDecoder(d); }
};
using DecoderPtr = std::unique_ptr<DacDecoder, DecoderDeleter>;

// EXPECT is used because a function that returns a value cannot contain the ASSERT macros.
DecoderPtr NewDecoder(const std::vector<uint8_t>& data) {
  DecoderPtr d(DacCreateDecoder());
  EXPECT_TRUE(d);
  EXPECT_EQ(d->ops->SetInput(d.get(), data.data(), static_cast<int32_t>(data.size())), 0);
  return d;
}

// DecodeBlock is not told the size of the buffer, so h must be at least the block length of the
// current header. Its result goes to more: 1 while input remains behind the block, 0 once it is
// used up.
std::vector<int32_t> Decode(DacDecoder* d, int h, int32_t* more = nullptr) {
  std::vector<int32_t> out(h);
  const int32_t r = d->ops->DecodeBlock(d, out.data());
  if (more) *more = r;
  return out;
}

// Mono 11025 Hz: h = 64, the low region is the whole block in groups 10,10,10,10,10,14.
StreamBuilder::Header Mono11025() {
  StreamBuilder::Header h;
  h.rateFamily = 1;
  h.rateIndex = 0;
  return h;
}

// ---- layout and header -----------------------------------------------------------------------

TEST(DacLayout, Examples) {
  struct Case {
    int rate, h, bw, coded, width, last, groups;
    std::vector<int> bands;
  } cases[] = {
      {44100, 256, 40, 174, 29, 29, 6, {2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}},
      {44100, 256, 0, 87, 14, 17, 6, {5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 21}},
      {48000, 256, 60, 200, 33, 35, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {32000, 128, 0, 60, 10, 10, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13}},
      {11025, 64, 0, 64, 10, 14, 6, {}},
      {176400, 128, 0, 10, 1, 1, 10, {3, 4, 5, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16}},
  };
  // The columns hang together: coded = width * (groups - 1) + last, as in 14 * 5 + 17 = 87. The
  // upper bands then fill the block from there; in the second row they add up to 169, and 87 + 169
  // = 256.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    dac::Layout l;
    ASSERT_TRUE(dac::ComputeLayout(c.rate, c.h, c.bw, &l));
    EXPECT_EQ(l.codedCount, c.coded);
    EXPECT_EQ(l.groupWidth, c.width);
    EXPECT_EQ(l.lastGroupWidth, c.last);
    EXPECT_EQ(l.groupCount, c.groups);
    EXPECT_EQ(std::vector<int>(l.bandWidth, l.bandWidth + l.bandCount), c.bands);
    // The upper bands begin right behind the last coded coefficient. bandStart has one entry more
    // than there are bands, so the entry at bandCount is the end of the last band.
    EXPECT_EQ(l.bandStart[0], c.coded);
    EXPECT_LE(l.bandStart[l.bandCount], c.h);  // 48000: coefficient 255 stays zero
  }
  dac::Layout l;
  EXPECT_FALSE(dac::ComputeLayout(400000, 64, 0, &l)) << "fewer than six coded coefficients";
}

TEST(DacHeader, ByteFormulaAndFields) {
  struct Case {
    int family, index, base, shortBlocks, rate, blockLength;
  } cases[] = {
      {1, 3, 0, 0, 44100, 256},     {1, 3, 0, 1, 44100, 128}, {3, 0, 19999, 0, 19999, 64},
      {3, 0, 20000, 0, 20000, 128}, {0, 4, 0, 0, 40000, 256}, {0, 0, 0, 1, 8000, 32},
  };
  // The rows pin the block length on both sides of a limit: 19999 Hz gives 64 and 20000 Hz gives
  // 128, while 40000 Hz gives 256. Short blocks halve it, so 44100 Hz drops from 256 to 128 and
  // 8000 Hz from 64 to 32.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    StreamBuilder::Header h;
    h.rateFamily = c.family;
    h.rateIndex = c.index;
    h.baseRate = c.base;
    h.channelCount = 2;
    h.layoutCode = 6;
    h.extraChannel = 1;
    h.shortBlocks = c.shortBlocks;
    h.refinementLayers = 1;
    h.gainShift = 5;
    h.bandwidthCode = 45;
    StreamBuilder s;
    s.WriteHeader(h);
    const auto& b = s.bytes();
    ASSERT_GE(b.size(), 6u);
    EXPECT_EQ(b[0], 0xDA);
    // Fields run across byte borders. For family 1, index 3 without short blocks the bytes after
    // the first are C4, C9, A1, AB and 40: the index is split between the second and third byte,
    // the layout code between the third and fourth.
    EXPECT_EQ(b[1], 0xC0 | c.family << 2 | c.index >> 2);
    EXPECT_EQ(b[2], (c.index & 3) << 6 | 2 << 2 | 6 >> 2);
    EXPECT_EQ(b[3], (6 & 3) << 6 | 1 << 5 | c.shortBlocks << 4 | 0 << 2 | 1);
    EXPECT_EQ(b[4], 5 << 5 | 45 >> 2);
    EXPECT_EQ(b[5], (45 & 3) << 6);

    DecoderPtr d = NewDecoder(b);
    DacStreamInfo info;
    // The fill pattern shows which fields ReadHeader leaves alone; channelCodes must still hold it
    // afterwards.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.layoutCode, 6);
    EXPECT_EQ(info.channelCodes[0], 0xEE) << "untouched unless layoutCode is 15";
    EXPECT_EQ(info.extraChannel, 1);
    EXPECT_EQ(info.shortBlocks, c.shortBlocks);
    EXPECT_EQ(info.blockLength, c.blockLength);
    // With bandwidth code 45 and gain shift 5 this is 100000 + 72000 - 15500 = 156500.
    EXPECT_EQ(info.nominalBitRate, 100000 + 1600 * 45 - 3100 * 5);
    EXPECT_EQ(info.textLength, 0);
    EXPECT_EQ(d->ops->ReadText(d.get(), nullptr, 0), 0);
  }
}

TEST(DacHeader, NominalBitRatePerLayerCount) {
  // The first two entries work out to 83800 and 109800, so bandwidth and gain weigh differently
  // with no layer and with one.
  const int32_t want[4] = {75000 + 1300 * 10 - 2100 * 2, 100000 + 1600 * 10 - 3100 * 2, 116000,
                           140000};
  for (int layers = 0; layers < 4; ++layers) {
    StreamBuilder::Header h;
    h.refinementLayers = layers;
    h.bandwidthCode = 10;
    h.gainShift = 2;
    StreamBuilder s;
    s.WriteHeader(h);
    DecoderPtr d = NewDecoder(s.bytes());
    DacStreamInfo info{};
    ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
    EXPECT_EQ(info.nominalBitRate, want[layers]);
  }
}

TEST(DacHeader, RejectsBadSyncReservedBitsAndFamily2) {
  StreamBuilder::Header bad[4];
  bad[0].reserved = 1;
  bad[1].rateFamily = 2;
  bad[2].channelCount = 0;  // no channel in the rotation
  bad[3].rateFamily = 3;    // base rate 0
  for (const auto& h : bad) {
    StreamBuilder s;
    s.WriteHeader(h);
    DecoderPtr d = NewDecoder(s.bytes());
    DacStreamInfo info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(d->ops->ReadHeader(d.get(), &info), 0);
    EXPECT_EQ(info.sampleRate, 0x5A5A5A5A) << "info is not written on rejection";
    // A decoder whose header was rejected has no block shape to work with, so DecodeBlock has to
    // return 0.
    std::vector<int32_t> out(256, 7);
    EXPECT_EQ(d->ops->DecodeBlock(d.get(), out.data()), 0);
  }
  // The sync takes twelve bits, DA and then the upper half of the next byte. Here that half is D
  // where C is required.
  std::vector<uint8_t> noSync = {0xDA, 0xD0, 0, 0, 0, 0, 0, 0};
  DecoderPtr d = NewDecoder(noSync);
  DacStreamInfo info{};
  EXPECT_EQ(d->ops->ReadHeader(d.get(), &info), 0);
}

TEST(DacHeader, ChannelCodesBreakByteAlignmentAndTextFollows) {
  StreamBuilder::Header h = Mono11025();
  h.channelCount = 3;
  h.layoutCode = 15;
  h.channelCodes = {1, 9, 15};
  h.textSizeCode = 2;
  h.text = "odd start";
  StreamBuilder s;
  s.WriteHeader(h);
  // The sum is 148 bits, which leaves 4 over. Neither the text nor the first block may be moved up
  // to a byte border.
  EXPECT_EQ(s.bitCount() % 8, 4) << "48 + 12 + 16 + 72 bits";
  // One silent block per channel right behind the text, at a half-byte position.
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 4; ++i) s.Small(0);
    s.EndBlock();
  }
  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  EXPECT_EQ(info.channelCount, 3);
  EXPECT_EQ(info.layoutCode, 15);
  EXPECT_EQ(info.channelCodes[0], 1);
  EXPECT_EQ(info.channelCodes[1], 9);
  EXPECT_EQ(info.channelCodes[2], 15);
  EXPECT_EQ(info.textLength, 9);
  char text[16] = {};
  EXPECT_EQ(d->ops->ReadText(d.get(), text, sizeof text), 9);
  EXPECT_STREQ(text, "odd start");
  int32_t more = -1;
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(Decode(d.get(), 64, &more), std::vector<int32_t>(64, 0));
    // The blocks belong to three channels in turn, and the input ends with the third.
    EXPECT_EQ(more, c < 2 ? 1 : 0);
  }
}

TEST(DacHeader, TextPartialReadsSkipAndReset) {
  StreamBuilder::Header with = Mono11025();
  with.textSizeCode = 1;
  with.text = "DAC(Digital Audio Compress),Quorvale Veltware";
  with.text.push_back('\0');
  StreamBuilder s;
  s.WriteHeader(with);
  for (int i = 0; i < 4; ++i) s.Small(0);
  s.EndBlock();
  s.WriteHeader(with);
  s.WriteHeader(Mono11025());  // a header straight after a text: no block between
  for (int i = 0; i < 4; ++i) s.Small(0);
  s.EndBlock();

  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  EXPECT_EQ(info.textLength, 46);
  char part[8] = {};
  // Reads continue where the last one stopped: 3 + 5 bytes are taken from 46, so the skip below
  // has to report 38.
  EXPECT_EQ(d->ops->ReadText(d.get(), part, 3), 3);
  EXPECT_EQ(std::string(part, 3), "DAC");
  EXPECT_EQ(d->ops->ReadText(d.get(), part, 5), 5);
  EXPECT_EQ(std::string(part, 5), "(Digi");
  EXPECT_EQ(d->ops->ReadText(d.get(), nullptr, 0), 38) << "skip counts the rest";
  EXPECT_EQ(d->ops->ReadText(d.get(), part, 8), 0);
  // The samples do not matter here. The block has to be consumed so that the next ReadHeader
  // begins at the second header.
  Decode(d.get(), 64);

  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  EXPECT_EQ(info.textLength, 46);
  std::vector<char> all(64);
  // The buffer is larger than the text, and the result is the number of bytes delivered, with the
  // stored zero byte among them.
  EXPECT_EQ(d->ops->ReadText(d.get(), all.data(), 64), 46) << "a new header restarts the text";
  EXPECT_STREQ(all.data(), with.text.c_str());

  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  EXPECT_EQ(info.textLength, 0);
  EXPECT_EQ(d->ops->ReadText(d.get(), all.data(), 64), 0);
  int32_t more = -1;
  EXPECT_EQ(Decode(d.get(), 64, &more), std::vector<int32_t>(64, 0));
  EXPECT_EQ(more, 0);
}

// ---- blocks ------------------------------------------------------------------------------------

TEST(DacBlock, SilenceIsTwelveBitsWithoutUpperBands) {
  // 44100 Hz, bandwidth 127: the low region covers all 256 coefficients.
  StreamBuilder::Header h;
  // With no upper bands a block consists of the low region alone, and four small numbers of 3 bits
  // describe a silent one.
  h.bandwidthCode = 127;
  StreamBuilder s;
  s.WriteHeader(h);
  for (int i = 0; i < 4; ++i) s.Small(0);
  s.EndBlock();
  EXPECT_EQ(s.bytes().size(), 6u + 2u);  // twelve zero bits, padded
  for (int i = 0; i < 4; ++i) s.Small(0);
  s.EndBlock();
  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  int32_t more = -1;
  EXPECT_EQ(Decode(d.get(), 256, &more), std::vector<int32_t>(256, 0));
  EXPECT_EQ(more, 1);
  EXPECT_EQ(Decode(d.get(), 256, &more), std::vector<int32_t>(256, 0));
  EXPECT_EQ(more, 0) << "the stream ends exactly at the block boundary";
}

TEST(DacBlock, SilenceWithUpperBandsReadsTheirTwoNumbersAndFlag) {
  StreamBuilder::Header h;  // 44100 Hz, bandwidth 0: 87 low coefficients, 15 bands
  StreamBuilder s;
  s.WriteHeader(h);
  // Six small numbers of 3 bits and the detail flag make 19 bits, which EndBlock pads to 3 bytes.
  for (int i = 0; i < 6; ++i) s.Small(0);
  s.Bits(0, 1);
  s.EndBlock();
  EXPECT_EQ(s.bytes().size(), 6u + 3u);  // 19 bits
  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  int32_t more = -1;
  EXPECT_EQ(Decode(d.get(), 256, &more), std::vector<int32_t>(256, 0));
  EXPECT_EQ(more, 0);
}

// Table 3 for the offsets, table 2 for the tables and again for group 0's values, table 1 for
// group 5's values: the second table-2 word is shared by the last table number and the first
// values, other tables never take symbols from it, and the next block starts a fresh word.
TEST(DacBlock, PackedWordsSharedWithinATableAndDroppedAtBlockEnd) {
  StreamBuilder::Header hdr = Mono11025();
  hdr.gainShift = 3;
  StreamBuilder s;
  s.WriteHeader(hdr);
  const size_t headerBytes = s.bytes().size();

  const int groupStart[6] = {0, 10, 20, 30, 40, 50};
  const int groupWidth[6] = {10, 10, 10, 10, 10, 14};
  const int offsets[6] = {3, 0, 0, 0, 0, 0};
  const int tables[6] = {2, 0, 0, 0, 0, 1};
  const int values0[10] = {1, 2, 0, 2, 1, 0, 0, 1, 2, 1};
  const int values5[14] = {1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0};

  std::vector<double> x(64, 0.0);
  // The same block is written twice. If the decoder carried unused symbols from the first block
  // into the second, the second comparison would fail.
  for (int block = 0; block < 2; ++block) {
    s.Small(3);  // tP
    s.Small(0);  // oP
    s.Small(2);  // tQ
    s.Small(0);  // oQ
    for (int g = 0; g < 6; ++g) s.Value(3, offsets[g]);
    for (int g = 0; g < 6; ++g) s.Value(2, tables[g]);
    for (int v : values0) s.Value(2, v);
    for (int v : values5) s.Value(1, v);
    // Signs come after all the values, one bit per nonzero coefficient. The count runs on from
    // group 0 into group 5, which only varies the pattern of signs.
    int nonzero = 0;
    for (int i = 0; i < 10; ++i)
      if (values0[i]) {
        // The magnitude is 2^(E - 1) with E = value + offset, times 8 for gain shift 3. A value of
        // 1 with offset 3 gives E = 4 and 8 * 8 = 64; a value of 2 gives 128. A zero value stays
        // zero, whatever the offset.
        const bool negative = (nonzero++ % 3) == 0;
        s.Bits(negative, 1);
        x[groupStart[0] + i] =
            (negative ? -1 : 1) * std::ldexp(1.0, values0[i] + offsets[0] - 1) * 8;
      }
    for (int i = 0; i < 14; ++i)
      if (values5[i]) {
        const bool negative = (nonzero++ % 2) == 0;
        s.Bits(negative, 1);
        x[groupStart[5] + i] = (negative ? -1 : 1) * 8.0;
      }
    s.EndBlock();
  }
  // 12 bits of small numbers and 12 of offsets, then the first table-2 word: the table numbers
  // 2,0,0,0,0 as base-3 digits, 2 * 81.
  EXPECT_EQ(s.bytes()[headerBytes + 3], 162);
  (void)groupWidth;

  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  ReferenceSynthesis ref(64);
  ExpectNear(Decode(d.get(), 64), ref.Block(x));
  // The reference keeps its tail between the two calls, so this block is checked together with the
  // overlap from the first, although the coefficients are the same.
  ExpectNear(Decode(d.get(), 64), ref.Block(x));
}

TEST(DacBlock, RefinementStepsSetLowerBits) {
  // E = 7 with steps 0 and 2: bits 7, 6 and 3 (1-based), 64 + 32 + 4 = 100; E = 2 with step 2
  // falls below bit 0 and stays 2, and so does every later step.
  StreamBuilder::Header hdr = Mono11025();
  hdr.refinementLayers = 2;
  StreamBuilder s;
  s.WriteHeader(hdr);
  s.Small(0);  // tP
  s.Small(0);  // oP
  s.Small(0);  // tQ
  s.Small(7);  // oQ: every group codes through table 7
  std::vector<int> e(64, 0);
  e[3] = 7;
  e[20] = 2;
  e[63] = 1;
  // Each of the 64 coefficients gets a value, zeros included; signs and refinement steps follow
  // for the three nonzero ones only.
  for (int k = 0; k < 64; ++k) s.Value(7, e[k]);
  s.Bits(0, 1);  // signs: +, -, +
  s.Bits(1, 1);
  s.Bits(0, 1);
  // Steps are ordered by layer and then by coefficient, not coefficient by coefficient. A step s
  // sets the bit s + 1 places below the last one set: from bit 7, step 0 reaches bit 6, and step 2
  // then reaches bit 3.
  s.Refinement(0);  // layer 1: k = 3, 20, 63
  s.Refinement(2);
  s.Refinement(1);
  s.Refinement(2);  // layer 2
  s.Refinement(0);
  s.Refinement(2);
  s.EndBlock();

  std::vector<double> x(64, 0.0);
  x[3] = 100;
  x[20] = -2;
  x[63] = 1;
  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  ReferenceSynthesis ref(64);
  ExpectNear(Decode(d.get(), 64), ref.Block(x));
}

TEST(DacBlock, UpperBandsRepeatLowSignsAndDetailOverridesBand) {
  // 32000 Hz, h = 128: 60 low coefficients (six groups of 10), bands 1..10 and 13; the first
  // two bands may carry detail.
  StreamBuilder::Header hdr;
  hdr.rateFamily = 0;
  hdr.rateIndex = 3;
  StreamBuilder s;
  s.WriteHeader(hdr);
  s.Small(0);
  s.Small(0);
  s.Small(0);
  s.Small(1);  // every group through table 1: E is 0 or 1
  // Few low coefficients are set, because the sign of an upper one is taken from the low region.
  // Position 0 is the negative one, so the repeat shows in the result.
  std::vector<int> low(60, 0);
  low[0] = low[1] = low[7] = low[59] = 1;
  for (int k = 0; k < 60; ++k) s.Value(1, low[k]);
  const bool sign[60] = {true, false};  // k = 0 negative, others positive
  std::vector<double> x(128, 0.0);
  for (int k = 0; k < 60; ++k)
    if (low[k]) {
      s.Bits(sign[k], 1);
      x[k] = sign[k] ? -1 : 1;
    }
  // Bands: U = oB + packed(tB), tB = 3, oB = 2.
  const int u[11] = {0, 3, 1, 2, 0, 0, 1, 3, 0, 2, 1};
  // The first number is the table tB, the second the offset oB that is added to each band's value.
  // Band 0 gets 0 + 2 = 2 and thus magnitude 2; band 1 gets 3 + 2 = 5.
  s.Small(3);
  s.Small(2);
  for (int b = 0; b < 11; ++b) s.Packed(3, u[b]);
  s.Bits(1, 1);  // detail flags follow
  s.Bits(0, 1);  // band 0 (width 1): none
  s.Bits(1, 1);  // band 1 (width 2): detail
  s.Small(1);    // tD
  s.Small(0);    // oD
  // One value per coefficient of band 1. The first, 0, silences its coefficient; the second gives
  // exponent 1 + 5 = 6 and magnitude 32.
  s.Packed(1, 0);
  s.Packed(1, 1);
  s.EndBlock();

  const int width[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13};
  int k = 60;
  for (int b = 0; b < 11; ++b)
    for (int i = 0; i < width[b]; ++i, ++k) {
      int exponent = u[b] + 2;
      if (b == 1) exponent = i == 0 ? 0 : 1 + u[b] + 2;  // d = 0 silences, d = 1 adds to U
      // The low signs repeat with a period of 60, so coefficients 60 and 120 both follow
      // coefficient 0 and turn negative: -2 in band 0 and -4 in the last band.
      const bool negative = sign[(k - 60) % 60] && low[(k - 60) % 60];
      x[k] = exponent ? (negative ? -1 : 1) * std::ldexp(1.0, exponent - 1) : 0;
    }
  // Guards the test's own table: the band widths add up to 68, which with the 60 low coefficients
  // has to fill the block exactly.
  ASSERT_EQ(k, 128);

  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  ASSERT_EQ(info.blockLength, 128);
  ReferenceSynthesis ref(128);
  ExpectNear(Decode(d.get(), 128), ref.Block(x));
}

// One loud block: every coefficient 2^11 or -2^11 (offset 11 takes the longest small code).
void WriteLoudBlock(StreamBuilder& s, std::vector<double>* x) {
  // A table of 0 takes no further bits, so each group gets the bare offset: 11 for the exponents
  // and 1 for the table number. The values then follow through table 1.
  s.Small(0);
  s.Small(11);
  s.Small(0);
  s.Small(1);
  for (int k = 0; k < 64; ++k) s.Value(1, 1);
  x->assign(64, 0.0);
  for (int k = 0; k < 64; ++k) {
    s.Bits(k % 3 == 0, 1);
    (*x)[k] = (k % 3 == 0 ? -1 : 1) * 2048.0;  // E = 1 + 11
  }
  s.EndBlock();
}

// This fits layouts without upper bands only; otherwise two more small numbers and the detail flag
// would be needed.
void WriteSilentBlock(StreamBuilder& s) {
  for (int i = 0; i < 4; ++i) s.Small(0);
  s.EndBlock();
}

TEST(DacBlock, OverlapTailFollowsLoudBlockPerChannelAcrossHeaders) {
  StreamBuilder::Header hdr = Mono11025();
  hdr.channelCount = 2;
  StreamBuilder s;
  s.WriteHeader(hdr);
  std::vector<double> loud;
  WriteLoudBlock(s, &loud);  // channel 0
  WriteSilentBlock(s);       // channel 1
  WriteSilentBlock(s);       // channel 0: only the tail of the loud block
  s.WriteHeader(hdr);        // mid-round: the turn goes back to channel 0
  WriteSilentBlock(s);       // channel 0 again: silence after a tail

  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  // Only channel 0 needs a reference with memory. Channel 1 has had no loud block and must stay at
  // exact zero.
  ReferenceSynthesis ch0(64);
  const std::vector<double> zero(64, 0.0);
  ExpectNear(Decode(d.get(), 64), ch0.Block(loud));
  EXPECT_EQ(Decode(d.get(), 64), std::vector<int32_t>(64, 0)) << "channel 1 has its own store";
  const std::vector<int32_t> tail = Decode(d.get(), 64);
  ExpectNear(tail, ch0.Block(zero));
  // Makes sure that the comparison above was not between two silent blocks.
  EXPECT_NE(tail, std::vector<int32_t>(64, 0));
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  EXPECT_EQ(Decode(d.get(), 64), std::vector<int32_t>(64, 0));
}

TEST(DacBlock, LaterHeaderOfAnotherShapeStartsWithAnEmptyOverlap) {
  StreamBuilder s;
  s.WriteHeader(Mono11025());
  std::vector<double> loud;
  WriteLoudBlock(s, &loud);
  StreamBuilder::Header wide;  // 44100 Hz stereo: h 256, two rows
  wide.channelCount = 2;
  wide.bandwidthCode = 127;
  s.WriteHeader(wide);
  WriteSilentBlock(s);
  WriteSilentBlock(s);
  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  // The result is ignored, but the call has to happen: it leaves a tail in the overlap store and
  // moves the input on to the second header.
  Decode(d.get(), 64);
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  EXPECT_EQ(Decode(d.get(), 256), std::vector<int32_t>(256, 0)) << "no tail of the 64-sample block";
  EXPECT_EQ(Decode(d.get(), 256), std::vector<int32_t>(256, 0));
}

TEST(DacBlock, InputEndingInsideABlockReadsZeroBits) {
  StreamBuilder s;
  s.WriteHeader(Mono11025());
  std::vector<double> loud;
  WriteLoudBlock(s, &loud);
  std::vector<uint8_t> full = s.bytes();
  // The header takes 6 bytes, so cuts at 7 and 10 leave one and four bytes of the block, and the
  // first cut removes just the final byte.
  for (size_t cut : {full.size() - 1, size_t{10}, size_t{7}}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> truncated(full.begin(), full.begin() + static_cast<long>(cut));
    std::vector<uint8_t> padded = truncated;
    // Both decoders must give the same samples, since missing bits count as zeros. They differ in
    // what they report: the padded input still has bytes behind the block, the cut one has none.
    padded.resize(full.size() + 64, 0);
    DecoderPtr a = NewDecoder(truncated);
    DecoderPtr b = NewDecoder(padded);
    DacStreamInfo info{};
    ASSERT_EQ(a->ops->ReadHeader(a.get(), &info), 1);
    ASSERT_EQ(b->ops->ReadHeader(b.get(), &info), 1);
    int32_t moreA = -1, moreB = -1;
    EXPECT_EQ(Decode(a.get(), 64, &moreA), Decode(b.get(), 64, &moreB));
    EXPECT_EQ(moreA, 0);
    EXPECT_EQ(moreB, 1);
  }
}

// ---- transform ---------------------------------------------------------------------------------

TEST(DacTransform, FastInverseMatchesDirectFormula) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-30000.0f, 30000.0f);
  for (int n : {64, 128, 256, 512}) {
    SCOPED_TRACE(n);
    const int h = n / 2;
    std::vector<float> x(h);
    for (float& v : x) v = dist(rng);
    // The transform works on a copy, so x is still intact for the direct sums, whatever happens to
    // the input buffer.
    std::vector<float> scratch = x;
    std::vector<float> y(n);
    dac::InverseTransform(h, scratch.data(), y.data());
    double peak = 0, worst = 0;
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = 0; k < h; ++k)
        sum += x[k] * std::cos(2 * M_PI / n * (i + 0.5 + n / 4.0) * (k + 0.5));
      // The error is judged against the largest output value, because rounding errors grow with
      // the size of the signal: a peak of 1,000,000 allows an error below 2.
      peak = std::max(peak, std::fabs(2 * sum));
      worst = std::max(worst, std::fabs(-2 * sum - y[i]));
    }
    // Single precision over log2(n) butterfly stages.
    EXPECT_LT(worst, peak * 2e-6);
  }
}

TEST(DacTransform, SingleCoefficientGivesOneCosine) {
  std::vector<float> x(64, 0.0f), y(128);
  // With only k = 0 set, the sum shrinks to one term: the factor k + 0.5 is 0.5, and n / 4 is 32
  // for n = 128.
  x[0] = 1;
  dac::InverseTransform(64, x.data(), y.data());
  for (int i = 0; i < 128; ++i)
    EXPECT_NEAR(y[i], -2 * std::cos(2 * M_PI / 128 * (i + 0.5 + 32) * 0.5), 1e-5);
}

TEST(DacTransform, ForwardIsTheTransposeOfInverse) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int n : {64, 128, 256, 512}) {
    const int h = n / 2;
    std::vector<float> z(n), x(h);
    for (float& v : z) v = dist(rng);
    // Takes n samples to h coefficients with the same cosines as the inverse but without its
    // factor of -2, so a forward and an inverse pass do not cancel without further scaling.
    dac::ForwardTransform(h, z.data(), x.data());
    for (int k = 0; k < h; ++k) {
      double sum = 0;
      for (int i = 0; i < n; ++i)
        sum += z[i] * std::cos(2 * M_PI / n * (i + 0.5 + n / 4.0) * (k + 0.5));
      // An absolute limit is enough here because the inputs lie between -1 and 1.
      ASSERT_NEAR(x[k], sum, 1e-4) << "n " << n << " k " << k;
    }
  }
}

// ---- clipping ----------------------------------------------------------------------------------

TEST(DacClip, LimitsToSixteenBits) {
  // The values sit on both sides of each 16-bit limit, with the 32-bit extremes added, where a
  // plain narrowing cast would turn INT32_MAX into -1.
  const int32_t src[] = {INT32_MIN, -32769, -32768, -1, 0, 32767, 32768, INT32_MAX};
  const int16_t want[] = {-32768, -32768, -32768, -1, 0, 32767, 32767, 32767};
  int16_t dst[8];
  DacClipToPcm16(src, dst, 8);
  EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);
  int16_t untouched[2] = {11, 12};
  // A count of zero or below must write nothing.
  DacClipToPcm16(src, untouched, 0);
  DacClipToPcm16(src, untouched, -5);
  EXPECT_EQ(untouched[0], 11);
  EXPECT_EQ(untouched[1], 12);
}

// ---- damaged input -----------------------------------------------------------------------------

TEST(DacDamaged, TableNumbersAbove31AndHugeExponentsStayInBounds) {
  // Offsets and tables at the top of the small code: table 36 (reading table 32) and exponents
  // far above 32, with the largest gain.
  StreamBuilder::Header hdr;
  hdr.gainShift = 7;
  hdr.refinementLayers = 3;
  StreamBuilder s;
  s.WriteHeader(hdr);
  s.Small(18);
  s.Small(18);
  s.Small(18);
  s.Small(18);
  // 1600 bytes of ones are ample material for the block, so extreme values come from real input
  // rather than from the zeros read behind its end.
  for (int i = 0; i < 400; ++i) s.Bits(0xFFFFFFFFu, 32);
  s.EndBlock();
  DecoderPtr d = NewDecoder(s.bytes());
  DacStreamInfo info{};
  ASSERT_EQ(d->ops->ReadHeader(d.get(), &info), 1);
  std::vector<int32_t> out(256);
  // No samples are compared. The test asks that four calls return while writing into a buffer of
  // exactly one block.
  for (int i = 0; i < 4; ++i) d->ops->DecodeBlock(d.get(), out.data());
}

TEST(DacDamaged, RandomBytesNeverCrash) {
  std::mt19937 rng(77);
  // One decoder serves all trials, so state left by one random stream is still there when the next
  // is set, and SetInput has to cope with that.
  DecoderPtr d(DacCreateDecoder());
  std::vector<int32_t> out(256);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> data(1 + rng() % 3000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // A valid header in front lets the blocks be parsed from random bits.
    if (trial % 2 == 0) {
      data[0] = 0xDA;
      // Picks rate family 0 or 1, which need no separate base rate, and leaves the upper index
      // bits random.
      data[1] = static_cast<uint8_t>(0xC0 | (rng() % 2) << 2 | (rng() & 3));
      data[5] &= 0xC0;
    }
    d->ops->SetInput(d.get(), data.data(), static_cast<int32_t>(data.size()));
    DacStreamInfo info{};
    if (!d->ops->ReadHeader(d.get(), &info)) continue;
    EXPECT_GE(info.blockLength, 32);
    // The upper bound also protects this test, because out holds 256 samples.
    EXPECT_LE(info.blockLength, 256);
    d->ops->ReadText(d.get(), nullptr, 0);
    // The limit of 40 blocks keeps a trial short even when the random data would yield more.
    for (int b = 0; b < 40; ++b)
      if (!d->ops->DecodeBlock(d.get(), out.data())) break;
  }
  // A null input of length 0 has to be accepted and behave like an empty stream, in which no
  // header is found.
  d->ops->SetInput(d.get(), nullptr, 0);
  DacStreamInfo info{};
  EXPECT_EQ(d->ops->ReadHeader(d.get(), &info), 0);
  DacDestroyDecoder(nullptr);
}

}  // namespace
