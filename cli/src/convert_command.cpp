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

using core::SongResult;

// The display of a running batch. What each song became is the session's (its batch results);
// this only remembers what it printed. Every call comes from the command's own thread, where the
// session applies the batch's events.
class Progress {
 public:
  explicit Progress(bool tty) : tty_(tty) {}

  // A song reached its final state: listed at once without a terminal, at the next redraw with one.
  void OnDone(const core::BatchResults& results) {
    if (!tty_) PrintFinished(results, nullptr);
  }

  // A loudness batch measures every song before any converts.
  void OnMeasured(const std::string& input, bool ok, int done, int total) {
    measured_ = done;
    measure_total_ = total;
    measuring_.erase(input);
    if (done == total) measuring_.clear();
    if (!tty_) {
      std::printf("%s %s\n", ok ? "measured  " : "not measured", input.c_str());
      std::fflush(stdout);
    }
  }
  void OnReport(const std::string& input, uint32_t percent) {
    if (measured_ < measure_total_ || measure_total_ == 0) measuring_[input] = percent;
  }

  // Redraws the lines of the songs in progress and the total (terminal only).
  void Draw(const core::BatchResults& results) {
    if (!tty_) return;
    std::string out;
    if (drawn_lines_) out += "\x1b[" + std::to_string(drawn_lines_) + "A\x1b[J";
    PrintFinished(results, &out);
    drawn_lines_ = 0;
    if (measure_total_ > 0 && measured_ < measure_total_) {
      for (const auto& [input, percent] : measuring_) {
        char line[600];
        std::snprintf(line, sizeof line, "  %3u%%  measuring %s\n", percent, input.c_str());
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
    size_t finished = 0;
    for (const SongResult& s : results.songs) {
      finished += s.Final();
      percent_sum += s.Final() ? 100 : (s.state == SongResult::State::kConverting ? s.percent : 0);
      if (s.state == SongResult::State::kConverting) {
        char line[600];
        std::snprintf(line, sizeof line, "  %3u%%  %s\n", s.percent, s.input.c_str());
        out += line;
        ++drawn_lines_;
      }
    }
    char total[128];
    std::snprintf(
        total, sizeof total, "total %3d%%  (%zu of %zu songs done)\n",
        results.songs.empty() ? 100 : percent_sum / static_cast<int>(results.songs.size()),
        finished, results.songs.size());
    out += total;
    ++drawn_lines_;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  static std::string FinishedLine(const SongResult& s) {
    switch (s.state) {
      case SongResult::State::kConverted:
        return "converted  " + s.input + " -> " + s.output +
               (s.note.empty() ? "" : " (" + s.note + ")") + "\n";
      case SongResult::State::kFailed:
        return "FAILED     " + s.input + ": " + s.reason + "\n";
      case SongResult::State::kCancelled:
        return "cancelled  " + s.input + "\n";
      default:
        return {};
    }
  }
  // Lists the songs that reached their final state since the last call (complete before the batch
  // started: counted, not listed), to *out or straight to the output.
  void PrintFinished(const core::BatchResults& results, std::string* out) {
    shown_.resize(results.songs.size(), false);
    std::string lines;
    for (size_t i = 0; i < results.songs.size(); ++i) {
      const SongResult& s = results.songs[i];
      if (!s.Final() || shown_[i]) continue;
      shown_[i] = true;
      if (!s.skipped) lines += FinishedLine(s);
    }
    if (out) {
      *out += lines;
    } else if (!lines.empty()) {
      std::fputs(lines.c_str(), stdout);
      std::fflush(stdout);
    }
  }

  bool tty_;
  std::vector<bool> shown_;
  std::map<std::string, uint32_t> measuring_;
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

  // Songs skipped because a file they did not write holds their output's name, then those a
  // resumed batch completed before.
  size_t kept = 0;
  for (const core::PlannedJob& job : plan.skipped) {
    if (!job.keptExisting) continue;
    std::printf("skipped: %s: a file is already at %s\n", job.input.c_str(), job.output.c_str());
    ++kept;
  }
  if (plan.skipped.size() > kept) {
    std::printf("%zu song(s) skipped: their output is complete\n", plan.skipped.size() - kept);
  }
  if (kept == 0 && plan.estimate.existingOutputs > 0) {
    std::printf("%zu output name(s) held by files already there: %s\n",
                plan.estimate.existingOutputs,
                plan.estimate.existingRule == core::ExistingOutput::kReplace
                    ? "they are replaced"
                    : "they are kept and the new outputs renamed");
  }

  std::printf("converting %zu song(s) to %s (%s) into %s\n", session.songs().size(),
              type->type_text, core::FormatText(type->type, plan.formatIndex),
              plan.outputFolder.c_str());
  std::printf("estimate: %.0f bytes (%s), about %.1f s\n",
              static_cast<double>(plan.estimate.totalBytes), plan.estimate.finalSizeText.c_str(),
              plan.estimate.expectedSeconds);
  std::fflush(stdout);

  const bool tty = isatty(STDOUT_FILENO);
  Progress progress(tty);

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

  // The session applies the batch's events on this thread, as the loop below drains them.
  const core::BatchResults& results = session.batchResults();
  core::BatchCallbacks callbacks;
  callbacks.jobDone = [&](const core::JobOutcome&) { progress.OnDone(results); };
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
  // Every event is applied as it comes; the terminal is redrawn five times a second.
  auto drawn = std::chrono::steady_clock::now();
  while (session.batchOpen()) {
    session.WaitBatchEvents(200);
    const auto now = std::chrono::steady_clock::now();
    if (now - drawn >= std::chrono::milliseconds(200) || !session.batchOpen()) {
      progress.Draw(results);
      drawn = now;
    }
  }
  session.WaitBatch();
  finished = true;
  signal_thread.join();
  progress.Draw(results);

  const int converted = results.Count(SongResult::State::kConverted);
  const int failed = results.Count(SongResult::State::kFailed);
  const int cancelled = results.Count(SongResult::State::kCancelled);
  const int skipped = results.SkippedCount();
  std::printf("\n%d converted, %d failed%s", converted, failed + refused,
              refused ? (" (" + std::to_string(refused) + " not added)").c_str() : "");
  if (cancelled) std::printf(", %d cancelled", cancelled);
  if (skipped) std::printf(", %d skipped", skipped);
  std::printf("\n");
  for (const SongResult& s : results.songs) {
    if (s.state == SongResult::State::kFailed) {
      std::printf("  failed: %s: %s\n", s.input.c_str(), s.reason.c_str());
    }
  }
  if (interrupted) std::printf("the batch was cancelled\n");
  return converted + skipped == static_cast<int>(batch.files.size()) ? kExitOk : kExitFailed;
}

}  // namespace pellmill::cli
