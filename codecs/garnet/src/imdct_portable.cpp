#include "imdct.h"

namespace garnet {

void ImdctLongPortable(const float (*coef)[20], const float* in, float* y) {
  for (int32_t j = 0; j < 20; ++j) y[j] = 0.0f;
  for (int32_t k = 0; k < 18; ++k) {
    const float v = in[k];
    if (v == 0.0f) continue;  // adds nothing; spectra are sparse above their last line
    const float* ck = coef[k];
    for (int32_t j = 0; j < 20; ++j) y[j] += v * ck[j];
  }
}

}  // namespace garnet
