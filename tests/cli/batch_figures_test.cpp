// pellmill-cli convert as a user runs it twice into one folder, and what it promises against what
// a real batch of music-like songs gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace pellmill {
namespace {

struct Result {
  int code;
  std::string out, err;
};

class BatchFiguresTest : public ::testing::Test {
 protected:
  Result Cli(const std::string& args) {
    std::string command = std::string(PELLMILL_BIN_DIR) + "pellmill-cli " + args + " >" +
                          (dir / "stdout") + " 2>" + (dir / "stderr") + " </dev/null";
    int status = std::system(command.c_str());
    auto out = test::ReadFile(dir / "stdout");
    auto err = test::ReadFile(dir / "stderr");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
  }
  test::ScratchDir dir;
};

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

bool SameFileAndTime(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_size == b.st_size;
}

TEST_F(BatchFiguresTest, ASecondConvertIntoTheSameFolderKeepsTheFirstOutput) {
  test::WriteWav(dir / "x.wav", 44100, 2, 16, test::TonePcm16(4410, 2));
  const std::string convert = "convert --to wav --out " + (dir / "out") + " ";
  ASSERT_EQ(Cli(convert + (dir / "x.wav")).code, 0);
  const struct stat first = Stat(dir / "out/x.wav");

  // The default: the new output takes the twin name, the first stays as it was.
  Result again = Cli(convert + (dir / "x.wav"));
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("held by files already there: they are kept"), std::string::npos)
      << again.out;
  EXPECT_TRUE(SameFileAndTime(Stat(dir / "out/x.wav"), first));
  EXPECT_EQ(test::ReadFile(dir / "out/x (2).wav"), test::ReadFile(dir / "out/x.wav"));

  // Skip: nothing is written, the song is reported skipped, and that is no failure.
  Result skip = Cli(convert + "--existing skip " + (dir / "x.wav"));
  EXPECT_EQ(skip.code, 0) << skip.out << skip.err;
  EXPECT_NE(skip.out.find("skipped: " + (dir / "x.wav") + ": a file is already at " +
                          (dir / "out/x.wav")),
            std::string::npos)
      << skip.out;
  EXPECT_NE(skip.out.find("1 skipped"), std::string::npos) << skip.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "out/x (3).wav"));
  EXPECT_TRUE(SameFileAndTime(Stat(dir / "out/x.wav"), first));

  // Replace, when the user asks for it.
  EXPECT_EQ(Cli(convert + "--existing replace " + (dir / "x.wav")).code, 0);
  EXPECT_NE(Stat(dir / "out/x.wav").st_ino, first.st_ino);
  EXPECT_FALSE(std::filesystem::exists(dir / "out/x (3).wav"));

  EXPECT_EQ(Cli(convert + "--existing keep " + (dir / "x.wav")).code, 2);
}

// A batch as the test runs it: the estimate it printed and the time it took.
struct Timed {
  Result result;
  double estimated_bytes = 0, estimated_seconds = 0, took = 0;
};

// Music-like songs (a chord under a tremolo, with noise) of different lengths, converted to each
// kind by two servers: the estimate printed before the batch is within 25 % of the outputs' real
// size and 50 % of the batch's real time. The time figures are this machine's when it is not
// busy; a machine shared with other work is slower by about the same factor for every batch, so
// the times are compared after the factor that a first batch of the same songs to WAV shows (at
// least 0.5, at most 5): what is held is how the kinds and lengths differ. Other work on the
// machine only ever adds time, so a batch whose time is off is run again, up to three times, and
// its shortest time counts.
TEST_F(BatchFiguresTest, EstimateHoldsForARealBatchOfEveryKind) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  auto run = [&](const std::string& args) {
    Timed t;
    const auto start = std::chrono::steady_clock::now();
    t.result = Cli(args);
    t.took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t at = t.result.out.find("estimate: ");
    if (at == std::string::npos ||
        std::sscanf(t.result.out.c_str() + at, "estimate: %lf bytes (%*[^)]), about %lf s",
                    &t.estimated_bytes, &t.estimated_seconds) != 2) {
      ADD_FAILURE() << "no estimate in: " << t.result.out;
    }
    return t;
  };
  std::string songs;
  for (int seconds : {2, 3, 5}) {
    const std::string song = dir / ("song" + std::to_string(seconds) + ".wav");
    const std::string s = std::to_string(seconds);
    const std::string make = "sox -n -r 44100 -c 2 -b 16 " + song + " synth " + s +
                             " sine 220 sine 277 remix 1,2 1,2 synth " + s +
                             " sine mix 330 synth " + s + " sine mix 440 synth " + s +
                             " pinknoise mix tremolo 4 30 gain -n -3 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    songs += " " + song;
  }
  double reference_took = 1e9, reference_estimate = 0;
  for (int i = 0; i < 2; ++i) {
    std::filesystem::remove_all(dir / "ref");
    const Timed reference = run("convert --to wav --jobs 2 --out " + (dir / "ref") + songs);
    ASSERT_EQ(reference.result.code, 0) << reference.result.out << reference.result.err;
    reference_took = std::min(reference_took, reference.took);
    reference_estimate = reference.estimated_seconds;
  }
  ASSERT_GT(reference_estimate, 0);
  const double busy = std::clamp(reference_took / reference_estimate, 0.5, 5.0);
  for (const char* kind : {"wav", "mp3", "ra", "wma", "dac", "flac", "ogg", "opus", "m4a"}) {
    SCOPED_TRACE(kind);
    const std::string out = dir / (std::string("out-") + kind);
    Timed t;
    double took = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::filesystem::remove_all(out);
      t = run(std::string("convert --to ") + kind + " --jobs 2 --out " + out + songs);
      ASSERT_EQ(t.result.code, 0) << t.result.out << t.result.err;
      took = std::min(took, t.took);
      if (std::abs(t.estimated_seconds * busy - took) <= took * 0.5) break;
    }
    double real = 0;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      if (e.is_regular_file()) real += static_cast<double>(e.file_size());
    }
    EXPECT_NEAR(t.estimated_bytes, real, real * 0.25)
        << "estimated " << t.estimated_bytes << " bytes, wrote " << real;
    EXPECT_NEAR(t.estimated_seconds * busy, took, took * 0.5)
        << "estimated " << t.estimated_seconds << " s (x" << busy << " for this machine now), took "
        << took;
  }
}

}  // namespace
}  // namespace pellmill
