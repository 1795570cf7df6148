// The loudness arithmetic: the server's meter gives the same song loudness as libebur128, an album
// gated over all its songs' blocks (by their histograms) gives what libebur128's own multi-state
// gating gives, and the batch turns measurements into tags' gains and normalise gains.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "loudness.h"
#include "pellmill/core/loudness_gain.h"

namespace pellmill {
namespace {

// Noise in passages of changing level (loud, quiet, near silence), so that both gates matter;
// interleaved 16-bit.
std::vector<int16_t> Song(uint32_t rate, int channels, double seconds, double level_db,
                          uint32_t seed) {
  std::vector<int16_t> pcm;
  const size_t frames = static_cast<size_t>(seconds * rate);
  uint32_t x = seed;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double passage = std::fmod(t, 7.0) < 4.0 ? 0 : (std::fmod(t, 7.0) < 6.0 ? -14 : -60);
    const double amp = 32767 * std::pow(10.0, (level_db + passage) / 20.0);
    for (int c = 0; c < channels; ++c) {
      x = x * 1664525u + 1013904223u;
      const double u = (static_cast<double>(x >> 8) / (1u << 24)) * 2 - 1;
      pcm.push_back(static_cast<int16_t>(std::lround(std::clamp(amp * u, -32768.0, 32767.0))));
    }
  }
  return pcm;
}

GateLoudness Meter(const std::vector<int16_t>& pcm, uint32_t rate, int channels) {
  server::LoudnessMeter meter;
  std::string why;
  EXPECT_TRUE(meter.Open(rate, channels, 16, false, &why)) << why;
  // In odd-sized blocks, as decoders hand them over.
  const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  const size_t total = pcm.size() * 2, step = 4 * 1237 * static_cast<size_t>(channels);
  for (size_t at = 0; at < total; at += step) {
    EXPECT_TRUE(meter.Add(bytes + at, std::min(step, total - at), &why));
  }
  GateLoudness out;
  EXPECT_TRUE(meter.Finish(&out, &why)) << why;
  return out;
}

ebur128_state* Reference(const std::vector<int16_t>& pcm, uint32_t rate, int channels, int mode) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), rate, mode);
  ebur128_add_frames_short(st, pcm.data(), pcm.size() / static_cast<size_t>(channels));
  return st;
}

TEST(Loudness, AnAlbumIsGatedOverAllItsSongsBlocksAsLibebur128GatesIt) {
  struct Case {
    uint32_t rate;
    int channels;
    double seconds_a, level_a, seconds_b, level_b;
  } cases[] = {{44100, 2, 30, -12, 12, -22},  // two songs 10 dB apart, of different lengths
               {48000, 1, 9, -20, 21, -20},
               {22050, 2, 15, -6, 15, -40},
               {11025, 1, 8.3, -30, 2.2, -10}};  // a rate whose 100 ms is not a whole frame count
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const auto a = Song(c.rate, c.channels, c.seconds_a, c.level_a, 1);
    const auto b = Song(c.rate, c.channels, c.seconds_b, c.level_b, 2);
    const GateLoudness ma = Meter(a, c.rate, c.channels), mb = Meter(b, c.rate, c.channels);
    EXPECT_TRUE(core::ValidLoudness(ma));
    const int histogram = EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM;
    ebur128_state* sts[2] = {Reference(a, c.rate, c.channels, histogram),
                             Reference(b, c.rate, c.channels, histogram)};
    ebur128_state* exact[2] = {Reference(a, c.rate, c.channels, EBUR128_MODE_I),
                               Reference(b, c.rate, c.channels, EBUR128_MODE_I)};
    double la = 0, album = 0, album_exact = 0;
    ebur128_loudness_global(sts[0], &la);
    ebur128_loudness_global_multiple(sts, 2, &album);
    ebur128_loudness_global_multiple(exact, 2, &album_exact);

    EXPECT_DOUBLE_EQ(ma.integrated, la);
    // The songs' own histograms: the meter's block-by-block one gates as libebur128's does.
    EXPECT_NEAR(core::GatedLoudness({&ma}), la, 0.001);
    const double ours = core::GatedLoudness({&ma, &mb});
    EXPECT_NEAR(ours, album, 0.001);
    EXPECT_NEAR(ours, album_exact, 0.05);  // the 0.1 LU bins cost next to nothing
    for (ebur128_state* st : sts) ebur128_destroy(&st);
    for (ebur128_state* st : exact) ebur128_destroy(&st);
  }
}

ConvertJob Job(const char* album, uint16_t options) {
  ConvertJob job{};
  std::snprintf(job.tags.album, sizeof job.tags.album, "%s", album);
  job.reserved = options;
  return job;
}

GateLoudness Measured(double integrated, double peak, uint32_t blocks_at_bin) {
  GateLoudness l{};
  l.magic = GATE_LOUDNESS_MAGIC;
  l.channels = 2;
  l.rate = 44100;
  l.integrated = integrated;
  l.samplePeak = peak;
  l.histogram[blocks_at_bin] = 100;
  l.blocks = 100;
  return l;
}

TEST(Loudness, GainsFollowTheReferenceAndNormalisingNeverClips) {
  // Bin b holds blocks of -70 + b/10 LUFS (its centre 0.05 above).
  ConvertJob loud = Job("Live", CONVERT_JOB_OPTION_REPLAYGAIN),
             quiet = Job("Live", CONVERT_JOB_OPTION_REPLAYGAIN),
             other = Job("", CONVERT_JOB_OPTION_NORMALISE),
             peaky = Job("", CONVERT_JOB_OPTION_NORMALISE | CONVERT_JOB_OPTION_NORMALISE_ALBUM),
             failed = Job("Live", CONVERT_JOB_OPTION_REPLAYGAIN),
             silent = Job("", CONVERT_JOB_OPTION_NORMALISE);
  std::vector<core::LoudnessJob> songs(6);
  songs[0] = {&loud, true, Measured(-10.0, 0.99, 600)};
  songs[1] = {&quiet, true, Measured(-20.0, 0.30, 500)};
  songs[2] = {&other, true, Measured(-24.0, 0.25, 460)};
  songs[3] = {&peaky, true, Measured(-30.0, 0.5, 400)};
  songs[4] = {&failed, false, {}, "the decoder failed"};
  songs[5] = {&silent, true, Measured(-200.0, 0.0, 0)};
  songs[5].loudness.histogram[0] = 0;
  songs[5].loudness.blocks = 0;
  core::AssignGains(songs);

  EXPECT_EQ(loud.gain.trackGain, -800);
  EXPECT_EQ(quiet.gain.trackGain, 200);
  EXPECT_EQ(loud.gain.trackPeak, 990000u);
  // The album of two songs, 10 dB apart, equally long: the loud one dominates the energy.
  EXPECT_EQ(loud.gain.albumGain, quiet.gain.albumGain);
  const double album =
      10 * std::log10((std::pow(10, (-9.95 + 0.691) / 10) + std::pow(10, (-19.95 + 0.691) / 10)) /
                      2) -
      0.691;
  EXPECT_NEAR(loud.gain.albumGain / 100.0, -18 - album, 0.01);
  EXPECT_EQ(loud.gain.albumPeak, 990000u);
  EXPECT_FALSE(loud.gain.flags & CONVERT_JOB_GAIN_NORMALISE);

  // Normalising: the song's own gain, +6 dB, fits under its peak of 0.25 (+12.04 dB).
  EXPECT_EQ(other.gain.normaliseGain, 600);
  EXPECT_TRUE(songs[2].note.empty());
  // Its album's (the songs without an album tag: -24 and -30 LUFS) asks for more than a peak of
  // 0.5 (+6.02 dB) allows: limited, and the result says so.
  EXPECT_EQ(peaky.gain.normaliseGain, 602);
  EXPECT_NE(songs[3].note.find("clip"), std::string::npos);

  // A song that was not measured, or is silent, gets no gain, and its result says why.
  EXPECT_EQ(failed.gain.flags, 0u);
  EXPECT_NE(songs[4].note.find("the decoder failed"), std::string::npos);
  EXPECT_EQ(silent.gain.flags, 0u);
  EXPECT_FALSE(songs[5].note.empty());
}

TEST(Loudness, DamagedMeasurementsAreRefused) {
  GateLoudness good = Measured(-20, 0.5, 500);
  ASSERT_TRUE(core::ValidLoudness(good));
  struct Case {
    const char* what;
    void (*damage)(GateLoudness&);
  } cases[] = {
      {"magic", [](GateLoudness& l) { l.magic = 0; }},
      {"channels", [](GateLoudness& l) { l.channels = 7; }},
      {"rate", [](GateLoudness& l) { l.rate = 0; }},
      {"peak", [](GateLoudness& l) { l.samplePeak = NAN; }},
      {"loudness", [](GateLoudness& l) { l.integrated = NAN; }},
      {"block count", [](GateLoudness& l) { l.blocks = 3; }},
      {"random bytes", [](GateLoudness& l) { std::memset(&l, 0xA5, sizeof l); }},
  };
  for (const Case& c : cases) {
    GateLoudness l = good;
    c.damage(l);
    EXPECT_FALSE(core::ValidLoudness(l)) << c.what;
  }
}

}  // namespace
}  // namespace pellmill
