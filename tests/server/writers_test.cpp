// The RealAudio and WMA writers through real servers, driven by pellmill-cli, and checked with
// ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "conversion.h"
#include "pellmill/platform/paths.h"
#include "test_support.h"

namespace pellmill::server {
namespace {

// Runs the command through the shell with popen and gathers its standard output until end of file;
// error text arrives only when the caller adds 2>&1. The status is the raw value from pclose, so
// callers compare it with 0 alone. If popen fails, the result is empty and status stays untouched,
// which is why callers start it at -1.
std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  int s = pclose(p);
  if (status) *status = s;
  return out;
}

// The folder macro must end in a slash, because the program name is appended to it directly.
std::string Cli() {
  return std::string(PELLMILL_BIN_DIR) + "pellmill-cli";
}

// Prints one key=value pair per line, with tags as TAG:name=value, so the tests can search the
// text for whole pairs. The path stands in single quotes and so must not contain one itself.
std::string Probe(const std::string& file) {
  return Capture(
      "ffprobe -v error -show_entries "
      "stream=codec_name,sample_rate,channels,bit_rate:format=duration:format_tags "
      "-of default=noprint_wrappers=1 '" +
      file + "'");
}

// Skips the nine characters of "duration=" and lets atof stop at the line end, so
// "duration=4.000000" gives 4.0. A missing key gives -1, which fails the callers' check for a
// value near 4.
double Duration(const std::string& probe) {
  const size_t at = probe.find("duration=");
  return at == std::string::npos ? -1 : std::atof(probe.c_str() + at + 9);
}

class WritersTest : public ::testing::Test {
 protected:
  // The MP3 is made from the WAV, so the order matters. A failed assertion here keeps the test
  // body from running on missing inputs.
  void SetUp() override {
    // Four seconds of tone, as WAV and as MP3 with tags.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=f=440:d=4 -ar 44100 -ac 2 '" +
                           (dir / "in.wav") + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("lame --silent --tt 'Tag Title' --ta 'Tag Artist' '" + (dir / "in.wav") +
                           "' '" + (dir / "tagged.mp3") + "'")
                              .c_str()),
              0);
  }
  test::ScratchDir dir;
};

TEST_F(WritersTest, RealAudioFromWavAndMp3IsFourteenKiloHertzMonoWithTheTexts) {
  struct Case {
    const char* input;
    const char* format;  // rate channels bits
  } cases[] = {{"in.wav", "--rate 44100 --channels 2 --bits 16"},
               {"tagged.mp3", "--rate 22050 --channels 1 --bits 8"}};
  for (const Case& c : cases) {
    const std::string out = dir / (std::string(c.input) + ".ra");
    int status = -1;
    std::string log = Capture(Cli() + " job --kind ra " + c.format +
                                  " --extra '3|2|The Title|The Author|The Copyright' '" +
                                  (dir / c.input) + "' '" + out + "' 2>&1",
                              &status);
    ASSERT_EQ(status, 0) << log;
    const std::string probe = Probe(out);
    EXPECT_NE(probe.find("codec_name=ra_144"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=8000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:title=The Title"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:author=The Author"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:copyright=The Copyright"), std::string::npos) << probe;
    // The tenth of a second lets the length deviate a little through codec frames and MP3 padding;
    // 3.9 to 4.1 s passes.
    EXPECT_NEAR(Duration(probe), 4.0, 0.1) << c.input;
  }
  // A whole batch through the planning: the MP3's own tags become the texts; the WAV has none, and
  // blank texts are left out.
  int status = -1;
  // Here only a target folder is given: each output takes its input's base name, so tagged.mp3
  // becomes batch/tagged.ra.
  std::string log = Capture(Cli() + " convert --to ra --out '" + (dir / "batch") + "' '" +
                                (dir / "tagged.mp3") + "' '" + (dir / "in.wav") + "' 2>&1",
                            &status);
  ASSERT_EQ(status, 0) << log;
  for (const char* name : {"batch/tagged.ra", "batch/in.ra"}) {
    const std::string probe = Probe(dir / name);
    EXPECT_NE(probe.find("codec_name=ra_144"), std::string::npos) << probe << log;
    EXPECT_NE(probe.find("sample_rate=8000"), std::string::npos) << probe;
    if (std::string(name) == "batch/tagged.ra") {
      EXPECT_NE(probe.find("TAG:title=Tag Title"), std::string::npos) << probe;
      EXPECT_NE(probe.find("TAG:author=Tag Artist"), std::string::npos) << probe;
    } else {
      // An empty probe would pass this check too, but the codec check above has already ruled that
      // out.
      EXPECT_EQ(probe.find("TAG:title"), std::string::npos) << probe;
    }
    EXPECT_NEAR(Duration(probe), 4.0, 0.1) << name;
  }
}

TEST_F(WritersTest, WmaHasTheChosenRateChannelsProfileBitRateAndTexts) {
  struct Case {
    int rate, channels;
    const char* input;
    const char* profile;
    int bit_rate;
  } cases[] = {{22050, 1, "tagged.mp3", "Speech 32 kbit/s", 32000},
               {44100, 2, "in.wav", "Music 128 kbit/s", 128000},
               // No profile set (the single blank the planning sends): the stated default.
               {44100, 2, "in.wav", " ", 128000}};
  for (const Case& c : cases) {
    // c is a reference into the array, so the pointer difference is its index: out-0, out-1,
    // out-2. Two cases share in.wav, so names built from the input would collide.
    const std::string out = dir / ("out-" + std::to_string(&c - cases) + ".wma");
    int status = -1;
    std::string log =
        Capture(Cli() + " job --kind wma --rate " + std::to_string(c.rate) + " --channels " +
                    std::to_string(c.channels) + " --bits 8 --extra '" + c.profile +
                    "|A Title|An Author|A Copyright|A Description' '" + (dir / c.input) + "' '" +
                    out + "' 2>&1",
                &status);
    ASSERT_EQ(status, 0) << log;
    const std::string probe = Probe(out);
    EXPECT_NE(probe.find("codec_name=wmav2"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
    EXPECT_NE(probe.find("bit_rate=" + std::to_string(c.bit_rate)), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:title=A Title"), std::string::npos) << probe;
    // Only the value is looked for, so this check does not depend on the key under which ffprobe
    // lists the author.
    EXPECT_NE(probe.find("An Author"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:copyright=A Copyright"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:comment=A Description"), std::string::npos) << probe;
    EXPECT_NEAR(Duration(probe), 4.0, 0.1) << probe;
    // FFmpeg decodes every packet without a complaint.
    EXPECT_EQ(Capture("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");
  }
  // The MP3 input went through a temporary WAV in the job's format; it is gone.
  for (const auto& e : std::filesystem::directory_iterator(platform::TempFolder())) {
    // rfind with position 0 tests for a prefix only. Both parts must match, so files that other
    // programs keep in the shared temporary folder do not fail the test.
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.rfind("pellmill-", 0) == 0 && name.find("-tagged") != std::string::npos)
        << name;
  }
}

TEST_F(WritersTest, AFullDiskFailsTheJobWithAReasonAndLeavesNoFile) {
  // 40 s of input; the file size limit (4 KiB) stops the encoders' writes, not the process.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=f=440:d=40 -ar 22050 -ac 1 '" +
                         (dir / "long.wav") + "'")
                            .c_str()),
            0);
  for (const char* kind : {"ra", "wma"}) {
    const std::string out = dir / (std::string("out.") + kind);
    int status = -1;
    // An ignored signal stays ignored across exec, so a write past the limit returns an error to
    // the program instead of killing it. exec also replaces the shell, making the captured status
    // that of the program itself. The limit applies inside this bash alone; the long input was
    // written before it.
    std::string log =
        Capture("bash -c \"trap '' XFSZ; ulimit -f 4; exec '" + Cli() + "' job --kind " + kind +
                    " --rate 22050 --channels 1 --bits 16 --extra '1|2|T|A' '" +
                    (dir / "long.wav") + "' '" + out + "'\" 2>&1",
                &status);
    EXPECT_NE(status, 0) << kind << ": " << log;
    EXPECT_NE(log.find("cannot write"), std::string::npos) << kind << ": " << log;
    // The folder is searched for the name part "out." rather than the exact path, so a partial
    // file with a further ending is caught as well. The inputs in.wav and long.wav do not contain
    // it.
    for (const std::string& name : dir.Entries())
      EXPECT_EQ(name.find("out."), std::string::npos) << kind << " left " << name;
  }
}

// Fields are separated by the byte 0x01. The literal is split after each separator because a hex
// escape takes in all hex digits that follow: "\x01" joined to "ab" in one literal would be read
// as a single escape.
TEST(ExtraFields, FieldsAreCutAtCharacterBoundariesAndMissingOnesAreEmpty) {
  ConvertJob job{};
  // "é" is two bytes: a cut after 3 bytes keeps "ab" and not half of it.
  const char text[] =
      "18\x01"
      "1\x01"
      "ab\xc3\xa9z\x01"
      "author";
  // The size includes the closing NUL, which ends the last field.
  std::memcpy(job.extra, text, sizeof text);
  // Each number is the byte limit of one field, and six limits give six fields even though the
  // text holds four. The third field is cut from "abéz" to 3 bytes, which would split the é, so it
  // falls back to "ab". The next field still starts after the separator, not at the cut.
  auto fields = ExtraFields(job, {15, 15, 3, 127, 127, 255});
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], "18");
  EXPECT_EQ(fields[1], "1");
  EXPECT_EQ(fields[2], "ab");
  EXPECT_EQ(fields[3], "author");
  EXPECT_EQ(fields[4], "");
  EXPECT_EQ(fields[5], "");
  // A completely filled field without its terminator is read to its end, not beyond.
  std::memset(job.extra, 'x', sizeof job.extra);
  // The limit of 1000 does not shorten the field, so the size of the array is what must end the
  // read.
  fields = ExtraFields(job, {1000});
  EXPECT_EQ(fields[0].size(), sizeof job.extra);
}

}  // namespace
}  // namespace pellmill::server
