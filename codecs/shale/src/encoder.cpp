// The DAC encoder object: MDCT analysis, coefficient quantisation to a leading-bit position plus
// refinement steps, per-block rate control against the aimed bit rate, and the block syntax
// writer with packed code words.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "dac_format.h"
#include "dac_transform.h"
#include "shale/shale.h"

namespace shale {
namespace {

using dac::kMaxBlockLength;
using dac::kMaxGroups;
using dac::kMaxUpperBands;

constexpr int kMaxEncoderChannels = 15;
constexpr int kBufferBits = SHALE_BUFFER_SIZE * 8;
constexpr int32_t kQualityRate[SHALE_QUALITY_COUNT] = {75000, 100000, 116000, 140000};
// Bandwidth codes of qualities 0 and 1 (11.25 kHz coded band at 44.1 kHz): wide enough to spend
// the aimed rate on ordinary music, narrow enough that the nominal rate their headers announce
// (88000 and 116000) stays in the order of the qualities.
constexpr int kNarrowBandwidth[2] = {10, 10};
// Thresholds below which coefficients are dropped: 0.5 * 2^(j / 4).
constexpr int kThresholdSteps = 96;

constexpr uint32_t Pow2(int e) {
  return e == 0 ? 0u : (1u << (e - 1));
}

// ---- bit output --------------------------------------------------------------------------------

class BitWriter {
 public:
  BitWriter(uint8_t* out, int capacityBytes) : out_(out), capacity_(capacityBytes) {}
  // width 0 .. 32
  void Put(uint32_t value, int width) {
    if (width == 0) return;
    acc_ = (acc_ << width) | (value & (0xFFFFFFFFu >> (32 - width)));
    pending_ += width;
    while (pending_ >= 8) {
      pending_ -= 8;
      Store(static_cast<uint8_t>(acc_ >> pending_));
    }
  }
  // Pads the last byte with zero bits and returns the number of bytes written.
  int Finish() {
    if (pending_ > 0) Store(static_cast<uint8_t>(acc_ << (8 - pending_)));
    pending_ = 0;
    return bytes_;
  }

 private:
  void Store(uint8_t b) {
    if (bytes_ < capacity_) out_[bytes_++] = b;  // the callers' budgets keep within capacity
  }

  uint8_t* out_;
  int capacity_;
  int bytes_ = 0;
  uint64_t acc_ = 0;
  int pending_ = 0;
};

int SmallBits(int v) {
  return v == 1 ? 1 : (v == 0 || v <= 3 ? 3 : (v <= 10 ? 6 : 9));
}

// ---- block syntax ------------------------------------------------------------------------------
// The block is generated once as a token sequence; a counting sink gives its exact size and the
// emitting sink places each packed word where the decoder will read it: at the first symbol of
// the word, with the following symbols of the same table taken from later in the block.

struct CountSink {
  static constexpr bool kCounting = true;
  int plain = 0;
  int symbols[dac::kTableCount] = {};
  void Bits(uint32_t, int width) { plain += width; }
  void Small(int v) { plain += SmallBits(v); }
  void Packed(int t, int) { ++symbols[t]; }
  int Total() const {
    int total = plain;
    for (int t = 1; t < dac::kTableCount; ++t) {
      const auto& pt = dac::kPackedTables[t];
      total += (symbols[t] + pt.count - 1) / pt.count * pt.bits;
    }
    return total;
  }
};

struct Token {
  uint32_t value;
  int8_t table;  // 0: plain bits of `width`; else a packed symbol of this table
  int8_t width;
};

struct TokenSink {
  static constexpr bool kCounting = false;
  std::vector<Token>* tokens;
  void Bits(uint32_t v, int width) { tokens->push_back({v, 0, static_cast<int8_t>(width)}); }
  void Small(int v) {
    if (v == 1) {
      Bits(1, 1);
    } else if (v == 0) {
      Bits(0, 3);
    } else if (v <= 3) {
      Bits(static_cast<uint32_t>(v - 1), 3);
    } else if (v <= 10) {
      Bits(static_cast<uint32_t>(0x18 | (v - 4)), 6);
    } else {
      Bits(static_cast<uint32_t>(0xF8 | (v - 11)), 9);
    }
  }
  void Packed(int t, int symbol) {
    tokens->push_back({static_cast<uint32_t>(symbol), static_cast<int8_t>(t), 0});
  }
};

// A value 0..t through table t with the escapes of the value code.
template <class Sink>
void PutValue(Sink& s, int t, int v) {
  if (t < 5) {
    s.Packed(t, v);
  } else if (t <= 6) {
    if (v >= 3 && v <= 5) {
      s.Bits(static_cast<uint32_t>(v - 3), 2);
    } else {
      s.Bits(3, 2);
      s.Packed(t - 3, v <= 2 ? v : v - 3);
    }
  } else if (t <= 8) {
    if (v >= 3 && v <= 6) {
      s.Packed(4, v - 3);
    } else {
      s.Packed(4, 4);
      s.Packed(t - 4, v <= 2 ? v : v - 4);
    }
  } else {
    if (v >= 5 && v <= 8) {
      s.Packed(4, v - 5);
    } else {
      s.Packed(4, 4);
      s.Packed(t - 4, v <= 4 ? v : v - 4);
    }
  }
}

// Average bits of one value through table t, for choosing tables.
struct CostTable {
  float value[dac::kMaxValueTable + 1][dac::kMaxValueTable + 1];
  CostTable() {
    auto packed = [](int t) {
      return static_cast<float>(dac::kPackedTables[t].bits) / dac::kPackedTables[t].count;
    };
    for (int t = 0; t <= dac::kMaxValueTable; ++t) {
      for (int v = 0; v <= dac::kMaxValueTable; ++v) {
        float c = 1e9f;
        if (t >= 1 && v <= t) {
          if (t < 5)
            c = packed(t);
          else if (t <= 6)
            c = 2.0f + ((v >= 3 && v <= 5) ? 0.0f : packed(t - 3));
          else if (t <= 8)
            c = packed(4) + ((v >= 3 && v <= 6) ? 0.0f : packed(t - 4));
          else
            c = packed(4) + ((v >= 5 && v <= 8) ? 0.0f : packed(t - 4));
        }
        value[t][v] = c;
      }
    }
  }
};

const CostTable& Costs() {
  static const CostTable table;
  return table;
}

// Refinement choices for 1..3 layers. Large coefficients (no step bottoms out) pick the best
// choice for their mantissa in [1, 2) on a 1/1024 grid; small ones, where steps may fall below
// bit 0, look it up by magnitude on a 1/8 grid, both filled once from exact comparisons.
struct RefinementTable {
  static constexpr int kGrid = 1024;
  static constexpr int kSmallLimit = 1024;  // magnitudes below this use the small table
  static constexpr int kSmallGrid = 8;
  int comboCount[4] = {1, 3, 9, 27};
  uint8_t steps[4][27][3] = {};
  uint8_t best[4][kGrid] = {};
  uint8_t small[4][kSmallLimit * kSmallGrid] = {};

  static int Exponent(double magnitude) {
    if (magnitude < 0.5) return 0;
    if (magnitude < 1.0) return 1;
    int e;
    std::frexp(magnitude, &e);
    return e;
  }

  RefinementTable() {
    for (int layers = 1; layers <= 3; ++layers) {
      double mant[27];
      for (int c = 0; c < comboCount[layers]; ++c) {
        int rest = c;
        double value = 1.0;
        int drop = 0;
        for (int l = 0; l < layers; ++l) {
          steps[layers][c][l] = static_cast<uint8_t>(rest % 3);
          rest /= 3;
          drop += steps[layers][c][l] + 1;
          value += std::ldexp(1.0, -drop);
        }
        mant[c] = value;
      }
      for (int g = 0; g < kGrid; ++g) {
        const double m = 1.0 + (g + 0.5) / kGrid;
        int bestCombo = 0;
        for (int c = 1; c < comboCount[layers]; ++c)
          if (std::fabs(mant[c] - m) < std::fabs(mant[bestCombo] - m)) bestCombo = c;
        best[layers][g] = static_cast<uint8_t>(bestCombo);
      }
      for (int i = 0; i < kSmallLimit * kSmallGrid; ++i) {
        const double m = (i + 0.5) / kSmallGrid;
        const int e = Exponent(m);
        if (e == 0) continue;
        double bestError = 1e30;
        for (int c = 0; c < comboCount[layers]; ++c) {
          int pos = e;
          uint32_t v = Pow2(pos);
          for (int l = 0; l < layers; ++l) {
            pos = std::max(0, pos - steps[layers][c][l] - 1);
            v |= Pow2(pos);
          }
          const double err = std::fabs(static_cast<double>(v) - m);
          if (err < bestError) {
            bestError = err;
            small[layers][i] = static_cast<uint8_t>(c);
          }
        }
      }
    }
  }
};

const RefinementTable& Refinements() {
  static const RefinementTable table;
  return table;
}

// ---- encoder -----------------------------------------------------------------------------------

struct Coefficient {
  float magnitude;   // |value| before quantisation; decides what the threshold drops
  uint8_t exponent;  // leading bit position, 0 = zero
  uint8_t negative;
  uint8_t steps[3];
  uint8_t refineBits;  // bits of all refinement steps together
};

struct Plan {
  // Low region.
  // 16-bit, not bytes: byte stores may alias anything and slow every loop that touches them.
  uint16_t exponent[kMaxBlockLength];
  int offset[kMaxGroups];
  int table[kMaxGroups];
  int oP, tP, oQ, tQ;
  // Upper region.
  int upper[kMaxUpperBands];
  int oB, tB;
  bool anyDetail;
  uint16_t detail[kMaxUpperBands];
  int oD[kMaxUpperBands], tD[kMaxUpperBands];
  uint16_t detailValue[kMaxBlockLength];  // d per coefficient of detail bands
};

struct ChannelState {
  float previous[kMaxBlockLength];
  double reservoir;
  int lastStep;  // threshold step of the previous block
};

struct Encoder {
  bool configured = false;
  int sampleRate = 0;
  int channels = 0;
  int quality = 0;
  int h = 0;
  int textSizeBytes = 1;
  dac::HeaderFields fields;
  dac::Layout layout;
  float analysis[dac::kMaxTransform] = {};
  double targetBits = 0;
  ChannelState state[kMaxEncoderChannels] = {};

  // Per-block work, allocated once with the object.
  Coefficient coef[kMaxBlockLength] = {};
  float upperRms[kMaxUpperBands] = {};
  float values[kMaxBlockLength] = {};
  Plan plan = {};
  int planStep = -1;  // threshold step `plan` was made for, -1 when stale
  int planBits = 0;
  float thresholds[kThresholdSteps + 1] = {};
  std::vector<Token> tokens;
  std::vector<uint8_t> tableSymbols[dac::kTableCount];
};

// The C view sits at offset 0 of a standard-layout record that points to the C++ state.
struct EncoderObject {
  ShaleEncoder base;
  Encoder* impl;
};
static_assert(std::is_standard_layout_v<EncoderObject>);

Encoder* Self(ShaleEncoder* e) {
  return reinterpret_cast<EncoderObject*>(e)->impl;
}

int ExponentOf(float magnitude) {
  if (magnitude < 0.5f) return 0;
  if (magnitude < 1.0f) return 1;
  int e;
  std::frexp(magnitude, &e);  // magnitude = m * 2^e, m in [0.5, 1): leading bit e - 1
  return std::min(e, dac::kMaxExponent);
}

// Nearest representable magnitude: a leading bit and `layers` further bits, each 1 to 3
// positions below the previous one.
void Quantize(float magnitude, int layers, Coefficient* c) {
  c->magnitude = magnitude;
  c->steps[0] = c->steps[1] = c->steps[2] = 0;
  int e = ExponentOf(magnitude);
  if (e == 0) {
    c->exponent = 0;
    return;
  }
  if (layers == 0) {
    // Between 2^(e-1) and 2^e the nearer wins.
    if (e < dac::kMaxExponent && magnitude >= 1.5f * static_cast<float>(Pow2(e))) ++e;
    c->exponent = static_cast<uint8_t>(e);
    return;
  }
  c->exponent = static_cast<uint8_t>(e);
  const RefinementTable& rt = Refinements();
  int combo;
  if (magnitude < RefinementTable::kSmallLimit) {
    combo = rt.small[layers][static_cast<int>(magnitude * RefinementTable::kSmallGrid)];
  } else {
    const float mant = magnitude / static_cast<float>(Pow2(e));
    const int g = std::clamp(static_cast<int>((mant - 1.0f) * RefinementTable::kGrid), 0,
                             RefinementTable::kGrid - 1);
    combo = rt.best[layers][g];
  }
  std::memcpy(c->steps, rt.steps[layers][combo], 3);
}

int RoundedExponent(float rms) {
  // Energy-matched power of two for a band.
  if (rms < 0.5f) return 0;
  const int e = static_cast<int>(std::floor(std::log2(rms) + 0.5)) + 1;
  return std::clamp(e, 1, dac::kMaxExponent);
}

// Decides offsets, tables and band values for one threshold.
void MakePlan(Encoder& enc, float threshold, Plan& p) {
  const dac::Layout& l = enc.layout;
  const CostTable& costs = Costs();
  for (int k = 0; k < l.codedCount; ++k)
    p.exponent[k] = enc.coef[k].magnitude >= threshold ? enc.coef[k].exponent : 0;

  int k0 = 0;
  for (int g = 0; g < l.groupCount; ++g) {
    const int width = g < l.fullGroups ? l.groupWidth : l.lastGroupWidth;
    int lo = 255, hi = 0;
    for (int i = 0; i < width; ++i) {
      const int e = p.exponent[k0 + i];
      if (e) {
        lo = std::min(lo, e);
        hi = std::max(hi, e);
      }
    }
    if (hi == 0) {
      p.offset[g] = -1;  // decided with the other groups' offsets
      p.table[g] = 0;
    } else {
      int bestP = lo - 1;
      float bestCost = 1e30f;
      for (int cand = lo - 1; cand >= std::max(0, lo - 2); --cand) {
        const int q = hi - cand;
        if (q > dac::kMaxPackedTable) break;
        float cost = 0;
        for (int i = 0; i < width; ++i) {
          const int e = p.exponent[k0 + i];
          cost += costs.value[q][e ? e - cand : 0];
        }
        if (cost < bestCost) {
          bestCost = cost;
          bestP = cand;
        }
      }
      // A range wider than the largest table: drop what lies below it (never with 16-bit input).
      bestP = std::max(bestP, hi - dac::kMaxPackedTable);
      for (int i = 0; i < width; ++i)
        if (p.exponent[k0 + i] && p.exponent[k0 + i] <= bestP) p.exponent[k0 + i] = 0;
      p.offset[g] = bestP;
      p.table[g] = hi - bestP;
    }
    k0 += width;
  }

  // Offsets: the smallest within the small code's reach, the others within 18 of it.
  int minP = 255, maxP = 0;
  for (int g = 0; g < l.groupCount; ++g)
    if (p.offset[g] >= 0) {
      minP = std::min(minP, p.offset[g]);
      maxP = std::max(maxP, p.offset[g]);
    }
  if (minP == 255) minP = maxP = 0;
  p.oP = std::min(minP, dac::kMaxSmall);
  k0 = 0;
  for (int g = 0; g < l.groupCount; ++g) {
    const int width = g < l.fullGroups ? l.groupWidth : l.lastGroupWidth;
    if (p.offset[g] < 0) {
      p.offset[g] = p.oP;
    } else if (p.offset[g] > p.oP + dac::kMaxSmall) {
      // Lowering the offset widens the table; keep it within the largest table.
      p.offset[g] = p.oP + dac::kMaxSmall;
      int hi = 0;
      for (int i = 0; i < width; ++i) hi = std::max<int>(hi, p.exponent[k0 + i]);
      p.table[g] = std::min(hi - p.offset[g], dac::kMaxPackedTable);
      for (int i = 0; i < width; ++i)
        if (p.exponent[k0 + i] > p.offset[g] + p.table[g]) p.exponent[k0 + i] = 0;
    }
    k0 += width;
  }
  maxP = 0;
  for (int g = 0; g < l.groupCount; ++g) maxP = std::max(maxP, p.offset[g]);
  p.tP = maxP - p.oP;

  int minQ = 255, maxQ = 0;
  for (int g = 0; g < l.groupCount; ++g) {
    minQ = std::min(minQ, p.table[g]);
    maxQ = std::max(maxQ, p.table[g]);
  }
  // A larger table codes the same values, so narrow tables are widened to fit the code's reach.
  p.oQ = std::clamp(std::max(minQ, maxQ - dac::kMaxSmall), 0, dac::kMaxSmall);
  k0 = 0;
  for (int g = 0; g < l.groupCount; ++g) {
    const int width = g < l.fullGroups ? l.groupWidth : l.lastGroupWidth;
    p.table[g] = std::clamp(p.table[g], p.oQ, p.oQ + dac::kMaxSmall);
    for (int i = 0; i < width; ++i)
      if (p.exponent[k0 + i] > p.offset[g] + p.table[g]) p.exponent[k0 + i] = 0;
    k0 += width;
  }
  p.tQ = std::min(maxQ, p.oQ + dac::kMaxSmall) - p.oQ;

  // Upper bands: one power of two per band matching its energy, silent below the threshold.
  p.anyDetail = false;
  if (l.bandCount > 0) {
    const int detailBands = l.bandCount / 4;
    int minU = 255, maxU = 0;
    for (int b = 0; b < l.bandCount; ++b) {
      const float rms = enc.upperRms[b];
      int u = rms >= threshold ? RoundedExponent(rms) : 0;
      p.detail[b] = 0;
      if (u && b < detailBands) {
        // Bands with a strong peak keep their shape: one exponent per coefficient.
        int lo = 255, hi = 0;
        const int start = l.bandStart[b];
        for (int i = 0; i < l.bandWidth[b]; ++i) {
          const float m = std::fabs(enc.values[start + i]);
          const int e = m >= threshold ? ExponentOf(m) : 0;
          p.detailValue[start + i] = static_cast<uint16_t>(e);
          if (e) {
            lo = std::min(lo, e);
            hi = std::max(hi, e);
          }
        }
        if (hi - lo >= 3) {
          p.detail[b] = 1;
          p.anyDetail = true;
          u = lo - 1;
          int minD = 255, maxD = 0;
          for (int i = 0; i < l.bandWidth[b]; ++i) {
            uint16_t& d = p.detailValue[start + i];
            d = d ? static_cast<uint16_t>(std::min(d - u, dac::kMaxSmall + dac::kMaxSmall)) : 0;
            minD = std::min<int>(minD, d);
            maxD = std::max<int>(maxD, d);
          }
          p.oD[b] = std::min(minD, dac::kMaxSmall);
          for (int i = 0; i < l.bandWidth[b]; ++i) {
            uint16_t& d = p.detailValue[start + i];
            d = static_cast<uint16_t>(std::clamp<int>(d, p.oD[b], p.oD[b] + dac::kMaxSmall));
          }
          p.tD[b] = std::min(maxD, p.oD[b] + dac::kMaxSmall) - p.oD[b];
        }
      }
      p.upper[b] = u;
      minU = std::min(minU, u);
      maxU = std::max(maxU, u);
    }
    p.oB = std::clamp(std::max(minU, maxU - dac::kMaxSmall), 0, dac::kMaxSmall);
    for (int b = 0; b < l.bandCount; ++b)
      p.upper[b] = std::clamp(p.upper[b], p.oB, p.oB + dac::kMaxSmall);
    p.tB = std::min(maxU, p.oB + dac::kMaxSmall) - p.oB;
  }
}

template <class Sink>
void EmitBlock(const Encoder& enc, const Plan& p, Sink& s) {
  const dac::Layout& l = enc.layout;
  s.Small(p.tP);
  s.Small(p.oP);
  s.Small(p.tQ);
  s.Small(p.oQ);
  if (p.tP)
    for (int g = 0; g < l.groupCount; ++g) PutValue(s, p.tP, p.offset[g] - p.oP);
  if (p.tQ)
    for (int g = 0; g < l.groupCount; ++g) PutValue(s, p.tQ, p.table[g] - p.oQ);
  int k = 0;
  for (int g = 0; g < l.groupCount; ++g) {
    const int width = g < l.fullGroups ? l.groupWidth : l.lastGroupWidth;
    const int q = p.table[g];
    if (q)
      for (int i = 0; i < width; ++i) {
        const int e = p.exponent[k + i];
        PutValue(s, q, e ? e - p.offset[g] : 0);
      }
    k += width;
  }
  if constexpr (Sink::kCounting) {
    // Signs and refinements of a coefficient sit in different places of the block but cost the
    // same wherever they go.
    for (k = 0; k < l.codedCount; ++k)
      if (p.exponent[k]) s.plain += 1 + enc.coef[k].refineBits;
  } else {
    for (k = 0; k < l.codedCount; ++k)
      if (p.exponent[k]) s.Bits(enc.coef[k].negative, 1);
  }
  if (l.bandCount > 0) {
    s.Small(p.tB);
    s.Small(p.oB);
    if (p.tB)
      for (int b = 0; b < l.bandCount; ++b) s.Packed(p.tB, p.upper[b] - p.oB);
    s.Bits(p.anyDetail ? 1 : 0, 1);
    const int detailBands = l.bandCount / 4;
    if (p.anyDetail)
      for (int b = 0; b < detailBands; ++b) s.Bits(p.detail[b], 1);
    for (int b = 0; b < detailBands; ++b) {
      if (!p.detail[b]) continue;
      s.Small(p.tD[b]);
      s.Small(p.oD[b]);
      if (p.tD[b])
        for (int i = 0; i < l.bandWidth[b]; ++i)
          s.Packed(p.tD[b], p.detailValue[l.bandStart[b] + i] - p.oD[b]);
    }
  }
  if constexpr (Sink::kCounting) return;
  for (int layer = 0; layer < enc.fields.refinementLayers; ++layer)
    for (k = 0; k < l.codedCount; ++k) {
      if (!p.exponent[k]) continue;
      const int r = enc.coef[k].steps[layer];
      if (r == 0)
        s.Bits(0, 1);
      else
        s.Bits(r == 1 ? 2u : 3u, 2);
    }
}

int CountBits(Encoder& enc, int step) {
  if (step == enc.planStep) return enc.planBits;
  MakePlan(enc, enc.thresholds[step], enc.plan);
  CountSink sink;
  EmitBlock(enc, enc.plan, sink);
  enc.planStep = step;
  enc.planBits = sink.Total();
  return enc.planBits;
}

int WriteTokens(Encoder& enc, uint8_t* out) {
  enc.tokens.clear();
  TokenSink sink{&enc.tokens};
  EmitBlock(enc, enc.plan, sink);
  for (auto& v : enc.tableSymbols) v.clear();
  for (const Token& t : enc.tokens)
    if (t.table)
      enc.tableSymbols[static_cast<int>(t.table)].push_back(static_cast<uint8_t>(t.value));
  int cursor[dac::kTableCount] = {};
  BitWriter w(out, SHALE_BUFFER_SIZE);
  for (const Token& t : enc.tokens) {
    if (!t.table) {
      w.Put(t.value, t.width);
      continue;
    }
    const int table = t.table;
    const auto& pt = dac::kPackedTables[table];
    int& c = cursor[table];
    if (c % pt.count == 0) {
      // A whole word carries this symbol and the table's next ones; missing ones are zero.
      const std::vector<uint8_t>& syms = enc.tableSymbols[table];
      uint32_t word = 0;
      for (int i = 0; i < pt.count; ++i) {
        const size_t at = static_cast<size_t>(c + i);
        word = word * static_cast<uint32_t>(table + 1) + (at < syms.size() ? syms[at] : 0u);
      }
      w.Put(word, pt.bits);
    }
    ++c;
  }
  return w.Finish();
}

// ---- header ------------------------------------------------------------------------------------

bool ChooseRate(int rate, dac::HeaderFields& f) {
  for (int i = 0; i < 16; ++i) {
    if (rate == 11025 * (i + 1)) {
      f.rateFamily = 1;
      f.rateIndex = i;
      return true;
    }
    if (rate == 8000 * (i + 1)) {
      f.rateFamily = 0;
      f.rateIndex = i;
      return true;
    }
  }
  for (int i = 0; i < 16; ++i)
    if (rate % (i + 1) == 0 && rate / (i + 1) <= 65535) {
      f.rateFamily = 3;
      f.rateIndex = i;
      f.baseRate = rate / (i + 1);
      return true;
    }
  return false;
}

// ---- operations --------------------------------------------------------------------------------

int32_t Configure(ShaleEncoder* self, int32_t sampleRate, int32_t channels, int32_t, int32_t,
                  int32_t, int32_t quality, int32_t gainShift, int32_t bandwidthCode, int32_t,
                  int32_t textSizeBytes) {
  Encoder& e = *Self(self);
  e.configured = false;
  if (sampleRate <= 0 || channels < 1 || channels > kMaxEncoderChannels) return 0;
  dac::HeaderFields f;
  if (!ChooseRate(sampleRate, f)) return 0;
  quality = std::clamp(quality, 0, SHALE_QUALITY_COUNT - 1);
  f.channelCount = channels;
  f.layoutCode = 0;
  f.extraChannel = 0;
  f.shortBlocks = 0;
  f.refinementLayers = quality;
  if (quality >= 2) {
    f.gainShift = std::clamp(gainShift, 0, 7);
    f.bandwidthCode = std::clamp(bandwidthCode, 0, 127);
  } else {
    f.bandwidthCode = kNarrowBandwidth[quality];
  }
  const int h = dac::TransformLength(sampleRate, false) / 2;
  dac::Layout layout;
  // Very high rates leave too few coded coefficients; widen the band until the layout forms.
  while (!dac::ComputeLayout(sampleRate, h, f.bandwidthCode, &layout)) {
    if (f.bandwidthCode == 127) return 0;
    ++f.bandwidthCode;
  }
  e.fields = f;
  e.layout = layout;
  e.sampleRate = sampleRate;
  e.channels = channels;
  e.quality = quality;
  e.h = h;
  e.textSizeBytes = std::clamp(textSizeBytes, 1, 3);
  e.targetBits = static_cast<double>(kQualityRate[quality]) * h / sampleRate;

  // Analysis window: the decoder's synthesis window divided by its overlap power, which undoes
  // the synthesis exactly even where the shortened windows miss the power-complementary rule.
  const int step = kMaxBlockLength / h;
  for (int i = 0; i < h; ++i) {
    const float a = dac::kWindow512[i * step];
    const float b = dac::kWindow512[(h - 1 - i) * step];
    const float w = a / (a * a + b * b);
    e.analysis[i] = w;
    e.analysis[2 * h - 1 - i] = w;
  }
  for (auto& s : e.state) {
    std::memset(s.previous, 0, sizeof s.previous);
    s.reservoir = 0;
    s.lastStep = 0;
  }
  for (int j = 0; j <= kThresholdSteps; ++j) e.thresholds[j] = 0.5f * std::exp2(j * 0.25f);
  e.configured = true;
  return h;
}

int32_t Header(ShaleEncoder* self, const char* text, int32_t textSize, uint8_t* out) {
  Encoder& e = *Self(self);
  if (!e.configured || !out) return 0;
  const dac::HeaderFields& f = e.fields;
  int sizeCode = 0;
  if (text && textSize > 0) {
    // The text must fit the buffer behind the longest header (6 + 2 + 3 bytes).
    textSize = std::min(textSize, SHALE_BUFFER_SIZE - 11);
    sizeCode = e.textSizeBytes;
    while (sizeCode < 3 && (textSize >> (8 * sizeCode)) != 0) ++sizeCode;
  }
  BitWriter w(out, SHALE_BUFFER_SIZE);
  w.Put(dac::kSync, 12);
  w.Put(static_cast<uint32_t>(f.rateFamily), 2);
  w.Put(static_cast<uint32_t>(f.rateIndex), 4);
  w.Put(static_cast<uint32_t>(f.channelCount), 4);
  w.Put(static_cast<uint32_t>(f.layoutCode), 4);
  w.Put(static_cast<uint32_t>(f.extraChannel), 1);
  w.Put(static_cast<uint32_t>(f.shortBlocks), 1);
  w.Put(static_cast<uint32_t>(sizeCode), 2);
  w.Put(static_cast<uint32_t>(f.refinementLayers), 2);
  w.Put(static_cast<uint32_t>(f.gainShift), 3);
  w.Put(static_cast<uint32_t>(f.bandwidthCode), 7);
  w.Put(0, 6);
  if (f.rateFamily == 3) w.Put(static_cast<uint32_t>(f.baseRate), 16);
  if (sizeCode) {
    w.Put(static_cast<uint32_t>(textSize), 8 * sizeCode);
    for (int32_t i = 0; i < textSize; ++i) w.Put(static_cast<uint8_t>(text[i]), 8);
  }
  return w.Finish();
}

int32_t Encode(ShaleEncoder* self, int32_t channel, const int32_t* samples, uint8_t* out) {
  Encoder& e = *Self(self);
  if (!e.configured || !samples || !out || channel < 0 || channel >= e.channels) return 0;
  const int h = e.h;
  const dac::Layout& l = e.layout;
  ChannelState& st = e.state[channel];

  // The frame spans the previous block and this one, so the decoder's output is one block late.
  float z[dac::kMaxTransform] = {};
  for (int i = 0; i < h; ++i) {
    z[i] = st.previous[i] * e.analysis[i];
    const float x = static_cast<float>(samples[i]);
    z[h + i] = x * e.analysis[h + i];
    st.previous[i] = x;
  }
  dac::ForwardTransform(h, z, e.values);
  const float scale = -1.0f / static_cast<float>(h << e.fields.gainShift);
  for (int k = 0; k < h; ++k) e.values[k] *= scale;

  e.planStep = -1;
  const int layers = e.fields.refinementLayers;
  for (int k = 0; k < l.codedCount; ++k) {
    Coefficient& c = e.coef[k];
    Quantize(std::fabs(e.values[k]), layers, &c);
    c.negative = e.values[k] < 0 ? 1 : 0;
    c.refineBits = 0;
    for (int layer = 0; layer < layers; ++layer)
      c.refineBits = static_cast<uint8_t>(c.refineBits + (c.steps[layer] ? 2 : 1));
  }
  for (int b = 0; b < l.bandCount; ++b) {
    double sum = 0;
    for (int i = 0; i < l.bandWidth[b]; ++i) {
      const double v = e.values[l.bandStart[b] + i];
      sum += v * v;
    }
    e.upperRms[b] = static_cast<float>(std::sqrt(sum / l.bandWidth[b]));
  }

  // Rate control: the lowest threshold whose block fits the budget, the budget being the aimed
  // bits per block plus a share of what earlier blocks saved or overspent.
  const double target = e.targetBits;
  double budget = target + st.reservoir * 0.25;
  budget = std::clamp(budget, target * 0.25, std::min(target * 3.0, kBufferBits - 64.0));
  // The threshold moves little from block to block: gallop from the last one, then bisect.
  // fits(j) is taken as monotonic: a higher threshold never costs more bits.
  auto fits = [&](int step) { return CountBits(e, step) <= budget; };
  int lo, hi;  // bits(lo) > budget (or lo = -1), bits(hi) <= budget
  const int start = std::clamp(st.lastStep, 0, kThresholdSteps);
  if (fits(start)) {
    hi = start;
    int stride = 1;
    lo = start - stride;
    while (lo >= 0 && fits(lo)) {
      hi = lo;
      stride *= 2;
      lo = hi - stride;
    }
    lo = std::max(lo, -1);
  } else {
    lo = start;
    int stride = 1;
    hi = std::min(start + stride, kThresholdSteps);
    while (hi < kThresholdSteps && !fits(hi)) {
      lo = hi;
      stride *= 2;
      hi = std::min(lo + stride, kThresholdSteps);
    }
  }
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (fits(mid))
      hi = mid;
    else
      lo = mid;
  }
  lo = hi;
  st.lastStep = lo;
  int bits = CountBits(e, lo);
  if (bits > kBufferBits - 8) bits = CountBits(e, kThresholdSteps);  // silence always fits
  const int bytes = WriteTokens(e, out);
  st.reservoir = std::clamp(st.reservoir + target - bytes * 8.0, -8.0 * target, 4.0 * target);
  return bytes;
}

const ShaleEncoderOps kOps = {Configure, Header, Encode};

}  // namespace
}  // namespace shale

extern "C" {

SHALE_API ShaleEncoder* ShaleCreateEncoder(void) {
  try {
    auto* e = new shale::Encoder();
    // Room for the largest block, so that encoding never allocates.
    e->tokens.reserve(8 * dac::kMaxBlockLength + 256);
    for (auto& v : e->tableSymbols) v.reserve(dac::kMaxBlockLength * 3);
    auto* object = new (std::nothrow) shale::EncoderObject{{&shale::kOps}, e};
    if (!object) delete e;
    return object ? &object->base : nullptr;
  } catch (...) {
    return nullptr;
  }
}

SHALE_API void ShaleReleaseEncoder(ShaleEncoder* encoder) {
  if (!encoder) return;
  auto* object = reinterpret_cast<shale::EncoderObject*>(encoder);
  delete object->impl;
  delete object;
}

}  // extern "C"
