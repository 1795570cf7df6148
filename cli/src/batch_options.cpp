/*
 * Turns a command line into checked batch settings, then turns the files it named into songs of a
 * session. Parsing writes straight into the caller's BatchArguments, so a usage error can leave it
 * partly filled and the caller must stop on any result but kExitOk. Checks that depend on the
 * output type wait until all arguments are read. Adding the songs is a second step, where a
 * refusal is printed and counted but does not stop the rest.
 */
#include "batch_options.h"

#include <cstdio>
#include <optional>

#include "cli.h"
#include "pellmill/core/add_songs.h"
#include "pellmill/platform/paths.h"

namespace pellmill::cli {

int ParseBatchArguments(const char* command, const std::vector<std::string>& args,
                        const OwnOptionFn& own, BatchArguments* out) {
  // -1 means the option was not given; ParseNumber accepts nothing below 0 here.
  long format = -1;
  core::PlanOverrides& o = out->overrides;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves the loop's own i onto the value, so in "--format 4 a.wav" the 4 is not read again as a
    // file.
    auto value = [&](std::string* v) { return OptionValue(args, i, v); };
    std::string v;
    if (a == "--to") {
      if (!value(&out->to)) return UsageError("--to needs a type");
    } else if (a == "--format") {
      if (!value(&v) || !ParseNumber(v, 0, 1000, &format)) {
        return UsageError("--format needs an index into the type's format list");
      }
    } else if (a == "--out") {
      if (!value(&v) || v.empty()) return UsageError("--out needs a folder");
      o.outputFolder = v;
    } else if (a == "--pattern") {
      if (!value(&v)) return UsageError("--pattern needs a name pattern, as {artist}/{title}");
      o.namePattern = v;
    } else if (a == "--tree") {
      if (!value(&v)) return UsageError("--tree needs the root folder of the tree to keep");
      o.treeRoot = v;
    } else if (a == "--resampler") {
      if (!value(&v) || (v != "nearest" && v != "hq")) {
        return UsageError("--resampler is nearest or hq");
      }
      o.highQualityRate = v == "hq";
    } else if (a == "--existing") {
      // Stays empty for a missing value and for an unknown word, so one test covers both.
      std::optional<core::ExistingOutput> rule;
      if (value(&v)) rule = core::ParseExistingOutput(v);
      if (!rule) return UsageError("--existing is rename, skip or replace");
      o.existing = *rule;
    } else if (a == "--replaygain" || a == "--no-replaygain") {
      o.replayGain = a == "--replaygain";
    } else if (a == "--normalise") {
      if (!value(&v) || (v != "off" && v != "track" && v != "album")) {
        return UsageError("--normalise is off, track or album");
      }
      o.normalise = v == "off" ? 0 : (v == "track" ? 1 : 2);
    } else if (a == "--") {
      // The + 1 steps over the "--" itself; everything behind it is a file, even -a.wav.
      out->files.insert(out->files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      // Asked last, so a command cannot redefine a shared option. A lone "-" never gets here and
      // is taken as a file.
      const OwnOption taken = own ? own(args, i) : OwnOption::kNotMine;
      if (taken == OwnOption::kUsage) return kExitUsage;
      if (taken == OwnOption::kNotMine) {
        return UsageError(std::string(command) + ": unknown option " + a);
      }
    } else {
      out->files.push_back(a);
    }
  }
  out->type = core::FindOutputTypeByName(out->to);
  if (!out->type) return UsageError("--to is one of wav, mp3, ra, wma, dac, flac, ogg, opus, m4a");
  if (out->files.empty()) return UsageError(std::string(command) + " needs at least one FILE");
  // Checked after the loop because --to may follow --format. With five formats, 4 passes and 5 is
  // refused.
  if (format >= 0) {
    const size_t formats = core::FormatList(out->type->type).size();
    if (static_cast<size_t>(format) >= formats) {
      return UsageError("--format for " + out->to + " is 0 to " + std::to_string(formats - 1));
    }
    o.formatIndex = static_cast<int>(format);
  }
  return kExitOk;
}

int AddBatchSongs(core::Session& session, const std::vector<std::string>& files,
                  const char* refusedVerb) {
  // Files and folders (a folder gives its music), counted by reason in the core.
  std::vector<std::string> paths;
  for (const std::string& f : files) paths.push_back(platform::AbsolutePath(f));
  const core::AddReport report = core::AddSongs(session.songs(), paths);
  for (const core::AddReport::Refused& r : report.refusedPaths) {
    std::fprintf(stderr, "%s: %s: %s\n", refusedVerb, r.path.c_str(),
                 core::AddRefusalText(r.refusal));
  }
  // A single refusal has already been explained by its own line above.
  if (report.refused() > 1) {
    std::fprintf(stderr, "pellmill-cli: %s\n", core::DescribeRefusals(report).c_str());
  }
  return static_cast<int>(report.refused());
}

}  // namespace pellmill::cli
