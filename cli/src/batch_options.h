// The options that convert and plan share, and the song list they both build from the files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pellmill/core/batch_plan.h"
#include "pellmill/core/session.h"

namespace pellmill::cli {

struct BatchArguments {
  std::string to;                              // the type's name
  const core::OutputTypeInfo* type = nullptr;  // found from it
  // --format, --out, --pattern, --tree, --existing, --resampler, --replaygain, --normalise
  core::PlanOverrides overrides;
  std::vector<std::string> files;
};

// A command's own option at args[i] (i may move on to its value): kTaken, kNotMine, or kUsage
// after it has reported the usage error itself.
enum class OwnOption { kTaken, kNotMine, kUsage };
using OwnOptionFn = std::function<OwnOption(const std::vector<std::string>& args, size_t& i)>;

// Reads the shared options, the command's own ones and the files, and checks them: kExitOk, or
// kExitUsage after the usage error was printed.
int ParseBatchArguments(const char* command, const std::vector<std::string>& args,
                        const OwnOptionFn& own, BatchArguments* out);

// Adds the files to the session's song list as absolute paths; each file refused is reported on
// stderr as "<verb>: path: reason". Returns how many were refused.
int AddBatchSongs(core::Session& session, const std::vector<std::string>& files,
                  const char* refusedVerb);

}  // namespace pellmill::cli
