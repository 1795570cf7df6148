// The speed record: what finished batches teach the time estimate, the file that keeps it, and
// the running clock's remaining time.
#include "pellmill/core/conversion_speed.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"

namespace pellmill::core {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConversionSpeed, FinishedBatchesMoveTheFigureAndTheFileKeepsIt) {
  test::ScratchDir dir;
  const std::string path = SpeedRecordPathFor(dir / "pellmill.ini");
  EXPECT_EQ(path, dir / "conversion-speed.txt");

  // Nothing recorded yet: the measured default.
  ConversionSpeed fresh = ConversionSpeed::Load(path);
  EXPECT_DOUBLE_EQ(fresh.WorkPerAudioSecond(OutputType::kMp3),
                   DefaultWorkPerAudioSecond(OutputType::kMp3));

  // One server took 100 s for 1000 s of audio in 10 songs: 0.1 s of work per audio second, less
  // the batch's start and the songs' own work.
  std::string error;
  ASSERT_TRUE(RecordFinishedBatch(path, OutputType::kMp3, 1000, 100, 10, 1, &error)) << error;
  const double sample = (100 - kBatchStartSeconds - 10 * WorkPerSong(OutputType::kMp3)) / 1000;
  ConversionSpeed once = ConversionSpeed::Load(path);
  const double d = DefaultWorkPerAudioSecond(OutputType::kMp3);
  EXPECT_NEAR(once.WorkPerAudioSecond(OutputType::kMp3), (d * 60 + sample * 1000) / 1060, 1e-6);
  EXPECT_DOUBLE_EQ(once.WorkPerAudioSecond(OutputType::kWav),
                   DefaultWorkPerAudioSecond(OutputType::kWav));
  // Many more such batches: the figure is the batches' own, the default forgotten.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(RecordFinishedBatch(path, OutputType::kMp3, 1000, 100, 10, 1, &error));
  }
  EXPECT_NEAR(ConversionSpeed::Load(path).WorkPerAudioSecond(OutputType::kMp3), sample, 1e-4);
  EXPECT_EQ(ReadText(path).rfind("pellmill conversion speed 1\n", 0), 0u);

  // Batches that say nothing are left out; an estimate spreads work over the servers that can
  // really run at once.
  ConversionSpeed speed;
  speed.Add(OutputType::kOgg, 0.5, 10, 1, 1);   // under a second of audio
  speed.Add(OutputType::kOgg, 100, 0.2, 1, 1);  // over before it could be timed
  // Three short songs on a busy machine: mostly start, which would pass for slow audio.
  speed.Add(OutputType::kOgg, 10, 3.5, 300, 2);
  EXPECT_DOUBLE_EQ(speed.WorkPerAudioSecond(OutputType::kOgg),
                   DefaultWorkPerAudioSecond(OutputType::kOgg));
  EXPECT_DOUBLE_EQ(speed.EstimateSeconds(OutputType::kOgg, 500, 0, 5), 0);
  const double one = speed.EstimateSeconds(OutputType::kOgg, 500, 1, 5);
  EXPECT_NEAR(one,
              kBatchStartSeconds + 500 * DefaultWorkPerAudioSecond(OutputType::kOgg) +
                  WorkPerSong(OutputType::kOgg),
              1e-9);
  EXPECT_EQ(EffectiveServers(5, 1), 1);
  EXPECT_EQ(EffectiveServers(0, 3), 1);
}

TEST(ConversionSpeed, RecordsThatAreNotOnesGiveTheDefaults) {
  struct Case {
    const char* what;
    const char* text;
    bool parsed;
    double mp3;  // 0: the default
  } cases[] = {
      {"empty", "", false, 0},
      {"another file", "[PREFERENCE]\nOUTWAVPATH=/x\n", false, 0},
      {"header only", "pellmill conversion speed 1\n", true, 0},
      {"one kind", "pellmill conversion speed 1\nmp3 0.5 100\n", true, 0.5},
      {"comments and CRLF", "# note\r\npellmill conversion speed 1\r\nmp3 0.25 10\r\n", true, 0.25},
      {"unknown kinds and bad lines left out",
       "pellmill conversion speed 1\naiff 0.1 5\nmp3 x 5\nmp3 -1 5\nmp3 nan 5\nmp3 1e400 5\nmp3\n",
       true, 0},
      {"an absurd figure", "pellmill conversion speed 1\nmp3 5000 10\n", true, 0},
      {"a later version", "pellmill conversion speed 2\nmp3 0.5 100\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto speed = ConversionSpeed::Parse(c.text);
    ASSERT_EQ(speed.has_value(), c.parsed);
    if (!speed) continue;
    EXPECT_DOUBLE_EQ(speed->WorkPerAudioSecond(OutputType::kMp3),
                     c.mp3 > 0 ? c.mp3 : DefaultWorkPerAudioSecond(OutputType::kMp3));
    // What it writes it reads back the same.
    const auto again = ConversionSpeed::Parse(speed->Serialize());
    ASSERT_TRUE(again);
    EXPECT_NEAR(again->WorkPerAudioSecond(OutputType::kMp3),
                speed->WorkPerAudioSecond(OutputType::kMp3), 1e-6);
  }
  test::ScratchDir dir;
  std::ofstream(dir / "broken.txt") << "not a record";
  std::string warning;
  ConversionSpeed::Load(dir / "broken.txt", &warning);
  EXPECT_NE(warning.find("defaults"), std::string::npos);
}

// The clock follows the batch's own pace once it has one.
TEST(ConversionSpeed, RemainingTimeFollowsTheRealProgress) {
  struct Case {
    const char* what;
    double elapsed, done, total;
    long long estimate, expected;
  } cases[] = {
      {"nothing done yet: the estimate counts down", 10, 0, 1000, 300, 290},
      {"estimate passed, nothing done: zero, not negative", 400, 0, 1000, 300, 0},
      {"half done in 35 s of a batch estimated at 4 min", 35, 500, 1000, 247, 35},
      {"a tenth done: all from the pace", 7, 100, 1000, 300, 63},
      {"a twentieth done: half pace, half estimate", 5, 50, 1000, 300, (95 + 295) / 2},
      {"all done", 70, 1000, 1000, 1775, 0},
      {"more reported than planned", 70, 1200, 1000, 100, 0},
      {"no audio known: the estimate", 10, 5, 0, 60, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RemainingSeconds(c.elapsed, c.done, c.total, c.estimate), c.expected);
  }
}

}  // namespace
}  // namespace pellmill::core
