// The synthesis subband filter in 16-bit fixed point: matrixing of 32 subband values into the
// 1024-value history ring and windowing of the ring into 32 output values. Three kernels compute
// exactly the same integers: a portable one and two on packed 16-bit arithmetic (SSE2, AVX2).
#ifndef GARNET_SYNTH_H
#define GARNET_SYNTH_H

#include <cmath>
#include <cstdint>

namespace garnet {

// ring: 1024 values; off: ring offset of the new V[0..63] (a multiple of 64); in: 32 subband
// values in Q14; out: 32 output values.
using SynthKernel = void (*)(int16_t* ring, int32_t off, const int16_t* in, int16_t* out);

struct SynthTables {
  // Matrixing coefficients cos(m (2k + 1) pi / 64) in Q14: [0] even m = 2p, [1] odd m = 2p + 1,
  // by [p][k], k = 0..15 (the inputs are first folded into sums and differences).
  int16_t mat[2][16][16];
  // The same coefficients in the order the SSE2 kernel reads them: [part][group of 8 outputs]
  // [pair of inputs][8 outputs x 2 inputs].
  alignas(16) int16_t matSse[2][2][8][16];
  // Window Dq in reading order: for i = 0..7 and j = 0..31 the pair Dq[64i + j], Dq[64i + 32 + j].
  alignas(16) int16_t window[512];
  // For the wide path: the cosines cos(m (2k + 1) pi / 64) by [m][k] and the window in the
  // reading order of `window`, both unrounded and scaled as the Q14 values are (window * 16384).
  double matWide[32][32];
  double windowWide[512];
};

const SynthTables& SynthTab();

void SynthPortable(int16_t* ring, int32_t off, const int16_t* in, int16_t* out);
void SynthSse2(int16_t* ring, int32_t off, const int16_t* in, int16_t* out);
// The SSE2 kernel's arithmetic on 256-bit registers; call only when the processor has AVX2.
void SynthAvx2(int16_t* ring, int32_t off, const int16_t* in, int16_t* out);

// The wide path for loud channels, whose subband values do not fit the Q14 input: the same
// filter on a ring of doubles (in the scale of the 16-bit ring) without any intermediate limit;
// only the output is rounded as WindowRound does and limited to 16 bits. NaN and infinities enter
// as silence.
void SynthWide(double* ring, int32_t off, const float* in, int16_t* out);

// Whether the 16-bit matrixing of these Q14 values would have to limit any intermediate value
// (a folded sum or difference, a partial sum, a negated output), which the kernels do silently.
bool MatrixSaturates(const int16_t* in);

// Shared by both kernels: folds the 32 values into the 64 values of V (exact data movement with
// saturating negation), given the 32 matrixed values X[m].
void StoreV(int16_t* ring, int32_t off, const int16_t* x);

inline int16_t Sat16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// The windowing rule shared by both kernels: negative sums are biased by 16383 before the
// arithmetic shift by 13, then the result is limited to 16 bits.
inline int16_t WindowRound(int32_t t) {
  if (t < 0) t += 16383;
  return Sat16(t >> 13);
}

// A subband value as synthesis input: times 16384, rounded to nearest (ties to even), limited to
// 16 bits. NaN (from damaged data) enters as silence.
inline int16_t SubbandToQ14(float value) {
  const float v = value * 16384.0f;
  if (!(v == v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::nearbyint(v));
}

// Whether SubbandToQ14 would have to limit any of the 32 values (NaN does not count).
inline bool ExceedsQ14(const float* in) {
  bool over = false;
  for (int i = 0; i < 32; ++i) {
    const float v = in[i] * 16384.0f;
    over |= (v > 32767.0f) | (v < -32768.0f);
  }
  return over;
}

// Mixing two channels into one: half of each, arithmetic shifts, 16-bit add.
inline int16_t MixHalf(int16_t x, int16_t o) {
  return static_cast<int16_t>((x >> 1) + (o >> 1));
}

// The active kernel (chosen on first use: the widest the processor has).
SynthKernel ActiveSynth();

}  // namespace garnet

#endif
