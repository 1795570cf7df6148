/*
 * Carries a conversion job from a checked record to a finished run. SetJob validates the record
 * and builds a WAV conversion; Run executes it, first swapping it for another conversion when the
 * output kind calls for one, and drops it afterwards, so each Run needs its own successful SetJob.
 * Failures leave their text in reason_, and measurements come back through the shared Driver()
 * state.
 */
#include "control.h"

#include <cstring>

#include "pellmill/platform/keystore.h"
#include "pellmill/platform/paths.h"
#include "pellmill/realmedia/environment.h"
#include "server_state.h"

namespace pellmill::server {

namespace {

// The RealMedia environment of this server: prepared at Init, released at Cleanup.
realmedia::Environment& RealMedia() {
  static realmedia::Environment environment;
  return environment;
}

}  // namespace

bool ValidJobRecord(const ConvertJob& job, std::string* reason) {
  // The search stops at the field's size, so a missing terminator is caught before the paths are
  // read as strings.
  auto terminated = [](const char* field, size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
  };
  if (!terminated(job.inputPath, sizeof job.inputPath) ||
      !terminated(job.outputPath, sizeof job.outputPath) ||
      !terminated(job.extra, sizeof job.extra)) {
    *reason = "the job record is damaged: a text field is not terminated";
    return false;
  }
  if (!job.inputPath[0] || !job.outputPath[0]) {
    *reason = "the job record names no input or no output";
    return false;
  }
  return true;
}

HiveResult Control::Failed(std::string reason) {
  reason_ = std::move(reason);
  return HIVE_E_FAIL;
}

HiveResult Control::Init() {
  ServerState& state = State();
  state.registry.Scan(platform::ProgramFolder() + "DllFile/");
  const std::string& folder = platform::ProgramFolder();
  platform::KeyStore keys;
  RealMedia().Prepare(folder, realmedia::SettingsFileFor(folder), keys);
  return HIVE_S_OK;
}

HiveResult Control::SetJob(const ConvertJob& job) {
  std::string why;
  if (!ValidJobRecord(job, &why)) return Failed(why);
  // The previous job goes first, so that only one conversion is ever active.
  current_.reset();
  current_ = MakeWavConversion(job, &why);
  if (!current_) return Failed(why);
  return HIVE_S_OK;
}

HiveResult Control::Run() {
  // Only the result and note are cleared; reason_ keeps its old text, so it means something only
  // after HIVE_E_FAIL.
  result_data_.clear();
  note_.clear();
  if (!current_) return Failed("no job was set");
  // A copy, because current_ may be reset below while the job is still needed to build its
  // replacement.
  ConvertJob job = current_->job();
  const bool measure = (job.reserved & CONVERT_JOB_OPTION_MEASURE) != 0;
  // Cleared before running, so an earlier job's loudness cannot pass for this one's.
  Driver().has_measured = false;
  // A measuring job runs in the WAV writer whatever the output kind: it writes nothing.
  if (job.outputKind != OUTPUT_KIND_WAV && !measure) {
    current_.reset();
    std::string why;
    current_ = MakeConversion(job, &why);
    if (!current_) return Failed(why);
  }
  bool ok = current_->Run();
  // Reason and note are taken out before the reset destroys the conversion holding them.
  std::string why = current_->reason();
  std::string note = current_->note();
  current_.reset();
  if (!ok) return Failed(why.empty() ? "the conversion failed" : why);
  if (measure) {
    // A measuring run writes nothing: the conversion of the same song carries the note.
    if (!Driver().has_measured) return Failed("the song's loudness was not measured");
    const GateLoudness& result = Driver().measured;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&result);
    result_data_.assign(bytes, bytes + sizeof result);
    return HIVE_S_OK;
  }
  if (!note.empty()) {
    note_ = std::move(note);
    return HIVE_S_NOTED;
  }
  return HIVE_S_OK;
}

HiveResult Control::Cancel() {
  Driver().cancel.exchange(1);
  return HIVE_S_OK;
}

HiveResult Control::Cleanup() {
  // The conversion goes first, so none is alive when the registry unloads.
  current_.reset();
  State().registry.UnloadAll();
  RealMedia().Release();
  return HIVE_S_OK;
}

}  // namespace pellmill::server
