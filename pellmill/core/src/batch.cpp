#include "pellmill/core/batch.h"

#include <chrono>

#include "hiveconvert/hiveconvert.h"
#include "pellmill/core/batch_journal.h"
#include "pellmill/core/song_list.h"

namespace pellmill::core {

void JobQueue::Push(const ConvertJob& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(job);
}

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

Batch::Batch(SongList* list) : list_(list) {}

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
  const int local_workers = std::min(local_jobs, std::clamp(options.localWorkers, 1, 5));
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    workers_of_kind_[0] = local_workers;
    workers_of_kind_[1] = remote_jobs > 0 ? 1 : 0;
  }
  workers_running_ = local_workers + (remote_jobs > 0 ? 1 : 0);
  for (int i = 0; i < local_workers; ++i) {
    if (i && options.startSpacingMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.startSpacingMs));
    }
    threads_.emplace_back(&Batch::Worker, this, Kind::kLocal);
  }
  if (remote_jobs > 0) threads_.emplace_back(&Batch::Worker, this, Kind::kRemote);
  return true;
}

void Batch::Finish(const JobOutcome& outcome) {
  // A cancelled song keeps whatever its row showed: it neither converted nor failed.
  if (list_ && outcome.state == JobOutcome::State::kConverted) {
    list_->SetConvertStatus(outcome.job.inputPath, 100);
  } else if (list_ && outcome.state == JobOutcome::State::kFailed) {
    list_->SetFailed(outcome.job.inputPath, outcome.reason);
  }
  if (done_) done_(outcome);
  --jobs_left_;
}

void Batch::FailQueue(JobQueue& queue, JobOutcome::State state, const std::string& reason) {
  ConvertJob job;
  while (queue.Pop(&job)) Finish({job, state, reason, -1});
}

void Batch::Worker(Kind kind) {
  JobQueue& queue = kind == Kind::kLocal ? local_ : remote_;
  HiveConObj* obj = nullptr;
  std::string start_error;

  auto start_server = [&]() {
    if (!CreateHiveConObj(&obj)) {
      start_error = HiveConLastError();
      obj = nullptr;
      return false;
    }
    ++workers_started_;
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
  ConvertJob job;
  while (obj && queue.Pop(&job)) {
    if (cancelled_) {
      obj->vtbl->Cancel(obj);
      Finish({job, JobOutcome::State::kCancelled, "the batch was cancelled", -1});
      break;
    }
    const int pid = HiveConServerPid(obj);
    int now = ++running_;
    for (int peak = peak_running_.load();
         now > peak && !peak_running_.compare_exchange_weak(peak, now);) {
    }
    if (journal_) journal_->Begin(job);
    bool ok = obj->vtbl->SetJob(obj, &job) == 0 && obj->vtbl->Run(obj) >= 0;
    if (ok && journal_) journal_->Done(job);
    std::string reason = ok ? std::string() : HiveConLastReason(obj);
    --running_;
    JobOutcome::State state =
        ok ? JobOutcome::State::kConverted
           : (cancelled_ ? JobOutcome::State::kCancelled : JobOutcome::State::kFailed);
    Finish({job, state, reason, pid});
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
  --workers_running_;
}

void Batch::Cancel() {
  cancelled_ = true;
  HiveConEndServers();
}

void Batch::Wait() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace pellmill::core
