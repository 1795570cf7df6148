// The core session: everything the main program keeps while it runs, owned by `main` and handed to
// a face (the window, pellmill-cli): the plug-in registry, the song list, the URL list, the
// settings and the conversion batch with its progress endpoint. Faces only show and drive it; no
// face keeps a model of its own or configures the conversion client.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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

// How a face wants a batch run.
struct BatchOptions {
  // The endpoint the conversion servers report progress to. Empty: an endpoint of the session's
  // own, which applies every report to the song list. A face that listens itself (the window's
  // "Pell_Mill") names it here and passes kind-1 messages to Session::ReportProgress.
  std::string reportEndpoint;
  // Pause between starting two workers (the servers' start-up is spaced out).
  int startSpacingMs = 0;
};

struct BatchCallbacks {
  // Once per job, queued or refused, on a worker thread (refused rows: on the starting thread).
  std::function<void(const JobOutcome&)> jobDone;
  // Every progress report of a song (path, percent 0-100), on the endpoint's thread.
  std::function<void(const std::string& path, uint32_t percent)> progress;
  // Loudness batches: as each song's measuring ends (before any song converts), on a worker
  // thread: the job, whether it was measured, songs measured so far, songs to measure.
  std::function<void(const ConvertJob& job, bool measured, int done, int total)> measured;
  // Once, when every job of the batch has reported (converted, failed or cancelled), on the
  // thread of the last report. The workers may still be ending: Wait() before starting anew.
  std::function<void()> batchDone;
};

class Session {
 public:
  explicit Session(SessionConfig config);
  // Cancels a running batch, waits for its workers and unloads the plug-ins.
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

  // Runs a plan: refused rows show "Convert Failed!" with their reason at once, queued rows show
  // "  1%", then the workers start. A resumable plan opens its output folder's journal; the songs
  // it skips show "100%" and are reported done at once (JobOutcome::skipped), and a plan whose
  // songs are all skipped finishes before this returns. False, with *error, when a batch still
  // runs, the plan failed or has nothing to run, the journal or the progress endpoint cannot be
  // opened.
  bool StartBatch(const BatchPlan& plan, const BatchOptions& options, BatchCallbacks callbacks,
                  std::string* error);
  // Ends the batch: only the servers this process started are ended; interrupted songs leave
  // nothing behind, queued ones are reported cancelled.
  void CancelBatch();
  // Waits for the workers of the last batch.
  void WaitBatch();
  bool batchRunning() const { return batch_.running(); }
  int jobsLeft() const { return batch_.jobsLeft(); }
  // A progress report that a face's own endpoint received: applied while a batch runs, otherwise
  // ignored.
  void ReportProgress(const std::string& path, uint32_t percent);
  // The last percent reported for any song of the batch.
  uint32_t lastPercent() const { return last_percent_.load(); }

  Batch& batch() { return batch_; }

 private:
  void OnJobDone(const JobOutcome& outcome);

  SessionConfig config_;
  PluginRegistry registry_;
  bool scanned_ = false;
  size_t plugin_count_ = 0;
  SongList songs_;
  UrlList urls_;
  Settings settings_;
  std::unique_ptr<platform::EndpointListener> listener_;
  std::mutex callbacks_mutex_;
  BatchCallbacks callbacks_;
  std::atomic<bool> converting_{false};
  std::atomic<int> reports_left_{0};
  std::atomic<uint32_t> last_percent_{0};
  std::unique_ptr<BatchJournal> journal_;  // of the last resumable batch; outlives its workers
  Batch batch_;                            // last: its workers end before the rest is destroyed
};

}  // namespace pellmill::core
