/*
 * Runs conversion batches for a front end and keeps the state it shows: settings, song list,
 * plug-ins and the results of the latest batch. StartBatch builds one result per distinct input
 * path, fills the local and remote queues and starts the workers. Worker outcomes and progress
 * reports go through Queue into events_, and DrainBatchEvents applies them to results_, songs_ and
 * the callbacks. The batch therefore ends when the last outcome is applied, not when the last
 * worker stops, so the owner has to keep draining. events_mutex_ guards events_ and accepting_,
 * and wake_mutex_ guards wake_.
 */
#include "pellmill/core/session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pellmill/core/conversion_speed.h"
#include "pellmill/platform/endpoint.h"

namespace pellmill::core {

namespace {

// Adds the closing slash first, because the later paths are built by plain appending: "/opt/pm"
// becomes "/opt/pm/", and ScanPlugins then reads "/opt/pm/DllFile/". An empty folder stays empty,
// and paths the caller gave are kept.
SessionConfig Completed(SessionConfig config) {
  if (!config.programFolder.empty() && config.programFolder.back() != '/') {
    config.programFolder += '/';
  }
  if (config.settingsFile.empty()) config.settingsFile = SettingsFilePath(config.programFolder);
  if (config.fallbackFolder.empty()) {
    config.fallbackFolder = FallbackOutputFolder(config.programFolder);
  }
  return config;
}

}  // namespace

Session::Session(SessionConfig config) : config_(Completed(std::move(config))), songs_(&registry_) {
  ReloadSettings();
}

// The order matters. Clearing wake_ under its mutex waits out a wake in progress and prevents
// later ones; then the workers are waited for and the listener stopped, since both call back into
// this object. Plug-ins are unloaded last.
Session::~Session() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_ = nullptr;
  }
  if (batch_.running()) batch_.Cancel();
  batch_.Wait();
  if (listener_) listener_->Stop();
  registry_.UnloadAll();
}

// Scans once per session; later calls return the first count, even when it was 0.
size_t Session::ScanPlugins() {
  if (!scanned_) {
    plugin_count_ = registry_.Scan(config_.programFolder + "DllFile/");
    scanned_ = true;
  }
  return plugin_count_;
}

// StartBatch works from its plan and not from settings_, so a reload affects only plans and
// estimates made afterwards.
void Session::ReloadSettings() {
  settings_ = ReadSettings(config_.settingsFile, config_.fallbackFolder);
}

BatchPlan Session::Plan(OutputType type, const PlanOverrides& overrides) const {
  return PlanBatch(settings_, type, songs_.Rows(), overrides);
}

BatchEstimate Session::Estimate(OutputType type) const {
  return EstimateBatch(settings_, type, songs_.Rows(),
                       EffectiveFormatIndex(type, FormatSetting(settings_, type)));
}

// Skipped songs also carry the kConverted state, so they are left out here and counted by
// SkippedCount alone.
int BatchResults::Count(SongResult::State state) const {
  int n = 0;
  for (const SongResult& song : songs) n += song.state == state && !song.skipped;
  return n;
}

int BatchResults::SkippedCount() const {
  int n = 0;
  for (const SongResult& song : songs) n += song.skipped;
  return n;
}

double BatchResults::AudioSecondsTotal() const {
  double total = 0;
  for (const SongResult& song : songs) total += song.skipped ? 0 : song.audioSeconds;
  return total;
}

// Uses the same songs as AudioSecondsTotal, so the two can be divided for overall progress. A
// final song counts its whole length and a converting one its share: 240 seconds at 25 percent add
// 60. Queued songs add nothing, although their percent is already 1.
double BatchResults::AudioSecondsDone() const {
  double done = 0;
  for (const SongResult& song : songs) {
    if (song.skipped) continue;
    if (song.Final()) {
      done += song.audioSeconds;
    } else if (song.state == SongResult::State::kConverting) {
      done += song.audioSeconds * song.percent / 100.0;
    }
  }
  return done;
}

// Refuses before touching the results of the last batch: every return false above the reset of
// results_ leaves them readable. When the plan holds only refused and skipped rows, the batch
// opens and closes within this call, and batchDone has run before it returns true.
bool Session::StartBatch(const BatchPlan& plan, const BatchOptions& options,
                         BatchCallbacks callbacks, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // open_ stays true after the workers have finished until their last outcome is drained, so both
  // are checked.
  if (batch_.running() || open_) {
    *error = "a conversion batch is still running";
    return false;
  }
  if (!plan.ok()) {
    *error = plan.error;
    return false;
  }
  if (plan.jobs.empty() && plan.refused.empty() && plan.skipped.empty()) {
    *error = "the song list is empty";
    return false;
  }
  batch_.Wait();  // workers of the last batch
  DrainBatchEvents();

  // A resumable batch notes every run in the folder's journal, so that it can go on again.
  batch_.SetJournal(nullptr);
  // The batch gave up its pointer in the step before, so the journal can be freed here.
  journal_.reset();
  if (!plan.journal.empty() && !plan.jobs.empty()) {
    auto journal = std::make_unique<BatchJournal>();
    if (!journal->Open(plan.journal, true, error)) return false;
    journal_ = std::move(journal);
    batch_.SetJournal(journal_.get());
  }

  std::string endpoint = options.reportEndpoint;
  // The listener is started only when a job will run and the caller named no endpoint of its own.
  // It is kept for later batches; the process id in its name keeps two running programs apart.
  if (endpoint.empty() && !plan.jobs.empty()) {
    if (!listener_) {
      listener_ = std::make_unique<platform::EndpointListener>();
      const std::string name = "pellmill-" + std::to_string(getpid()) + "-progress";
      if (!listener_->Start(
              name,
              [this](uint32_t kind, uint32_t value, const std::string& data) {
                if (kind == platform::kMessageProgress) ReportProgress(data, value);
              },
              error)) {
        // Dropped so that the next StartBatch tries again instead of using a listener that never
        // started.
        listener_.reset();
        *error = "cannot receive progress reports: " + *error;
        return false;
      }
    }
    endpoint = listener_->name();
  }

  // One result per song of the plan, in the list's row order.
  struct Planned {
    size_t row;
    // Points into the plan, which outlives this local list.
    const std::string* input;
  };
  std::vector<Planned> planned;
  for (const PlannedJob& job : plan.jobs) planned.push_back({job.row, &job.input});
  for (const RefusedRow& row : plan.refused) planned.push_back({row.row, &row.input});
  for (const PlannedJob& job : plan.skipped) planned.push_back({job.row, &job.input});
  // Stable, so entries with the same row stay in the order jobs, refused, skipped.
  std::stable_sort(planned.begin(), planned.end(),
                   [](const Planned& a, const Planned& b) { return a.row < b.row; });
  results_ = BatchResults{};
  result_index_.clear();
  for (const Planned& p : planned) {
    // A path listed twice gets one result. Rows a, b, a give two songs, and the index keeps a at 0
    // and b at 1.
    if (!result_index_.emplace(*p.input, results_.songs.size()).second) continue;
    SongResult song;
    song.input = *p.input;
    if (const auto row = songs_.Find(song.input)) {
      song.audioSeconds = songs_.Row(*row).durationMs / 1000.0;
    }
    results_.songs.push_back(std::move(song));
  }
  results_.type = plan.type;
  results_.servers = plan.localWorkers;
  results_.started = std::chrono::steady_clock::now();
  callbacks_ = std::move(callbacks);
  last_percent_ = 0;
  // Counts distinct songs, not jobs. ApplyOutcome ignores a second outcome for the same path, so
  // the count still reaches 0 exactly once.
  outcomes_left_ = static_cast<int>(results_.songs.size());
  cancel_requested_ = false;
  open_ = true;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.clear();
    // From here Queue takes events; what arrived between batches was dropped.
    accepting_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_ = options.wake;
  }

  // Jobs left in the queues by an earlier batch must not run with this one.
  batch_.local().Clear();
  batch_.remote().Clear();
  for (const PlannedJob& job : plan.jobs) {
    songs_.SetConvertStatus(job.input, 1);
    if (SongResult* song = ResultOf(job.input)) song->percent = 1;
    (job.queue == QueueChoice::kRemote ? batch_.remote() : batch_.local()).Push(job.job);
  }
  // Rows that cannot be queued fail at once, with their reason on the row.
  for (const RefusedRow& row : plan.refused) {
    // The outcome carries only the path, cut to the size of the job's field, because a refused row
    // has no job.
    JobOutcome outcome{};
    std::snprintf(outcome.job.inputPath, sizeof outcome.job.inputPath, "%s", row.input.c_str());
    outcome.state = JobOutcome::State::kFailed;
    outcome.reason = row.reason;
    ApplyOutcome(outcome);
  }
  // Songs whose output an earlier run completed are done already.
  for (const PlannedJob& job : plan.skipped) {
    JobOutcome outcome{};
    outcome.job = job.job;
    outcome.state = JobOutcome::State::kConverted;
    outcome.skipped = true;
    if (job.keptExisting) {
      outcome.keptExisting = true;
      outcome.note = "not converted: kept the file already at " + job.output;
    }
    ApplyOutcome(outcome);
  }
  // The refused and skipped rows were the whole batch, and the last of them has closed it.
  if (plan.jobs.empty()) return true;

  Batch::Options batch_options;
  batch_options.localWorkers = plan.localWorkers;
  batch_options.startSpacingMs = options.startSpacingMs;
  batch_options.programFolder = config_.programFolder;
  batch_options.reportEndpoint = endpoint;
  // Skipped songs are not converted again but are still handed over for measuring.
  for (const PlannedJob& job : plan.skipped) batch_options.measureOnly.push_back(job.job);
  // Only queues an event, as the completion callback below does, so results_ and songs_ change in
  // the draining call and not in the batch's own callbacks.
  batch_options.measured = [this](const ConvertJob& job, bool ok, int done, int total) {
    Event event(Event::Kind::kMeasured);
    // The path field may be filled to its end without a terminator, so its length is bounded by
    // the array.
    event.path.assign(job.inputPath, strnlen(job.inputPath, sizeof job.inputPath));
    event.outcome.job = job;
    event.measured = ok;
    event.done = done;
    event.total = total;
    Queue(std::move(event));
  };
  if (!batch_.Start(batch_options, [this](const JobOutcome& o) {
        Event event(Event::Kind::kDone);
        event.outcome = o;
        Queue(std::move(event));
      })) {
    // Nothing runs: the queued songs fail here rather than keep the batch open. The face hears
    // of it from the result, not from callbacks.
    callbacks_ = {};
    JobOutcome outcome{};
    outcome.state = JobOutcome::State::kFailed;
    outcome.reason = "the conversion workers could not be started";
    // Gives every remaining song a final state, which brings outcomes_left_ to 0 and closes the
    // batch.
    for (const PlannedJob& job : plan.jobs) {
      outcome.job = job.job;
      ApplyOutcome(outcome);
    }
    *error = outcome.reason;
    return false;
  }
  return true;
}

// Calls wake_ only when the queue goes from empty to filled: three events in a row cause one wake,
// so a woken owner must drain until nothing is left. wake_ runs with wake_mutex_ held and must not
// drain by itself, because CloseBatch takes the same mutex.
void Session::Queue(Event event) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    if (!accepting_) return;
    was_empty = events_.empty();
    events_.push_back(std::move(event));
  }
  events_arrived_.notify_all();
  if (!was_empty) return;
  std::lock_guard<std::mutex> lock(wake_mutex_);
  if (wake_) wake_();
}

// Takes one event under the lock and applies it after releasing it, so workers can go on queueing
// while callbacks run. Returns the number applied by this call; a nested drain counts its own.
size_t Session::DrainBatchEvents() {
  size_t applied = 0;
  for (;;) {
    Event event;
    {
      std::lock_guard<std::mutex> lock(events_mutex_);
      if (events_.empty()) return applied;
      event = std::move(events_.front());
      events_.pop_front();
    }
    // One at a time: a callback may run a nested event loop that drains the rest in order.
    Apply(event);
    ++applied;
  }
}

size_t Session::WaitBatchEvents(int timeoutMs) {
  {
    std::unique_lock<std::mutex> lock(events_mutex_);
    // The condition covers events queued before the wait as well as false wake-ups. After a
    // timeout the drain simply finds nothing and returns 0.
    events_arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return !events_.empty(); });
  }
  return DrainBatchEvents();
}

// The pointer leads into results_.songs and is good only until the next StartBatch replaces the
// results.
SongResult* Session::ResultOf(const std::string& path) {
  auto it = result_index_.find(path);
  return it == result_index_.end() ? nullptr : &results_.songs[it->second];
}

void Session::Apply(const Event& event) {
  switch (event.kind) {
    case Event::Kind::kDone:
      ApplyOutcome(event.outcome);
      return;
    case Event::Kind::kProgress: {
      SongResult* song = ResultOf(event.path);
      if (!song || song->Final()) return;  // late: the song has its final state
      song->state = SongResult::State::kConverting;
      song->percent = event.percent;
      // The latest percent of whichever song reported last, not an average over the batch.
      last_percent_ = event.percent;
      songs_.SetConvertStatus(event.path, event.percent);
      if (callbacks_.progress) callbacks_.progress(event.path, event.percent);
      return;
    }
    case Event::Kind::kMeasured: {
      // The row showed the measuring's percent: queued again until its conversion reports. A
      // song complete before the batch keeps its "100%".
      SongResult* song = ResultOf(event.path);
      if (song && !song->Final()) {
        song->state = SongResult::State::kQueued;
        song->percent = 1;
        songs_.SetConvertStatus(event.path, 1);
      }
      if (callbacks_.measured) {
        callbacks_.measured(event.outcome.job, event.measured, event.done, event.total);
      }
      return;
    }
  }
}

// Gives a song its final state once, on the result and on its list row, then tells jobDone.
// Unknown paths and songs already final return early, before the countdown, so repeated outcomes
// cannot close the batch too soon.
void Session::ApplyOutcome(const JobOutcome& outcome) {
  const std::string input(outcome.job.inputPath,
                          strnlen(outcome.job.inputPath, sizeof outcome.job.inputPath));
  SongResult* song = ResultOf(input);
  if (!song || song->Final()) return;
  // A copy, so that jobDone receives the reason filled in below.
  JobOutcome told = outcome;
  song->serverPid = outcome.serverPid;
  song->skipped = outcome.skipped;
  song->keptExisting = outcome.keptExisting;
  switch (outcome.state) {
    case JobOutcome::State::kConverted:
      song->state = SongResult::State::kConverted;
      song->percent = 100;
      song->note = outcome.note;
      song->output.assign(outcome.job.outputPath,
                          strnlen(outcome.job.outputPath, sizeof outcome.job.outputPath));
      if (outcome.keptExisting) {
        songs_.SetSkipped(input, song->note);
      } else {
        songs_.SetConvertStatus(input, 100);
        if (!song->note.empty()) songs_.SetResultNote(input, song->note);
      }
      break;
    case JobOutcome::State::kFailed:
      // A failure always says why.
      if (told.reason.empty()) told.reason = "the conversion failed";
      song->state = SongResult::State::kFailed;
      song->reason = told.reason;
      songs_.SetFailed(input, told.reason);
      break;
    case JobOutcome::State::kCancelled:
      if (told.reason.empty()) told.reason = "the batch was cancelled";
      song->state = SongResult::State::kCancelled;
      song->reason = told.reason;
      songs_.SetCancelled(input);
      break;
  }
  if (callbacks_.jobDone) callbacks_.jobDone(told);
  // Comes after jobDone, so the last song is reported before batchDone.
  if (--outcomes_left_ == 0) CloseBatch();
}

// Completes the results, including the speed record, before batchDone, so that callback can read
// them all.
void Session::CloseBatch() {
  open_ = false;
  results_.over = true;
  results_.cancelled = cancel_requested_;
  results_.ended = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    accepting_ = false;
    events_.clear();  // late progress reports only
  }
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_ = nullptr;
  }
  RecordSpeed();
  if (callbacks_.batchDone) callbacks_.batchDone();
}

void Session::RecordSpeed() {
  // Only a batch whose every run converted says how fast the kind converts: a stop, or a song
  // that failed in its server part way, would count time without its audio.
  if (results_.cancelled) return;
  size_t songs = 0;
  double audio = 0;
  for (const SongResult& song : results_.songs) {
    // A failure with serverPid -1 does not spoil the measurement; any other failure prevents the
    // record.
    if (song.state == SongResult::State::kFailed && song.serverPid != -1) return;
    // Skipped songs took no conversion time: three converted songs of 200 seconds and one skipped
    // record 3 songs and 600 seconds.
    if (song.state != SongResult::State::kConverted || song.skipped) continue;
    ++songs;
    audio += song.audioSeconds;
  }
  if (songs == 0) return;
  const std::chrono::duration<double> wall = results_.ended - results_.started;
  // A failed write is kept as text in the results and does not change the outcome of the batch.
  if (!RecordFinishedBatch(SpeedRecordPathFor(config_.settingsFile), results_.type, audio,
                           wall.count(), songs, results_.servers, &results_.speedRecordError) &&
      results_.speedRecordError.empty()) {
    results_.speedRecordError = "the speed record cannot be written";
  }
}

// Only asks for the stop. The batch stays open until the remaining outcomes are drained, and
// CloseBatch then copies the flag into the results.
void Session::CancelBatch() {
  cancel_requested_ = true;
  batch_.Cancel();
}

// Waiting alone would leave the last outcomes queued and the batch open, so the drain belongs to
// it.
void Session::WaitBatch() {
  batch_.Wait();
  DrainBatchEvents();
}

void Session::ReportProgress(const std::string& path, uint32_t percent) {
  Event event(Event::Kind::kProgress);
  event.path = path;
  // A report of 130 is stored as 100. Even 100 does not finish a song; only its outcome does.
  event.percent = std::min<uint32_t>(percent, 100);
  Queue(std::move(event));
}

}  // namespace pellmill::core
