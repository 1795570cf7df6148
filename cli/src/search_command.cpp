// pellmill-cli search: the window's music search without a window.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli.h"
#include "pellmill/core/music_search.h"
#include "pellmill/core/session.h"
#include "pellmill/core/song_list_file.h"
#include "pellmill/platform/paths.h"

namespace pellmill::cli {

// Parses the arguments first, so a usage error returns before the session is created or plug-ins
// are scanned. The search reports through callbacks while this function sleeps until the done
// callback wakes it. Finding no songs still counts as success.
int SearchCommand(const std::vector<std::string>& args) {
  std::string pattern = core::kDefaultSearchPattern;
  std::string save;
  std::vector<std::string> roots;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--pattern") {
      if (!OptionValue(args, i, &pattern) || pattern.empty()) {
        return UsageError("search: --pattern needs a name pattern such as '*.mp3'");
      }
    } else if (a == "--save") {
      // An empty name is refused here, so an empty save further down can only mean that the option
      // was not given.
      if (!OptionValue(args, i, &save) || save.empty()) {
        return UsageError("search: --save needs a file name");
      }
    } else if (a == "--") {
      // Everything after "--" is taken as a folder, even a name that begins with a dash; the + 1
      // leaves out the "--" itself.
      roots.insert(roots.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("search: unknown option " + a);
    } else {
      roots.push_back(a);
    }
  }

  core::Session session({platform::ProgramFolder(), {}, {}});
  session.ScanPlugins();
  if (roots.empty()) {
    const core::Settings& settings = session.settings();
    roots = core::SearchRoots(settings.isSearchHd != 0, settings.searchFavourFolder);
    if (roots.empty()) {
      std::fprintf(stderr, "pellmill-cli: search: no folder given and no favourite folder set\n");
      return kExitFailed;
    }
  }

  // Songs are printed as the search finds them; the list keeps them for --save.
  core::SongList& songs = session.songs();
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  core::WalkStats stats;
  core::MusicSearch search(songs);
  core::MusicSearch::Callbacks callbacks;
  // The paths must be printed before the batch is moved into the list. The flush lets a reader on
  // a pipe see each batch at once.
  callbacks.found = [&](std::vector<core::SongEntry> batch) {
    for (const core::SongEntry& e : batch) std::printf("%s\n", e.path.c_str());
    std::fflush(stdout);
    songs.InsertPrepared(std::move(batch));
  };
  callbacks.done = [&](const core::WalkStats& s) {
    std::lock_guard<std::mutex> lock(mutex);
    // stats is filled before done is set, both under the mutex, so the woken waiter sees complete
    // figures.
    stats = s;
    done = true;
    ended.notify_all();
  };
  search.Start(roots, pattern, std::move(callbacks));
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a search that ends before the wait begins, as well as spurious wakeups.
    ended.wait(lock, [&] { return done; });
  }
  search.Wait();

  // The summary goes to stderr, which leaves only song paths on stdout.
  std::fprintf(stderr, "Find %zu files (%zu folders searched", songs.size(), stats.folders);
  if (stats.unreadable) std::fprintf(stderr, ", %zu could not be read", stats.unreadable);
  if (stats.tooLong) {
    std::fprintf(stderr, ", %zu files with paths too long for a job left out", stats.tooLong);
  }
  std::fprintf(stderr, ")\n");
  // Fails only when every root was skipped; with one of three skipped the result still counts.
  if (stats.skippedRoots == roots.size()) {
    std::fprintf(stderr, "pellmill-cli: search: none of the folders could be read\n");
    return kExitFailed;
  }
  if (!save.empty()) {
    std::string error;
    const std::string path = core::WithListExtension(save);
    if (!core::WriteSongListFile(path, songs.Rows(), &error)) {
      std::fprintf(stderr, "pellmill-cli: search: %s: %s\n", path.c_str(), error.c_str());
      return kExitFailed;
    }
  }
  return kExitOk;
}

}  // namespace pellmill::cli
