/*
 * Runs queued conversion jobs on worker threads, each driving a conversion server of its own.
 * Local jobs share up to five workers and remote jobs have one. If a job wants loudness, the whole
 * batch is first taken out of the queues and measured, and goes back with its gains once the last
 * worker has finished measuring. Results pass through Finish to the caller's callback on the
 * worker threads, and whatever is left when a queue loses its last worker is reported as failed or
 * cancelled.
 */
#include "pellmill/core/batch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "hiveconvert/hiveconvert.h"
#include "pellmill/core/batch_journal.h"
#include "pellmill/core/loudness_gain.h"

namespace pellmill::core {

void JobQueue::Push(const ConvertJob& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(job);
}

// The empty check and the removal share one lock, so two workers cannot take the same job.
bool JobQueue::Pop(ConvertJob* job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (jobs_.empty()) return false;
  *job = jobs_.front();
  jobs_.pop_front();
  return true;
}

size_t JobQueue::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size();
}

void JobQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.clear();
}

Batch::Batch() = default;

// The threads must be joined before their objects go away, since destroying a joinable std::thread
// ends the program.
Batch::~Batch() {
  if (running()) Cancel();
  Wait();
}

bool Batch::Start(const Options& options, DoneFn done) {
  if (running()) return false;
  Wait();  // threads of an earlier batch
  const int local_jobs = static_cast<int>(local_.Count());
  const int remote_jobs = static_cast<int>(remote_.Count());
  if (local_jobs + remote_jobs == 0) return false;
  done_ = std::move(done);
  cancelled_ = false;
  HiveConConfigure(options.programFolder.empty() ? nullptr : options.programFolder.c_str(),
                   options.reportEndpoint.empty() ? nullptr : options.reportEndpoint.c_str());
  jobs_left_ = local_jobs + remote_jobs;
  workers_started_ = 0;
  peak_running_ = 0;
  // No more workers than jobs: 3 jobs with localWorkers 8 give min(3, 5) = 3, and no local jobs
  // give 0.
  const int local_workers = std::min(local_jobs, std::clamp(options.localWorkers, 1, 5));
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    // Both worker counts are set before any thread starts. Otherwise a worker that ends early
    // could take itself for the last one and fail jobs meant for those still to come.
    workers_of_kind_[0] = local_workers;
    workers_of_kind_[1] = remote_jobs > 0 ? 1 : 0;
  }
  workers_running_ = local_workers + (remote_jobs > 0 ? 1 : 0);
  // A loudness batch takes the jobs out of the queues for measuring; they come back with their
  // gains when every worker has ended its measuring pass.
  measures_.clear();
  notes_.clear();
  measure_next_[0] = measure_next_[1] = 0;
  measured_done_ = 0;
  measured_fn_ = options.measured;
  {
    std::vector<Measured> all;
    bool loudness = false;
    ConvertJob job;
    while (local_.Pop(&job)) all.push_back({job, Kind::kLocal});
    while (remote_.Pop(&job)) all.push_back({job, Kind::kRemote});
    // One such job is enough to send the whole batch through measuring.
    for (const Measured& m : all) loudness = loudness || WantsLoudness(m.job);
    if (loudness) {
      std::set<std::string> albums;
      for (const Measured& m : all) albums.insert(AlbumKey(m.job));
      const Kind kind = local_workers > 0 ? Kind::kLocal : Kind::kRemote;
      for (const ConvertJob& extra : options.measureOnly) {
        // An extra song matters only if it shares an album with a song of this batch. It is
        // measured by the local workers, or by the remote one if there are none.
        if (!WantsLoudness(extra) || !albums.count(AlbumKey(extra))) continue;
        Measured m{extra, kind};
        m.measureOnly = true;
        all.push_back(m);
      }
      measures_ = std::move(all);
    } else {
      for (const Measured& m : all) (m.kind == Kind::kLocal ? local_ : remote_).Push(m.job);
    }
  }
  // The number of workers that must arrive at the end of MeasurePass before any of them converts.
  measuring_workers_ = measures_.empty() ? 0 : workers_running_.load();
  for (int i = 0; i < local_workers; ++i) {
    if (i && options.startSpacingMs > 0) {
      // Sleeps on the caller's thread: 3 local workers spaced by 200 ms hold Start for 400 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(options.startSpacingMs));
    }
    threads_.emplace_back(&Batch::Worker, this, Kind::kLocal);
  }
  if (remote_jobs > 0) threads_.emplace_back(&Batch::Worker, this, Kind::kRemote);
  return true;
}

// Takes obj by reference because a dead server is deleted and replaced here; it may come back
// null. A worker without a server must still pass through, since the others wait for it at the
// end.
void Batch::MeasurePass(Kind kind, HiveConObj*& obj, const std::function<bool()>& start_server) {
  const int total = static_cast<int>(measures_.size());
  for (;;) {
    if (cancelled_ || !obj) break;
    Measured* item = nullptr;
    {
      std::lock_guard<std::mutex> lock(measure_mutex_);
      // In batch order, each queue's songs by the workers of that queue.
      for (size_t& i = measure_next_[kind == Kind::kLocal ? 0 : 1]; i < measures_.size(); ++i) {
        if (measures_[i].kind == kind) {
          item = &measures_[i++];
          break;
        }
      }
    }
    if (!item) break;
    ConvertJob job = item->job;
    // Set on a copy, so the stored job does not carry the measuring option into its conversion.
    job.reserved |= CONVERT_JOB_OPTION_MEASURE;
    bool ok = obj->vtbl->SetJob(obj, &job) == 0 && obj->vtbl->Run(obj) >= 0;
    if (ok) {
      // An answer counts only if it has exactly the expected size and its values pass
      // ValidLoudness.
      ok = HiveConLastResultData(obj, &item->loudness, sizeof item->loudness) ==
               static_cast<int32_t>(sizeof item->loudness) &&
           ValidLoudness(item->loudness);
      if (!ok) item->failure = "the conversion server answered no loudness";
    } else {
      item->failure = HiveConLastReason(obj);
      if (item->failure.empty()) item->failure = "the measuring failed";
    }
    item->measured = ok;
    int done;
    {
      std::lock_guard<std::mutex> lock(measure_mutex_);
      done = ++measured_done_;
    }
    // Called outside the lock, so workers may call it at the same time and the done numbers may
    // arrive out of order.
    if (measured_fn_) measured_fn_(item->job, ok, done, total);
    if (!ok && !HiveConServerAlive(obj)) {
      DeleteHiveConObj(obj);
      obj = nullptr;
      if (!cancelled_) start_server();
    }
  }
  std::unique_lock<std::mutex> lock(measure_mutex_);
  if (--measuring_workers_ == 0) {
    // The last worker hands out the gains while it holds the lock, so the queues are full again
    // before the waiting workers look into them.
    AssignMeasuredGains();
    measure_done_.notify_all();
  } else {
    measure_done_.wait(lock, [this] { return measuring_workers_ == 0; });
  }
}

void Batch::AssignMeasuredGains() {
  std::vector<LoudnessJob> songs;
  songs.reserve(measures_.size());
  for (Measured& m : measures_) {
    LoudnessJob song;
    // Points into measures_, so a gain set through it is in the job pushed below; measures_ must
    // not change size meanwhile.
    song.job = &m.job;
    song.measured = m.measured;
    song.loudness = m.loudness;
    // A song that no worker reached has no failure text of its own and gets this one.
    song.failure = m.failure.empty() ? "the batch ended first" : m.failure;
    songs.push_back(song);
  }
  AssignGains(songs);
  for (size_t i = 0; i < measures_.size(); ++i) {
    // Measured only for its album's sake: it is not converted and is not counted in jobs_left_.
    if (measures_[i].measureOnly) continue;
    if (!songs[i].note.empty()) {
      const ConvertJob& job = measures_[i].job;
      notes_.emplace_back(
          std::string(job.outputPath, strnlen(job.outputPath, sizeof job.outputPath)),
          songs[i].note);
    }
    (measures_[i].kind == Kind::kLocal ? local_ : remote_).Push(measures_[i].job);
  }
}

void Batch::Finish(const JobOutcome& outcome) {
  // A loudness batch's note on the song's gain goes with its result, after the conversion's own.
  JobOutcome noted = outcome;
  if (!notes_.empty()) {
    const std::string output(outcome.job.outputPath,
                             strnlen(outcome.job.outputPath, sizeof outcome.job.outputPath));
    for (const auto& [path, note] : notes_) {
      // Notes are matched by output path, and one that the conversion already reported is not
      // added twice.
      if (path != output || noted.note.find(note) != std::string::npos) continue;
      noted.note = noted.note.empty() ? note : noted.note + "; " + note;
    }
  }
  // The callback comes before the count drops, so when jobs_left_ reaches zero the callbacks have
  // returned.
  if (done_) done_(noted);
  --jobs_left_;
}

void Batch::FailQueue(JobQueue& queue, JobOutcome::State state, const std::string& reason) {
  ConvertJob job;
  while (queue.Pop(&job)) Finish({job, state, reason, -1});
}

// The life of one worker: start a server, measure if needed, convert until the queue is empty,
// then clean up. A failed start leaves obj null, which skips the conversion loop but not the steps
// after it.
void Batch::Worker(Kind kind) {
  JobQueue& queue = kind == Kind::kLocal ? local_ : remote_;
  HiveConObj* obj = nullptr;
  std::string start_error;

  std::function<bool()> start_server = [&]() {
    if (!CreateHiveConObj(&obj)) {
      start_error = HiveConLastError();
      obj = nullptr;
      return false;
    }
    ++workers_started_;
    // Init runs for one server at a time.
    std::lock_guard<std::mutex> lock(creation_mutex_);
    if (obj->vtbl->Init(obj) < 0) {
      start_error = HiveConLastReason(obj);
      DeleteHiveConObj(obj);
      obj = nullptr;
      return false;
    }
    return true;
  };

  if (!cancelled_) start_server();
  // Called even without a server, because this worker is counted in measuring_workers_.
  if (!measures_.empty()) MeasurePass(kind, obj, start_server);
  ConvertJob job;
  while (obj && queue.Pop(&job)) {
    if (cancelled_) {
      obj->vtbl->Cancel(obj);
      // This job has already left the queue, so it must be reported here; FailQueue would not find
      // it.
      Finish({job, JobOutcome::State::kCancelled, "the batch was cancelled", -1});
      break;
    }
    const int pid = HiveConServerPid(obj);
    int now = ++running_;
    // Raises the peak without a lock: a failed exchange reloads peak, and the loop ends once
    // another worker has stored a value at least as high.
    for (int peak = peak_running_.load();
         now > peak && !peak_running_.compare_exchange_weak(peak, now);) {
    }
    // Begin comes before the run and Done only after success, so a job that was interrupted or
    // failed remains begun but not done.
    if (journal_) journal_->Begin(job);
    bool ok = obj->vtbl->SetJob(obj, &job) == 0 && obj->vtbl->Run(obj) >= 0;
    if (ok && journal_) journal_->Done(job);
    // Read now, before a dead server's object is deleted below.
    std::string reason = ok ? std::string() : HiveConLastReason(obj);
    --running_;
    JobOutcome::State state =
        ok ? JobOutcome::State::kConverted
           : (cancelled_ ? JobOutcome::State::kCancelled : JobOutcome::State::kFailed);
    // A converted song may come with a note (an input read only in part).
    Finish({job, state, reason, pid, ok ? HiveConLastNote(obj) : std::string()});
    if (!ok && !HiveConServerAlive(obj)) {
      // The server died with this song; the next songs get a fresh one.
      DeleteHiveConObj(obj);
      obj = nullptr;
      if (!cancelled_) start_server();
    }
  }
  if (obj) {
    obj->vtbl->Cleanup(obj);
    DeleteHiveConObj(obj);
  }

  bool last_of_kind;
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    // Decided under the lock, so exactly one worker of a kind sees zero and empties the queue.
    last_of_kind = --workers_of_kind_[kind == Kind::kLocal ? 0 : 1] == 0;
  }
  // When no worker of this queue is left, nobody would take its remaining jobs: they end here
  // rather than keep the batch waiting forever.
  if (last_of_kind) {
    if (cancelled_) {
      FailQueue(queue, JobOutcome::State::kCancelled, "the batch was cancelled");
    } else {
      FailQueue(queue, JobOutcome::State::kFailed,
                "no conversion server could be started: " + start_error);
    }
  }
  // Last, so that the leftover jobs are reported before this worker stops counting as running.
  --workers_running_;
}

void Batch::Cancel() {
  // The flag is set before the servers end; a worker whose song fails because of that then sees
  // it, reports the song as cancelled and starts no new server.
  cancelled_ = true;
  HiveConEndServers();
}

// Not to be called from the batch's callbacks: they run on worker threads, and a thread cannot
// join itself.
void Batch::Wait() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace pellmill::core
