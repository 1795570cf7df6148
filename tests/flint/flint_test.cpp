// The MP3 encoder makes the same files as the lame tool with its defaults (ReplayGain analysis
// aside, which changes nothing but a tag field), so ours are as good as the files users compare
// them with.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "flint/flint.h"
#include "gtest/gtest.h"
#include "test_support.h"

namespace pellmill {
namespace {

using test::ScratchDir;

// Rough music: pink-ish noise under two tones, so that the encoder's choices matter.
std::vector<unsigned char> MusicPcm16(size_t frames) {
  std::vector<unsigned char> pcm(frames * 4);
  uint32_t seed = 12345;
  double lowpass[2] = {0, 0};
  for (size_t i = 0; i < frames * 2; ++i) {
    const size_t frame = i / 2, c = i % 2;
    seed = seed * 1664525u + 1013904223u;
    double noise = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
    lowpass[c] = 0.9 * lowpass[c] + 0.1 * noise;
    double tone = 0.3 * std::sin(static_cast<double>(frame) * (c ? 0.0627 : 0.0418)) +
                  0.1 * std::sin(static_cast<double>(frame) * 0.31);
    int v = std::clamp(static_cast<int>((tone + 2.0 * lowpass[c]) * 20000), -32768, 32767);
    pcm[2 * i] = static_cast<unsigned char>(v);
    pcm[2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  return pcm;
}

bool EncodeWithFlint(const std::vector<unsigned char>& pcm, int rate, int channels, int kbps,
                     const std::string& path) {
  FlintSetSourceRate(44100);
  FlintSetSourceBits(16);
  FlintSetSourceChannels(2);
  FlintSetOutputRate(rate);
  FlintSetOutputChannels(channels);
  FlintSetBitRate(kbps);
  if (!FlintOpen(path.c_str())) return false;
  // Blocks as the server hands them over, the last one short.
  const size_t block = 16384;
  for (size_t at = 0; at < pcm.size(); at += block) {
    size_t n = std::min(block, pcm.size() - at);
    if (!FlintEncode(pcm.data() + at, static_cast<int32_t>(n))) return false;
  }
  return FlintClose() != 0;
}

TEST(FlintTest, SameFileAsLameWithItsDefaultQuality) {
  ScratchDir dir;
  const auto pcm = MusicPcm16(3 * 44100 + 777);
  test::WriteWav(dir / "in.wav", 44100, 2, 16, pcm);
  struct Case {
    int rate, channels, kbps;
    const char* lame_options;
  } cases[] = {
      {44100, 2, 128, ""},
      {22050, 1, 64, "-m m --resample 22.05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const std::string ours = dir / "ours.mp3";
    ASSERT_TRUE(EncodeWithFlint(pcm, c.rate, c.channels, c.kbps, ours)) << FlintLastError();
    auto lame = [&](const std::string& quality, const std::string& out) {
      std::string command = "lame --quiet --noreplaygain -b " + std::to_string(c.kbps) + " " +
                            c.lame_options + quality + " '" + (dir / "in.wav") + "' '" + out + "'";
      return std::system(command.c_str()) == 0;
    };
    ASSERT_TRUE(lame("", dir / "default.mp3")) << "the lame program is needed";
    ASSERT_TRUE(lame(" -q 5", dir / "fast.mp3"));
    const auto got = test::ReadFile(ours);
    ASSERT_GT(got.size(), 1000u);
    EXPECT_TRUE(got == test::ReadFile(dir / "default.mp3"));
    // The comparison can tell encoder qualities apart.
    EXPECT_FALSE(got == test::ReadFile(dir / "fast.mp3"));
  }
}

}  // namespace
}  // namespace pellmill
