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
    }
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

}  // namespace garnet
