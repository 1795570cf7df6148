#include "imdct.h"

#if defined(__SSE2__)
#include <xmmintrin.h>

namespace garnet {

void ImdctLongSse2(const float (*coef)[20], const float* in, float* y) {
  // The 20 accumulators stay in registers across the inputs.
  __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0;
  for (int32_t k = 0; k < 18; ++k) {
    const __m128 v = _mm_set1_ps(in[k]);
    const float* ck = coef[k];
    a0 = _mm_add_ps(a0, _mm_mul_ps(v, _mm_load_ps(ck)));
    a1 = _mm_add_ps(a1, _mm_mul_ps(v, _mm_load_ps(ck + 4)));
    a2 = _mm_add_ps(a2, _mm_mul_ps(v, _mm_load_ps(ck + 8)));
    a3 = _mm_add_ps(a3, _mm_mul_ps(v, _mm_load_ps(ck + 12)));
    a4 = _mm_add_ps(a4, _mm_mul_ps(v, _mm_load_ps(ck + 16)));
  }
  _mm_storeu_ps(y, a0);
  _mm_storeu_ps(y + 4, a1);
  _mm_storeu_ps(y + 8, a2);
  _mm_storeu_ps(y + 12, a3);
  _mm_storeu_ps(y + 16, a4);
}

}  // namespace garnet

#else

namespace garnet {

// Never chosen without SSE (the dispatcher reports it as unavailable).
void ImdctLongSse2(const float (*coef)[20], const float* in, float* y) {
  ImdctLongPortable(coef, in, y);
}

}  // namespace garnet

#endif
