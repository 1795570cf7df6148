// The core session: everything the main program keeps while it runs, owned by `main` and handed to
// a face (the window, pellmill-cli): the plug-in registry, the song list, the URL list, the
// settings and the conversion batch with its progress endpoint. Faces only show and drive it; no
// face keeps a model of its own or configures the conversion client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pellmill/core/batch.h"
#include "pellmill/core/batch_journal.h"
#include "pellmill/core/batch_plan.h"
#include "pellmill/core/settings.h"
#include "pellmill/core/song_list.h"
#include "pellmill/core/url_list.h"
#include "pellmill/plugin_registry.h"

namespace pellmill::platform {
class EndpointListener;
}

namespace pellmill::core {

struct SessionConfig {
  // Ends in '/': holds HiveConSvr and DllFile/.
  std::string programFolder;
  // Empty: SettingsFilePath(programFolder) and FallbackOutputFolder(programFolder).
  std::string settingsFile;
  std::string fallbackFolder;
};

// What became of one song of a batch. The session keeps one per song of the plan (refused, queued
// and skipped rows alike), in the song list's row order.
struct SongResult {
  enum class State { kQueued, kConverting, kConverted, kFailed, kCancelled };
  std::string input;
  State state = State::kQueued;
  uint32_t percent = 0;       // the percent the row shows; 100 once converted
  std::string reason;         // failed or cancelled: why
  std::string note;           // converted: what the conversion or the loudness pass noted beside it
  std::string output;         // converted: the file written (a skipped song's complete output)
  bool skipped = false;       // complete before the batch started: not converted again
  bool keptExisting = false;  // skipped: a file already held the output's name and was kept
  int serverPid = -1;         // the server that ran it, or -1
  double audioSeconds = 0;    // the song's length as the list knew it (0: unknown)
  bool Final() const { return state >= State::kConverted; }
};

// The outcomes of the last batch, as its owner keeps them.
struct BatchResults {
  std::vector<SongResult> songs;
  OutputType type = OutputType::kWav;
  int servers = 0;         // local workers the plan asked for
  bool over = false;       // every song has its final state
  bool cancelled = false;  // the batch was stopped
  // The start, and the moment the last song reached its final state.
  std::chrono::steady_clock::time_point started{}, ended{};
  // Why a finished batch's speed could not be recorded (conversion_speed.h); empty otherwise.
  std::string speedRecordError;
  int Count(SongResult::State state) const;  // skipped songs not counted
  int SkippedCount() const;
  // Audio of the songs this batch converts (not the skipped ones), and how much of it is done:
  // songs in their final state whole, songs converting by their percent.
  double AudioSecondsTotal() const;
  double AudioSecondsDone() const;
};

// How a face wants a batch run.
struct BatchOptions {
  // The endpoint the conversion servers report progress to. Empty: an endpoint of the session's
  // own, which passes every report to ReportProgress. A face that listens itself (the window's
  // "Pell_Mill") names it here and passes kind-1 messages to Session::ReportProgress.
  std::string reportEndpoint;
  // Pause between starting two workers (the servers' start-up is spaced out).
  int startSpacingMs = 0;
  // Called on any thread when the batch has queued something for the owner thread while the queue
  // was empty: the face makes its owner thread call DrainBatchEvents soon (the window posts a
  // queued call). It must only post: it may not call into the session, and it runs under a lock.
  // Empty: the owner thread polls (WaitBatchEvents).
  std::function<void()> wake;
};

// What the face hears of a batch. Every callback runs on the owner thread, inside StartBatch,
// DrainBatchEvents, WaitBatchEvents or WaitBatch, after the session has applied the event to its
// results and the song list.
struct BatchCallbacks {
  // Once per song: converted, failed, cancelled or skipped (refused and skipped rows: inside
  // StartBatch).
  std::function<void(const JobOutcome&)> jobDone;
  // A progress report of a song that has not reached its final state (percent 0-100).
  std::function<void(const std::string& path, uint32_t percent)> progress;
  // Loudness batches: as each song's measuring ends (before any song converts): the job, whether
  // it was measured, songs measured so far, songs to measure.
  std::function<void(const ConvertJob& job, bool measured, int done, int total)> measured;
  // Once, after the last song's jobDone. The workers may still be ending: WaitBatch() before
  // starting anew.
  std::function<void()> batchDone;
};

// The batch contract. The session is the one owner of a batch's results: it alone writes the song
// list's convert status, and only on the owner thread (the thread that calls StartBatch; the
// window's, or pellmill-cli's main thread).
// - Workers and endpoint threads only queue events (a job's outcome, a progress report, a
//   measuring's end); the owner thread applies them in the order they were queued when it drains
//   the queue, then calls the face's callback.
// - A song reaches exactly one final state: converted ("100%", the note kept on the row), failed
//   ("Convert Failed!" with its reason), cancelled ("Cancelled") or skipped ("100%", complete
//   before). Nothing changes a song's row or result after that: a progress report that arrives
//   late (queued before the outcome by another thread, applied after it) is dropped.
// - The batch is over when every song has its final state; batchDone follows the last jobDone.
//   Reports that come afterwards are ignored.
class Session {
 public:
  explicit Session(SessionConfig config);
  // Cancels a running batch, waits for its workers and unloads the plug-ins. Callbacks are not
  // called any more.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Scans programFolder + "DllFile/" (once; later calls return the count found).
  size_t ScanPlugins();
  // Reads the settings file again (the preference pages wrote it).
  void ReloadSettings();

  const std::string& programFolder() const { return config_.programFolder; }
  PluginRegistry& registry() { return registry_; }
  SongList& songs() { return songs_; }
  const SongList& songs() const { return songs_; }
  UrlList& urls() { return urls_; }
  const UrlList& urls() const { return urls_; }
  // The window thread reads and changes the settings; batches copy what they need when planned.
  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }

  // PlanBatch over the song list's current rows.
  BatchPlan Plan(OutputType type, const PlanOverrides& overrides = {}) const;
  // The confirm dialog's figures for the stored format of the type.
  BatchEstimate Estimate(OutputType type) const;

  // Owner thread. Runs a plan: refused rows show "Convert Failed!" with their reason at once,
  // queued rows "  1%", then the workers start. A resumable plan opens its output folder's
  // journal; the songs it skips show "100%" and are reported done at once (JobOutcome::skipped),
  // and a plan whose songs are all skipped or refused is over before this returns. False, with
  // *error, when a batch is still open, the plan failed or has nothing to run, the journal or the
  // progress endpoint cannot be opened.
  bool StartBatch(const BatchPlan& plan, const BatchOptions& options, BatchCallbacks callbacks,
                  std::string* error);
  // Any thread. Ends the batch: only the servers this process started are ended; interrupted
  // songs leave nothing behind; they and the queued ones are reported cancelled.
  void CancelBatch();
  // Owner thread. Waits for the workers of the last batch, then applies what they reported.
  void WaitBatch();
  // Owner thread. Applies every queued event; returns how many.
  size_t DrainBatchEvents();
  // Owner thread. Waits up to timeoutMs for an event, then drains the queue; returns how many
  // were applied.
  size_t WaitBatchEvents(int timeoutMs);
  // Any thread. A progress report for a song of the open batch (the session's own endpoint or a
  // face's): queued for the owner thread; ignored while no batch is open.
  void ReportProgress(const std::string& path, uint32_t percent);

  // Owner thread: a batch was started and is not over yet.
  bool batchOpen() const { return open_; }
  // Owner thread: the outcomes of the last batch, as applied so far. A batch that finishes
  // without a stop is folded into the speed record beside the settings file.
  const BatchResults& batchResults() const { return results_; }
  // Any thread: workers still run.
  bool batchRunning() const { return batch_.running(); }
  int jobsLeft() const { return batch_.jobsLeft(); }
  // Owner thread: the last percent applied for any song of the batch.
  uint32_t lastPercent() const { return last_percent_; }

  Batch& batch() { return batch_; }

 private:
  struct Event {
    enum class Kind { kProgress, kMeasured, kDone };
    explicit Event(Kind k) : kind(k) {}
    Event() = default;
    Kind kind = Kind::kProgress;
    std::string path;
    uint32_t percent = 0;
    JobOutcome outcome{};  // kDone; kMeasured: its job
    bool measured = false;
    int done = 0, total = 0;
  };
  void Queue(Event event);
  void Apply(const Event& event);
  void ApplyOutcome(const JobOutcome& outcome);
  SongResult* ResultOf(const std::string& path);
  void CloseBatch();
  void RecordSpeed();

  SessionConfig config_;
  PluginRegistry registry_;
  bool scanned_ = false;
  size_t plugin_count_ = 0;
  SongList songs_;
  UrlList urls_;
  Settings settings_;
  std::unique_ptr<platform::EndpointListener> listener_;

  // Owner thread only.
  BatchCallbacks callbacks_;
  BatchResults results_;
  std::unordered_map<std::string, size_t> result_index_;  // input path -> results_.songs
  bool open_ = false;
  int outcomes_left_ = 0;
  uint32_t last_percent_ = 0;
  std::atomic<bool> cancel_requested_{false};

  // The queue from the workers and endpoint threads to the owner thread.
  std::mutex events_mutex_;
  std::condition_variable events_arrived_;
  std::deque<Event> events_;
  bool accepting_ = false;  // a batch is open: events are queued
  // Held while wake_ runs, so that closing the batch waits for a wake in progress.
  std::mutex wake_mutex_;
  std::function<void()> wake_;

  std::unique_ptr<BatchJournal> journal_;  // of the last resumable batch; outlives its workers
  Batch batch_;                            // last: its workers end before the rest is destroyed
};

}  // namespace pellmill::core
