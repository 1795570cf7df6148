// PlanBatch: settings, output type, rows and overrides give the jobs with their queue, the refused
// rows with their reason, and the confirm dialog's estimate.
#include "pellmill/core/batch_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pellmill/core/batch_journal.h"
#include "pellmill/core/conversion_speed.h"
#include "pellmill/platform/mounts.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

void WriteText(const std::string& path, const std::string& text) {
  // A missing parent folder makes the write fail silently, so tests create the folder first.
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a comparison fails instead of the
  // test stopping.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only the path and the size text are filled in; the estimate test sets the decoder fields itself.
// The song files are not created, as planning goes by the row and not by the file's contents.
SongEntry Row(const std::string& path) {
  SongEntry row;
  row.path = path;
  row.sizeText = "1.00 MB";
  return row;
}

class PlanBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash must not reach the plan: the tests expect this folder without it. It
    // serves the types other than Wave in these tests, and Wave too when outWavPath cannot be
    // used.
    settings.fallbackFolder = dir / "My Musilc/";
    settings.outWavPath = dir / "wav";
    settings.outWavFormat = 7;  // 44100 Hz, 8 bit, mono
    settings.multiThreadNum = 3;
    // The scratch folder's "net" is a network share.
    mounts = platform::MountTable::FromText("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:40 / " +
                                            (dir / "net") + " rw - nfs4 nas:/music rw\n");
    // On disk this is an ordinary folder. Only the mount table above makes it remote, so no real
    // share is needed.
    std::filesystem::create_directory(dir / "net");
  }

  // An override is used when it is not -1 (numbers) or empty (the folder).
  BatchPlan Plan(OutputType type, const std::vector<SongEntry>& rows, int format = -1,
                 const std::string& folder = {}, int jobs = -1) {
    // Because -1 stands for "not given" here, a test that wants a negative format index has to
    // pass another value, such as -2.
    PlanOverrides o;
    if (format != -1) o.formatIndex = format;
    if (!folder.empty()) o.outputFolder = folder;
    if (jobs != -1) o.jobs = jobs;
    // The plan gets a pointer to the fixture's table, which outlives the call.
    o.mounts = &mounts;
    return PlanBatch(settings, type, rows, o);
  }

  test::ScratchDir dir;
  Settings settings;
  platform::MountTable mounts;
};

TEST_F(PlanBatchTest, FormatFolderAndWorkersComeFromTheSettingsUnlessOverridden) {
  // Both songs are called a.wav, so their outputs collide once they go to the same folder.
  const std::vector<SongEntry> rows = {Row(dir / "a.wav"), Row(dir / "sub/a.wav")};
  // In the overrides, -1 and "" mean that the setting decides. Format 7 and 3 workers come from
  // SetUp, so the first case shows the settings alone and the later ones change one thing or two.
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
    // Nothing in the test creates these folders: planning does, and for an override it creates the
    // parents as well, as in "chosen/deeper".
    EXPECT_TRUE(std::filesystem::is_directory(c.folder));
    EXPECT_EQ(plan.localWorkers, c.workers);
    ASSERT_EQ(plan.jobs.size(), 2u);
    EXPECT_TRUE(plan.refused.empty());
    const std::string ext = InfoOf(c.type).extension;
    // Equal base names get distinct outputs.
    EXPECT_EQ(plan.jobs[0].output, c.folder + "/a." + ext);
    EXPECT_EQ(plan.jobs[1].output, c.folder + "/a (2)." + ext);
    // The second job is the one that was renamed, so its ConvertJob must hold the path with "(2)"
    // and not the first choice of name.
    const ConvertJob& job = plan.jobs[1].job;
    EXPECT_STREQ(job.inputPath, (dir / "sub/a.wav").c_str());
    EXPECT_STREQ(job.outputPath, plan.jobs[1].output.c_str());
    EXPECT_EQ(job.outputKind, static_cast<uint16_t>(c.type));
    EXPECT_EQ(job.sampleRate, c.format.sample_rate);
    EXPECT_EQ(job.channels, c.format.channels);
    EXPECT_EQ(job.bitsPerSample, c.format.bits_per_sample);
    EXPECT_EQ(job.rateCode, c.format.rate_code);
    EXPECT_EQ(job.hostValue, 1u);
    // The row is the zero-based position in the list handed in, which ties a job back to its song
    // even when other rows were refused.
    EXPECT_EQ(plan.jobs[1].row, 1u);
  }
}

TEST_F(PlanBatchTest, RowsThatCannotBeQueuedAreRefusedWithTheirReasonAndRemoteOnesQueuedApart) {
  // The scratch path's own length is taken off, so the input path comes to about 244 characters
  // wherever the folder lies. The subtraction is unsigned, so that path has to stay shorter than
  // 240.
  const std::string long_name(240 - (dir / "").size(), 'x');
  const std::vector<SongEntry> rows = {
      Row(dir / "local.wav"), Row("music/relative.wav"), Row(dir / "net/remote.wav"),
      Row(dir / (long_name + ".wav")),  // fits the job as input, not as output in "wav/"
  };
  // The folder name and its slash add 33 characters, which takes the last row's output path to
  // about 277 while its input path stays as it was.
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
  // Refused rows keep their place in the input: 1 is the relative path, 3 the output path that is
  // too long. Rows 0 and 2 are planned all the same.
  ASSERT_EQ(plan.refused.size(), 2u);
  EXPECT_EQ(plan.refused[0].row, 1u);
  EXPECT_NE(plan.refused[0].reason.find("no place"), std::string::npos) << plan.refused[0].reason;
  EXPECT_EQ(plan.refused[1].row, 3u);
  EXPECT_NE(plan.refused[1].reason.find("longer than"), std::string::npos)
      << plan.refused[1].reason;
}

TEST_F(PlanBatchTest, BadOverridesAndUnusableFoldersFailTheWholePlan) {
  const std::vector<SongEntry> rows = {Row(dir / "a.wav")};
  // A regular file stands where a folder is wanted, so the folder can be neither created nor
  // written into.
  test::WriteFile(dir / "file", "x", 1);
  // The values lie just outside their ranges: 16 is one past the last format index of 15, and 6 is
  // one past the limit of 5 jobs.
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
    // A failed plan holds no jobs, so a caller cannot start part of a batch by mistake.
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
  // The fields are joined by the byte 1, and the note's third field comes before its first. The
  // literal is split because a hex escape takes in every hex digit that follows: "\x01Artist"
  // would swallow the A, and "\x01comment" the c.
  EXPECT_STREQ(plan.jobs[0].job.extra,
               "Profile\x01Title\x01"
               "Artist\x01(c)\x01"
               "comment");
  plan = Plan(OutputType::kWav, {row});
  // A Wave job gets an empty extra field although the row has the same tags.
  EXPECT_EQ(plan.jobs[0].job.extra[0], '\0');
}

TEST_F(PlanBatchTest, EstimateSizesEachSongAtTheOutputsOwnRate) {
  // The speed record lies beside this file. Nothing is recorded there yet, so the first estimate
  // uses the default speeds, and the batch recorded at the end is found by the last one.
  settings.file = dir / "pellmill.ini";
  SongEntry mp3 = Row(dir / "a.mp3");
  mp3.sizeText = "1000.25 MB";
  mp3.decoderOpened = true;
  mp3.durationMs = 120000;
  mp3.sampleRate = 44100;
  mp3.channels = 2;
  SongEntry unknown = Row(dir / "c.mp3");
  unknown.decoderOpened = true;  // converts, but its length is not known
  SongEntry unreadable = Row(dir / "b.wav");
  unreadable.sizeText = "23.75 MB";  // counts in the original size, adds nothing to the output
  settings.outWavFormat = 4;         // CD audio: 176400 bytes a second
  settings.isMultiThread = 0;
  const BatchPlan plan = Plan(OutputType::kWav, {mp3, unknown, unreadable});
  const BatchEstimate& e = plan.estimate;
  EXPECT_FALSE(e.multiThread);
  EXPECT_EQ(e.songs, 3u);
  // All three rows count: 1000.25 + 1.00 + 23.75 = 1025.00 MB, and divided by 1024 that is 1.00
  // GB.
  EXPECT_EQ(e.originalSizeText, "1.00GB");  // 1025.00 MB
  EXPECT_EQ(e.outputFolder, dir / "wav");
  EXPECT_EQ(e.typeText, "Wave");
  EXPECT_EQ(e.formatText, "172K  bit/s (44100Hz, 16bit, Stereo) CD Qlty");
  EXPECT_EQ(e.actualFormatText, "");
  EXPECT_DOUBLE_EQ(e.audioSeconds, 120.0);
  // Only the song that opened without giving a length is counted here; the unreadable one is not.
  EXPECT_EQ(e.unknownLength, 1u);
  // 120 s at 176400 bytes, plus a 44-byte WAV header, is 21168044 bytes. Divided by 1048576 that
  // gives the 20.19 MB below.
  EXPECT_FLOAT_EQ(e.totalBytes, 120.0f * 176400 + 44);
  EXPECT_EQ(e.finalSizeText, "20.19 MB");
  // The expected time covers the two songs that opened, their 120 s of known audio and the 3
  // servers from multiThreadNum.
  const double seconds = ConversionSpeed().EstimateSeconds(OutputType::kWav, 120, 2, 3);
  EXPECT_EQ(e.seconds, std::llround(seconds));
  EXPECT_EQ(e.timeText, TimeText(e.seconds));

  // The same figures before the user says OK, and RealAudio says what it really writes.
  const BatchEstimate alone = EstimateBatch(settings, OutputType::kWav, {mp3, unreadable}, 4);
  // Leaving out the song of unknown length does not change the size, since it added no bytes.
  EXPECT_EQ(alone.finalSizeText, e.finalSizeText);
  const BatchEstimate ra = EstimateBatch(settings, OutputType::kRa, {mp3}, 0);
  EXPECT_EQ(ra.actualFormatText, "8000Hz, 16bit, Mono (14.4K)");
  // 14.4 kbit/s is 1800 bytes a second, so 2000 a second plus 1000 is a close upper bound, far
  // below the Wave size.
  EXPECT_LT(ra.totalBytes, 120 * 2000 + 1000);

  // A kind that finished slow batches before is expected to be slow again.
  std::string error;
  // 600 s of audio took 300 s with one song and one server, about half a second of work per second
  // of audio.
  ASSERT_TRUE(RecordFinishedBatch(SpeedRecordPathFor(settings.file), OutputType::kWav, 600, 300, 1,
                                  1, &error))
      << error;
  EXPECT_GT(EstimateBatch(settings, OutputType::kWav, {mp3}, 4).seconds, e.seconds * 5);
}

TEST_F(PlanBatchTest, ConfirmDialogShowsTheFolderTheOutputsReallyGoTo) {
  SongEntry row = Row(dir / "a.mp3");
  settings.outWavPath.clear();
  EXPECT_EQ(EstimateBatch(settings, OutputType::kWav, {row}, 4).outputFolder, dir / "My Musilc");
  // Two levels are missing here. A folder from the settings is not created together with its
  // parents, and one that cannot be used gives way to the fallback, whereas a bad override fails
  // the plan.
  settings.outWavPath = dir / "missing/deeper";  // cannot be made: the fallback is used
  EXPECT_EQ(EstimateBatch(settings, OutputType::kWav, {row}, 4).outputFolder, dir / "My Musilc");
  // The plan must choose the same folder as the estimate, or the dialog would name a place where
  // the files do not go.
  EXPECT_EQ(Plan(OutputType::kWav, {row}).outputFolder, dir / "My Musilc");
}

// A file the batch did not write is never replaced unless the user said so.
TEST_F(PlanBatchTest, FilesAlreadyAtOutputNamesFollowTheRule) {
  std::filesystem::create_directories(dir / "wav");
  WriteText(dir / "wav/a.wav", "earlier batch");
  const std::vector<SongEntry> rows = {Row(dir / "a.mp3"), Row(dir / "b.mp3")};
  // Setting 0 gives the new output a free name, and 1 skips the song and keeps the file. In the
  // last two cases the rule in the overrides wins over the setting.
  struct Case {
    std::optional<ExistingOutput> rule;  // none: the setting
    int setting;
    std::vector<std::string> jobs;  // outputs converted
    std::vector<std::string> kept;  // skipped songs' outputs
  } cases[] = {
      {std::nullopt, 0, {dir / "wav/a (2).wav", dir / "wav/b.wav"}, {}},
      {std::nullopt, 1, {dir / "wav/b.wav"}, {dir / "wav/a.wav"}},
      {ExistingOutput::kReplace, 1, {dir / "wav/a.wav", dir / "wav/b.wav"}, {}},
      {ExistingOutput::kRename, 2, {dir / "wav/a (2).wav", dir / "wav/b.wav"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    settings.existingOutput = c.setting;
    PlanOverrides o;
    o.existing = c.rule;
    o.mounts = &mounts;
    // Called directly because the fixture's Plan has no parameter for the rule.
    const BatchPlan plan = PlanBatch(settings, OutputType::kWav, rows, o);
    ASSERT_TRUE(plan.ok()) << plan.error;
    std::vector<std::string> jobs, kept;
    for (const PlannedJob& j : plan.jobs) jobs.push_back(j.output);
    for (const PlannedJob& j : plan.skipped) {
      // Marks a song skipped because of a file already there, as opposed to one the journal shows
      // as complete.
      EXPECT_TRUE(j.keptExisting);
      kept.push_back(j.output);
    }
    EXPECT_EQ(jobs, c.jobs);
    EXPECT_EQ(kept, c.kept);
    // The count is 1 under every rule: it tells how many names are taken, not what is done about
    // them.
    EXPECT_EQ(plan.estimate.existingOutputs, 1u);
    // The file also has to survive each round for the next case to start from the same state.
    EXPECT_EQ(ReadText(dir / "wav/a.wav"), "earlier batch");  // planning touches nothing
  }
  // The dialog counts the same before the plan.
  settings.existingOutput = 0;
  EXPECT_EQ(EstimateBatch(settings, OutputType::kWav, rows, 7).existingOutputs, 1u);
}

// A resumed batch goes on over the outputs its journal shows it wrote; only other files follow
// the rule.
TEST_F(PlanBatchTest, ResumedBatchTakesItsOwnOutputsAsItsOwn) {
  std::filesystem::create_directories(dir / "wav");
  const std::vector<SongEntry> rows = {Row(dir / "a.mp3"), Row(dir / "b.mp3")};
  // With this set, songs the journal lists as done are skipped.
  settings.isSkipComplete = 1;
  const BatchPlan first = Plan(OutputType::kWav, rows);
  ASSERT_EQ(first.jobs.size(), 2u);
  {
    // The block ends the journal's life before the second plan is made from what it recorded.
    BatchJournal journal;
    std::string error;
    ASSERT_TRUE(journal.Open(first.journal, true, &error)) << error;
    // Only the first song is begun and finished, so the journal has nothing on b.mp3.
    journal.Begin(first.jobs[0].job);
    WriteText(first.jobs[0].output, "converted");
    journal.Done(first.jobs[0].job);
  }
  // This file takes the second song's output name without a journal entry, so it counts as foreign
  // and the song moves on to "b (2).wav".
  WriteText(dir / "wav/b.wav", "someone else's");
  const BatchPlan again = Plan(OutputType::kWav, rows);
  ASSERT_EQ(again.skipped.size(), 1u);
  EXPECT_FALSE(again.skipped[0].keptExisting);  // complete, by the journal
  EXPECT_EQ(again.skipped[0].output, dir / "wav/a.wav");
  ASSERT_EQ(again.jobs.size(), 1u);
  EXPECT_EQ(again.jobs[0].output, dir / "wav/b (2).wav");
}

}  // namespace
}  // namespace pellmill::core
