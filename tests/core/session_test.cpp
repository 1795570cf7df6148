// The core session as a face drives it: songs added, a batch planned and run through the
// session's own progress endpoint, refused rows failed with their reason.
#include "pellmill/core/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "pellmill/core/batch_journal.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

TEST(Session, RunsAPlanAndShowsEveryRowsOutcomeWithItsReason) {
  test::ScratchDir dir;
  Session session({PELLMILL_BIN_DIR, dir / "pellmill.ini", dir / "My Musilc/"});
  ASSERT_GT(session.ScanPlugins(), 0u);
  auto pcm = test::TonePcm16(44100, 2);
  test::WriteWav(dir / "a.wav", 44100, 2, 16, pcm);
  test::WriteWav(dir / "b.wav", 44100, 2, 16, pcm);
  // Fits a job as input, but not as output inside "My Musilc/".
  const std::string long_input = dir / (std::string(250 - (dir / "").size(), 'x') + ".wav");
  test::WriteWav(long_input, 44100, 2, 16, pcm);
  for (const std::string& p : {dir / "a.wav", dir / "b.wav", long_input}) {
    ASSERT_EQ(session.songs().AddSong(p), AddResult::kAdded) << p;
  }

  BatchPlan plan = session.Plan(OutputType::kWav);
  ASSERT_TRUE(plan.ok()) << plan.error;
  EXPECT_EQ(plan.outputFolder, dir / "My Musilc");
  ASSERT_EQ(plan.jobs.size(), 2u);
  ASSERT_EQ(plan.refused.size(), 1u);

  std::mutex mutex;
  std::vector<JobOutcome> outcomes;
  std::set<std::string> reported;
  std::atomic<int> batch_done{0};
  BatchCallbacks callbacks;
  callbacks.jobDone = [&](const JobOutcome& o) {
    std::lock_guard<std::mutex> lock(mutex);
    outcomes.push_back(o);
  };
  callbacks.progress = [&](const std::string& path, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex);
    reported.insert(path);
  };
  callbacks.batchDone = [&] { ++batch_done; };
  std::string error;
  ASSERT_TRUE(session.StartBatch(plan, {}, callbacks, &error)) << error;
  // A second batch cannot start while this one runs.
  EXPECT_FALSE(session.StartBatch(plan, {}, {}, &error));
  session.WaitBatch();

  EXPECT_EQ(batch_done.load(), 1);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(reported, (std::set<std::string>{dir / "a.wav", dir / "b.wav"}));
  auto rows = session.songs().Rows();
  EXPECT_EQ(rows[0].statusText, "100%");
  EXPECT_EQ(rows[1].statusText, "100%");
  EXPECT_EQ(rows[2].statusText, "Convert Failed!");
  EXPECT_NE(rows[2].failReason.find("longer than"), std::string::npos) << rows[2].failReason;
  EXPECT_EQ(test::ReadFile(dir / "My Musilc/a.wav"), test::PcmWav(44100, 2, 16, pcm));
  EXPECT_EQ(session.lastPercent(), 100u);

  // Reports after the batch change nothing.
  session.ReportProgress(dir / "a.wav", 3);
  EXPECT_EQ(session.songs().Row(0).statusText, "100%");
}

// A resumable batch run by the session, as the window runs it: the first run writes the folder's
// journal; the next run with the same songs skips them all, reports each as skipped and ends at
// once, and a song changed since is converted again.
TEST(Session, AResumedBatchSkipsWhatTheJournalShowsComplete) {
  test::ScratchDir dir;
  Session session({PELLMILL_BIN_DIR, dir / "pellmill.ini", dir / "My Musilc/"});
  ASSERT_GT(session.ScanPlugins(), 0u);
  auto pcm = test::TonePcm16(44100, 2);
  for (const char* name : {"a.wav", "b.wav"}) {
    test::WriteWav(dir / name, 44100, 2, 16, pcm);
    ASSERT_EQ(session.songs().AddSong(dir / name), AddResult::kAdded);
  }
  PlanOverrides resume;
  resume.skipComplete = true;

  struct Run {
    std::vector<JobOutcome> outcomes;
    int done = 0;
    bool started = false;
  };
  auto run = [&] {
    Run r;
    auto mutex = std::make_shared<std::mutex>();
    BatchCallbacks callbacks;
    callbacks.jobDone = [&r, mutex](const JobOutcome& o) {
      std::lock_guard<std::mutex> lock(*mutex);
      r.outcomes.push_back(o);
    };
    callbacks.batchDone = [&r] { ++r.done; };
    const BatchPlan plan = session.Plan(OutputType::kWav, resume);
    EXPECT_TRUE(plan.ok()) << plan.error;
    std::string error;
    r.started = session.StartBatch(plan, {}, callbacks, &error);
    EXPECT_TRUE(r.started) << error;
    session.WaitBatch();
    return r;
  };

  Run first = run();
  ASSERT_EQ(first.outcomes.size(), 2u);
  for (const JobOutcome& o : first.outcomes) EXPECT_FALSE(o.skipped);
  EXPECT_TRUE(std::filesystem::exists(JournalPathFor(dir / "My Musilc")));

  Run second = run();
  EXPECT_EQ(second.done, 1);
  ASSERT_EQ(second.outcomes.size(), 2u);
  for (const JobOutcome& o : second.outcomes) {
    EXPECT_TRUE(o.skipped);
    EXPECT_EQ(o.state, JobOutcome::State::kConverted);
  }
  EXPECT_EQ(session.songs().Row(0).statusText, "100%");
  EXPECT_FALSE(session.batchRunning());

  // b.wav changed: only it converts again.
  const auto longer = test::TonePcm16(46100, 2);
  test::WriteWav(dir / "b.wav", 44100, 2, 16, longer);
  Run third = run();
  ASSERT_EQ(third.outcomes.size(), 2u);
  int skipped = 0;
  for (const JobOutcome& o : third.outcomes) skipped += o.skipped;
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(test::ReadFile(dir / "My Musilc/b.wav"), test::PcmWav(44100, 2, 16, longer));
}

// A loudness batch's note on a song's gain stays on its row beside "100%": a quiet song with one
// loud click cannot be normalised all the way without clipping.
TEST(Session, AConvertedSongKeepsItsBatchsNote) {
  test::ScratchDir dir;
  const std::string ini = "[PREFERENCE]\nNORMALISE=1\n";
  test::WriteFile(dir / "pellmill.ini", ini.data(), ini.size());
  Session session({PELLMILL_BIN_DIR, dir / "pellmill.ini", dir / "My Musilc/"});
  ASSERT_GT(session.ScanPlugins(), 0u);
  std::vector<unsigned char> pcm;
  for (int i = 0; i < 44100 * 4; ++i) {
    const int16_t v = i == 44100 ? 30000 : static_cast<int16_t>(300 * std::sin(i * 0.0627));
    for (int c = 0; c < 2; ++c) {
      pcm.push_back(static_cast<unsigned char>(v & 0xff));
      pcm.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
    }
  }
  test::WriteWav(dir / "click.wav", 44100, 2, 16, pcm);
  ASSERT_EQ(session.songs().AddSong(dir / "click.wav"), AddResult::kAdded);
  const BatchPlan plan = session.Plan(OutputType::kWav);
  ASSERT_TRUE(plan.ok()) << plan.error;
  std::string error, note;
  BatchCallbacks callbacks;
  callbacks.jobDone = [&](const JobOutcome& o) { note = o.note; };
  ASSERT_TRUE(session.StartBatch(plan, {}, callbacks, &error)) << error;
  session.WaitBatch();
  const SongEntry row = session.songs().Row(0);
  EXPECT_EQ(row.statusText, "100%");
  EXPECT_NE(row.resultNote.find("clip"), std::string::npos) << row.resultNote;
  EXPECT_EQ(row.resultNote, note);

  // The next conversion of the row starts without it.
  session.songs().SetConvertStatus(dir / "click.wav", 1);
  EXPECT_TRUE(session.songs().Row(0).resultNote.empty());
}

}  // namespace
}  // namespace pellmill::core
