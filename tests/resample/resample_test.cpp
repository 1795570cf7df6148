// The high-quality rate change against the nearest-neighbour one: a pure tone through a server's
// WAV writer, its output's spectrum measured for everything that is not the tone (aliases of the
// decimation, images of the interpolation, distortion).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace pellmill {
namespace {

constexpr double kPi = 3.14159265358979323846;

int Cli(const std::string& args) {
  const std::string command =
      std::string(PELLMILL_BIN_DIR) + "pellmill-cli " + args + " >/dev/null 2>&1 </dev/null";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tone at -6 dBFS on every channel, rounded to 16 bits.
std::vector<unsigned char> Tone(double hz, uint32_t rate, uint16_t channels, double seconds) {
  std::vector<unsigned char> pcm;
  const size_t frames = static_cast<size_t>(seconds * rate);
  for (size_t i = 0; i < frames; ++i) {
    const double v = 0.5 * 32767 * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
    const int16_t s = static_cast<int16_t>(std::lround(v));
    for (uint16_t c = 0; c < channels; ++c) test::PutLe16(pcm, static_cast<uint16_t>(s));
  }
  return pcm;
}

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wn = 1;
      for (size_t k = 0; k < len / 2; ++k, wn *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wn;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The strongest component of the first channel that is not the tone (nor below 20 Hz), in dB
// below the tone. A Kaiser window (beta 20) keeps the tone's own leakage under -150 dB beyond
// +-60 Hz.
double WorstProductDb(const std::vector<unsigned char>& wav, double tone_hz) {
  const uint16_t channels = test::Le16(wav.data() + 22);
  const uint32_t rate = test::Le32(wav.data() + 24);
  const size_t n = 32768, skip = 4096;
  EXPECT_GE((wav.size() - 44) / (2 * channels), skip + n);
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* p = wav.data() + 44 + ((skip + i) * channels) * 2;
    const double x = static_cast<int16_t>(test::Le16(p));
    const double r = 2.0 * static_cast<double>(i) / (n - 1) - 1;
    a[i] = x * BesselI0(20 * std::sqrt(1 - r * r)) / BesselI0(20);
  }
  Fft(a);
  double peak = 0, worst = 0;
  for (size_t k = 1; k < n / 2; ++k) {
    const double hz = static_cast<double>(k) * rate / n, mag = std::abs(a[k]);
    if (std::fabs(hz - tone_hz) <= 60) {
      peak = std::max(peak, mag);
    } else if (hz > 20) {
      worst = std::max(worst, mag);
    }
  }
  return 20 * std::log10(std::max(worst, 1e-300) / peak);
}

TEST(Resampler, TheHighQualityRateChangeKeepsEveryProductBelowMinus90Db) {
  test::ScratchDir dir;
  struct Case {
    uint32_t from, to;
    uint16_t channels;
  } cases[] = {{44100, 22050, 1}, {48000, 44100, 2}, {22050, 48000, 2}, {44100, 8000, 1}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.from) + " -> " + std::to_string(c.to) + " Hz";
    SCOPED_TRACE(what);
    const double seconds = c.to < 20000 ? 5 : 2;  // room for the analysis at low rates
    test::WriteWav(dir / "in.wav", c.from, c.channels, 16, Tone(1000, c.from, c.channels, seconds));
    const std::string job = "job --kind wav --rate " + std::to_string(c.to) + " --channels " +
                            std::to_string(c.channels) + " --bits 16 " + (dir / "in.wav") + " ";
    ASSERT_EQ(Cli(job + "--resampler hq " + (dir / "hq.wav")), 0);
    ASSERT_EQ(Cli(job + "--resampler nearest " + (dir / "nearest.wav")), 0);
    const auto hq = test::ReadFile(dir / "hq.wav");
    const auto nearest = test::ReadFile(dir / "nearest.wav");
    // The whole song, its tail included: the filter's delay is flushed at the end.
    const double frames = static_cast<double>((hq.size() - 44) / (2u * c.channels));
    EXPECT_NEAR(frames, seconds * c.to, 2);
    EXPECT_EQ(test::Le32(hq.data() + 24), c.to);

    const double hq_db = WorstProductDb(hq, 1000), nearest_db = WorstProductDb(nearest, 1000);
    std::printf("%s: high quality %.1f dB, nearest neighbour %.1f dB\n", what.c_str(), hq_db,
                nearest_db);
    EXPECT_LT(hq_db, -90);
    EXPECT_GT(nearest_db, -90);  // the classic change, as it always was
  }
}

TEST(Resampler, EightBitsAndMp3GoThroughTheHighQualityRateChangeToo) {
  test::ScratchDir dir;
  test::WriteWav(dir / "in.wav", 44100, 2, 16, Tone(1000, 44100, 2, 1));
  ASSERT_EQ(Cli("job --kind wav --rate 22050 --channels 1 --bits 8 --resampler hq " +
                (dir / "in.wav") + " " + (dir / "out8.wav")),
            0);
  const auto out8 = test::ReadFile(dir / "out8.wav");
  EXPECT_EQ(test::Le16(out8.data() + 34), 8);
  EXPECT_NEAR(static_cast<double>(out8.size() - 44), 22050, 2);
  ASSERT_EQ(
      Cli("job --kind mp3 --rate 22050 --channels 2 --bits 16 --rate-code 64 --resampler hq " +
          (dir / "in.wav") + " " + (dir / "out.mp3")),
      0);
  EXPECT_GT(test::ReadFile(dir / "out.mp3").size(), 1000u);
  EXPECT_EQ(Cli("job --kind wav --rate 22050 --channels 1 --bits 16 --resampler best " +
                (dir / "in.wav") + " " + (dir / "x.wav")),
            2);
}

}  // namespace
}  // namespace pellmill
