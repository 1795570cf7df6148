// A conversion batch: two job queues and the workers that empty them, each through its own
// conversion server. Inputs on network and CD-ROM mounts go to the remote queue, which one worker
// runs song after song; the local queue is shared by up to five workers. A batch whose jobs ask
// for loudness (ReplayGain tags or normalising) runs in two passes through the same workers and
// servers: every song is measured first, then the gains go into the jobs and the songs convert.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/convert_job.h"
#include "pellmill/gate_protocol.h"

struct HiveConObj;

namespace pellmill::core {

class BatchJournal;

// A FIFO of job copies; every operation holds the queue's own lock.
class JobQueue {
 public:
  void Push(const ConvertJob& job);
  bool Pop(ConvertJob* job);
  size_t Count() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<ConvertJob> jobs_;
};

struct JobOutcome {
  ConvertJob job;
  enum class State { kConverted, kFailed, kCancelled } state;
  std::string reason;  // why it failed
  int serverPid = -1;  // the server that ran it, or -1
  // What the song's result says beside its state: the conversion's own note (what it could not
  // read) and a loudness batch's note on its gain (not measured, too quiet, gain limited), joined
  // by "; "; empty otherwise.
  std::string note{};
  // Converted by an earlier run of a resumed batch: its output is complete and was not touched
  // (state kConverted, job the planned one).
  bool skipped = false;
  // Skipped because a file already held the output's name and the settings keep such files: the
  // song was not converted (skipped is set too; job.outputPath names the file kept).
  bool keptExisting = false;
};

class Batch {
 public:
  struct Options {
    int localWorkers = 5;  // "MULTHREADNUM", 1 to 5
    // Pause between starting two workers. Not needed here: servers start in a few milliseconds.
    int startSpacingMs = 0;
    // The folder holding HiveConSvr (ending in '/'); empty: the running program's folder.
    std::string programFolder;
    // The endpoint the servers send progress to; empty: "Pell_Mill". Start configures the
    // conversion client with both, so no face calls HiveConConfigure itself.
    std::string reportEndpoint;
    // Loudness batches: called on a worker thread as each song's measuring ends (the job, whether
    // it was measured, songs measured so far, songs to measure).
    std::function<void(const ConvertJob& job, bool measured, int done, int total)> measured;
    // Songs that belong to the batch but convert no more (a resumed batch's complete ones): in a
    // loudness batch those of the albums it converts are measured with the others, so that album
    // gains cover the whole album, as in the run that converted them; they are never converted.
    std::vector<ConvertJob> measureOnly;
  };
  using DoneFn = std::function<void(const JobOutcome&)>;

  // The batch only reports: outcomes go to the DoneFn given to Start, and whoever owns the batch
  // (the session) decides what the song list shows.
  Batch();
  ~Batch();  // cancels a batch still running and waits for its workers

  JobQueue& local() { return local_; }
  // A resumable batch notes each run in its journal (batch_journal.h); null: none. Set it before
  // Start; it must outlive the batch's workers.
  void SetJournal(BatchJournal* journal) { journal_ = journal; }
  JobQueue& remote() { return remote_; }

  // Starts min(local jobs, localWorkers) local workers and, when the remote queue has jobs, one
  // remote worker. done is called from the workers' threads once per job. False when no job is
  // queued or a batch still runs.
  bool Start(const Options& options, DoneFn done);
  // Ends the batch at once: every server is ended (the songs in conversion fail and leave no
  // output), the workers take no further job, and the jobs still queued are reported cancelled.
  void Cancel();
  // Waits until every worker has ended.
  void Wait();

  bool running() const { return workers_running_.load() > 0; }
  int jobsLeft() const { return jobs_left_.load(); }
  int workersStarted() const { return workers_started_.load(); }
  // The largest number of songs that were converting at the same time.
  int peakConcurrency() const { return peak_running_.load(); }

 private:
  enum class Kind { kLocal, kRemote };
  void Worker(Kind kind);
  void Finish(const JobOutcome& outcome);
  void FailQueue(JobQueue& queue, JobOutcome::State state, const std::string& reason);
  // The measuring pass of a worker, then the wait for every other worker's; the last one to end
  // its pass fills the gains and queues the jobs for converting.
  void MeasurePass(Kind kind, HiveConObj*& obj, const std::function<bool()>& start_server);
  void AssignMeasuredGains();

  struct Measured {
    ConvertJob job;
    Kind kind;
    bool measured = false;
    GateLoudness loudness{};
    std::string failure{};
    bool measureOnly = false;  // counted in its album, not converted
  };
  std::vector<Measured> measures_;
  size_t measure_next_[2] = {0, 0};  // per kind, under measure_mutex_
  int measuring_workers_ = 0;        // workers still in their measuring pass
  int measured_done_ = 0;
  std::mutex measure_mutex_;
  std::condition_variable measure_done_;
  std::function<void(const ConvertJob&, bool, int, int)> measured_fn_;
  std::vector<std::pair<std::string, std::string>> notes_;  // output path, note

  JobQueue local_, remote_;
  DoneFn done_;
  std::vector<std::thread> threads_;
  std::mutex creation_mutex_;  // servers are initialised one at a time
  std::mutex worker_mutex_;    // workers_of_kind_, start errors
  int workers_of_kind_[2] = {0, 0};
  std::atomic<int> workers_running_{0};
  std::atomic<int> workers_started_{0};
  std::atomic<int> jobs_left_{0};
  std::atomic<int> running_{0};
  std::atomic<int> peak_running_{0};
  std::atomic<bool> cancelled_{false};
  BatchJournal* journal_ = nullptr;
};

}  // namespace pellmill::core
