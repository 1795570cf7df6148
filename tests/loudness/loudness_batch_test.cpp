// Loudness batches through pellmill-cli convert, checked with outside tools: ReplayGain tags read
// back with ffprobe, normalised WAV outputs measured with FFmpeg's ebur128 filter.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "test_support.h"

namespace pellmill {
namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int s = pclose(p);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return out;
}

std::string Convert(const std::string& args, int* status) {
  return Shell(std::string(PELLMILL_BIN_DIR) + "pellmill-cli convert " + args + " </dev/null",
               status);
}

// The file's tags, container's and stream's together, keys in upper case.
std::map<std::string, std::string> Tags(const std::string& path) {
  const std::string text = Shell(
      "ffprobe -v error -show_entries format_tags:stream_tags "
      "-of default=noprint_wrappers=1 '" +
      path + "'");
  std::map<std::string, std::string> tags;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos) {
      std::string key = line.substr(4, eq - 4);
      for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      tags[key] = line.substr(eq + 1);
    }
    at = end + 1;
  }
  return tags;
}

// Integrated loudness (LUFS) and true peak of a file as FFmpeg's ebur128 filter measures them.
double Lufs(const std::string& path, double* peak_dbfs = nullptr) {
  const std::string text =
      Shell("ffmpeg -nostats -hide_banner -i '" + path + "' -af ebur128=peak=sample -f null -");
  const size_t summary = text.rfind("Integrated loudness:");
  const size_t i = text.find("I:", summary);
  if (summary == std::string::npos || i == std::string::npos) return NAN;
  if (peak_dbfs) {
    const size_t p = text.find("Peak:", text.find("Sample peak:", summary));
    *peak_dbfs = p == std::string::npos ? NAN : std::atof(text.c_str() + p + 5);
  }
  return std::atof(text.c_str() + i + 2);
}

class LoudnessBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two songs 10 dB apart and without album tags (one album), a third of an album of its own;
    // pink noise, as music spreads its energy.
    in = dir / "in";
    Shell("mkdir -p '" + in + "'");
    Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "/loud.wav' synth 8 pinknoise vol 0.3");
    Shell("sox '" + in + "/loud.wav' '" + in + "/quiet.wav' vol -10dB");
    Shell(
        "ffmpeg -v error -f lavfi -i anoisesrc=color=pink:amplitude=0.05:seed=3 -t 6 -ac 2 "
        "-metadata album=Other '" +
        in + "/other.wav'");
    songs = "'" + in + "/loud.wav' '" + in + "/quiet.wav' '" + in + "/other.wav'";
    ASSERT_TRUE(test::Exists(in + "/other.wav"));
  }
  static double Db(const std::string& text) { return std::atof(text.c_str()); }

  test::ScratchDir dir;
  std::string in, songs;
};

TEST_F(LoudnessBatch, ReplayGainTagsDifferAsTheSongsAndAlbumsShareTheirGain) {
  for (const char* kind : {"mp3", "flac", "opus", "m4a"}) {
    SCOPED_TRACE(kind);
    const std::string out = dir / kind;
    int status = -1;
    const std::string log = Convert(
        std::string("--to ") + kind + " --replaygain --out '" + out + "' " + songs, &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("measured"), std::string::npos) << log;
    auto loud = Tags(out + "/loud." + kind), quiet = Tags(out + "/quiet." + kind),
         other = Tags(out + "/other." + kind);
    if (std::string(kind) == "opus") {
      // Q7.8 dB relative to -23 LUFS.
      ASSERT_TRUE(loud.count("R128_TRACK_GAIN") && quiet.count("R128_TRACK_GAIN"));
      EXPECT_NEAR((Db(quiet["R128_TRACK_GAIN"]) - Db(loud["R128_TRACK_GAIN"])) / 256, 10, 0.2);
      EXPECT_EQ(loud["R128_ALBUM_GAIN"], quiet["R128_ALBUM_GAIN"]);
      EXPECT_FALSE(loud.count("REPLAYGAIN_TRACK_GAIN"));
      continue;
    }
    ASSERT_TRUE(loud.count("REPLAYGAIN_TRACK_GAIN") && quiet.count("REPLAYGAIN_TRACK_GAIN"));
    EXPECT_NEAR(Db(quiet["REPLAYGAIN_TRACK_GAIN"]) - Db(loud["REPLAYGAIN_TRACK_GAIN"]), 10, 0.2);
    EXPECT_EQ(loud["REPLAYGAIN_ALBUM_GAIN"], quiet["REPLAYGAIN_ALBUM_GAIN"]);
    EXPECT_EQ(loud["REPLAYGAIN_ALBUM_PEAK"], loud["REPLAYGAIN_TRACK_PEAK"]);  // the louder one's
    EXPECT_NEAR(Db(quiet["REPLAYGAIN_TRACK_PEAK"]), Db(loud["REPLAYGAIN_TRACK_PEAK"]) / 3.162,
                0.01);
    // The album of two songs 10 dB apart is nearer the louder one.
    const double album = Db(loud["REPLAYGAIN_ALBUM_GAIN"]);
    EXPECT_GT(album, Db(loud["REPLAYGAIN_TRACK_GAIN"]));
    EXPECT_LT(album, Db(loud["REPLAYGAIN_TRACK_GAIN"]) + 5);
    // Alone in its album, a song's album gain is its own.
    EXPECT_NEAR(Db(other["REPLAYGAIN_ALBUM_GAIN"]), Db(other["REPLAYGAIN_TRACK_GAIN"]), 0.011);
    EXPECT_EQ(loud["REPLAYGAIN_TRACK_GAIN"].substr(loud["REPLAYGAIN_TRACK_GAIN"].size() - 3),
              " dB");
  }
}

// A resumed batch converts one song of an album again: the album's complete songs are measured
// with it, so its album gain is the one the others were tagged with.
TEST_F(LoudnessBatch, AResumedBatchKeepsTheAlbumGainOfTheWholeAlbum) {
  const std::string out = dir / "resumed";
  const std::string args = "--to flac --replaygain --resume --out '" + out + "' " + songs;
  int status = -1;
  std::string log = Convert(args, &status);
  ASSERT_EQ(status, 0) << log;
  const std::string album = Tags(out + "/quiet.flac")["REPLAYGAIN_ALBUM_GAIN"];
  ASSERT_FALSE(album.empty());
  ASSERT_EQ(std::remove((out + "/loud.flac").c_str()), 0);
  log = Convert(args, &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("2 song(s) skipped"), std::string::npos) << log;
  auto loud = Tags(out + "/loud.flac");
  EXPECT_EQ(loud["REPLAYGAIN_ALBUM_GAIN"], album);
  EXPECT_NE(loud["REPLAYGAIN_TRACK_GAIN"], album);
}

TEST_F(LoudnessBatch, NormalisedWavOutputsMeasureMinus18Lufs) {
  const std::string out = dir / "wav";
  int status = -1;
  std::string log = Convert("--to wav --normalise track --out '" + out + "' " + songs, &status);
  ASSERT_EQ(status, 0) << log;
  for (const char* name : {"loud", "quiet", "other"}) {
    const double lufs = Lufs(out + "/" + name + ".wav");
    std::printf("%s: %.2f LUFS\n", name, lufs);
    EXPECT_NEAR(lufs, -18, 0.5) << name;
  }
  // By the album's gain the two songs of one album keep their 10 dB.
  const std::string album = dir / "album";
  log = Convert("--to wav --normalise album --out '" + album + "' " + songs, &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NEAR(Lufs(album + "/loud.wav") - Lufs(album + "/quiet.wav"), 10, 0.3);
  EXPECT_NEAR(Lufs(album + "/other.wav"), -18, 0.5);
}

TEST_F(LoudnessBatch, ASongThatWouldClipIsNormalisedLessAndSaysSo) {
  // Quiet, with one loud click: +20 dB would put the click far beyond full scale.
  Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "/a.wav' synth 6 sine 440 vol 0.02");
  Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "/b.wav' synth 0.02 sine 440 vol 0.7");
  Shell("sox '" + in + "/a.wav' '" + in + "/b.wav' '" + in + "/click.wav'");
  const std::string out = dir / "click";
  int status = -1;
  const std::string log =
      Convert("--to wav --normalise track --out '" + out + "' '" + in + "/click.wav'", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("clip"), std::string::npos) << log;
  double peak = 0;
  const double lufs = Lufs(out + "/click.wav", &peak);
  EXPECT_LE(peak, 0.0);
  EXPECT_GT(peak, -0.2);  // the gain goes as far as the peak allows
  EXPECT_LT(lufs, -19);
}

TEST_F(LoudnessBatch, WithoutLoudnessNothingChanges) {
  int status = -1;
  const std::string out = dir / "plain";
  std::string log = Convert("--to wav --out '" + out + "' " + songs, &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("measured"), std::string::npos);
  // The same format: the song's bytes, unchanged.
  EXPECT_EQ(test::ReadFile(out + "/loud.wav"), test::ReadFile(in + "/loud.wav"));
  // ReplayGain asked of an output that holds no such tags changes nothing either.
  const std::string wav_rg = dir / "wav_rg";
  log = Convert("--to wav --replaygain --out '" + wav_rg + "' " + songs, &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(test::ReadFile(wav_rg + "/quiet.wav"), test::ReadFile(in + "/quiet.wav"));
  const std::string mp3 = dir / "mp3";
  ASSERT_EQ((Convert("--to mp3 --out '" + mp3 + "' '" + in + "/loud.wav'", &status), status), 0);
  EXPECT_FALSE(Tags(mp3 + "/loud.mp3").count("REPLAYGAIN_TRACK_GAIN"));
}

}  // namespace
}  // namespace pellmill
