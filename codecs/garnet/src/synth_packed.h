// Pieces of the packed 16-bit synthesis that the SSE2 and AVX2 kernels share: they move data in
// exactly the same way in both.
#ifndef GARNET_SYNTH_PACKED_H
#define GARNET_SYNTH_PACKED_H

#include <emmintrin.h>

#include <cstdint>

namespace garnet {

// The eight 16-bit values of v in reverse order.
inline __m128i Reverse16(__m128i v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}

// Interleaves the even (x[0]) and odd (x[1]) matrixed outputs into X[0..31] and lays V out as
// StoreV does: V[0..15] = X[16..31], V[16] = 0, V[17..48] = -X[31..0], V[49..63] = -X[1..15].
inline void StoreVPacked(int16_t* ring, int32_t off, const int16_t (&x)[2][16]) {
  __m128i xv[4];
  for (int q = 0; q < 2; ++q) {
    const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i*>(&x[0][8 * q]));
    const __m128i o = _mm_load_si128(reinterpret_cast<const __m128i*>(&x[1][8 * q]));
    xv[2 * q] = _mm_unpacklo_epi16(e, o);
    xv[2 * q + 1] = _mm_unpackhi_epi16(e, o);
  }
  const __m128i zero = _mm_setzero_si128();
  __m128i neg[4];
  for (int q = 0; q < 4; ++q) neg[q] = _mm_subs_epi16(zero, xv[q]);
  // n[k] holds -X[31 - 8k - j] for j = 0..7.
  const __m128i n0 = Reverse16(neg[3]), n1 = Reverse16(neg[2]), n2 = Reverse16(neg[1]),
                n3 = Reverse16(neg[0]);
  __m128i* v = reinterpret_cast<__m128i*>(ring + off);
  _mm_store_si128(v, xv[2]);
  _mm_store_si128(v + 1, xv[3]);
  _mm_store_si128(v + 2, _mm_slli_si128(n0, 2));
  _mm_store_si128(v + 3, _mm_or_si128(_mm_slli_si128(n1, 2), _mm_srli_si128(n0, 14)));
  _mm_store_si128(v + 4, _mm_or_si128(_mm_slli_si128(n2, 2), _mm_srli_si128(n1, 14)));
  _mm_store_si128(v + 5, _mm_or_si128(_mm_slli_si128(n3, 2), _mm_srli_si128(n2, 14)));
  _mm_store_si128(v + 6, neg[0]);
  _mm_store_si128(v + 7, neg[1]);
}

}  // namespace garnet

#endif
