// Layer III streams written bit by bit with the test's own writer and decoded through the public
// interface: every Huffman table selection with the largest values it can carry, checked against a
// straightforward double-precision decode of the same spectra; frames that switch the error-check
// word on and off; free-format streams.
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

// One granule of a single-channel MPEG-1 stream: long blocks, scalefactors 0, only big_values pairs
// (no count1 part). The regions follow region0_count and region1_count over the long bands of the
// sample rate, each with its own table selection.
struct Granule {
  int32_t tables[3] = {0, 0, 0};
  int32_t region0 = 15, region1 = 7;  // by default the first region covers every pair
  int32_t globalGain = 0;
  std::vector<int32_t> values;  // an even count, at most 576
};

int32_t LargestValue(int32_t table) {
  const garnet::tab::HuffCodeSet& set = garnet::tab::kHuffPairSets[table];
  return set.linbits ? 15 + (1 << set.linbits) - 1 : set.size - 1;
}

// Codes the pairs as the standard lays them out: code word, then for x and in turn y the linbits
// extension (when the table has one and the value reaches 15) and the sign bit (when not 0).
void PutPairs(BitWriter& w, const Granule& g, int32_t sfIndex) {
  const int16_t* lb = garnet::tab::kLongBands[sfIndex];
  const size_t r1 = size_t(lb[std::min(g.region0 + 1, 22)]);
  const size_t r2 = size_t(lb[std::min(g.region0 + g.region1 + 2, 22)]);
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
}

// The layout of a frame: bit rate (index 0: free format, freeBytes per frame without padding),
// sample rate, error-check word.
struct FrameSpec {
  int32_t bitrateIndex = 14;  // 320 kbit/s
  int32_t sfIndex = 1;        // 48 kHz
  int32_t freeBytes = 0;
  int32_t freePadding = 0;  // the padding bit of a free-format frame
  bool crc = false;
};

// The decoding process of the standard for such granules, in double precision and without any
// shortcut: requantization, alias reduction, IMDCT by its definition with the normal window,
// overlap-add, frequency inversion, and the synthesis filter by its matrixing formula.
class ReferenceDecoder {
 public:
  void Decode(const Granule& g) {
    double xr[576] = {};
    const double gain = std::pow(2.0, (g.globalGain - 210) / 4.0);
    for (size_t i = 0; i < g.values.size(); ++i) {
      const double m = std::pow(std::abs(double(g.values[i])), 4.0 / 3.0) * gain;
      xr[i] = g.values[i] < 0 ? -m : m;
    }
    static const double kC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int sb = 1; sb < 32; ++sb)
      for (int i = 0; i < 8; ++i) {
        const double cs = 1.0 / std::sqrt(1.0 + kC[i] * kC[i]), ca = kC[i] * cs;
        const double bu = xr[18 * sb - 1 - i], bd = xr[18 * sb + i];
        xr[18 * sb - 1 - i] = bu * cs - bd * ca;
        xr[18 * sb + i] = bd * cs + bu * ca;
      }
    double slots[18][32];
    for (int sb = 0; sb < 32; ++sb) {
      double z[36];
      for (int i = 0; i < 36; ++i) {
        double x = 0;
        for (int k = 0; k < 18; ++k) x += xr[18 * sb + k] * Cos().imdct[i][k];
        z[i] = x * std::sin(M_PI / 36.0 * (i + 0.5));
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
    double imdct[36][18];   // cos(pi/72 (2i + 1 + 18)(2k + 1))
    double matrix[64][32];  // cos((16 + i)(2k + 1) pi/64)
  };
  static const Cosines& Cos() {
    static const Cosines c = [] {
      Cosines t;
      for (int i = 0; i < 36; ++i)
        for (int k = 0; k < 18; ++k)
          t.imdct[i][k] = std::cos(M_PI / 72.0 * (2 * i + 1 + 18) * (2 * k + 1));
      for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 32; ++k)
          t.matrix[i][k] = std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0);
      return t;
    }();
    return c;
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
  trial.Decode(Granule{});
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

// Writes granules (one per frame; the frame's second granule is empty and carries the overlap tail)
// into a stream with a main-data reservoir, as an encoder at a low bit rate does: a granule's data
// starts as early as main_data_begin allows, and empty frames go in where a granule needs more room
// than the reservoir and its own frame give. The reference decodes the same granules.
struct Written {
  std::vector<uint8_t> stream;
  std::vector<double> reference;  // full scale 1.0
  std::vector<int32_t> tables;    // first region's table selection behind every granule
  int32_t deepestReservoir = 0;   // largest main_data_begin written
};

Written WriteStream(const std::vector<Granule>& granules,
                    const std::function<FrameSpec(size_t)>& specFor) {
  struct Frame {
    FrameSpec spec;
    Granule gr[2];
    int32_t part23[2] = {0, 0};
    int32_t padding = 0;
    int64_t length = 0, mainBytes = 0;
    int64_t slot = 0, start = 0;  // main-data positions of the frame's own bytes and of its data
    std::vector<uint8_t> data;
  };
  Written w;
  ReferenceDecoder ref;
  std::vector<Frame> frames;
  int64_t slots = 0, dataEnd = 0, rest = 0;
  for (Granule g : granules) {
    g.globalGain = QuietGain(ref, g);
    for (bool placed = false; !placed;) {
      Frame f;
      f.spec = specFor(frames.size());
      const int32_t fs = garnet::tab::kSampleRate[1][f.spec.sfIndex];
      if (f.spec.bitrateIndex == 0) {
        f.padding = f.spec.freePadding;
        f.length = f.spec.freeBytes + f.padding;
      } else {
        const int64_t bits = 144000LL * garnet::tab::kBitRate[1][2][f.spec.bitrateIndex];
        f.length = bits / fs;
        rest += bits % fs;
        if (rest >= fs) {
          rest -= fs;
          f.padding = 1;
          ++f.length;
        }
      }
      f.mainBytes = f.length - 4 - 17 - (f.spec.crc ? 2 : 0);
      f.slot = slots;
      f.start = std::max(dataEnd, f.slot - 511);
      BitWriter bits;
      PutPairs(bits, g, f.spec.sfIndex);
      // Room for the granule: place it; otherwise an empty frame lets the reservoir grow.
      if (f.start + int64_t(bits.bytes().size()) <= f.slot + f.mainBytes) {
        f.gr[0] = g;
        f.part23[0] = int32_t(bits.bits());
        f.data = bits.bytes();
        placed = true;
      }
      if (frames.size() > 4 * granules.size() + 8) {
        ADD_FAILURE() << "a granule never fits";
        return w;
      }
      dataEnd = f.start + int64_t(f.data.size());
      slots += f.mainBytes;
      ref.Decode(f.gr[0]);
      ref.Decode(f.gr[1]);
      w.tables.push_back(f.gr[0].tables[0]);
      w.tables.push_back(0);
      frames.push_back(f);
    }
  }
  // The main-data bytes in stream order, then the frames around them.
  std::vector<uint8_t> main(size_t(slots), 0);
  for (const Frame& f : frames) std::copy(f.data.begin(), f.data.end(), main.begin() + f.start);
  for (const Frame& f : frames) {
    BitWriter h;
    h.Put(0xFFF, 12);
    h.Put(1, 1);  // MPEG-1
    h.Put(1, 2);  // layer III
    h.Put(f.spec.crc ? 0 : 1, 1);
    h.Put(uint32_t(f.spec.bitrateIndex), 4);
    h.Put(uint32_t(f.spec.sfIndex), 2);
    h.Put(uint32_t(f.padding), 1);
    h.Put(0, 1);
    h.Put(3, 2);  // single channel
    h.Put(0, 2 + 1 + 1 + 2);
    if (f.spec.crc) h.Put(0xA5C3, 16);  // never compared
    h.Put(uint32_t(f.slot - f.start), 9);
    w.deepestReservoir = std::max(w.deepestReservoir, int32_t(f.slot - f.start));
    h.Put(0, 5 + 4);  // private bits, scfsi
    for (int i = 0; i < 2; ++i) {
      const Granule& g = f.gr[i];
      h.Put(uint32_t(f.part23[i]), 12);
      h.Put(uint32_t(g.values.size() / 2), 9);
      h.Put(uint32_t(g.globalGain), 8);
      h.Put(0, 4 + 1);  // scalefac_compress, no window switching
      for (int32_t t : g.tables) h.Put(uint32_t(t), 5);
      h.Put(uint32_t(g.region0), 4);
      h.Put(uint32_t(g.region1), 3);
      h.Put(0, 1 + 1 + 1);  // preflag, scalefac_scale, count1 table A
    }
    std::vector<uint8_t> bytes = h.bytes();
    EXPECT_EQ(bytes.size(), size_t(4 + 17 + (f.spec.crc ? 2 : 0)));
    bytes.insert(bytes.end(), main.begin() + f.slot, main.begin() + f.slot + f.mainBytes);
    w.stream.insert(w.stream.end(), bytes.begin(), bytes.end());
  }
  w.reference = ref.output();
  return w;
}

// Granule by granule: the RMS and the largest error in 16-bit units.
void ExpectMatchesReference(const std::vector<int16_t>& out, const Written& w) {
  ASSERT_EQ(out.size(), w.reference.size());
  for (size_t gr = 0; gr < w.tables.size(); ++gr) {
    double sum = 0, worst = 0;
    for (size_t i = 576 * gr; i < 576 * (gr + 1); ++i) {
      const double e = out[i] - w.reference[i] * 32768.0;
      sum += e * e;
      worst = std::max(worst, std::abs(e));
    }
    const double rms = std::sqrt(sum / 576);
    EXPECT_LT(rms, 4.62) << "granule " << gr << ", table selection " << w.tables[gr];
    EXPECT_LT(worst, 24.0) << "granule " << gr << ", table selection " << w.tables[gr];
  }
}

FrameSpec At(int32_t bitrateIndex, int32_t sfIndex) {
  FrameSpec spec;
  spec.bitrateIndex = bitrateIndex;
  spec.sfIndex = sfIndex;
  return spec;
}

TEST(GarnetLayer3Stream, EveryTableSelectionWithItsLargestValues) {
  // Roomy frames at 48 kHz, and 64 kbit/s at 44.1 kHz where big granules lean on the reservoir.
  for (const FrameSpec spec : {At(14, 1), At(5, 0)}) {
    const Written w = WriteStream(AllSelections(), [&](size_t) { return spec; });
    // The quiet gain must leave every granule well above the rounding of the output.
    for (size_t gr = 0; gr < w.tables.size(); ++gr) {
      if (!w.tables[gr]) continue;
      const std::vector<double> part(w.reference.begin() + long(576 * gr),
                                     w.reference.begin() + long(576 * (gr + 2)));
      EXPECT_GT(Peak(part, 0), 0.05) << "granule " << gr;
    }
    ExpectMatchesReference(DecodeAll(w.stream), w);
    if (spec.bitrateIndex == 5) {
      EXPECT_GT(w.deepestReservoir, 300);  // the reservoir is in use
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
      FrameSpec spec = At(14, 1);
      spec.crc = std::find(withCrc.begin(), withCrc.end(), frame) != withCrc.end();
      return spec;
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
      FrameSpec spec = At(0, c.sfIndex);
      spec.freeBytes = c.bytes;
      spec.freePadding = std::count(c.padded.begin(), c.padded.end(), frame) ? 1 : 0;
      spec.crc = std::count(c.crc.begin(), c.crc.end(), frame) != 0;
      return spec;
    });
    SCOPED_TRACE(c.what);
    ExpectMatchesReference(DecodeAll(w.stream), w);
  }
}

}  // namespace
