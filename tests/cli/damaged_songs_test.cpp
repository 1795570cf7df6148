// Songs that cannot be read, or only in part, through pellmill-cli convert as a user runs it: a
// file that decodes to nothing fails with its reason and leaves nothing; one whose second half is
// damaged converts what could be read and says how much, whatever the decoder and the output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace pellmill {
namespace {

std::string Quote(const std::string& path) {
  return "'" + path + "'";
}

std::string Capture(const std::string& command, int* code = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int status = pclose(p);
  if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string Cli(const std::string& args, int* code) {
  return Capture(std::string(PELLMILL_BIN_DIR) + "pellmill-cli " + args + " 2>&1 </dev/null", code);
}

double Seconds(const std::string& file) {
  return std::atof(
      Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(file)).c_str());
}

// The names in a folder, one a line ("" for an empty or missing folder).
std::string FilesIn(const std::string& folder) {
  std::string names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names += e.path().filename().string() + "\n";
  }
  return names;
}

// The same bytes on every run: a damaged file whose damage does not change from run to run.
std::vector<unsigned char> NoiseBytes(uint32_t seed, size_t size) {
  std::vector<unsigned char> bytes(size);
  uint32_t x = seed;
  for (unsigned char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

// Overwrites the second half of a file with noise.
void DamageSecondHalf(const std::string& path) {
  std::vector<unsigned char> bytes = test::ReadFile(path);
  const std::vector<unsigned char> noise = NoiseBytes(7, bytes.size() - bytes.size() / 2);
  std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<long>(bytes.size() / 2));
  test::WriteFile(path, bytes.data(), bytes.size());
}

class DamagedSongsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::ScratchDir;
    const test::ScratchDir& d = *dir_;
    auto make = [](const std::string& command) {
      ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    };
    const std::string tone =
        "ffmpeg -y -f lavfi -i sine=frequency=440:duration=10 -ar 44100 -ac 2 ";
    make(tone + "-c:a libmp3lame -b:a 128k " + Quote(d / "song.mp3"));
    make(tone + "-c:a wmav2 " + Quote(d / "song.wma"));
    // A short mono MP3 whose "Info" frame is written at a lower bit rate than its sound: its
    // length comes from the sound's rate, or a whole song would look cut.
    make("ffmpeg -y -f lavfi -i sine=frequency=440:duration=2 -ac 1 -c:a libmp3lame " +
         Quote(d / "short-mono.mp3"));
    make(
        "ffmpeg -y -f lavfi -i testsrc=duration=10:size=64x48:rate=10 -f lavfi -i "
        "sine=frequency=440:duration=10 -ar 44100 -ac 2 -c:v mpeg4 -c:a libmp3lame -shortest " +
        Quote(d / "song.avi"));
    for (const char* name : {"song.mp3", "song.wma", "song.avi"}) {
      make("cp " + Quote(d / name) + " " + Quote(d / (std::string("damaged-") + name)));
      DamageSecondHalf(d / (std::string("damaged-") + name));
    }
    // 200 KB of noise in which the MPEG decoder finds a frame header to open at, and then no
    // frame it can decode.
    const std::vector<unsigned char> noise = NoiseBytes(2, 200 * 1024);
    test::WriteFile(d / "noise.mp3", noise.data(), noise.size());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static test::ScratchDir* dir_;
};
test::ScratchDir* DamagedSongsTest::dir_ = nullptr;

TEST_F(DamagedSongsTest, ASongThatDecodesToNothingFailsWithItsReasonAndLeavesNoOutput) {
  const test::ScratchDir& d = *dir_;
  int code = -1;
  // The decoder does take the file: the failure is the server's, not the song list's refusal.
  Cli("info " + Quote(d / "noise.mp3"), &code);
  ASSERT_EQ(code, 0) << "the fixture no longer opens: choose another seed";
  for (const char* to : {"wav", "mp3", "wma", "flac"}) {
    SCOPED_TRACE(to);
    const std::string folder = d / (std::string("nothing-") + to);
    const std::string log = Cli("convert --to " + std::string(to) + " --out " + Quote(folder) +
                                    " " + Quote(d / "noise.mp3"),
                                &code);
    EXPECT_EQ(code, 1) << log;
    EXPECT_NE(log.find("FAILED"), std::string::npos) << log;
    EXPECT_NE(log.find("nothing could be decoded from " + (d / "noise.mp3")), std::string::npos)
        << log;
    EXPECT_EQ(log.find("1 converted"), std::string::npos) << log;
    // Neither an output nor a temporary file of one.
    EXPECT_EQ(FilesIn(folder), "") << log;
  }
}

TEST_F(DamagedSongsTest, ASongWithADamagedSecondHalfConvertsWhatCouldBeReadWithANote) {
  const test::ScratchDir& d = *dir_;
  // Plug-in, pushed (Windows Media, AVI) and reformatted (the WMA writer's WAV) paths.
  const struct {
    const char* input;
    const char* to;
  } cases[] = {{"damaged-song.mp3", "wav"},
               {"damaged-song.mp3", "mp3"},
               {"damaged-song.mp3", "wma"},
               {"damaged-song.wma", "flac"},
               {"damaged-song.avi", "wav"}};
  for (const auto& c : cases) {
    const std::string folder = d / (std::string("part-") + c.input + "-" + c.to);
    SCOPED_TRACE(folder);
    int code = -1;
    const std::string log = Cli(
        "convert --to " + std::string(c.to) + " --out " + Quote(folder) + " " + Quote(d / c.input),
        &code);
    ASSERT_EQ(code, 0) << log;
    // "only 5.0 s of 10.0 s could be read": the read part within a few frames of the half.
    const size_t at = log.find("(only ");
    ASSERT_NE(at, std::string::npos) << log;
    double read = 0, total = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "(only %lf s of %lf s could be read", &read, &total), 2)
        << log;
    EXPECT_NEAR(total, 10.0, 0.1) << log;
    EXPECT_NEAR(read, 5.0, 0.5) << log;
    EXPECT_NE(log.find("the rest of the file is damaged)"), std::string::npos) << log;
    std::string base = c.input;
    base = base.substr(0, base.rfind('.'));
    EXPECT_NEAR(Seconds(folder + "/" + base + "." + c.to), read, 0.2) << log;
  }
}

TEST_F(DamagedSongsTest, WholeSongsConvertWithoutANote) {
  const test::ScratchDir& d = *dir_;
  for (const char* input : {"song.mp3", "song.wma", "song.avi", "short-mono.mp3"}) {
    SCOPED_TRACE(input);
    int code = -1;
    const std::string log =
        Cli("convert --to wav --out " + Quote(d / "whole") + " " + Quote(d / input), &code);
    ASSERT_EQ(code, 0) << log;
    EXPECT_EQ(log.find("could be read"), std::string::npos) << log;
  }
  // The job command says the same as convert.
  int code = -1;
  const std::string log = Cli("job --kind wav --rate 44100 --channels 2 --bits 16 " +
                                  Quote(d / "damaged-song.mp3") + " " + Quote(d / "job.wav"),
                              &code);
  ASSERT_EQ(code, 0) << log;
  EXPECT_NE(
      log.find("converted " + (d / "damaged-song.mp3") + " -> " + (d / "job.wav") + " (only "),
      std::string::npos)
      << log;
}

}  // namespace
}  // namespace pellmill
