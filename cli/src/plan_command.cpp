// plan: the jobs of a batch as command lines, one `pellmill-cli job ...` per line, for an engine
// that runs them on many machines sharing the files (GNU parallel, a Slurm job array). The songs
// are planned exactly as `convert` plans them: the same settings, output names and folders (made
// here, before any job runs), so a plan run anywhere writes what `convert` would have written.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "batch_options.h"
#include "cli.h"
#include "pellmill/core/batch_plan.h"
#include "pellmill/core/session.h"
#include "pellmill/core/tags.h"
#include "pellmill/platform/paths.h"

namespace pellmill::cli {

namespace {

// Characters a POSIX shell reads literally in a bare word.
bool IsPlainShellWord(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.' || c == '/' || c == '=' || c == ',' ||
                       c == '+' || c == ':' || c == '@' || c == '%';
    if (!plain) return false;
  }
  return true;
}

// File names and tags are outside input: everything that is not a plain word goes inside single
// quotes, where the shell interprets nothing; a quote itself closes, escapes and reopens.
std::string ShellQuote(const std::string& s) {
  if (IsPlainShellWord(s)) return s;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// A plan is read line by line, so no argument may hold a line break.
bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

const char* KindName(uint16_t kind) {
  const core::OutputTypeInfo* info = core::FindOutputType(kind);
  return info ? info->name : "";
}

// The command line of one planned job, or "" with *reason when it cannot be written as one line.
std::string JobLine(const std::string& program, const core::PlannedJob& planned,
                    std::string* reason) {
  const ConvertJob& job = planned.job;
  std::vector<std::string> args = {program,       "job",
                                   "--kind",      KindName(job.outputKind),
                                   "--rate",      std::to_string(job.sampleRate),
                                   "--channels",  std::to_string(job.channels),
                                   "--bits",      std::to_string(job.bitsPerSample),
                                   "--rate-code", std::to_string(job.rateCode)};
  if (job.reserved & CONVERT_JOB_OPTION_HQ_RESAMPLE) {
    args.push_back("--resampler");
    args.push_back("hq");
  }
  // The job command separates the metadata fields with '|': a text holding one would come out
  // split differently than convert writes it.
  std::string extra(job.extra);
  if (extra.find('|') != std::string::npos) {
    *reason = "a text of the song holds '|', which a job command line cannot carry";
    return {};
  }
  if (!extra.empty()) {
    for (char& c : extra) {
      if (c == CONVERT_JOB_EXTRA_SEPARATOR) c = '|';
    }
    args.push_back("--extra");
    args.push_back(extra);
  }
  const std::pair<const char*, const char*> tags[] = {
      {"title", job.tags.title},     {"artist", job.tags.artist},      {"album", job.tags.album},
      {"genre", job.tags.genre},     {"year", job.tags.year},          {"track", job.tags.track},
      {"comment", job.tags.comment}, {"copyright", job.tags.copyright}};
  for (const auto& [name, text] : tags) {
    if (!*text) continue;
    args.push_back("--tag");
    args.push_back(std::string(name) + "=" + text);
  }
  args.push_back(planned.input);
  args.push_back(planned.output);
  std::string line;
  for (const std::string& a : args) {
    if (HasLineBreak(a)) {
      *reason = "a name or tag holds a line break, which one line of a plan cannot carry";
      return {};
    }
    if (!line.empty()) line += ' ';
    line += ShellQuote(a);
  }
  return line;
}

}  // namespace

int PlanCommand(const std::vector<std::string>& args) {
  std::string program = "pellmill-cli";
  BatchArguments batch;
  const int parsed = ParseBatchArguments(
      "plan", args,
      [&program](const std::vector<std::string>& all, size_t& i) {
        if (all[i] != "--program") return OwnOption::kNotMine;
        if (!OptionValue(all, i, &program) || program.empty()) {
          UsageError("--program needs a path");
          return OwnOption::kUsage;
        }
        return OwnOption::kTaken;
      },
      &batch);
  if (parsed != kExitOk) return parsed;
  const core::OutputTypeInfo* type = batch.type;
  // A song's gain needs its loudness, and an album's gain every song's, before any output is
  // written: one job line per song, run anywhere, cannot carry that.
  if (batch.overrides.replayGain.value_or(false) || batch.overrides.normalise.value_or(0) != 0) {
    return UsageError(
        "plan: --replaygain and --normalise need every song measured before any converts, which "
        "one job line per song cannot do; use convert");
  }

  core::Session session({platform::ProgramFolder(), {}, {}});
  session.ScanPlugins();
  int failed = AddBatchSongs(session, batch.files, "not planned");
  if (session.songs().size() == 0) {
    std::fprintf(stderr, "pellmill-cli: nothing to plan\n");
    return kExitFailed;
  }

  if (session.settings().replayGain != 0 || session.settings().normalise != 0) {
    std::fprintf(stderr,
                 "pellmill-cli: plan: REPLAYGAIN and NORMALISE of pellmill.ini are left out: plan "
                 "lines carry no loudness\n");
    batch.overrides.replayGain = false;
    batch.overrides.normalise = 0;
  }
  const core::BatchPlan plan = session.Plan(type->type, batch.overrides);
  if (!plan.ok()) {
    std::fprintf(stderr, "pellmill-cli: %s\n", plan.error.c_str());
    return kExitFailed;
  }
  for (const core::RefusedRow& row : plan.refused) {
    std::fprintf(stderr, "not planned: %s: %s\n", row.input.c_str(), row.reason.c_str());
    ++failed;
  }
  for (const core::PlannedJob& job : plan.skipped) {
    std::fprintf(stderr, "skipped: %s: a file is already at %s\n", job.input.c_str(),
                 job.output.c_str());
  }
  size_t written = 0;
  for (const core::PlannedJob& job : plan.jobs) {
    std::string reason;
    const std::string line = JobLine(program, job, &reason);
    if (line.empty()) {
      std::fprintf(stderr, "not planned: %s: %s\n", job.input.c_str(), reason.c_str());
      ++failed;
      continue;
    }
    std::printf("%s\n", line.c_str());
    ++written;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "planned %zu job(s) to %s into %s\n", written, type->type_text,
               plan.outputFolder.c_str());
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "pellmill-cli: the plan could not be written\n");
    return kExitFailed;
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace pellmill::cli
