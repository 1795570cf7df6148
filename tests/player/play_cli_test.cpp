// pellmill-cli play as a user runs it, with SDL's disk driver standing in for the sound card.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "test_support.h"

namespace pellmill {
namespace {

struct Result {
  int code;
  std::string err;
  double seconds;
};

class PlayCliTest : public ::testing::Test {
 protected:
  Result Run(const std::string& command_line) {
    const auto start = std::chrono::steady_clock::now();
    const int status =
        std::system((command_line + " >/dev/null 2>" + (dir / "stderr") + " </dev/null").c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto err = test::ReadFile(dir / "stderr");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end()),
            seconds};
  }
  // Plays the files to the disk driver; the bytes the "sound card" received. In real time the
  // card never runs dry; unpaced (fast) it takes periods faster than any decoder fills them, so
  // it plays silence between blocks, as a real card does when a machine stalls.
  std::vector<unsigned char> Play(const std::string& files, Result* result = nullptr,
                                  bool real_time = false) {
    Result r =
        Run(std::string("SDL_AUDIODRIVER=disk ") + (real_time ? "" : "SDL_DISKAUDIODELAY=0 ") +
            "SDL_DISKAUDIOFILE='" + (dir / "card.raw") + "' " + Cli() + " play " + files);
    EXPECT_EQ(r.code, 0) << r.err;
    if (result) *result = r;
    return test::ReadFile(dir / "card.raw");
  }
  static std::string Cli() { return std::string(PELLMILL_BIN_DIR) + "pellmill-cli"; }

  // 16-bit stereo: the time of the frames that are not silent, in seconds.
  static double SoundSeconds(const std::vector<unsigned char>& pcm, uint32_t rate) {
    size_t sounding = 0;
    for (size_t i = 0; i + 4 <= pcm.size(); i += 4) sounding += test::Le32(&pcm[i]) != 0;
    return static_cast<double>(sounding) / rate;
  }

  test::ScratchDir dir;
};

TEST_F(PlayCliTest, AWavReachesTheCardByteForByte) {
  const auto pcm = test::TonePcm16(44100 + 123, 2);
  test::WriteWav(dir / "song.wav", 44100, 2, 16, pcm);
  const auto card = Play("'" + (dir / "song.wav") + "'", nullptr, /*real_time=*/true);
  // The device plays in real time: a machine busy enough to starve the player makes the device
  // play silence until the next block arrives, as a real card would. What reaches it must still
  // be every frame of the song, once each and in order, with nothing but silence around them.
  const auto sounding = [](const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> frames;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      if (test::Le32(&bytes[i]) != 0) frames.insert(frames.end(), &bytes[i], &bytes[i] + 4);
    }
    return frames;
  };
  ASSERT_EQ(card.size() % 4, 0u);
  const auto played = sounding(card);
  const auto song = sounding(pcm);
  ASSERT_FALSE(song.empty());
  EXPECT_EQ(played.size(), song.size()) << "frames lost or repeated";
  EXPECT_TRUE(played == song) << "the song's frames changed or moved";
  EXPECT_GE(card.size(), pcm.size());
}

TEST_F(PlayCliTest, Mp3AndDacSongsPlayForTheirWholeLength) {
  // A 4-second tone that is never silent, as MP3 (lame) and DAC (our own server).
  const double seconds = 4.0;
  std::vector<unsigned char> pcm;
  for (size_t i = 0; i < static_cast<size_t>(seconds * 44100); ++i) {
    const int v = static_cast<int>(
        6000 * std::sin(static_cast<double>(i) * 2 * std::numbers::pi * 440 / 44100) + 9000);
    for (int c = 0; c < 2; ++c) {
      pcm.push_back(static_cast<unsigned char>(v));
      pcm.push_back(static_cast<unsigned char>(v >> 8));
    }
  }
  test::WriteWav(dir / "tone.wav", 44100, 2, 16, pcm);
  std::vector<std::string> songs;
  if (std::system(("lame --quiet -b 128 '" + (dir / "tone.wav") + "' '" + (dir / "tone.mp3") +
                   "' 2>/dev/null")
                      .c_str()) == 0) {
    songs.push_back(dir / "tone.mp3");
  }
  Result job = Run(Cli() + " job --kind dac --rate 44100 --channels 2 --bits 16 '" +
                   (dir / "tone.wav") + "' '" + (dir / "tone.dac") + "'");
  ASSERT_EQ(job.code, 0) << job.err;
  songs.push_back(dir / "tone.dac");
  for (const std::string& song : songs) {
    const auto card = Play("'" + song + "'");
    EXPECT_NEAR(SoundSeconds(card, 44100), seconds, 0.1) << song;
  }
  if (songs.size() < 2) GTEST_SKIP() << "lame is not installed: MP3 not checked";
}

TEST_F(PlayCliTest, SongsPlayOneAfterAnotherAndFailuresAreReported) {
  test::WriteWav(dir / "a.wav", 44100, 2, 16, test::TonePcm16(44100, 2));
  const auto b = test::TonePcm16(22050, 2);
  test::WriteWav(dir / "b.wav", 44100, 2, 16, b);
  Result r;
  // The disk driver starts its file anew with each song: it holds the last one.
  const auto card = Play("'" + (dir / "a.wav") + "' '" + (dir / "b.wav") + "'", &r);
  EXPECT_NE(std::search(card.begin(), card.end(), b.begin(), b.end()), card.end());
  const size_t a_at = r.err.find("playing " + (dir / "a.wav"));
  ASSERT_NE(a_at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("playing " + (dir / "b.wav"), a_at), std::string::npos) << r.err;

  Result missing =
      Run("SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE='" + (dir / "card.raw") +
          "' " + Cli() + " play '" + (dir / "none.wav") + "' '" + (dir / "b.wav") + "'");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("playing " + (dir / "b.wav")), std::string::npos) << missing.err;
}

TEST_F(PlayCliTest, AnUnknownAudioDriverFailsAtOnceWithAMessage) {
  test::WriteWav(dir / "a.wav", 44100, 2, 16, test::TonePcm16(44100, 2));
  Result r = Run("SDL_AUDIODRIVER=no-such-driver " + Cli() + " play '" + (dir / "a.wav") + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_LT(r.seconds, 2.0);
  EXPECT_NE(r.err.find("audio"), std::string::npos) << r.err;

  EXPECT_EQ(Run(Cli() + " play").code, 2);
  EXPECT_EQ(Run(Cli() + " play --help").code, 0);
}

}  // namespace
}  // namespace pellmill
