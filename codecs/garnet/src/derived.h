// Process-wide tables derived from the constant tables, built once (std::call_once) before the
// first decoder runs and only read afterwards.
#ifndef GARNET_DERIVED_H
#define GARNET_DERIVED_H

#include <cstdint>

namespace garnet {

// A Huffman decoding tree: node n has two children, child[2n + bit]. A child > 0 is the index of
// the next node, a child < 0 is a leaf holding the value -(child + 1), 0 marks a code that the
// table does not have.
struct HuffTree {
  // First-level lookup on the next 8 bits: > 0 a leaf (length << 8 | value), < 0 the node to
  // continue from after those 8 bits, 0 a code the table does not have within 8 bits.
  int16_t lut[256];
  // Lookup on the next 10 bits of a whole short code with its signs: > 0 holds the bits used
  // (above bit 10) and the signed values, as two 5-bit fields x, y for pairs or four 2-bit fields
  // for quadruples; 0 sends the code to `lut` (longer, or an escape to read).
  int16_t fast[1024];
  int16_t child[2 * 512];
  int32_t size;  // values per coordinate (xlen = ylen); 0: the table decodes zeros
  int32_t linbits;
};

struct DerivedTables {
  float pow43[8207];       // |x|^(4/3) for x = 0..8206 (15 + the largest 13-bit escape)
  float pow43Signed[401];  // sign(x) |x|^(4/3) for x = -200..200, at [x + 200]
  float pow2[5001];        // 2^(k/100) for k = -2500..2500, at [k + 2500]
  float aliasCs[8], aliasCa[8];
  // The distinct outputs of the 36-point (18) and 12-point (6) IMDCT, by input k and output j;
  // rows are padded to a multiple of four so that the loops over j vectorize without a tail.
  alignas(16) float imdctLong[18][20];
  alignas(16) float imdctShort[6][8];
  float window[4][36];  // by block type
  float windowShort[12];
  float isRatioL[7], isRatioR[7];  // MPEG-1 intensity stereo, is_pos 0..6
  float lsfIs[2][32];              // MPEG-2 intensity factors io^k by intensity scale
  uint8_t group3[32][3], group5[128][3], group9[1024][3];  // layer II ungrouping
  HuffTree pair[32];
  HuffTree quad[2];
};

// Builds the tables on first use (thread-safe); every decoder calls it when it is constructed.
const DerivedTables& Tables();

namespace detail {
extern DerivedTables g_tables;
float Pow2Slow(int32_t k);
float Pow43Slow(int32_t x);
}  // namespace detail

// 2^(k/100) for any k, from the table when it is in range. Only after Tables().
inline float Pow2Hundredths(int32_t k) {
  if (k >= -2500 && k <= 2500) return detail::g_tables.pow2[k + 2500];
  return detail::Pow2Slow(k);
}
// sign(x) |x|^(4/3) for any x. Only after Tables().
inline float Pow43Signed(int32_t x) {
  if (static_cast<uint32_t>(x + 200) <= 400u) return detail::g_tables.pow43Signed[x + 200];
  const int32_t a = x < 0 ? -x : x;
  const float m = a <= 8206 ? detail::g_tables.pow43[a] : detail::Pow43Slow(a);
  return x < 0 ? -m : m;
}
// |x|^(4/3) for any non-negative x. Only after Tables().
inline float Pow43(int32_t x) {
  if (x <= 8206) return detail::g_tables.pow43[x];
  return detail::Pow43Slow(x);
}

}  // namespace garnet

#endif
