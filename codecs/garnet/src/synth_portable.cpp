#include <cmath>

#include "synth.h"
#include "tables.h"

namespace garnet {
namespace {

SynthTables g_synth;

int16_t RoundQ14(double v) {
  // Halves away from zero, as the window coefficients are defined.
  const double r = std::floor(std::fabs(v) * 16384.0 + 0.5);
  return static_cast<int16_t>(v < 0 ? -r : r);
}

void BuildSynth() {
  SynthTables& s = g_synth;
  for (int part = 0; part < 2; ++part)
    for (int p = 0; p < 16; ++p)
      for (int k = 0; k < 16; ++k) {
        const int m = 2 * p + part;
        s.mat[part][p][k] = RoundQ14(std::cos(m * (2 * k + 1) * M_PI / 64.0));
      }
  for (int part = 0; part < 2; ++part)
    for (int g = 0; g < 2; ++g)
      for (int t = 0; t < 8; ++t)
        for (int o = 0; o < 8; ++o) {
          s.matSse[part][g][t][2 * o] = s.mat[part][8 * g + o][2 * t];
          s.matSse[part][g][t][2 * o + 1] = s.mat[part][8 * g + o][2 * t + 1];
        }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 32; ++j) {
      s.window[64 * i + 2 * j] = RoundQ14(tab::kSynthWindow[64 * i + j]);
      s.window[64 * i + 2 * j + 1] = RoundQ14(tab::kSynthWindow[64 * i + 32 + j]);
      s.windowWide[64 * i + 2 * j] = tab::kSynthWindow[64 * i + j] * 16384.0;
      s.windowWide[64 * i + 2 * j + 1] = tab::kSynthWindow[64 * i + 32 + j] * 16384.0;
    }
  for (int m = 0; m < 32; ++m)
    for (int k = 0; k < 32; ++k) s.matWide[m][k] = std::cos(m * (2 * k + 1) * M_PI / 64.0);
}

}  // namespace

const SynthTables& SynthTab() {
  // Initialised exactly once, also when threads race to it.
  static const bool built = (BuildSynth(), true);
  (void)built;
  return g_synth;
}

void StoreV(int16_t* ring, int32_t off, const int16_t* x) {
  int16_t* v = ring + off;  // off is a multiple of 64, so V[0..63] never wraps
  for (int i = 0; i < 16; ++i) v[i] = x[i + 16];
  v[16] = 0;
  for (int i = 17; i <= 48; ++i) v[i] = Sat16(-static_cast<int32_t>(x[48 - i]));
  for (int i = 49; i < 64; ++i) v[i] = Sat16(-static_cast<int32_t>(x[i - 48]));
}

void SynthPortable(int16_t* ring, int32_t off, const int16_t* in, int16_t* out) {
  const SynthTables& s = SynthTab();
  int16_t fold[2][16];
  for (int k = 0; k < 16; ++k) {
    fold[0][k] = Sat16(in[k] + in[31 - k]);
    fold[1][k] = Sat16(in[k] - in[31 - k]);
  }
  int16_t x[32];
  for (int part = 0; part < 2; ++part)
    for (int p = 0; p < 16; ++p) {
      const int16_t* c = s.mat[part][p];
      const int16_t* a = fold[part];
      int16_t acc = 0;
      for (int t = 0; t < 8; ++t) {
        const int32_t prod = c[2 * t] * a[2 * t] + c[2 * t + 1] * a[2 * t + 1];
        acc = Sat16(acc + Sat16((prod + 8192) >> 14));
      }
      x[2 * p + part] = acc;
    }
  StoreV(ring, off, x);

  for (int j = 0; j < 32; ++j) {
    uint32_t t = 0;
    for (int i = 0; i < 8; ++i) {
      const int16_t a = ring[(off + 128 * i + j) & 1023];
      const int16_t b = ring[(off + 128 * i + 96 + j) & 1023];
      // Products stay within 32 bits (no coefficient is -32768); the sum wraps like the packed
      // multiply-add does.
      t += static_cast<uint32_t>(a * s.window[64 * i + 2 * j]) +
           static_cast<uint32_t>(b * s.window[64 * i + 2 * j + 1]);
    }
    out[j] = WindowRound(static_cast<int32_t>(t));
  }
}

bool MatrixSaturates(const int16_t* in) {
  // No partial sum exceeds the sum of the magnitudes of the inputs.
  int32_t bound = 0;
  for (int k = 0; k < 32; ++k) bound += in[k] < 0 ? -in[k] : in[k];
  if (bound <= 32767) return false;
  const SynthTables& s = SynthTab();
  auto outside = [](int32_t v) { return v > 32767 || v < -32768; };
  int32_t fold[2][16];
  for (int k = 0; k < 16; ++k) {
    fold[0][k] = in[k] + in[31 - k];
    fold[1][k] = in[k] - in[31 - k];
    if (outside(fold[0][k]) || outside(fold[1][k])) return true;
  }
  for (int part = 0; part < 2; ++part)
    for (int p = 0; p < 16; ++p) {
      const int16_t* c = s.mat[part][p];
      const int32_t* a = fold[part];
      int32_t acc = 0;
      for (int t = 0; t < 8; ++t) {
        const int32_t term = (c[2 * t] * a[2 * t] + c[2 * t + 1] * a[2 * t + 1] + 8192) >> 14;
        acc += term;
        if (outside(term) || outside(acc)) return true;
      }
      if (acc == -32768) return true;  // its negation in V
    }
  return false;
}

void SynthWide(double* ring, int32_t off, const float* in, int16_t* out) {
  const SynthTables& s = SynthTab();
  double a[32];
  for (int k = 0; k < 32; ++k) {
    const double v = in[k];
    a[k] = std::isfinite(v) ? v * 16384.0 : 0.0;
  }
  double x[32];
  for (int m = 0; m < 32; ++m) {
    double sum = 0;
    for (int k = 0; k < 32; ++k) sum += s.matWide[m][k] * a[k];
    x[m] = sum;
  }
  double* v = ring + off;  // laid out as StoreV does, negation without a limit
  for (int i = 0; i < 16; ++i) v[i] = x[i + 16];
  v[16] = 0;
  for (int i = 17; i <= 48; ++i) v[i] = -x[48 - i];
  for (int i = 49; i < 64; ++i) v[i] = -x[i - 48];

  for (int j = 0; j < 32; ++j) {
    double t = 0;
    for (int i = 0; i < 8; ++i)
      t += ring[(off + 128 * i + j) & 1023] * s.windowWide[64 * i + 2 * j] +
           ring[(off + 128 * i + 96 + j) & 1023] * s.windowWide[64 * i + 2 * j + 1];
    // t is in the units of the 16-bit kernels' sums (2^-13 of an output step); beyond the
    // 16-bit range it only needs to keep its sign.
    const double limit = 1u << 30;
    const int32_t ti =
        static_cast<int32_t>(std::floor(t > limit ? limit : (t < -limit ? -limit : t)));
    out[j] = WindowRound(ti);
  }
}

}  // namespace garnet
