// The core of the long-block IMDCT of layer III: the 18 distinct outputs of the 36-point transform
// (the others follow by symmetry) as sums of the 18 inputs times the cosine table. Two kernels: a
// portable one and one on SSE packed floats; both add the products in the same order, one input
// at a time, so that they agree to the last bit wherever the compiler does not fuse multiply and
// add.
#ifndef GARNET_IMDCT_H
#define GARNET_IMDCT_H

#include <cstdint>

namespace garnet {

// coef: DerivedTables::imdctLong ([k][j], rows padded to 20); in: 18 values; y: 20 outputs (the
// last two are padding).
using ImdctKernel = void (*)(const float (*coef)[20], const float* in, float* y);

void ImdctLongPortable(const float (*coef)[20], const float* in, float* y);
// Only where the build targets a processor with SSE (x86-64 always has it).
void ImdctLongSse2(const float (*coef)[20], const float* in, float* y);

// The active kernel (chosen on first use: SSE when the processor has it).
ImdctKernel ActiveImdct();

}  // namespace garnet

#endif
