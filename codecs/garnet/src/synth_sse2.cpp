/*
 * Turns 32 subband values into 32 output values on 128-bit registers. The inputs are folded,
 * matrixed into x and written by StoreVPacked to the 64 ring values at off. The windowing then
 * reads those together with what earlier calls left in the ring, so the ring has to persist
 * between calls.
 */
#include <emmintrin.h>

#include <atomic>

#include "synth.h"
#include "synth_packed.h"

namespace garnet {

void SynthSse2(int16_t* ring, int32_t off, const int16_t* in, int16_t* out) {
  const SynthTables& s = SynthTab();
  // Fold: sums and differences of mirrored inputs. The second half is reversed first.
  const __m128i* in128 = reinterpret_cast<const __m128i*>(in);
  __m128i lo0 = _mm_loadu_si128(in128), lo1 = _mm_loadu_si128(in128 + 1);
  __m128i hi0 = _mm_loadu_si128(in128 + 2), hi1 = _mm_loadu_si128(in128 + 3);
  const __m128i r0 = Reverse16(hi1), r1 = Reverse16(hi0);  // in[31..24], in[23..16]
  __m128i fold[2][2] = {{_mm_adds_epi16(lo0, r0), _mm_adds_epi16(lo1, r1)},
                        {_mm_subs_epi16(lo0, r0), _mm_subs_epi16(lo1, r1)}};

  const __m128i round = _mm_set1_epi32(8192);
  // One pair of inputs (broadcast) times the coefficients of 8 outputs, rounded, shifted by 14,
  // packed with saturation and added with saturation.
  auto accumulate = [round](__m128i acc, __m128i pair, const int16_t* coef) {
    const __m128i* c = reinterpret_cast<const __m128i*>(coef);
    __m128i p0 = _mm_madd_epi16(pair, _mm_load_si128(c));
    __m128i p1 = _mm_madd_epi16(pair, _mm_load_si128(c + 1));
    // Adding 8192, half of 2^14, rounds to nearest: 24576 (1.5) becomes 32768 and shifts to 2.
    p0 = _mm_srai_epi32(_mm_add_epi32(p0, round), 14);
    p1 = _mm_srai_epi32(_mm_add_epi32(p1, round), 14);
    return _mm_adds_epi16(acc, _mm_packs_epi32(p0, p1));
  };
  alignas(16) int16_t x[2][16];
  for (int part = 0; part < 2; ++part) {
    for (int g = 0; g < 2; ++g) {
      __m128i acc = _mm_setzero_si128();
      // The pairs must be added in input order, because saturating sums depend on it: 30000 +
      // 10000 - 10000 ends at 22767, but 30000 - 10000 + 10000 at 30000.
      for (int h = 0; h < 2; ++h) {
        const __m128i v = fold[part][h];
        const auto& m = s.matSse[part][g];
        acc = accumulate(acc, _mm_shuffle_epi32(v, 0x00), m[4 * h]);
        acc = accumulate(acc, _mm_shuffle_epi32(v, 0x55), m[4 * h + 1]);
        acc = accumulate(acc, _mm_shuffle_epi32(v, 0xAA), m[4 * h + 2]);
        acc = accumulate(acc, _mm_shuffle_epi32(v, 0xFF), m[4 * h + 3]);
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(&x[part][8 * g]), acc);
    }
  }
  StoreVPacked(ring, off, x);

  const __m128i bias = _mm_set1_epi32(16383);
  // Eight accumulators (outputs 0..31 in pairs of four) over the eight taps.
  __m128i acc[8];
  for (int k = 0; k < 8; ++k) acc[k] = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    // With off a multiple of 64, both offsets are multiples of 32, so a run of 32 values ends at
    // 1024 at the latest and needs no wrap inside. The aligned loads also require the ring itself
    // to be 16-byte aligned.
    const __m128i* a = reinterpret_cast<const __m128i*>(ring + ((off + 128 * i) & 1023));
    const __m128i* b = reinterpret_cast<const __m128i*>(ring + ((off + 128 * i + 96) & 1023));
    const __m128i* d = reinterpret_cast<const __m128i*>(s.window + 64 * i);
    for (int jb = 0; jb < 4; ++jb) {
      const __m128i va = _mm_load_si128(a + jb), vb = _mm_load_si128(b + jb);
      // Interleaving va with vb matches the coefficient pairs in s.window, so each 32-bit lane
      // sums both products of one output.
      acc[2 * jb] = _mm_add_epi32(
          acc[2 * jb], _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), _mm_load_si128(d + 2 * jb)));
      acc[2 * jb + 1] =
          _mm_add_epi32(acc[2 * jb + 1],
                        _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), _mm_load_si128(d + 2 * jb + 1)));
    }
  }
  for (int jb = 0; jb < 4; ++jb) {
    __m128i t0 = acc[2 * jb], t1 = acc[2 * jb + 1];
    // The shift by 31 gives all ones for negative sums only, so only they get the bias: -20000
    // becomes -3617 and shifts to -1.
    t0 = _mm_add_epi32(t0, _mm_and_si128(_mm_srai_epi32(t0, 31), bias));
    t1 = _mm_add_epi32(t1, _mm_and_si128(_mm_srai_epi32(t1, 31), bias));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * jb),
                     _mm_packs_epi32(_mm_srai_epi32(t0, 13), _mm_srai_epi32(t1, 13)));
  }
}

}  // namespace garnet
