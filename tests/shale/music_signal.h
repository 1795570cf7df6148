// A deterministic music-like test signal: three voices of decaying harmonic notes on a
// pentatonic scale, panned differently per channel, over soft coloured noise.
#ifndef TESTS_SHALE_MUSIC_SIGNAL_H
#define TESTS_SHALE_MUSIC_SIGNAL_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace dactest {

// Returns interleaved samples. The seed changes the noise only; the notes are the same for every
// seed. At most 16 channels are possible, since colour keeps one filter state per channel.
inline std::vector<int16_t> MusicSignal(int rate, int channels, double seconds, uint32_t seed = 1) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double scale[] = {1.0, 9.0 / 8, 5.0 / 4, 3.0 / 2, 5.0 / 3, 2.0};
  const double noteSeconds[3] = {0.5, 0.75, 0.375};
  const double base[3] = {110.0, 220.0, 440.0};
  double colour[16] = {};
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double voice[3];
    for (int v = 0; v < 3; ++v) {
      const int note = static_cast<int>(t / noteSeconds[v]);
      const double since = t - note * noteSeconds[v];
      // Each voice steps through the scale by its own stride: note 1 of voice 0 takes entry (1 * 2
      // + 0) % 6 = 2, giving 110 * 5/4 = 137.5 Hz.
      const double f = base[v] * scale[(note * (v + 2) + v) % 6];
      double s = 0;
      // Harmonics stop below half the sample rate, as higher ones would fold back as false tones.
      for (int k = 1; k <= 10 && f * k < rate / 2.0; ++k)
        s += std::sin(2 * M_PI * f * k * since + k) / (k * (1.0 + 0.3 * v));
      // The second factor starts at 0 and rises within milliseconds, so a new note does not begin
      // with a jump.
      voice[v] = s * std::exp(-since * (2.0 + v)) * (1.0 - std::exp(-since * 200.0));
    }
    for (int c = 0; c < channels; ++c) {
      const double pan = channels == 1 ? 0.5 : (c == 0 ? 0.7 : 0.3);
      double x = 4000.0 * (voice[0] * 0.5 + voice[1] * pan + voice[2] * (1.0 - pan));
      colour[c] = 0.85 * colour[c] + 0.15 * noise(rng);
      x += 300.0 * colour[c] + 20.0 * noise(rng);
      pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, x))));
    }
  }
  return pcm;
}

}  // namespace dactest

#endif
