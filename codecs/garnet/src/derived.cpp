#include "derived.h"

#include <cmath>
#include <cstring>

#include "tables.h"

namespace garnet {
namespace detail {
DerivedTables g_tables;
}  // namespace detail

namespace {

using detail::g_tables;

// Builds the decoding tree of one code set. Codes that do not fit (a damaged table could not do
// this, but the check keeps the builder safe) are left out and decode as illegal.
void BuildTree(HuffTree& t, const tab::HuffCodeSet& set, int32_t count) {
  std::memset(t.child, 0, sizeof(t.child));
  t.size = set.size;
  t.linbits = set.linbits;
  if (set.size == 0) return;
  int32_t nodes = 1;
  for (int32_t v = 0; v < count; ++v) {
    const int32_t len = set.bits[v];
    const uint32_t code = set.codes[v];
    int32_t node = 0;
    for (int32_t b = len - 1; b >= 0; --b) {
      const int32_t bit = (code >> b) & 1;
      int16_t& slot = t.child[2 * node + bit];
      if (b == 0) {
        // Pair tables keep x in the high and y in the low four bits of the leaf; quadruple
        // tables keep vwxy as it is.
        const int32_t leaf = set.size == count ? v : ((v / set.size) << 4) | (v % set.size);
        slot = static_cast<int16_t>(-(leaf + 1));
      } else {
        if (slot <= 0) {
          if (nodes >= 512) return;
          slot = static_cast<int16_t>(nodes++);
        }
        node = slot;
      }
    }
  }
  for (int32_t p = 0; p < 256; ++p) {
    int32_t node = 0;
    int16_t entry = 0;
    for (int32_t i = 0; i < 8; ++i) {
      const int32_t next = t.child[2 * node + ((p >> (7 - i)) & 1)];
      if (next < 0) {
        entry = static_cast<int16_t>(((i + 1) << 8) | (-next - 1));
        break;
      }
      if (next == 0) break;
      node = next;
      if (i == 7) entry = static_cast<int16_t>(-node);
    }
    t.lut[p] = entry;
  }
  const bool quad = set.size == count;
  for (int32_t p = 0; p < 1024; ++p) {
    t.fast[p] = 0;
    const int32_t e = t.lut[p >> 2];
    if (e <= 0) continue;
    int32_t used = e >> 8;
    const int32_t v = e & 255;
    int32_t vals[4];
    const int32_t n = quad ? 4 : 2;
    if (quad) {
      for (int32_t k = 0; k < 4; ++k) vals[k] = (v >> (3 - k)) & 1;
    } else {
      vals[0] = v >> 4;
      vals[1] = v & 15;
      if (set.linbits && (vals[0] == 15 || vals[1] == 15)) continue;
    }
    bool fits = true;
    for (int32_t k = 0; k < n && fits; ++k) {
      if (vals[k] == 0) continue;
      if (used >= 10) {
        fits = false;
        break;
      }
      if ((p >> (9 - used)) & 1) vals[k] = -vals[k];
      ++used;
    }
    if (!fits) continue;
    int32_t packed = used << 10;
    if (quad)
      for (int32_t k = 0; k < 4; ++k) packed |= (vals[k] & 3) << (6 - 2 * k);
    else
      packed |= ((vals[0] & 31) << 5) | (vals[1] & 31);
    t.fast[p] = static_cast<int16_t>(packed);
  }
}

void Build() {
  DerivedTables& t = g_tables;
  t.pow43[0] = 0.0f;
  for (int i = 1; i <= 8206; ++i) t.pow43[i] = detail::Pow43Slow(i);
  for (int i = -200; i <= 200; ++i) t.pow43Signed[i + 200] = i < 0 ? -t.pow43[-i] : t.pow43[i];
  for (int k = -2500; k <= 2500; ++k)
    t.pow2[k + 2500] = static_cast<float>(std::pow(2.0, k / 100.0));
  for (int i = 0; i < 8; ++i) {
    const double c = tab::kAliasC[i];
    const double s = std::sqrt(1.0 + c * c);
    t.aliasCs[i] = static_cast<float>(1.0 / s);
    t.aliasCa[i] = static_cast<float>(c / s);
  }
  // Long IMDCT: x(i) = sum X(k) cos(pi/72 (2i + 1 + 18)(2k + 1)); outputs 0..8 and 18..26 are
  // enough, the others follow by symmetry (x(17 - i) = -x(i), x(53 - i) = x(i)).
  for (int j = 0; j < 18; ++j) {
    const int i = j < 9 ? j : j + 9;
    for (int k = 0; k < 18; ++k)
      t.imdctLong[k][j] = static_cast<float>(std::cos(M_PI / 72.0 * (2 * i + 19) * (2 * k + 1)));
  }
  // Short IMDCT: x(i) = sum X(k) cos(pi/24 (2i + 1 + 6)(2k + 1)), i = 0..11; outputs 0..2 and
  // 6..8 suffice (x(5 - i) = -x(i), x(17 - i) = x(i)).
  for (int j = 0; j < 6; ++j) {
    const int i = j < 3 ? j : j + 3;
    for (int k = 0; k < 6; ++k)
      t.imdctShort[k][j] = static_cast<float>(std::cos(M_PI / 24.0 * (2 * i + 7) * (2 * k + 1)));
  }
  for (int i = 0; i < 36; ++i) {
    const double longWin = std::sin(M_PI / 36.0 * (i + 0.5));
    t.window[0][i] = static_cast<float>(longWin);
    // start block
    double v;
    if (i < 18)
      v = longWin;
    else if (i < 24)
      v = 1.0;
    else if (i < 30)
      v = std::sin(M_PI / 12.0 * (i - 18 + 0.5));
    else
      v = 0.0;
    t.window[1][i] = static_cast<float>(v);
    // stop block
    if (i < 6)
      v = 0.0;
    else if (i < 12)
      v = std::sin(M_PI / 12.0 * (i - 6 + 0.5));
    else if (i < 18)
      v = 1.0;
    else
      v = longWin;
    t.window[3][i] = static_cast<float>(v);
    t.window[2][i] = 0.0f;  // short blocks use windowShort
  }
  for (int i = 0; i < 12; ++i)
    t.windowShort[i] = static_cast<float>(std::sin(M_PI / 12.0 * (i + 0.5)));
  for (int p = 0; p < 7; ++p) {
    const double r = std::tan(p * M_PI / 12.0);
    t.isRatioL[p] = static_cast<float>(r / (1.0 + r));
    t.isRatioR[p] = static_cast<float>(1.0 / (1.0 + r));
  }
  for (int k = 0; k < 32; ++k) {
    t.lsfIs[0][k] = static_cast<float>(std::pow(std::pow(2.0, -0.25), k));
    t.lsfIs[1][k] = static_cast<float>(std::pow(std::pow(2.0, -0.5), k));
  }
  // Layer II grouped codes carry three samples as base-"levels" digits, lowest digit first.
  // Codes above levels^3 - 1 are not valid; their last digit is held at the top level so that
  // every sample stays in range.
  auto ungroup = [](uint8_t(*out)[3], int codes, int levels) {
    for (int c = 0; c < codes; ++c) {
      const int top = c / (levels * levels);
      out[c][0] = static_cast<uint8_t>(c % levels);
      out[c][1] = static_cast<uint8_t>((c / levels) % levels);
      out[c][2] = static_cast<uint8_t>(top < levels ? top : levels - 1);
    }
  };
  ungroup(t.group3, 32, 3);
  ungroup(t.group5, 128, 5);
  ungroup(t.group9, 1024, 9);
  for (int i = 0; i < 32; ++i)
    BuildTree(t.pair[i], tab::kHuffPairSets[i],
              tab::kHuffPairSets[i].size * tab::kHuffPairSets[i].size);
  for (int i = 0; i < 2; ++i) BuildTree(t.quad[i], tab::kHuffQuadSets[i], 16);
}

}  // namespace

const DerivedTables& Tables() {
  // A function-local static is initialised exactly once, also when threads race to it.
  static const bool built = (Build(), true);
  (void)built;
  return g_tables;
}

namespace detail {

float Pow2Slow(int32_t k) {
  return static_cast<float>(std::pow(2.0, k / 100.0));
}

float Pow43Slow(int32_t x) {
  return static_cast<float>(std::pow(static_cast<double>(x), 4.0 / 3.0));
}

}  // namespace detail
}  // namespace garnet
