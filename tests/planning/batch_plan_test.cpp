// PlanBatch: settings, output type, rows and overrides give the jobs with their queue, the refused
// rows with their reason, and the confirm dialog's estimate.
#include "pellmill/core/batch_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pellmill/platform/mounts.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

SongEntry Row(const std::string& path) {
  SongEntry row;
  row.path = path;
  row.sizeText = "1.00 MB";
  return row;
}

class PlanBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.fallbackFolder = dir / "My Musilc/";
    settings.outWavPath = dir / "wav";
    settings.outWavFormat = 7;  // 44100 Hz, 8 bit, mono
    settings.multiThreadNum = 3;
    // The scratch folder's "net" is a network share.
    mounts = platform::MountTable::FromText("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:40 / " +
                                            (dir / "net") + " rw - nfs4 nas:/music rw\n");
    std::filesystem::create_directory(dir / "net");
  }

  // An override is used when it is not -1 (numbers) or empty (the folder).
  BatchPlan Plan(OutputType type, const std::vector<SongEntry>& rows, int format = -1,
                 const std::string& folder = {}, int jobs = -1) {
    PlanOverrides o;
    if (format != -1) o.formatIndex = format;
    if (!folder.empty()) o.outputFolder = folder;
    if (jobs != -1) o.jobs = jobs;
    o.mounts = &mounts;
    return PlanBatch(settings, type, rows, o);
  }

  test::ScratchDir dir;
  Settings settings;
  platform::MountTable mounts;
};

TEST_F(PlanBatchTest, FormatFolderAndWorkersComeFromTheSettingsUnlessOverridden) {
  const std::vector<SongEntry> rows = {Row(dir / "a.wav"), Row(dir / "sub/a.wav")};
  struct Case {
    const char* what;
    OutputType type;
    int format_override;
    std::string folder_override;
    int jobs_override;
    JobFormat format;  // rate_code, sample_rate, channels, bits
    std::string folder;
    int workers;
  } cases[] = {
      {"settings", OutputType::kWav, -1, "", -1, {128, 44100, 1, 8}, dir / "wav", 3},
      {"format override", OutputType::kWav, 11, "", -1, {128, 22050, 1, 8}, dir / "wav", 3},
      {"folder override",
       OutputType::kWav,
       -1,
       dir / "chosen/deeper",
       2,
       {128, 44100, 1, 8},
       dir / "chosen/deeper",
       2},
      {"mp3 index 3", OutputType::kMp3, 3, "", -1, {160, 48000, 1, 16}, dir / "My Musilc", 3},
      {"dac default 10 is outside the list",
       OutputType::kDac,
       -1,
       "",
       -1,
       {100, 44100, 2, 16},
       dir / "My Musilc",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchPlan plan = Plan(c.type, rows, c.format_override, c.folder_override, c.jobs_override);
    ASSERT_TRUE(plan.ok()) << plan.error;
    EXPECT_EQ(plan.format, c.format);
    EXPECT_EQ(plan.outputFolder, c.folder);
    EXPECT_TRUE(std::filesystem::is_directory(c.folder));
    EXPECT_EQ(plan.localWorkers, c.workers);
    ASSERT_EQ(plan.jobs.size(), 2u);
    EXPECT_TRUE(plan.refused.empty());
    const std::string ext = InfoOf(c.type).extension;
    // Equal base names get distinct outputs.
    EXPECT_EQ(plan.jobs[0].output, c.folder + "/a." + ext);
    EXPECT_EQ(plan.jobs[1].output, c.folder + "/a (2)." + ext);
    const ConvertJob& job = plan.jobs[1].job;
    EXPECT_STREQ(job.inputPath, (dir / "sub/a.wav").c_str());
    EXPECT_STREQ(job.outputPath, plan.jobs[1].output.c_str());
    EXPECT_EQ(job.outputKind, static_cast<uint16_t>(c.type));
    EXPECT_EQ(job.sampleRate, c.format.sample_rate);
    EXPECT_EQ(job.channels, c.format.channels);
    EXPECT_EQ(job.bitsPerSample, c.format.bits_per_sample);
    EXPECT_EQ(job.rateCode, c.format.rate_code);
    EXPECT_EQ(job.hostValue, 1u);
    EXPECT_EQ(plan.jobs[1].row, 1u);
  }
}

TEST_F(PlanBatchTest, RowsThatCannotBeQueuedAreRefusedWithTheirReasonAndRemoteOnesQueuedApart) {
  const std::string long_name(240 - (dir / "").size(), 'x');
  const std::vector<SongEntry> rows = {
      Row(dir / "local.wav"), Row("music/relative.wav"), Row(dir / "net/remote.wav"),
      Row(dir / (long_name + ".wav")),  // fits the job as input, not as output in "wav/"
  };
  settings.outWavPath = dir / "a-rather-long-output-folder-name";
  BatchPlan plan = Plan(OutputType::kWav, rows);
  ASSERT_TRUE(plan.ok()) << plan.error;
  ASSERT_EQ(plan.jobs.size(), 2u);
  EXPECT_EQ(plan.jobs[0].input, dir / "local.wav");
  EXPECT_EQ(plan.jobs[0].queue, QueueChoice::kLocal);
  EXPECT_EQ(plan.jobs[1].input, dir / "net/remote.wav");
  EXPECT_EQ(plan.jobs[1].queue, QueueChoice::kRemote);
  EXPECT_EQ(plan.localJobs(), 1u);
  EXPECT_EQ(plan.remoteJobs(), 1u);
  ASSERT_EQ(plan.refused.size(), 2u);
  EXPECT_EQ(plan.refused[0].row, 1u);
  EXPECT_NE(plan.refused[0].reason.find("no place"), std::string::npos) << plan.refused[0].reason;
  EXPECT_EQ(plan.refused[1].row, 3u);
  EXPECT_NE(plan.refused[1].reason.find("longer than"), std::string::npos)
      << plan.refused[1].reason;
}

TEST_F(PlanBatchTest, BadOverridesAndUnusableFoldersFailTheWholePlan) {
  const std::vector<SongEntry> rows = {Row(dir / "a.wav")};
  test::WriteFile(dir / "file", "x", 1);
  struct Case {
    const char* what;
    int format;
    std::string folder;
    int jobs;
    const char* reason;
  } cases[] = {
      {"format 16 of 16", 16, "", -1, "0 to 15"},
      {"format -2", -2, "", -1, "0 to 15"},
      {"jobs 6", -1, "", 6, "1 to 5"},
      {"folder is a file", -1, dir / "file", -1, "cannot write into"},
  };
  for (const Case& c : cases) {
    BatchPlan plan = Plan(OutputType::kWav, rows, c.format, c.folder, c.jobs);
    EXPECT_FALSE(plan.ok()) << c.what;
    EXPECT_NE(plan.error.find(c.reason), std::string::npos) << c.what << ": " << plan.error;
    EXPECT_TRUE(plan.jobs.empty()) << c.what;
  }
}

TEST_F(PlanBatchTest, RaAndWmaJobsCarryTheRowsTagsAndNote) {
  SongEntry row = Row(dir / "a.wav");
  row.title = "Title";
  row.artist = "Artist";
  row.note = SongNote{"comment", "", "(c)"};
  settings.outWmaProfile = "Profile";
  BatchPlan plan = Plan(OutputType::kWma, {row});
  ASSERT_EQ(plan.jobs.size(), 1u);
  EXPECT_STREQ(plan.jobs[0].job.extra,
               "Profile\x01Title\x01"
               "Artist\x01(c)\x01"
               "comment");
  plan = Plan(OutputType::kWav, {row});
  EXPECT_EQ(plan.jobs[0].job.extra[0], '\0');
}

TEST_F(PlanBatchTest, EstimateComesFromTheFactsKeptOnTheRows) {
  SongEntry mp3 = Row(dir / "a.mp3");
  mp3.sizeText = "1000.25 MB";
  mp3.decoderOpened = true;
  mp3.bitsPerSample = 16;
  mp3.decoderLength = 5000000;
  mp3.bitrateKbps = 192;
  SongEntry unreadable = Row(dir / "b.wav");
  unreadable.sizeText = "24.75 MB";  // counts in the original size, adds nothing to the output
  settings.outWavFormat = 4;         // R = 172, N = 2
  settings.isMultiThread = 0;
  BatchPlan plan = Plan(OutputType::kWav, {mp3, unreadable});
  const BatchEstimate& e = plan.estimate;
  EXPECT_FALSE(e.multiThread);
  EXPECT_EQ(e.songs, 2u);
  EXPECT_EQ(e.originalSizeText, "1.00GB");  // 1025.00 MB
  EXPECT_EQ(e.outputPathSetting, dir / "wav");
  EXPECT_EQ(e.typeText, "Wave");
  EXPECT_EQ(e.formatText, "172K  bit/s (44100Hz, 16bit, Stereo) CD Qlty");
  const float expected = RowEstimate("mp3", 16, 5000000, 192, {172, 2});
  EXPECT_FLOAT_EQ(e.totalBytes, expected);
  EXPECT_EQ(e.finalSizeText, FinalSizeText(expected));
  EXPECT_EQ(e.seconds, EstimatedSeconds(expected, 1.55f));
  EXPECT_EQ(e.timeText, TimeText(e.seconds));
  // The same figures before the user says OK, without touching the file system.
  BatchEstimate alone = EstimateBatch(settings, OutputType::kWav, {mp3, unreadable}, 4);
  EXPECT_EQ(alone.finalSizeText, e.finalSizeText);
}

}  // namespace
}  // namespace pellmill::core
