#include "dac_transform.h"

#include <cmath>
#include <utility>

namespace dac {

Dct4::Dct4(int m) : m_(m), half_(m / 2) {
  const double pi = 3.14159265358979323846;
  for (int j = 0; j < half_; ++j) {
    const double a = pi * (j + 0.125) / m;
    twiddleCos_[j] = static_cast<float>(std::cos(a));
    twiddleSin_[j] = static_cast<float>(std::sin(a));
  }
  for (int j = 0; j < half_ / 2; ++j) {
    const double a = 2.0 * pi * j / half_;
    fftCos_[j] = static_cast<float>(std::cos(a));
    fftSin_[j] = static_cast<float>(-std::sin(a));
  }
  int bits = 0;
  while ((1 << bits) < half_) ++bits;
  for (int i = 0; i < half_; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b)
      if (i & (1 << b)) r |= 1 << (bits - 1 - b);
    bitReverse_[i] = static_cast<unsigned short>(r);
  }
}

const Dct4* Dct4::ForLength(int m) {
  // Function-local statics: built once on first use, thread-safe by the language rules.
  switch (m) {
    case 32: {
      static const Dct4 t(32);
      return &t;
    }
    case 64: {
      static const Dct4 t(64);
      return &t;
    }
    case 128: {
      static const Dct4 t(128);
      return &t;
    }
    case 256: {
      static const Dct4 t(256);
      return &t;
    }
    default:
      return nullptr;
  }
}

void Dct4::Run(float* data) const {
  const int m = m_;
  const int half = half_;
  float re[128];
  float im[128];
  // Even samples form the real parts, odd samples read backwards the imaginary parts; the
  // pre-twiddle exp(-i pi (p + 1/8) / M) is applied while scattering into bit-reversed order.
  for (int p = 0; p < half; ++p) {
    const float a = data[2 * p];
    const float b = data[m - 1 - 2 * p];
    const float c = twiddleCos_[p];
    const float s = twiddleSin_[p];
    const int q = bitReverse_[p];
    re[q] = a * c + b * s;
    im[q] = b * c - a * s;
  }
  // Radix-2 decimation in time. The first two stages need no multiplications (twiddles 1
  // and -i) and run as one radix-4 pass.
  for (int u = 0; u < half; u += 4) {
    const float ar = re[u] + re[u + 1], ai = im[u] + im[u + 1];
    const float br = re[u] - re[u + 1], bi = im[u] - im[u + 1];
    const float cr = re[u + 2] + re[u + 3], ci = im[u + 2] + im[u + 3];
    const float dr = re[u + 2] - re[u + 3], di = im[u + 2] - im[u + 3];
    re[u] = ar + cr;
    im[u] = ai + ci;
    re[u + 2] = ar - cr;
    im[u + 2] = ai - ci;
    // (dr + i di) * -i = di - i dr
    re[u + 1] = br + di;
    im[u + 1] = bi - dr;
    re[u + 3] = br - di;
    im[u + 3] = bi + dr;
  }
  for (int span = 4; span < half; span <<= 1) {
    const int step = half / (2 * span);
    for (int start = 0; start < half; start += 2 * span) {
      for (int j = 0; j < span; ++j) {
        const float wc = fftCos_[j * step];
        const float ws = fftSin_[j * step];
        const int u = start + j;
        const int v = u + span;
        const float tr = re[v] * wc - im[v] * ws;
        const float ti = re[v] * ws + im[v] * wc;
        re[v] = re[u] - tr;
        im[v] = im[u] - ti;
        re[u] += tr;
        im[u] += ti;
      }
    }
  }
  // Post-twiddle exp(-i pi (q + 1/8) / M); real parts give the even outputs, negated imaginary
  // parts the odd outputs from the top.
  for (int q = 0; q < half; ++q) {
    const float c = twiddleCos_[q];
    const float s = twiddleSin_[q];
    const float ur = re[q] * c + im[q] * s;
    const float ui = im[q] * c - re[q] * s;
    data[2 * q] = ur;
    data[m - 1 - 2 * q] = -ui;
  }
}

void InverseTransform(int h, float* x, float* y) {
  const Dct4* dct = Dct4::ForLength(h);
  // The middle half of the output is a DCT-IV of the reversed, alternately negated
  // coefficients; the outer quarters follow from the symmetries of the cosine kernel.
  float t[256];
  for (int k = 0; k < h; ++k) t[k] = (k & 1) ? -x[h - 1 - k] : x[h - 1 - k];
  dct->Run(t);
  const int q = h / 2;
  for (int m = 0; m < h; ++m) y[m + q] = (m & 1) ? 2.0f * t[m] : -2.0f * t[m];
  for (int i = 0; i < q; ++i) y[i] = -y[h - 1 - i];
  for (int i = 3 * q; i < 2 * h; ++i) y[i] = y[3 * h - 1 - i];
}

void ForwardTransform(int h, const float* z, float* x) {
  const Dct4* dct = Dct4::ForLength(h);
  const int q = h / 2;
  // Fold the outer quarters onto the middle half (the transpose of the unfolding above).
  float u[256];
  for (int m = 0; m < h; ++m) u[m] = z[m + q];
  for (int i = 0; i < q; ++i) u[q - 1 - i] -= z[i];
  for (int i = 3 * q; i < 2 * h; ++i) u[5 * q - 1 - i] += z[i];
  for (int m = 1; m < h; m += 2) u[m] = -u[m];
  dct->Run(u);
  for (int j = 0; j < h; ++j) x[j] = (j & 1) ? u[h - 1 - j] : -u[h - 1 - j];
}

}  // namespace dac
