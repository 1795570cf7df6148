// The SSE2 kernel's arithmetic on 256-bit registers: the same products, the same saturating sums in
// the same order for every value, so the output is identical; only twice as many values move per
// operation. Built for AVX2 in this file alone and chosen only when the processor has it.
#include <immintrin.h>

#include "synth.h"
#include "synth_packed.h"

namespace garnet {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// Coefficients rearranged once for 256-bit reads: each vector holds in its low lane what the SSE2
// kernel reads for one group of eight values and in its high lane what it reads for the next.
struct Avx2Tables {
  // Matrixing: [part][pair of inputs][half][group 0 | group 1].
  alignas(32) int16_t mat[2][8][2][16];
  // Window: [tap][0: outputs 0-3, 8-11; 1: 4-7, 12-15; 2: 16-19, 24-27; 3: 20-23, 28-31].
  alignas(32) int16_t window[8][4][16];
};

const Avx2Tables& Tables() {
  static const Avx2Tables t = [] {
    const SynthTables& s = SynthTab();
    Avx2Tables a{};
    for (int part = 0; part < 2; ++part)
      for (int pair = 0; pair < 8; ++pair)
        for (int half = 0; half < 2; ++half)
          for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 8; ++k)
              a.mat[part][pair][half][8 * g + k] = s.matSse[part][g][pair][8 * half + k];
    // The SSE2 kernel's window vector v (8 values) of tap i serves outputs 4v .. 4v + 3.
    static const int kLanes[4][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}};
    for (int i = 0; i < 8; ++i)
      for (int w = 0; w < 4; ++w)
        for (int lane = 0; lane < 2; ++lane)
          for (int k = 0; k < 8; ++k)
            a.window[i][w][8 * lane + k] = s.window[64 * i + 8 * kLanes[w][lane] + k];
    return a;
  }();
  return t;
}

}  // namespace

__attribute__((target("avx2"))) void SynthAvx2(int16_t* ring, int32_t off, const int16_t* in,
                                               int16_t* out) {
  const Avx2Tables& t = Tables();
  const __m128i* in128 = reinterpret_cast<const __m128i*>(in);
  const __m128i lo0 = _mm_loadu_si128(in128), lo1 = _mm_loadu_si128(in128 + 1);
  const __m128i hi0 = _mm_loadu_si128(in128 + 2), hi1 = _mm_loadu_si128(in128 + 3);
  const __m128i r0 = Reverse16(hi1), r1 = Reverse16(hi0);
  const __m128i fold[2][2] = {{_mm_adds_epi16(lo0, r0), _mm_adds_epi16(lo1, r1)},
                              {_mm_subs_epi16(lo0, r0), _mm_subs_epi16(lo1, r1)}};

  // Matrixing: both groups of eight outputs of a part at once.
  const __m256i round = _mm256_set1_epi32(8192);
  alignas(32) int16_t x[2][16];
  for (int part = 0; part < 2; ++part) {
    __m256i acc = _mm256_setzero_si256();
    for (int h = 0; h < 2; ++h) {
      const __m256i v = _mm256_broadcastsi128_si256(fold[part][h]);
      const __m256i pairs[4] = {_mm256_shuffle_epi32(v, 0x00), _mm256_shuffle_epi32(v, 0x55),
                                _mm256_shuffle_epi32(v, 0xAA), _mm256_shuffle_epi32(v, 0xFF)};
      for (int q = 0; q < 4; ++q) {
        const int16_t* c = t.mat[part][4 * h + q][0];
        __m256i p0 =
            _mm256_madd_epi16(pairs[q], _mm256_load_si256(reinterpret_cast<const __m256i*>(c)));
        __m256i p1 = _mm256_madd_epi16(pairs[q],
                                       _mm256_load_si256(reinterpret_cast<const __m256i*>(c + 16)));
        p0 = _mm256_srai_epi32(_mm256_add_epi32(p0, round), 14);
        p1 = _mm256_srai_epi32(_mm256_add_epi32(p1, round), 14);
        acc = _mm256_adds_epi16(acc, _mm256_packs_epi32(p0, p1));
      }
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(x[part]), acc);
  }

  StoreVPacked(ring, off, x);

  // Windowing: four accumulators of eight sums over the eight taps.
  __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                    _mm256_setzero_si256()};
  for (int i = 0; i < 8; ++i) {
    const int16_t* a = ring + ((off + 128 * i) & 1023);
    const int16_t* b = ring + ((off + 128 * i + 96) & 1023);
    const __m256i* d = reinterpret_cast<const __m256i*>(t.window[i]);
    for (int half = 0; half < 2; ++half) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * half));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16 * half));
      acc[2 * half] = _mm256_add_epi32(
          acc[2 * half],
          _mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), _mm256_load_si256(d + 2 * half)));
      acc[2 * half + 1] = _mm256_add_epi32(
          acc[2 * half + 1],
          _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), _mm256_load_si256(d + 2 * half + 1)));
    }
  }
  const __m256i bias = _mm256_set1_epi32(16383);
  for (int half = 0; half < 2; ++half) {
    __m256i t0 = acc[2 * half], t1 = acc[2 * half + 1];
    t0 = _mm256_add_epi32(t0, _mm256_and_si256(_mm256_srai_epi32(t0, 31), bias));
    t1 = _mm256_add_epi32(t1, _mm256_and_si256(_mm256_srai_epi32(t1, 31), bias));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * half),
                        _mm256_packs_epi32(_mm256_srai_epi32(t0, 13), _mm256_srai_epi32(t1, 13)));
  }
}

#else

void SynthAvx2(int16_t* ring, int32_t off, const int16_t* in, int16_t* out) {
  SynthPortable(ring, off, in, out);
}

#endif

}  // namespace garnet
