// convert: a song list from the arguments, planned from the settings (the same planning as the
// window's convert buttons), run by the core session through the queues, the workers and one
// conversion server per worker, with live progress. This file only reads options and displays.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch_options.h"
#include "cli.h"
#include "pellmill/core/batch_plan.h"
#include "pellmill/core/session.h"
#include "pellmill/platform/paths.h"

namespace pellmill::cli {

namespace {

using core::JobOutcome;

// What the display knows of each song.
struct SongState {
  std::string input, output;
  int percent = -1;  // -1: not started
  bool done = false, shown = false;
  bool skipped = false;  // complete before the batch started
  JobOutcome::State state = JobOutcome::State::kConverted;
  std::string reason;
  std::string note;  // of a loudness batch: what became of the song's gain
};

class Progress {
 public:
  Progress(std::vector<SongState> songs, bool tty) : songs_(std::move(songs)), tty_(tty) {
    for (size_t i = 0; i < songs_.size(); ++i) {
      index_[songs_[i].input] = i;
      finished_ += songs_[i].done;
    }
  }

  void OnReport(const std::string& input, uint32_t percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(input);
    if (it == index_.end() || songs_[it->second].done) return;
    songs_[it->second].percent = static_cast<int>(percent);
  }

  void OnDone(const JobOutcome& outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(outcome.job.inputPath);
    if (it == index_.end()) return;
    SongState& s = songs_[it->second];
    s.done = true;
    // Complete before the batch started: counted, not listed.
    s.skipped = s.shown = outcome.skipped;
    s.output = outcome.job.outputPath;
    s.state = outcome.state;
    s.reason = outcome.reason;
    s.note = outcome.note;
    if (s.state == JobOutcome::State::kConverted) s.percent = 100;
    ++finished_;
    if (!tty_ && !s.shown) PrintFinished(s);
  }

  // A loudness batch measures every song before any converts.
  void OnMeasured(const std::string& input, bool ok, int done, int total) {
    std::lock_guard<std::mutex> lock(mutex_);
    measured_ = done;
    measure_total_ = total;
    auto it = index_.find(input);
    if (it != index_.end()) songs_[it->second].percent = -1;
    if (done == total) {
      for (SongState& s : songs_) s.percent = -1;
    }
    if (!tty_) {
      std::printf("%s %s\n", ok ? "measured  " : "not measured", input.c_str());
      std::fflush(stdout);
    }
  }

  // Redraws the lines of the songs in progress and the total (terminal only).
  void Draw() {
    if (!tty_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    if (drawn_lines_) out += "\x1b[" + std::to_string(drawn_lines_) + "A\x1b[J";
    for (SongState& s : songs_) {
      if (s.done && !s.shown) out += FinishedLine(s);
    }
    for (SongState& s : songs_) {
      if (s.done) s.shown = true;
    }
    drawn_lines_ = 0;
    if (measured_ < measure_total_) {
      for (const SongState& s : songs_) {
        if (s.percent < 0) continue;
        char line[600];
        std::snprintf(line, sizeof line, "  %3d%%  measuring %s\n", s.percent, s.input.c_str());
        out += line;
        ++drawn_lines_;
      }
      char total[128];
      std::snprintf(total, sizeof total, "measuring loudness: %d of %d songs\n", measured_,
                    measure_total_);
      out += total;
      ++drawn_lines_;
      std::fputs(out.c_str(), stdout);
      std::fflush(stdout);
      return;
    }
    int percent_sum = 0;
    for (const SongState& s : songs_) {
      percent_sum += s.done ? 100 : std::max(s.percent, 0);
      if (!s.done && s.percent >= 0) {
        char line[600];
        std::snprintf(line, sizeof line, "  %3d%%  %s\n", s.percent, s.input.c_str());
        out += line;
        ++drawn_lines_;
      }
    }
    char total[128];
    std::snprintf(total, sizeof total, "total %3d%%  (%zu of %zu songs done)\n",
                  songs_.empty() ? 100 : percent_sum / static_cast<int>(songs_.size()), finished_,
                  songs_.size());
    out += total;
    ++drawn_lines_;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  }

  const std::vector<SongState>& songs() const { return songs_; }

 private:
  static std::string FinishedLine(const SongState& s) {
    switch (s.state) {
      case JobOutcome::State::kConverted:
        return "converted  " + s.input + " -> " + s.output +
               (s.note.empty() ? "" : " (" + s.note + ")") + "\n";
      case JobOutcome::State::kFailed:
        return "FAILED     " + s.input + ": " + s.reason + "\n";
      case JobOutcome::State::kCancelled:
        return "cancelled  " + s.input + "\n";
    }
    return {};
  }
  void PrintFinished(SongState& s) {
    std::fputs(FinishedLine(s).c_str(), stdout);
    std::fflush(stdout);
    s.shown = true;
  }

  std::mutex mutex_;
  std::vector<SongState> songs_;
  std::map<std::string, size_t> index_;
  bool tty_;
  size_t finished_ = 0;
  int drawn_lines_ = 0;
  int measured_ = 0, measure_total_ = 0;
};

}  // namespace

int ConvertCommand(const std::vector<std::string>& args) {
  // Blocked before any thread starts, so that every thread inherits the mask and only the waiting
  // thread below ever takes these signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  BatchArguments batch;
  const int parsed = ParseBatchArguments(
      "convert", args,
      [&batch](const std::vector<std::string>& all, size_t& i) {
        const std::string& a = all[i];
        std::string v;
        long jobs = 0;
        if (a == "--resume" || a == "--no-resume") {
          batch.overrides.skipComplete = a == "--resume";
        } else if (a == "--jobs") {
          if (!OptionValue(all, i, &v) || !ParseNumber(v, 1, 5, &jobs)) {
            UsageError("--jobs is 1 to 5");
            return OwnOption::kUsage;
          }
          batch.overrides.jobs = static_cast<int>(jobs);
        } else {
          return OwnOption::kNotMine;
        }
        return OwnOption::kTaken;
      },
      &batch);
  if (parsed != kExitOk) return parsed;
  const core::OutputTypeInfo* type = batch.type;

  core::Session session({platform::ProgramFolder(), {}, {}});
  session.ScanPlugins();
  const int refused = AddBatchSongs(session, batch.files, "not added");
  if (session.songs().size() == 0) {
    std::fprintf(stderr, "pellmill-cli: nothing to convert\n");
    return kExitFailed;
  }

  const core::BatchPlan plan = session.Plan(type->type, batch.overrides);
  if (!plan.ok()) {
    std::fprintf(stderr, "pellmill-cli: %s\n", plan.error.c_str());
    return kExitFailed;
  }

  std::vector<SongState> songs;
  for (const core::SongEntry& row : session.songs().Rows()) {
    SongState state;
    state.input = row.path;
    songs.push_back(state);
  }
  for (const core::PlannedJob& job : plan.jobs) songs[job.row].output = job.output;
  if (!plan.skipped.empty()) {
    std::printf("%zu song(s) skipped: their output is complete\n", plan.skipped.size());
  }

  std::printf("converting %zu song(s) to %s (%s) into %s\n", songs.size(), type->type_text,
              core::FormatText(type->type, plan.formatIndex), plan.outputFolder.c_str());
  std::fflush(stdout);

  const bool tty = isatty(STDOUT_FILENO);
  Progress progress(songs, tty);

  // Ctrl-C and SIGTERM cancel the batch; a thread of our own waits for them.
  std::atomic<bool> finished{false}, interrupted{false};
  std::thread signal_thread([&] {
    timespec wait{0, 100 * 1000 * 1000};
    while (!finished) {
      if (sigtimedwait(&stop_signals, nullptr, &wait) > 0) {
        interrupted = true;
        session.CancelBatch();
      }
    }
  });

  core::BatchCallbacks callbacks;
  callbacks.jobDone = [&](const JobOutcome& o) { progress.OnDone(o); };
  callbacks.progress = [&](const std::string& path, uint32_t percent) {
    progress.OnReport(path, percent);
  };
  callbacks.measured = [&](const ConvertJob& job, bool ok, int done, int total) {
    progress.OnMeasured(job.inputPath, ok, done, total);
  };
  std::string error;
  if (!session.StartBatch(plan, {}, callbacks, &error)) {
    std::fprintf(stderr, "pellmill-cli: %s\n", error.c_str());
  }
  while (session.batchRunning()) {
    progress.Draw();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  session.WaitBatch();
  finished = true;
  signal_thread.join();
  progress.Draw();

  int converted = 0, failed = 0, cancelled = 0, skipped = 0;
  for (const SongState& s : progress.songs()) {
    if (!s.done) continue;
    if (s.skipped) {
      ++skipped;
      continue;
    }
    if (s.state == JobOutcome::State::kConverted) ++converted;
    if (s.state == JobOutcome::State::kFailed) ++failed;
    if (s.state == JobOutcome::State::kCancelled) ++cancelled;
  }
  std::printf("\n%d converted, %d failed%s", converted, failed + refused,
              refused ? (" (" + std::to_string(refused) + " not added)").c_str() : "");
  if (cancelled) std::printf(", %d cancelled", cancelled);
  if (skipped) std::printf(", %d skipped", skipped);
  std::printf("\n");
  for (const SongState& s : progress.songs()) {
    if (s.done && s.state == JobOutcome::State::kFailed) {
      std::printf("  failed: %s: %s\n", s.input.c_str(), s.reason.c_str());
    }
  }
  if (interrupted) std::printf("the batch was cancelled\n");
  return converted + skipped == static_cast<int>(batch.files.size()) ? kExitOk : kExitFailed;
}

}  // namespace pellmill::cli
