// The DAC decoder object behind the C interface of basalt.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "basalt/basalt.h"
#include "bit_reader.h"
#include "dac_format.h"
#include "dac_transform.h"

namespace basalt {
namespace {

using dac::kMaxBlockLength;
using dac::kMaxChannels;
using dac::kTableCount;

// P2[0] = 0, P2[e] = 2^(e - 1) for e = 1 .. 32; unsigned, so that P2[32] is the plain bit pattern
// with only the top bit set. A table instead of a shift: no branch for e = 0.
constexpr std::array<uint32_t, dac::kMaxExponent + 1> kPow2 = [] {
  std::array<uint32_t, dac::kMaxExponent + 1> t{};
  for (int e = 1; e <= dac::kMaxExponent; ++e) t[static_cast<size_t>(e)] = 1u << (e - 1);
  return t;
}();
inline uint32_t Pow2(int e) {
  return kPow2[static_cast<size_t>(e)];
}

// 16-bit fields for the same reason as the per-block scratch below.
struct PackedState {
  uint16_t next = 0;  // index of the next symbol; 0 = no word pending
  uint16_t symbols[8] = {};
};

struct Decoder {
  DacDecoder base;  // first member: the C view of the object

  // Input.
  const uint8_t* input = nullptr;
  int32_t inputSize = 0;
  BitReader reader;

  // Current header.
  bool headerValid = false;
  dac::HeaderFields fields;
  uint8_t channelCodes[16] = {};
  int sampleRate = 0;
  int n = 0;         // transform length
  int h = 0;         // block length
  int channels = 0;  // K = channelCount + extraChannel
  int32_t textLength = 0;
  int32_t textDelivered = 0;
  dac::Layout layout;
  float window[kMaxBlockLength] = {};
  int nextChannel = 0;

  // Overlap store, sized for the largest stream the header can describe so that a later header
  // cannot make a row index or length run past it.
  int overlapH = 0;
  int overlapChannels = 0;
  float overlap[kMaxChannels][kMaxBlockLength] = {};

  PackedState packed[kTableCount];

  // Per-block scratch, kept here instead of on the stack of every call. Not byte arrays: stores
  // through those may alias anything and would pin the bit reader's state in memory.
  uint16_t exponent[kMaxBlockLength] = {};
  uint16_t sign[kMaxBlockLength] = {};
  uint16_t position[kMaxBlockLength] = {};  // lowest bit set so far by the refinement steps
  uint32_t magnitude[kMaxBlockLength] = {};
  uint16_t nonzero[kMaxBlockLength] = {};  // low-region coefficients with an exponent
  int nonzeroCount = 0;
};

static_assert(std::is_standard_layout_v<Decoder>, "the C view sits at offset 0");

Decoder* Self(DacDecoder* d) {
  return reinterpret_cast<Decoder*>(d);
}

// --- codes -----------------------------------------------------------------------------------

int ReadSmall(BitReader& br) {
  if (br.Read(1)) return 1;
  switch (br.Read(2)) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
      return 3;
    default: {
      const int x = static_cast<int>(br.Read(3));
      if (x != 7) return 4 + x;
      return 11 + static_cast<int>(br.Read(3));
    }
  }
}

// Splits a code word of table T into its base-(T+1) digits, most significant first. The base
// is a compile-time constant per table, so the divisions become multiplications. Taking every
// digit modulo the base keeps symbols within 0..T even for a word that is not smaller than
// base^count.
template <int T>
void SplitWord(uint32_t word, uint16_t* symbols) {
  constexpr uint32_t kBase = T + 1;
  constexpr int kCount = dac::kPackedTables[T].count;
  for (int i = kCount - 1; i >= 0; --i) {
    symbols[i] = static_cast<uint16_t>(word % kBase);
    word /= kBase;
  }
}

using SplitFn = void (*)(uint32_t, uint16_t*);

template <size_t... I>
constexpr std::array<SplitFn, sizeof...(I)> MakeSplitters(std::index_sequence<I...>) {
  return {{(I == 0 ? nullptr : &SplitWord<static_cast<int>(I == 0 ? 1 : I)>)...}};
}

constexpr std::array<SplitFn, dac::kTableCount> kSplit =
    MakeSplitters(std::make_index_sequence<dac::kTableCount>{});

inline __attribute__((always_inline)) int ReadPacked(Decoder& d, int t) {
  // Table numbers above 31 cannot be coded sensibly; they are clamped to the largest table.
  if (t > dac::kMaxPackedTable) t = dac::kMaxPackedTable;
  if (t < 1) return 0;
  const dac::PackedTable& pt = dac::kPackedTables[t];
  PackedState& s = d.packed[t];
  if (s.next == 0) kSplit[t](d.reader.Read(pt.bits), s.symbols);
  const int v = s.symbols[s.next];
  ++s.next;
  if (s.next >= pt.count) s.next = 0;
  return v;
}

inline __attribute__((always_inline)) int ReadValue(Decoder& d, int t) {
  if (t > dac::kMaxValueTable) t = dac::kMaxValueTable;
  if (t < 5) return ReadPacked(d, t);
  if (t <= 6) {
    const int a = static_cast<int>(d.reader.Read(2));
    if (a < 3) return a + 3;
    const int r = ReadPacked(d, t - 3);
    return r <= 2 ? r : r + 3;
  }
  const int s = ReadPacked(d, 4);
  if (t <= 8) {
    if (s < 4) return s + 3;
    const int r = ReadPacked(d, t - 4);
    return r <= 2 ? r : r + 4;
  }
  if (s < 4) return s + 5;
  const int r = ReadPacked(d, t - 4);
  return r <= 4 ? r : r + 4;
}

// Runs of one- and two-bit codes (signs, refinement steps) are taken from a 57-bit window held
// in a register instead of going through the buffer for every code.
class BitWindow {
 public:
  explicit BitWindow(BitReader& br) : br_(br), bits_(br.PeekWindow()) {}
  ~BitWindow() { br_.Skip(used_); }

  uint32_t Bit() {
    Ensure();
    const uint32_t b = static_cast<uint32_t>((bits_ << used_) >> 63);
    ++used_;
    return b;
  }

  // 0 -> 0, 10 -> 1, 11 -> 2, without branches: the steps are close to random.
  int Refinement() {
    Ensure();
    const uint32_t v = static_cast<uint32_t>((bits_ << used_) >> 62);
    const uint32_t first = v >> 1;
    used_ += static_cast<int>(1 + first);
    return static_cast<int>(first * (1 + (v & 1)));
  }

 private:
  void Ensure() {
    if (used_ > 55) {
      br_.Skip(used_);
      bits_ = br_.PeekWindow();
      used_ = 0;
    }
  }

  BitReader& br_;
  uint64_t bits_;
  int used_ = 0;
};

uint16_t ClampExponent(int e) {
  return static_cast<uint16_t>(e > dac::kMaxExponent ? dac::kMaxExponent : e);
}

// --- block -----------------------------------------------------------------------------------

void ParseBlock(Decoder& d) {
  BitReader& br = d.reader;
  const dac::Layout& l = d.layout;
  const int h = d.h;
  const int coded = l.codedCount;
  std::fill(d.exponent, d.exponent + h, 0);
  std::fill(d.sign, d.sign + coded, 0);

  const int tP = ReadSmall(br);
  const int oP = ReadSmall(br);
  const int tQ = ReadSmall(br);
  const int oQ = ReadSmall(br);
  int offset[dac::kMaxGroups];
  int table[dac::kMaxGroups];
  for (int g = 0; g < l.groupCount; ++g) offset[g] = oP + (tP ? ReadValue(d, tP) : 0);
  for (int g = 0; g < l.groupCount; ++g) table[g] = oQ + (tQ ? ReadValue(d, tQ) : 0);

  int k = 0;
  for (int g = 0; g < l.groupCount; ++g) {
    const int width = g < l.fullGroups ? l.groupWidth : l.lastGroupWidth;
    const int q = table[g];
    if (q == 0) {
      k += width;
      continue;
    }
    for (int i = 0; i < width; ++i, ++k) {
      const int v = ReadValue(d, q);
      d.exponent[k] = v ? ClampExponent(v + offset[g]) : 0;
    }
  }

  int count = 0;
  for (k = 0; k < coded; ++k) {
    d.nonzero[count] = static_cast<uint16_t>(k);
    count += d.exponent[k] != 0;
  }
  d.nonzeroCount = count;
  {
    BitWindow window(br);
    for (int i = 0; i < count; ++i) d.sign[d.nonzero[i]] = static_cast<uint16_t>(window.Bit());
  }

  if (l.bandCount > 0) {
    int upper[dac::kMaxUpperBands];
    const int tB = ReadSmall(br);
    const int oB = ReadSmall(br);
    for (int b = 0; b < l.bandCount; ++b) upper[b] = oB + (tB ? ReadPacked(d, tB) : 0);
    uint8_t detail[dac::kMaxUpperBands] = {};
    const int detailBands = l.bandCount / 4;
    if (br.Read(1))
      for (int b = 0; b < detailBands; ++b) detail[b] = static_cast<uint8_t>(br.Read(1));
    for (int b = 0; b < l.bandCount; ++b) {
      const int start = l.bandStart[b];
      const int width = l.bandWidth[b];
      if (detail[b]) {
        const int tD = ReadSmall(br);
        const int oD = ReadSmall(br);
        for (int i = 0; i < width; ++i) {
          const int v = oD + (tD ? ReadPacked(d, tD) : 0);
          d.exponent[start + i] = v ? ClampExponent(v + upper[b]) : 0;
        }
      } else {
        std::fill(d.exponent + start, d.exponent + start + width, ClampExponent(upper[b]));
      }
    }
  }

  // Each refinement step sets one further bit r + 1 positions below the previous one; position 0
  // adds nothing and stays 0.
  for (k = 0; k < coded; ++k) {
    d.position[k] = d.exponent[k];
    d.magnitude[k] = Pow2(d.exponent[k]);
  }
  if (d.fields.refinementLayers > 0) {
    BitWindow window(br);
    for (int layer = 0; layer < d.fields.refinementLayers; ++layer)
      for (int i = 0; i < count; ++i) {
        k = d.nonzero[i];
        const int pos = std::max(0, d.position[k] - window.Refinement() - 1);
        d.position[k] = static_cast<uint16_t>(pos);
        d.magnitude[k] |= Pow2(pos);
      }
  }

  for (PackedState& s : d.packed) s.next = 0;
  br.ByteAlign();
}

void Reconstruct(const Decoder& d, float* coef) {
  const int coded = d.layout.codedCount;
  const int shift = d.fields.gainShift;
  auto value = [shift](uint32_t mag, bool negative) {
    uint32_t x = negative ? 0u - mag : mag;
    x <<= shift;  // unsigned: wraps like the 32-bit product instead of overflowing
    return static_cast<float>(static_cast<int32_t>(x));
  };
  for (int k = 0; k < coded; ++k) coef[k] = value(d.magnitude[k], d.sign[k] != 0);
  // The upper region borrows the low region's sign pattern, repeated.
  for (int k = coded, j = 0; k < d.h; ++k) {
    coef[k] = value(Pow2(d.exponent[k]), d.sign[j] != 0);
    if (++j == coded) j = 0;
  }
}

int32_t ToSample(float v) {
  // Converting an out-of-range float to int is undefined; damaged streams can get there.
  if (!(v > -2147483648.0f)) return INT32_MIN;
  if (v >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(v);  // rounds toward zero
}

// --- operations --------------------------------------------------------------------------------

int32_t SetInput(DacDecoder* self, const void* data, int32_t size) {
  Decoder& d = *Self(self);
  d.input = static_cast<const uint8_t*>(data);
  d.inputSize = size;
  d.reader.Reset(d.input, size);
  for (PackedState& s : d.packed) s.next = 0;
  return 0;
}

int32_t ReadHeader(DacDecoder* self, DacStreamInfo* info) {
  Decoder& d = *Self(self);
  BitReader& br = d.reader;
  d.headerValid = false;
  if (br.Read(12) != dac::kSync) return 0;
  dac::HeaderFields f;
  f.rateFamily = static_cast<int>(br.Read(2));
  if (f.rateFamily == 2) return 0;
  f.rateIndex = static_cast<int>(br.Read(4));
  f.channelCount = static_cast<int>(br.Read(4));
  f.layoutCode = static_cast<int>(br.Read(4));
  f.extraChannel = static_cast<int>(br.Read(1));
  f.shortBlocks = static_cast<int>(br.Read(1));
  f.textSizeCode = static_cast<int>(br.Read(2));
  f.refinementLayers = static_cast<int>(br.Read(2));
  f.gainShift = static_cast<int>(br.Read(3));
  f.bandwidthCode = static_cast<int>(br.Read(7));
  if (br.Read(6) != 0) return 0;
  if (f.rateFamily == 3) f.baseRate = static_cast<int>(br.Read(16));
  uint8_t codes[16] = {};
  if (f.layoutCode == 15)
    for (int c = 0; c < f.channelCount; ++c) codes[c] = static_cast<uint8_t>(br.Read(4));
  int32_t textLength = 0;
  if (f.textSizeCode != 0) textLength = static_cast<int32_t>(br.Read(8 * f.textSizeCode));

  // Headers the format cannot describe sensibly: no channel at all, a rate of 0, or so high a
  // rate that the low region has fewer than six coefficients.
  const int rate = dac::SampleRate(f.rateFamily, f.rateIndex, f.baseRate);
  const int channels = f.channelCount + f.extraChannel;
  if (rate <= 0 || channels == 0) return 0;
  const int n = dac::TransformLength(rate, f.shortBlocks != 0);
  const int h = n / 2;
  dac::Layout layout;
  if (!dac::ComputeLayout(rate, h, f.bandwidthCode, &layout)) return 0;

  d.fields = f;
  if (f.layoutCode == 15) std::memcpy(d.channelCodes, codes, sizeof codes);
  d.sampleRate = rate;
  d.n = n;
  d.h = h;
  d.channels = channels;
  d.layout = layout;
  const int step = kMaxBlockLength / h;
  for (int i = 0; i < h; ++i) d.window[i] = dac::kWindow512[i * step];
  d.textLength = textLength;
  d.textDelivered = 0;
  d.nextChannel = 0;
  // The signal continues across headers; only a change of block or channel count, after which
  // the stored tails mean nothing, starts the store afresh.
  if (d.overlapH != h || d.overlapChannels != channels) {
    std::memset(d.overlap, 0, sizeof d.overlap);
    d.overlapH = h;
    d.overlapChannels = channels;
  }
  d.headerValid = true;

  info->sampleRate = rate;
  info->channelCount = f.channelCount;
  info->layoutCode = f.layoutCode;
  if (f.layoutCode == 15)
    std::memcpy(info->channelCodes, codes, static_cast<size_t>(f.channelCount));
  info->extraChannel = f.extraChannel;
  info->shortBlocks = f.shortBlocks;
  info->blockLength = h;
  info->nominalBitRate = dac::NominalBitRate(f.refinementLayers, f.bandwidthCode, f.gainShift);
  info->textLength = textLength;
  return 1;
}

int32_t ReadText(DacDecoder* self, char* buffer, int32_t length) {
  Decoder& d = *Self(self);
  if (!d.headerValid || d.textLength == 0) return 0;
  const int32_t left = d.textLength - d.textDelivered;
  if (!buffer) {
    d.reader.SkipBits(static_cast<int64_t>(left) * 8);
    d.textDelivered = d.textLength;
    return left;
  }
  const int32_t count = std::min(std::max(length, 0), left);
  for (int32_t i = 0; i < count; ++i) buffer[i] = static_cast<char>(d.reader.Read(8));
  d.textDelivered += count;
  return count;
}

int32_t DecodeBlock(DacDecoder* self, int32_t* out) {
  Decoder& d = *Self(self);
  if (!d.headerValid) {
    if (d.h > 0) std::fill(out, out + d.h, 0);
    return 0;
  }
  const int ch = d.nextChannel;
  d.nextChannel = ch + 1 == d.channels ? 0 : ch + 1;

  ParseBlock(d);
  float coef[kMaxBlockLength];
  float y[dac::kMaxTransform];
  Reconstruct(d, coef);
  dac::InverseTransform(d.h, coef, y);

  const int h = d.h;
  const float* w = d.window;
  float* ov = d.overlap[ch];
  for (int i = 0; i < h; ++i) {
    out[i] = ToSample(w[i] * y[i] + ov[i]);
    ov[i] = w[h - 1 - i] * y[h + i];
  }
  return d.reader.Available() > 0 ? 1 : 0;
}

const DacDecoderOps kOps = {SetInput, ReadHeader, ReadText, DecodeBlock};

}  // namespace
}  // namespace basalt

extern "C" {

BASALT_API DacDecoder* DacCreateDecoder(void) {
  basalt::Decoder* d = new (std::nothrow) basalt::Decoder();
  if (!d) return nullptr;
  d->base.ops = &basalt::kOps;
  return &d->base;
}

BASALT_API void DacDestroyDecoder(DacDecoder* decoder) {
  delete basalt::Self(decoder);
}

BASALT_API void DacClipToPcm16(const int32_t* src, int16_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = src[i];
    dst[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
}

}  // extern "C"
