#include "pellmill/core/session.h"

#include <unistd.h>

#include <memory>
#include <set>

#include "pellmill/platform/endpoint.h"

namespace pellmill::core {

namespace {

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

Session::Session(SessionConfig config)
    : config_(Completed(std::move(config))), songs_(&registry_), batch_(&songs_) {
  ReloadSettings();
}

Session::~Session() {
  if (batch_.running()) batch_.Cancel();
  batch_.Wait();
  if (listener_) listener_->Stop();
  registry_.UnloadAll();
}

size_t Session::ScanPlugins() {
  if (!scanned_) {
    plugin_count_ = registry_.Scan(config_.programFolder + "DllFile/");
    scanned_ = true;
  }
  return plugin_count_;
}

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

bool Session::StartBatch(const BatchPlan& plan, const BatchOptions& options,
                         BatchCallbacks callbacks, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (batch_.running() || converting_) {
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

  // A resumable batch notes every run in the folder's journal, so that it can go on again.
  batch_.SetJournal(nullptr);
  journal_.reset();
  if (!plan.journal.empty() && !plan.jobs.empty()) {
    auto journal = std::make_unique<BatchJournal>();
    if (!journal->Open(plan.journal, true, error)) return false;
    journal_ = std::move(journal);
    batch_.SetJournal(journal_.get());
  }

  std::string endpoint = options.reportEndpoint;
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
        listener_.reset();
        *error = "cannot receive progress reports: " + *error;
        return false;
      }
    }
    endpoint = listener_->name();
  }

  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    callbacks_ = std::move(callbacks);
  }
  last_percent_ = 0;
  reports_left_ = static_cast<int>(plan.jobs.size() + plan.refused.size() + plan.skipped.size());
  converting_ = true;

  batch_.local().Clear();
  batch_.remote().Clear();
  for (const PlannedJob& job : plan.jobs) {
    songs_.SetConvertStatus(job.input, 1);
    (job.queue == QueueChoice::kRemote ? batch_.remote() : batch_.local()).Push(job.job);
  }
  // Rows that cannot be queued fail at once, with their reason on the row.
  for (const RefusedRow& row : plan.refused) {
    songs_.SetFailed(row.input, row.reason);
    JobOutcome outcome{};
    std::snprintf(outcome.job.inputPath, sizeof outcome.job.inputPath, "%s", row.input.c_str());
    outcome.state = JobOutcome::State::kFailed;
    outcome.reason = row.reason;
    OnJobDone(outcome);
  }
  // Songs whose output an earlier run completed are done already.
  for (const PlannedJob& job : plan.skipped) {
    songs_.SetConvertStatus(job.input, 100);
    JobOutcome outcome{};
    outcome.job = job.job;
    outcome.state = JobOutcome::State::kConverted;
    outcome.skipped = true;
    OnJobDone(outcome);
  }
  if (plan.jobs.empty()) return true;

  Batch::Options batch_options;
  batch_options.localWorkers = plan.localWorkers;
  batch_options.startSpacingMs = options.startSpacingMs;
  batch_options.programFolder = config_.programFolder;
  batch_options.reportEndpoint = endpoint;
  auto complete = std::make_shared<std::set<std::string>>();
  for (const PlannedJob& job : plan.skipped) {
    batch_options.measureOnly.push_back(job.job);
    complete->insert(job.input);
  }
  batch_options.measured = [this, complete](const ConvertJob& job, bool ok, int done, int total) {
    // The row showed the measuring's percent: queued again until its conversion reports, or
    // done again for a song that was complete already.
    songs_.SetConvertStatus(job.inputPath, complete->count(job.inputPath) ? 100 : 1);
    std::function<void(const ConvertJob&, bool, int, int)> measured;
    {
      std::lock_guard<std::mutex> lock(callbacks_mutex_);
      measured = callbacks_.measured;
    }
    if (measured) measured(job, ok, done, total);
  };
  if (!batch_.Start(batch_options, [this](const JobOutcome& o) { OnJobDone(o); })) {
    converting_ = false;
    *error = "the conversion workers could not be started";
    return false;
  }
  return true;
}

void Session::OnJobDone(const JobOutcome& outcome) {
  std::function<void(const JobOutcome&)> job_done;
  std::function<void()> batch_done;
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    job_done = callbacks_.jobDone;
    batch_done = callbacks_.batchDone;
  }
  if (job_done) job_done(outcome);
  if (--reports_left_ == 0) {
    converting_ = false;
    if (batch_done) batch_done();
  }
}

void Session::CancelBatch() {
  batch_.Cancel();
}

void Session::WaitBatch() {
  batch_.Wait();
}

void Session::ReportProgress(const std::string& path, uint32_t percent) {
  if (!converting_) return;
  if (percent > 100) percent = 100;
  last_percent_ = percent;
  songs_.SetConvertStatus(path, percent);
  std::function<void(const std::string&, uint32_t)> progress;
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    progress = callbacks_.progress;
  }
  if (progress) progress(path, percent);
}

}  // namespace pellmill::core
