// Fast DCT-IV and the inverse modified DCT built on it. The tables of each length are built on
// first use and then only read, so decoders and encoders on several threads share them.
#ifndef BASALT_DAC_TRANSFORM_H
#define BASALT_DAC_TRANSFORM_H

namespace dac {

// D[m] = sum_k x[k] cos(pi / M (m + 1/2)(k + 1/2)) for M = 32, 64, 128 or 256, computed in
// place through an M/2-point complex FFT between a pre- and a post-twiddle.
class Dct4 {
 public:
  // Shared tables for M; null for an unsupported length.
  static const Dct4* ForLength(int m);

  int length() const { return m_; }
  void Run(float* data) const;

  explicit Dct4(int m);

 private:
  int m_;
  int half_;               // M / 2, the FFT length
  float twiddleCos_[128];  // cos(pi (j + 1/8) / M), pre- and post-twiddle
  float twiddleSin_[128];
  float fftCos_[64];  // exp(-2 pi i j / (M/2)) for j < M/4
  float fftSin_[64];
  unsigned short bitReverse_[128];
};

// y[i] = -2 sum_k X[k] cos(2 pi / n (i + 1/2 + n/4)(k + 1/2)), i = 0 .. n - 1, n = 2h.
// x holds h coefficients and is used as scratch; y receives n values.
void InverseTransform(int h, float* x, float* y);

// X[k] = sum_i z[i] cos(2 pi / n (i + 1/2 + n/4)(k + 1/2)), k = 0 .. h - 1, for n = 2h input
// values: the transpose of InverseTransform's kernel, so that the two cancel their time-domain
// aliasing under matching windows.
void ForwardTransform(int h, const float* z, float* x);

}  // namespace dac

#endif
