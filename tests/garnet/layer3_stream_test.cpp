// Layer III streams written bit by bit with the test's own writer and decoded through the public
// interface: every Huffman table selection with the largest values it can carry; short, mixed,
// start and stop blocks with subblock gains and large scalefactors; count1 parts with both tables
// up to the last line; the largest gains and big_values; granules spread over several frames of a
// full reservoir. Each is checked against a straightforward double-precision decode of the same
// granules. Also frames that switch the error-check word on and off, and free-format streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "garnet/garnet.h"
#include "garnet_test_util.h"
#include "tables.h"

namespace {

using garnet_test::DecodeAll;

class BitWriter {
 public:
  void Put(uint32_t value, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) PutBit((value >> i) & 1u);
  }
  void PutBit(uint32_t bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> (bits_ % 8)));
    ++bits_;
  }
  size_t bits() const { return bits_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// The standard's layer III band boundaries at 44.1 kHz (sfIndex 0) and 48 kHz (1), pretab and the
// slen pairs of scalefac_compress, written out here so that the reference does not lean on the
// decoder's tables.
constexpr int32_t kLong[2][23] = {{0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
                                   74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
                                  {0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
                                   72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576}};
constexpr int32_t kShortWidth[2][13] = {{4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56},
                                        {4, 4, 4, 4, 6, 6, 10, 12, 14, 16, 20, 26, 66}};
constexpr int32_t kPretab[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2};
constexpr int32_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr int32_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

int32_t ShortStart(int32_t sfIndex, int32_t band) {  // first frequency of a short band
  int32_t f = 0;
  for (int32_t b = 0; b < band; ++b) f += kShortWidth[sfIndex][b];
  return f;
}

// One granule of a single-channel MPEG-1 stream. Without window switching the regions follow
// region0_count and region1_count over the long bands of the sample rate, each with its own table
// selection; with it (block type 1, 2 or 3) only two selections are sent and the second region
// begins at line 36. Scalefactors are sent with the slen pair of scalefac_compress; count1
// quadruples follow the big values.
struct Granule {
  int32_t tables[3] = {0, 0, 0};
  int32_t region0 = 15, region1 = 7;  // by default the first region covers every pair
  int32_t globalGain = 0;
  bool keepGain = false;        // send globalGain as it is; otherwise the writer picks a quiet one
  std::vector<int32_t> values;  // big values: an even count, at most 576
  int32_t blockType = 0;        // 0: no window switching
  bool mixed = false;
  int32_t subblockGain[3] = {0, 0, 0};
  int32_t scalefacCompress = 0;
  bool preflag = false, scalefacScale = false;
  int32_t sfl[21] = {};        // long bands (of a mixed block: 0..7)
  int32_t sfs[12][3] = {};     // short bands by window (of a mixed block: 3..11)
  std::vector<int32_t> quads;  // count1 values -1, 0, 1 in fours; lines past 575 are dropped
  int32_t count1Table = 0;
  // As the second granule of a frame after a long block: the parts of the long scalefactors (bands
  // 0-5, 6-10, 11-15, 16-20) taken over from the first granule instead of being sent (scfsi).
  bool reuse[4] = {false, false, false, false};
};

constexpr int32_t kScfsiBands[5] = {0, 6, 11, 16, 21};

int32_t LargestValue(int32_t table) {
  const garnet::tab::HuffCodeSet& set = garnet::tab::kHuffPairSets[table];
  return set.linbits ? 15 + (1 << set.linbits) - 1 : set.size - 1;
}

// Writes the granule's main data as the standard lays it out: scalefactors; per pair the code
// word, then for x and in turn y the linbits extension (when the table has one and the value
// reaches 15) and the sign bit (when not 0); per count1 quadruple the code word and the signs.
void PutGranule(BitWriter& w, const Granule& g, int32_t sfIndex, bool second = false) {
  auto putScale = [&w](int32_t v, int32_t bits) {
    EXPECT_TRUE(v >= 0 && v < (1 << bits)) << "scalefactor " << v << " in " << bits << " bits";
    w.Put(uint32_t(v), bits);
  };
  const int32_t slen1 = kSlen1[g.scalefacCompress], slen2 = kSlen2[g.scalefacCompress];
  if (g.blockType == 2) {
    int32_t band = 0;
    if (g.mixed) {
      for (int32_t b = 0; b < 8; ++b) putScale(g.sfl[b], slen1);
      band = 3;
    }
    for (; band < 12; ++band)
      for (int32_t win = 0; win < 3; ++win) putScale(g.sfs[band][win], band < 6 ? slen1 : slen2);
  } else {
    for (int32_t part = 0; part < 4; ++part) {
      if (second && g.reuse[part]) continue;
      for (int32_t b = kScfsiBands[part]; b < kScfsiBands[part + 1]; ++b)
        putScale(g.sfl[b], b < 11 ? slen1 : slen2);
    }
  }
  const int32_t* lb = kLong[sfIndex];
  size_t r1 = 36, r2 = 576;
  if (!g.blockType) {
    r1 = size_t(lb[std::min(g.region0 + 1, 22)]);
    r2 = size_t(lb[std::min(g.region0 + g.region1 + 2, 22)]);
  }
  for (size_t i = 0; i < g.values.size(); i += 2) {
    const int32_t table = g.tables[i < r1 ? 0 : i < r2 ? 1 : 2];
    const garnet::tab::HuffCodeSet& set = garnet::tab::kHuffPairSets[table];
    const int32_t v[2] = {g.values[i], g.values[i + 1]};
    int32_t coded[2];
    for (int k = 0; k < 2; ++k) {
      const int32_t m = std::abs(v[k]);
      EXPECT_LE(m, LargestValue(table)) << "value beyond table selection " << table;
      coded[k] = set.linbits && m >= 15 ? 15 : m;
    }
    const int32_t index = coded[0] * set.size + coded[1];
    w.Put(set.codes[index], set.bits[index]);
    for (int k = 0; k < 2; ++k) {
      if (set.linbits && coded[k] == 15) w.Put(uint32_t(std::abs(v[k]) - 15), set.linbits);
      if (v[k]) w.PutBit(v[k] < 0);
    }
  }
  EXPECT_EQ(g.quads.size() % 4, 0u);
  const garnet::tab::HuffCodeSet& quad = garnet::tab::kHuffQuadSets[g.count1Table];
  for (size_t i = 0; i + 3 < g.quads.size(); i += 4) {
    int32_t index = 0;
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_LE(std::abs(g.quads[i + k]), 1);
      index |= (g.quads[i + k] != 0) << (3 - k);
    }
    w.Put(quad.codes[index], quad.bits[index]);
    for (size_t k = 0; k < 4; ++k)
      if (g.quads[i + k]) w.PutBit(g.quads[i + k] < 0);
  }
}

// The layout of a frame: bit rate (index 0: free format, freeBytes per frame without padding),
// sample rate, error-check word.
struct FrameShape {
  int32_t bitrateIndex = 14;  // 320 kbit/s
  int32_t sfIndex = 1;        // 48 kHz
  int32_t freeBytes = 0;
  int32_t freePadding = 0;  // the padding bit of a free-format frame
  bool crc = false;
};

// The decoding process of the standard for such granules, in double precision and without any
// shortcut: requantization with global gain, subblock gain, scalefactors, preflag and
// scalefac_scale; reordering of short blocks; alias reduction; IMDCT by its definition with the
// window of the block type; overlap-add; frequency inversion; the synthesis filter by its
// matrixing formula.
class ReferenceDecoder {
 public:
  explicit ReferenceDecoder(int32_t sfIndex) : sf_(sfIndex) {}

  void Decode(const Granule& g) {
    double is[576] = {};  // in the order of transmission
    std::copy(g.values.begin(), g.values.end(), is);
    for (size_t i = 0; i < g.quads.size() && g.values.size() + i < 576; ++i)
      is[g.values.size() + i] = g.quads[i];
    const double scale = g.scalefacScale ? 1.0 : 0.5;
    double xr[576];
    const bool shortBlock = g.blockType == 2;
    const int32_t* lb = kLong[sf_];
    for (int i = 0; i < 576; ++i) {
      double exponent = 0.25 * (g.globalGain - 210);
      if (shortBlock && !(g.mixed && i < 36)) {
        int32_t band = 0;
        while (3 * ShortStart(sf_, band + 1) <= i) ++band;
        const int32_t window = (i - 3 * ShortStart(sf_, band)) / kShortWidth[sf_][band];
        exponent -= 2.0 * g.subblockGain[window] + scale * (band < 12 ? g.sfs[band][window] : 0);
      } else {
        int32_t band = 0;
        while (lb[band + 1] <= i) ++band;
        if (band < 21) exponent -= scale * (g.sfl[band] + (g.preflag ? kPretab[band] : 0));
      }
      const double m = std::pow(std::abs(is[i]), 4.0 / 3.0) * std::pow(2.0, exponent);
      xr[i] = is[i] < 0 ? -m : m;
    }
    if (shortBlock) {
      double re[576];
      std::copy(xr, xr + 576, re);
      for (int32_t band = g.mixed ? 3 : 0; band < 13; ++band) {
        const int32_t start = 3 * ShortStart(sf_, band), width = kShortWidth[sf_][band];
        for (int32_t w = 0; w < 3; ++w)
          for (int32_t f = 0; f < width; ++f) re[start + 3 * f + w] = xr[start + w * width + f];
      }
      std::copy(re, re + 576, xr);
    }
    static const double kC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    const int aliasLimit = !shortBlock ? 32 : g.mixed ? 2 : 1;
    for (int sb = 1; sb < aliasLimit; ++sb)
      for (int i = 0; i < 8; ++i) {
        const double cs = 1.0 / std::sqrt(1.0 + kC[i] * kC[i]), ca = kC[i] * cs;
        const double bu = xr[18 * sb - 1 - i], bd = xr[18 * sb + i];
        xr[18 * sb - 1 - i] = bu * cs - bd * ca;
        xr[18 * sb + i] = bd * cs + bu * ca;
      }
    double slots[18][32];
    for (int sb = 0; sb < 32; ++sb) {
      const int32_t type = g.mixed && sb < 2 ? 0 : g.blockType;
      double z[36] = {};
      if (type == 2) {
        for (int w = 0; w < 3; ++w)
          for (int i = 0; i < 12; ++i) {
            double x = 0;
            for (int k = 0; k < 6; ++k) x += xr[18 * sb + 3 * k + w] * Cos().imdctShort[i][k];
            z[6 + 6 * w + i] += x * std::sin(M_PI / 12.0 * (i + 0.5));
          }
      } else {
        for (int i = 0; i < 36; ++i) {
          double x = 0;
          for (int k = 0; k < 18; ++k) x += xr[18 * sb + k] * Cos().imdct[i][k];
          z[i] = x * Window(type, i);
        }
      }
      for (int i = 0; i < 18; ++i) {
        double v = z[i] + overlap_[sb][i];
        overlap_[sb][i] = z[18 + i];
        if ((sb & 1) && (i & 1)) v = -v;
        slots[i][sb] = v;
      }
    }
    for (auto& s : slots) Synthesize(s);
  }

  const std::vector<double>& output() const { return out_; }

 private:
  // The cosines of both formulas, computed once.
  struct Cosines {
    double imdct[36][18];      // cos(pi/72 (2i + 1 + 18)(2k + 1))
    double imdctShort[12][6];  // cos(pi/24 (2i + 1 + 6)(2k + 1))
    double matrix[64][32];     // cos((16 + i)(2k + 1) pi/64)
  };
  static const Cosines& Cos() {
    static const Cosines c = [] {
      Cosines t;
      for (int i = 0; i < 36; ++i)
        for (int k = 0; k < 18; ++k)
          t.imdct[i][k] = std::cos(M_PI / 72.0 * (2 * i + 1 + 18) * (2 * k + 1));
      for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 6; ++k)
          t.imdctShort[i][k] = std::cos(M_PI / 24.0 * (2 * i + 1 + 6) * (2 * k + 1));
      for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 32; ++k)
          t.matrix[i][k] = std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0);
      return t;
    }();
    return c;
  }

  // The 36-point windows: normal (0), start (1), stop (3).
  static double Window(int32_t type, int i) {
    const double normal = std::sin(M_PI / 36.0 * (i + 0.5));
    if (type == 1)
      return i < 18 ? normal : i < 24 ? 1.0 : i < 30 ? std::sin(M_PI / 12.0 * (i - 18 + 0.5)) : 0.0;
    if (type == 3)
      return i < 6 ? 0.0 : i < 12 ? std::sin(M_PI / 12.0 * (i - 6 + 0.5)) : i < 18 ? 1.0 : normal;
    return normal;
  }

  void Synthesize(const double* s) {
    std::memmove(v_ + 64, v_, sizeof(double) * (1024 - 64));
    for (int i = 0; i < 64; ++i) {
      double sum = 0;
      for (int k = 0; k < 32; ++k) sum += Cos().matrix[i][k] * s[k];
      v_[i] = sum;
    }
    for (int j = 0; j < 32; ++j) {
      double sum = 0;
      for (int i = 0; i < 8; ++i)
        sum += v_[128 * i + j] * garnet::tab::kSynthWindow[64 * i + j] +
               v_[128 * i + 96 + j] * garnet::tab::kSynthWindow[64 * i + 32 + j];
      out_.push_back(sum);
    }
  }

  int32_t sf_;
  double overlap_[32][18] = {};
  double v_[1024] = {};
  std::vector<double> out_;
};

double Peak(const std::vector<double>& v, size_t from) {
  double p = 0;
  for (size_t i = from; i < v.size(); ++i) p = std::max(p, std::abs(v[i]));
  return p;
}

// The global gain that keeps a granule (and the tail it leaves in the next, empty one) well inside
// full scale, so that neither decoder clips.
int32_t QuietGain(const ReferenceDecoder& ref, Granule g) {
  ReferenceDecoder trial = ref;
  const size_t from = trial.output().size();
  g.globalGain = 210;
  trial.Decode(g);
  trial.Decode(Granule());
  const double peak = Peak(trial.output(), from);
  if (peak <= 0) return 210;
  const int32_t gg = int32_t(std::floor(210 + 4 * std::log2(0.25 / peak)));
  return std::clamp(gg, 0, 255);
}

// For every table selection that carries values: one granule with every pair the code table has
// (escapes extended by varying amounts, signs in all four combinations) and one with the largest
// values the selection allows, in every sign combination and next to zeros and ones, in the first
// and the third region with table selection 1 between them.
std::vector<Granule> AllSelections() {
  std::vector<Granule> out;
  for (int32_t t = 1; t < 32; ++t) {
    const garnet::tab::HuffCodeSet& set = garnet::tab::kHuffPairSets[t];
    if (set.size == 0) continue;
    Granule every;
    every.tables[0] = every.tables[1] = every.tables[2] = t;
    for (int32_t x = 0; x < set.size; ++x)
      for (int32_t y = 0; y < set.size; ++y) {
        int32_t vx = x, vy = y;
        if (set.linbits && x == 15) vx += (x * 7 + y * 13) % (1 << set.linbits);
        if (set.linbits && y == 15) vy += (x * 11 + y * 5) % (1 << set.linbits);
        const int32_t n = x * set.size + y;
        every.values.push_back(n & 1 ? -vx : vx);
        every.values.push_back(n & 2 ? -vy : vy);
      }
    out.push_back(every);
    const int32_t m = LargestValue(t);
    Granule extremes;
    extremes.tables[0] = extremes.tables[2] = t;
    extremes.tables[1] = 1;
    extremes.region0 = 3;  // lines 0..15 at 44.1 and 48 kHz
    extremes.region1 = 3;  // lines 16..35
    extremes.values = {m, m, -m, m, m, -m, -m, -m, m, 0, 0, -m, m, 1, -1, m};
    extremes.values.resize(36, 1);
    for (int32_t v : {0, 0, m, -m, 1, m, -m, 0, m, m, -1, -m}) extremes.values.push_back(v);
    out.push_back(extremes);
  }
  return out;
}

// Writes granules into a stream with a main-data reservoir, as an encoder at a low bit rate does: a
// frame's data starts as early as main_data_begin allows, and empty frames go in where a granule
// needs more room than the reservoir and its own frame give. One granule per frame (the second
// is empty and carries the overlap tail), or with `both` two where they fit. The reference decodes
// the same granules.
struct Written {
  std::vector<uint8_t> stream;
  std::vector<double> reference;  // full scale 1.0
  std::vector<int32_t> tables;    // first region's table selection behind every granule
  std::vector<int32_t> source;    // the index of the granule written there, -1 for an empty one
  int32_t deepestReservoir = 0;   // largest main_data_begin written
  int32_t widestSpan = 0;         // most frames whose main-data bytes one frame's data covers
  int32_t reused = 0;             // parts of scalefactors taken over (scfsi bits set)
};

Written WriteStream(const std::vector<Granule>& granules,
                    const std::function<FrameShape(size_t)>& shapeFor, bool both = false) {
  struct Frame {
    FrameShape shape;
    Granule gr[2];
    int32_t part23[2] = {0, 0};
    int32_t padding = 0;
    int64_t length = 0, mainBytes = 0;
    int64_t slot = 0, start = 0;  // main-data positions of the frame's own bytes and of its data
    std::vector<uint8_t> data;
  };
  Written w;
  const int32_t sfIndex = shapeFor(0).sfIndex;
  ReferenceDecoder ref(sfIndex);
  std::vector<Frame> frames;
  int64_t slots = 0, dataEnd = 0, rest = 0;
  auto prepared = [&](const ReferenceDecoder& state, Granule g) {
    if (!g.keepGain) g.globalGain = QuietGain(state, g);
    return g;
  };
  for (size_t next = 0; next < granules.size();) {
    Frame f;
    f.shape = shapeFor(frames.size());
    EXPECT_EQ(f.shape.sfIndex, sfIndex);
    const int32_t fs = garnet::tab::kSampleRate[1][f.shape.sfIndex];
    if (f.shape.bitrateIndex == 0) {
      f.padding = f.shape.freePadding;
      f.length = f.shape.freeBytes + f.padding;
    } else {
      const int64_t bits = 144000LL * garnet::tab::kBitRate[1][2][f.shape.bitrateIndex];
      f.length = bits / fs;
      rest += bits % fs;
      if (rest >= fs) {
        rest -= fs;
        f.padding = 1;
        ++f.length;
      }
    }
    f.mainBytes = f.length - 4 - 17 - (f.shape.crc ? 2 : 0);
    f.slot = slots;
    f.start = std::max(dataEnd, f.slot - 511);
    auto fits = [&f](const BitWriter& b) {
      return f.start + int64_t(b.bytes().size()) <= f.slot + f.mainBytes;
    };
    // Room for the granule (with `both`, for two while the reservoir can still grow): place it;
    // otherwise an empty frame lets the reservoir grow.
    const int32_t first = int32_t(next);
    int32_t second = -1;
    BitWriter bits;
    const Granule a = prepared(ref, granules[next]);
    PutGranule(bits, a, sfIndex);
    Granule b;
    BitWriter two;
    bool pair = false;
    if (both && next + 1 < granules.size()) {
      ReferenceDecoder after = ref;
      after.Decode(a);
      b = granules[next + 1];
      // Scalefactors taken over from a long first granule, as far as the second is long too.
      const bool reuse = a.blockType != 2 && b.blockType != 2;
      for (int32_t part = 0; part < 4; ++part) {
        b.reuse[part] = b.reuse[part] && reuse;
        if (b.reuse[part])
          std::copy(a.sfl + kScfsiBands[part], a.sfl + kScfsiBands[part + 1],
                    b.sfl + kScfsiBands[part]);
      }
      b = prepared(after, b);
      two = bits;
      PutGranule(two, b, sfIndex, true);
      pair = fits(two);
    }
    const bool reservoirFull = f.start == f.slot - 511;
    if (pair || (fits(bits) && (!both || next + 1 == granules.size() || reservoirFull))) {
      f.gr[0] = a;
      f.part23[0] = int32_t(bits.bits());
      ++next;
      if (pair) {
        f.gr[1] = b;
        f.part23[1] = int32_t(two.bits() - bits.bits());
        bits = two;
        second = int32_t(next++);
      }
      f.data = bits.bytes();
    }
    if (frames.size() > 4 * granules.size() + 8) {
      ADD_FAILURE() << "a granule never fits";
      return w;
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_LT(f.part23[i], 4096) << "part2_3_length of granule " << next;
      ref.Decode(f.gr[i]);
      w.tables.push_back(f.gr[i].tables[0]);
    }
    w.source.push_back(f.part23[0] ? first : -1);
    w.source.push_back(second);
    if (!f.data.empty()) {
      int32_t span = 1;
      for (size_t k = frames.size(); k-- > 0 && frames[k].slot + frames[k].mainBytes > f.start;)
        ++span;
      w.widestSpan = std::max(w.widestSpan, span);
    }
    dataEnd = f.start + int64_t(f.data.size());
    slots += f.mainBytes;
    frames.push_back(f);
  }
  // The main-data bytes in stream order, then the frames around them.
  std::vector<uint8_t> main(size_t(slots), 0);
  for (const Frame& f : frames) std::copy(f.data.begin(), f.data.end(), main.begin() + f.start);
  for (const Frame& f : frames) {
    BitWriter h;
    h.Put(0xFFF, 12);
    h.Put(1, 1);  // MPEG-1
    h.Put(1, 2);  // layer III
    h.Put(f.shape.crc ? 0 : 1, 1);
    h.Put(uint32_t(f.shape.bitrateIndex), 4);
    h.Put(uint32_t(f.shape.sfIndex), 2);
    h.Put(uint32_t(f.padding), 1);
    h.Put(0, 1);
    h.Put(3, 2);  // single channel
    h.Put(0, 2 + 1 + 1 + 2);
    if (f.shape.crc) h.Put(0xA5C3, 16);  // never compared
    h.Put(uint32_t(f.slot - f.start), 9);
    w.deepestReservoir = std::max(w.deepestReservoir, int32_t(f.slot - f.start));
    h.Put(0, 5);  // private bits
    for (bool r : f.gr[1].reuse) {
      h.PutBit(r);
      w.reused += r;
    }
    for (int i = 0; i < 2; ++i) {
      const Granule& g = f.gr[i];
      h.Put(uint32_t(f.part23[i]), 12);
      h.Put(uint32_t(g.values.size() / 2), 9);
      h.Put(uint32_t(g.globalGain), 8);
      h.Put(uint32_t(g.scalefacCompress), 4);
      h.PutBit(g.blockType != 0);
      if (g.blockType) {
        h.Put(uint32_t(g.blockType), 2);
        h.PutBit(g.mixed);
        for (int r = 0; r < 2; ++r) h.Put(uint32_t(g.tables[r]), 5);
        for (int32_t gain : g.subblockGain) h.Put(uint32_t(gain), 3);
      } else {
        for (int32_t t : g.tables) h.Put(uint32_t(t), 5);
        h.Put(uint32_t(g.region0), 4);
        h.Put(uint32_t(g.region1), 3);
      }
      h.PutBit(g.preflag);
      h.PutBit(g.scalefacScale);
      h.Put(uint32_t(g.count1Table), 1);
    }
    std::vector<uint8_t> bytes = h.bytes();
    EXPECT_EQ(bytes.size(), size_t(4 + 17 + (f.shape.crc ? 2 : 0)));
    bytes.insert(bytes.end(), main.begin() + f.slot, main.begin() + f.slot + f.mainBytes);
    w.stream.insert(w.stream.end(), bytes.begin(), bytes.end());
  }
  w.reference = ref.output();
  return w;
}

// Granule by granule: the RMS and the largest error in 16-bit units.
// The largest error allowed by default suits spectra with a few dozen lines; where every line of
// two adjacent granules is non-zero, more of the 16-bit synthesis rounding meets in one sample.
void ExpectMatchesReference(const std::vector<int16_t>& out, const Written& w,
                            double worstAllowed = 24.0) {
  ASSERT_EQ(out.size(), w.reference.size());
  for (size_t gr = 0; gr < w.tables.size(); ++gr) {
    double sum = 0, worst = 0;
    for (size_t i = 576 * gr; i < 576 * (gr + 1); ++i) {
      const double e = out[i] - std::clamp(w.reference[i] * 32768.0, -32768.0, 32767.0);
      sum += e * e;
      worst = std::max(worst, std::abs(e));
    }
    const double rms = std::sqrt(sum / 576);
    EXPECT_LT(rms, 4.62) << "granule " << gr << " (written as " << w.source[gr]
                         << "), table selection " << w.tables[gr];
    EXPECT_LT(worst, worstAllowed) << "granule " << gr << " (written as " << w.source[gr]
                                   << "), table selection " << w.tables[gr];
  }
}

FrameShape At(int32_t bitrateIndex, int32_t sfIndex) {
  FrameShape shape;
  shape.bitrateIndex = bitrateIndex;
  shape.sfIndex = sfIndex;
  return shape;
}

// The chosen gains must leave every granule well above the rounding of the output.
void ExpectAudible(const Written& w) {
  for (size_t gr = 0; gr < w.source.size(); ++gr) {
    if (w.source[gr] < 0) continue;
    // The granule and the tail it leaves in the next one, where there is a next one.
    const size_t end = std::min(w.reference.size(), 576 * (gr + 2));
    const std::vector<double> part(w.reference.begin() + long(576 * gr),
                                   w.reference.begin() + long(end));
    EXPECT_GT(Peak(part, 0), 0.05) << "granule " << gr << " (written as " << w.source[gr] << ")";
  }
}

TEST(GarnetLayer3Stream, EveryTableSelectionWithItsLargestValues) {
  // Roomy frames at 48 kHz, and 64 kbit/s at 44.1 kHz where big granules lean on the reservoir.
  for (const FrameShape shape : {At(14, 1), At(5, 0)}) {
    const Written w = WriteStream(AllSelections(), [&](size_t) { return shape; });
    ExpectAudible(w);
    ExpectMatchesReference(DecodeAll(w.stream), w);
    if (shape.bitrateIndex == 5) {
      EXPECT_GT(w.deepestReservoir, 300);  // the reservoir is in use
    }
  }
}

// The largest values of a selection spread over a run of pairs: every sign combination, next to
// zeros, ones and the escape threshold.
std::vector<int32_t> Extremes(int32_t table, size_t count) {
  const int32_t m = LargestValue(table);
  const int32_t edge = garnet::tab::kHuffPairSets[table].linbits ? 15 : m;
  const int32_t pattern[] = {m, m, -m, m, 0, -m, 1, m, -m, -m, edge, -m, m, 0, -1, -edge};
  std::vector<int32_t> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = pattern[i % 16];
  return v;
}

// A short or mixed block with its largest scalefactors and subblock gains, sent at global gain 255
// (or as near as the reductions allow): they bring the largest values of the selections back into
// range. The largest values sit in the short bands 0..5, whose scalefactors reach 15 (of a mixed
// block in bands 3..5; its long bands get ones). `quiet` is the gain that the granule would need
// without reductions.
Granule ShortAtTopGain(int32_t t0, int32_t t1, bool mixed, int32_t quiet, int32_t variant) {
  Granule g;
  g.blockType = 2;
  g.mixed = mixed;
  g.tables[0] = t0;
  g.tables[1] = t1;
  const std::vector<int32_t> ones = {1, 0, -1, 1, 1, -1, 0, 0, -1, 1};
  const std::vector<int32_t> sparse = {1, 0, 0, -1, 0, 0};
  for (size_t i = 0; i < 36; ++i) g.values.push_back(mixed ? sparse[i % 6] : Extremes(t0, 36)[i]);
  for (int32_t v : Extremes(t1, 30)) g.values.push_back(v);  // lines 36..65
  for (size_t i = 0; i < 30; ++i) g.values.push_back(ones[i % 10]);
  g.quads = {1, -1, 0, 1, 0, 0, 0, 0, -1, -1, -1, -1, 0, 1, 0, 0};
  g.count1Table = variant & 1;
  g.scalefacCompress = 15;  // slen 4 and 3
  g.scalefacScale = true;
  g.preflag = variant & 2;  // no effect on short bands; the long part of a mixed block has pretab 0
  g.keepGain = true;
  // Powers of two to take off: subblock gain (two each), then scalefactors (one each), 29 at most.
  const int32_t take = (255 - quiet + 3) / 4;
  g.globalGain = 255 - 4 * std::max(0, take - 29);
  for (int32_t w = 0; w < 3; ++w) {
    g.subblockGain[w] = std::clamp((take - w) / 2, 0, 7);
    for (int32_t band = 0; band < 12; ++band)
      g.sfs[band][w] =
          std::clamp(take - 2 * g.subblockGain[w] + (band + w) % 2, 0, band < 6 ? 15 : 7);
  }
  for (int32_t band = 0; band < 8; ++band) g.sfl[band] = 15;
  return g;
}

// Window switching, subblock gains, scalefactors, count1 parts and the largest big_values, for
// the escape selections at their largest values.
std::vector<Granule> SwitchedAndScaled(int32_t sfIndex) {
  std::vector<Granule> out;
  const ReferenceDecoder fresh(sfIndex);
  for (int32_t t = 16; t < 32; ++t) {
    const int32_t u = t < 24 ? t + 8 : t - 8;  // the other escape table in the second region
    for (bool mixed : {false, true}) {
      Granule plain = ShortAtTopGain(t, u, mixed, 255, t);
      plain.keepGain = false;
      plain.scalefacCompress = 0;
      plain.scalefacScale = false;
      for (auto& w : plain.sfs) w[0] = w[1] = w[2] = 0;
      for (int32_t& v : plain.sfl) v = 0;
      for (int32_t& v : plain.subblockGain) v = 0;
      out.push_back(ShortAtTopGain(t, u, mixed, QuietGain(fresh, plain), t));
    }
    // Start and stop blocks: long windows with two regions, the second from the eighth band on.
    Granule edge;
    edge.blockType = t & 1 ? 3 : 1;
    edge.tables[0] = t;
    edge.tables[1] = u;
    edge.values = Extremes(t, 36);
    for (int32_t v : Extremes(u, 100)) edge.values.push_back(v);
    edge.quads = {0, 0, 1, 1, -1, 0, 0, 0};
    edge.count1Table = t & 1;
    edge.scalefacCompress = t - 16;  // every slen pair once
    edge.preflag = true;
    edge.scalefacScale = t & 2;
    for (int32_t b = 0; b < 21; ++b) {
      const int32_t top = (1 << (b < 11 ? kSlen1[t - 16] : kSlen2[t - 16])) - 1;
      edge.sfl[b] = b % 3 ? (b * 5 + t) % (top + 1) : top;  // every third band at its largest
    }
    out.push_back(edge);
  }
  // The largest big_values with linbits 13, the largest values scattered among zeros: region
  // boundaries inside the escape run, the third region up to line 575.
  for (int32_t t : {23, 31}) {
    Granule g;
    g.tables[0] = t;
    g.tables[1] = t == 23 ? 31 : 23;
    g.tables[2] = t;
    g.region0 = 7;
    g.region1 = 5;
    g.values.assign(576, 0);
    const std::vector<int32_t> x = Extremes(t, 48);
    for (size_t i = 0; i < x.size(); ++i) g.values[(i * 97) % 576] = x[i];
    g.values[575] = -LargestValue(t);
    out.push_back(g);
  }
  // count1 parts after escape-heavy big values, with either table: ending exactly at line 576,
  // a quadruple across it, the whole granule in quadruples, and an early end followed by zeros.
  const struct { size_t bigValues, quads; } count1[] = {{560, 4}, {574, 1}, {0, 144}, {120, 30}};
  for (int32_t table : {0, 1})
    for (const auto& c : count1) {
      Granule g;
      g.tables[0] = g.tables[1] = g.tables[2] = 31 - 8 * table;
      g.region0 = 2;
      g.region1 = 2;
      // Escapes first, then small values: part2_3_length has 12 bits.
      g.values = Extremes(g.tables[0], std::min<size_t>(c.bigValues, 48));
      for (size_t i = g.values.size(); i < c.bigValues; ++i) g.values.push_back(int32_t(i % 5) - 2);
      g.count1Table = table;
      for (size_t i = 0; i < 4 * c.quads; ++i) g.quads.push_back(int32_t((i * 7 + 3) % 3) - 1);
      if (c.quads == 1) g.quads = {-1, 1, 0, 0};  // lines 576 and 577 do not exist
      out.push_back(g);
    }
  return out;
}

TEST(GarnetLayer3Stream, SwitchedBlocksScalefactorsAndCount1) {
  for (const FrameShape shape : {At(14, 1), At(5, 0)}) {
    SCOPED_TRACE(shape.sfIndex ? "48 kHz, 320 kbit/s" : "44.1 kHz, 64 kbit/s");
    const Written w = WriteStream(
        SwitchedAndScaled(shape.sfIndex), [&](size_t) { return shape; }, true);
    ExpectAudible(w);
    ExpectMatchesReference(DecodeAll(w.stream), w, 32.0);
  }
}

// A full reservoir: frames at 64 kbit/s with granules that fill most of part2_3_length, alone or
// two in a frame, so that main_data_begin reaches 511 and a frame's data starts three frames back;
// second granules take scalefactors over from the first.
TEST(GarnetLayer3Stream, GranulesAcrossSeveralFramesOfAFullReservoir) {
  // Small granules first: the unused bytes of their frames fill the reservoir to its limit.
  std::vector<Granule> granules(8);
  for (Granule& g : granules) {
    g.tables[0] = 1;
    g.values = {1, -1, 0, 1, 1, 1};
  }
  for (int32_t t = 16; t < 32; ++t) {
    Granule g;
    g.tables[0] = g.tables[1] = g.tables[2] = t;
    g.values = Extremes(t, 560);
    // Scalefactors, partly taken over by a frame's second granule in every pattern.
    g.scalefacCompress = 12;  // slen 3 and 2
    g.scalefacScale = t & 1;
    for (int32_t b = 0; b < 21; ++b) g.sfl[b] = (b * 7 + t * 3) % (b < 11 ? 8 : 4);
    for (int32_t part = 0; part < 4; ++part) g.reuse[part] = (t >> part) & 1;
    while (true) {
      BitWriter b;
      PutGranule(b, g, 0);
      if (b.bits() < (t < 24 ? 4000u : 2400u)) break;  // the smaller ones pair up in a frame
      g.values.resize(g.values.size() - 2);
    }
    granules.push_back(g);
  }
  const Written w = WriteStream(
      granules, [](size_t) { return At(5, 0); }, true);
  EXPECT_EQ(w.deepestReservoir, 511);
  EXPECT_GE(w.reused, 8);
  EXPECT_GE(w.widestSpan, 3);
  ExpectAudible(w);
  ExpectMatchesReference(DecodeAll(w.stream), w, 32.0);
}

// Granules louder than full scale: the PCM is limited to 16 bits as the standard's decoding does,
// also where the subband values leave the synthesis input range of twice full scale (the channel
// then goes on in wide arithmetic). A long and a short block with the largest values of selection
// 31, and a single value of 8206, each at gains from a peak near full scale up to about 256 times
// above it. Beyond the small rounding errors, no sample may come out with the wrong sign.
TEST(GarnetLayer3Stream, LoudGranulesAreLimitedLikeTheReference) {
  Granule longBlock;
  longBlock.tables[0] = longBlock.tables[1] = longBlock.tables[2] = 31;
  longBlock.values = Extremes(31, 36);
  Granule single = longBlock;
  single.values.assign(40, 0);
  single.values[3] = LargestValue(31);
  Granule shortBlock = longBlock;
  shortBlock.blockType = 2;
  shortBlock.tables[1] = 24;
  for (int32_t v : Extremes(24, 60)) shortBlock.values.push_back(v);
  Granule quiet;
  quiet.tables[0] = 1;
  quiet.values = {1, 0, 0, -1};
  // Quarter steps of 2 above a peak of 0.25 or a little less: peaks up to about 1, 1.7, 4, 16, 256.
  for (const Granule& loud : {longBlock, single, shortBlock}) {
    for (int32_t above : {8, 11, 16, 24, 40}) {
      Granule g = loud;
      g.keepGain = true;
      g.globalGain = QuietGain(ReferenceDecoder(1), g) + above;
      ASSERT_LE(g.globalGain, 255);
      const Written w = WriteStream({quiet, g, quiet, quiet}, [](size_t) { return At(14, 1); });
      SCOPED_TRACE("block type " + std::to_string(g.blockType) + ", global gain " +
                   std::to_string(g.globalGain));
      if (above >= 11) {
        EXPECT_GT(Peak(w.reference, 0), 0.2 * std::exp2(above / 4.0));  // the reference limits
      }
      const std::vector<int16_t> out = DecodeAll(w.stream);
      ExpectMatchesReference(out, w);
      ASSERT_EQ(out.size(), w.reference.size());
      int32_t wrongSign = 0;
      for (size_t i = 0; i < out.size(); ++i)
        wrongSign += std::abs(w.reference[i]) > 0.001 && (out[i] < 0) != (w.reference[i] < 0);
      EXPECT_EQ(wrongSign, 0);
      // Half rate keeps every second sample of the same synthesis.
      const std::vector<int16_t> half = DecodeAll(w.stream, 2, 1);
      ASSERT_EQ(half.size(), out.size() / 2);
      for (size_t i = 0; i < half.size(); ++i) ASSERT_EQ(half[i], out[2 * i + 1]) << i;
    }
  }
}

// The sync lock holds sync word, ID and layer; the error-check word may come and go.
TEST(GarnetLayer3Stream, ErrorCheckWordMayComeAndGo) {
  const std::vector<Granule> all = AllSelections();
  const std::vector<Granule> granules(all.end() - 12, all.end());
  const Written plain = WriteStream(granules, [](size_t) { return At(14, 1); });
  const std::vector<int16_t> expected = DecodeAll(plain.stream);
  ExpectMatchesReference(expected, plain);
  const std::vector<std::vector<size_t>> crcFrames = {
      {5, 7, 8, 10},              // absent in the first frames
      {0, 1, 2, 3, 4, 6, 9, 11},  // present in the first frame, absent in some later ones
  };
  for (const auto& withCrc : crcFrames) {
    const Written w = WriteStream(granules, [&](size_t frame) {
      FrameShape shape = At(14, 1);
      shape.crc = std::find(withCrc.begin(), withCrc.end(), frame) != withCrc.end();
      return shape;
    });
    EXPECT_EQ(DecodeAll(w.stream), expected) << "error-check word first in frame " << withCrc[0];
  }
}

// Free format: the frame length is the distance between the first two headers (less the first
// frame's padding byte), and the reservoir works across frames as at any bit rate.
TEST(GarnetLayer3Stream, FreeFormat) {
  const std::vector<Granule> all = AllSelections();
  const std::vector<Granule> granules(all.end() - 16, all.end());
  const struct {
    const char* what;
    int32_t sfIndex, bytes;
    std::vector<size_t> padded, crc;
  } cases[] = {
      {"48 kHz, 700 bytes", 1, 700, {}, {}},
      {"44.1 kHz, 300 bytes, reservoir in use, padding from the first frame on",
       0,
       300,
       {0, 3, 4, 9},
       {}},
      {"48 kHz, 500 bytes, error-check word in some frames", 1, 500, {2}, {1, 2, 6}},
  };
  for (const auto& c : cases) {
    const Written w = WriteStream(granules, [&](size_t frame) {
      FrameShape shape = At(0, c.sfIndex);
      shape.freeBytes = c.bytes;
      shape.freePadding = std::count(c.padded.begin(), c.padded.end(), frame) ? 1 : 0;
      shape.crc = std::count(c.crc.begin(), c.crc.end(), frame) != 0;
      return shape;
    });
    SCOPED_TRACE(c.what);
    ExpectMatchesReference(DecodeAll(w.stream), w);
  }
}

}  // namespace
