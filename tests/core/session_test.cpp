// The core session as a face drives it: songs added, a batch planned and run through the
// session's own progress endpoint, refused rows failed with their reason.
#include "pellmill/core/session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "pellmill/core/batch_journal.h"
#include "pellmill/platform/endpoint.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

// The names in a folder (none when it is missing).
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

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

// With the settings keeping files already at an output's name, such a song is not converted:
// its row says "Skipped" (never "100%") with the file kept as its note, and the file is untouched.
TEST(Session, ASongWhoseOutputNameIsTakenIsSkippedNotShownConverted) {
  test::ScratchDir dir;
  const std::string ini = "[PREFERENCE]\nEXISTINGOUTPUT=1\n";
  test::WriteFile(dir / "pellmill.ini", ini.data(), ini.size());
  Session session({PELLMILL_BIN_DIR, dir / "pellmill.ini", dir / "My Musilc/"});
  ASSERT_GT(session.ScanPlugins(), 0u);
  test::WriteWav(dir / "a.wav", 44100, 2, 16, test::TonePcm16(4410, 2));
  ASSERT_EQ(session.songs().AddSong(dir / "a.wav"), AddResult::kAdded);
  std::filesystem::create_directories(dir / "My Musilc");
  test::WriteFile(dir / "My Musilc/a.wav", "kept", 4);
  const BatchPlan plan = session.Plan(OutputType::kWav);
  ASSERT_TRUE(plan.ok()) << plan.error;
  ASSERT_EQ(plan.skipped.size(), 1u);
  std::string error;
  ASSERT_TRUE(session.StartBatch(plan, {}, {}, &error)) << error;
  session.WaitBatch();
  const SongEntry row = session.songs().Row(0);
  EXPECT_EQ(row.statusText, kStatusSkippedText);
  EXPECT_NE(row.resultNote.find("kept the file already at"), std::string::npos) << row.resultNote;
  ASSERT_EQ(session.batchResults().songs.size(), 1u);
  EXPECT_TRUE(session.batchResults().songs[0].keptExisting);
  EXPECT_EQ(test::ReadFile(dir / "My Musilc/a.wav"),
            std::vector<unsigned char>({'k', 'e', 'p', 't'}));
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

// Songs that fail at different points: one converts, one fills the output's room (a file size
// limit: the writes fail as on a full disk), one is gone before the batch reads it. Every row ends
// in its true state with its reason, the session's results say the same, and a progress report
// queued after a song's outcome (as the window's endpoint delivers them) changes nothing.
TEST(Session, EverySongEndsInItsTrueStateAndLateReportsChangeNothing) {
  test::ScratchDir dir;
  Session session({PELLMILL_BIN_DIR, dir / "pellmill.ini", dir / "My Musilc/"});
  ASSERT_GT(session.ScanPlugins(), 0u);
  const auto small = test::TonePcm16(8820, 2);  // 35 KB
  test::WriteWav(dir / "small.wav", 44100, 2, 16, small);
  test::WriteWav(dir / "big.wav", 44100, 2, 16, test::TonePcm16(44100 * 5, 2));
  test::WriteWav(dir / "gone.wav", 44100, 2, 16, small);
  for (const char* name : {"small.wav", "big.wav", "gone.wav"}) {
    ASSERT_EQ(session.songs().AddSong(dir / name), AddResult::kAdded) << name;
  }
  std::filesystem::remove(dir / "gone.wav");
  const BatchPlan plan = session.Plan(OutputType::kWav);
  ASSERT_TRUE(plan.ok()) << plan.error;
  ASSERT_EQ(plan.jobs.size(), 3u);

  std::vector<std::string> done;
  std::vector<std::string> late_applied;
  BatchCallbacks callbacks;
  callbacks.jobDone = [&](const JobOutcome& o) {
    done.emplace_back(o.job.inputPath);
    // What a slow window thread sees: the last report of the song arrives after its outcome.
    session.ReportProgress(o.job.inputPath, 55);
  };
  callbacks.progress = [&](const std::string& path, uint32_t) {
    if (std::find(done.begin(), done.end(), path) != done.end()) late_applied.push_back(path);
  };
  int batch_done = 0;
  callbacks.batchDone = [&] { ++batch_done; };

  // The servers inherit the limit; they take EFBIG rather than the signal.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  limit.rlim_cur = 200 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string error;
  const bool started = session.StartBatch(plan, {}, callbacks, &error);
  while (started && session.batchOpen()) session.WaitBatchEvents(100);
  session.WaitBatch();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(started) << error;

  EXPECT_EQ(batch_done, 1);
  EXPECT_EQ(done.size(), 3u);
  EXPECT_TRUE(late_applied.empty()) << late_applied.front();
  const BatchResults& results = session.batchResults();
  EXPECT_TRUE(results.over);
  EXPECT_FALSE(results.cancelled);
  ASSERT_EQ(results.songs.size(), 3u);
  const struct {
    const char* name;
    SongResult::State state;
    const char* status;
    const char* reason;  // a part of it
  } expected[] = {
      {"small.wav", SongResult::State::kConverted, "100%", ""},
      {"big.wav", SongResult::State::kFailed, "Convert Failed!", "File too large"},
      {"gone.wav", SongResult::State::kFailed, "Convert Failed!", "gone.wav"},
  };
  for (size_t i = 0; i < 3; ++i) {
    const SongResult& song = results.songs[i];
    const SongEntry row = session.songs().Row(i);
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(song.input, dir / expected[i].name);
    EXPECT_EQ(song.state, expected[i].state);
    EXPECT_EQ(row.statusText, expected[i].status);
    EXPECT_EQ(row.failReason, song.reason);
    EXPECT_NE(song.reason.find(expected[i].reason), std::string::npos) << song.reason;
    if (song.state == SongResult::State::kConverted) {
      EXPECT_EQ(song.output, dir / "My Musilc/small.wav");
      EXPECT_EQ(test::ReadFile(song.output), test::PcmWav(44100, 2, 16, small));
    } else {
      EXPECT_FALSE(song.reason.empty());
      EXPECT_TRUE(song.output.empty());
    }
  }
  // Nothing of the failed songs is left in the output folder.
  EXPECT_EQ(NamesIn(dir / "My Musilc"), std::vector<std::string>{"small.wav"});
}

// Stop in the middle: the song being converted and those still queued all end "Cancelled", none
// keeps a percent, and the report that comes after the stop changes nothing.
TEST(Session, AStoppedBatchShowsEverySongCancelled) {
  test::ScratchDir dir;
  Session session({PELLMILL_BIN_DIR, dir / "pellmill.ini", dir / "My Musilc/"});
  ASSERT_GT(session.ScanPlugins(), 0u);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    test::WriteWav(dir / name, 44100, 2, 16, test::TonePcm16(44100 * 60, 2));
    ASSERT_EQ(session.songs().AddSong(dir / name), AddResult::kAdded);
  }
  PlanOverrides one_at_a_time;
  one_at_a_time.jobs = 1;
  const BatchPlan plan = session.Plan(OutputType::kWav, one_at_a_time);
  ASSERT_TRUE(plan.ok()) << plan.error;

  // The face's own endpoint: the first report stops the batch before the server goes on, then
  // reaches the session like any other.
  platform::EndpointListener listener;
  const std::string endpoint = "pellmill-session-test-" + std::to_string(getpid());
  std::atomic<bool> stopped{false};
  std::string error;
  ASSERT_TRUE(listener.Start(
      endpoint,
      [&](uint32_t, uint32_t percent, const std::string& path) {
        if (!stopped.exchange(true)) session.CancelBatch();
        session.ReportProgress(path, percent);
      },
      &error))
      << error;
  BatchOptions options;
  options.reportEndpoint = endpoint;
  ASSERT_TRUE(session.StartBatch(plan, options, {}, &error)) << error;
  session.WaitBatch();
  listener.Stop();

  const BatchResults& results = session.batchResults();
  EXPECT_TRUE(results.over);
  EXPECT_TRUE(results.cancelled);
  EXPECT_EQ(results.Count(SongResult::State::kCancelled), 3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(session.songs().Row(i).statusText, kStatusCancelledText) << i;
  }
  EXPECT_TRUE(NamesIn(dir / "My Musilc").empty());
}

}  // namespace
}  // namespace pellmill::core
