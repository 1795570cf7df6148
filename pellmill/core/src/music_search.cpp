/*
 * Walks folder trees for music files and hands the songs over in batches from a background thread.
 * MusicSearch::Start launches Run, which passes each path from WalkForMusic through PrepareSong
 * and collects the accepted entries. The found and done callbacks both run on that thread, done
 * last. The walk stays on the device of its root and polls a shared stop flag, which Stop sets.
 * Wait joins the thread, and the destructor does both.
 */
#include "pellmill/core/music_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unordered_set>

#include "pellmill/core/music_files.h"
#include "pellmill/platform/mounts.h"
#include "pellmill/platform/paths.h"

namespace pellmill::core {

namespace {

// Songs reach the face at least this often while the search finds them, and in batches of at
// most this many.
constexpr auto kDeliveryInterval = std::chrono::milliseconds(100);
constexpr size_t kDeliveryBatch = 256;

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The root "/" gives "/name" and not "//name"; the walk compares these strings with mount points
// and the trash path, so the spelling matters.
std::string Join(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The desktop's trash of the user's own files.
std::string HomeTrash() {
  // A relative value is treated as unset. With neither variable usable the result is empty, which
  // equals no path the walk builds.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return WithoutTrailingSlashes(data) + "/Trash";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return WithoutTrailingSlashes(home) + "/.local/share/Trash";
  return {};
}

// Every mount point but "/", for the check that the walk stays on its mount: a bind mount of the
// same file system has the same device number as its parent.
std::unordered_set<std::string> MountPoints() {
  std::unordered_set<std::string> points;
  const platform::MountTable table = platform::MountTable::Load();
  for (const platform::MountEntry& m : table.entries()) {
    if (m.mount_point != "/") points.insert(WithoutTrailingSlashes(m.mount_point));
  }
  return points;
}

}  // namespace

// ".Trash-1000" is a trash folder; ".Trash-" and ".Trash-old" are not, since only digits may
// follow the dash.
bool IsTrashFolderName(std::string_view name) {
  if (platform::EqualsIgnoreCase(name, "RECYCLED") || name == ".Trash") return true;
  if (name.substr(0, 7) != ".Trash-" || name.size() == 7) return false;
  for (char c : name.substr(7)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Takes the built-in extensions only; the overload with MusicTypes can add those of plugins.
WalkStats WalkForMusic(const std::vector<std::string>& roots, std::string_view pattern,
                       const std::atomic<bool>& stop,
                       const std::function<void(std::string path)>& found) {
  return WalkForMusic(roots, pattern, MusicTypes(), stop, found);
}

// Goes depth first with an explicit stack, so deep trees do not use up the call stack. found is
// called on the caller's thread. Nothing removes duplicates: a file under two overlapping roots is
// reported for each.
WalkStats WalkForMusic(const std::vector<std::string>& roots, std::string_view pattern,
                       const MusicTypes& types, const std::atomic<bool>& stop,
                       const std::function<void(std::string path)>& found) {
  WalkStats stats;
  const std::string home_trash = HomeTrash();
  const std::unordered_set<std::string> mount_points = MountPoints();
  std::vector<std::string> pending;
  for (const std::string& given : roots) {
    if (stop) break;
    const std::string root = WithoutTrailingSlashes(platform::AbsolutePath(given));
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat root_st {};
    if (root_fd < 0 || fstat(root_fd, &root_st) != 0) {
      if (root_fd >= 0) ::close(root_fd);
      ++stats.skippedRoots;
      ++stats.unreadable;
      continue;
    }
    ::close(root_fd);
    // Each folder opened below is compared with this device, which keeps the walk off other file
    // systems.
    const dev_t device = root_st.st_dev;

    pending.assign(1, root);
    bool root_read = false;
    while (!pending.empty() && !stop) {
      const std::string folder = std::move(pending.back());
      pending.pop_back();
      // O_NOFOLLOW: a folder replaced by a link since it was listed is not followed either.
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st {};
      // A folder on another device is passed over without counting as unreadable.
      if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != device) {
        if (fd >= 0) ::close(fd);
        if (fd < 0) ++stats.unreadable;
        continue;
      }
      // From here the stream owns fd, and closedir closes it; only when fdopendir fails must fd be
      // closed by hand.
      DIR* dir = fdopendir(fd);
      if (!dir) {
        ::close(fd);
        ++stats.unreadable;
        continue;
      }
      ++stats.folders;
      if (folder == root) root_read = true;
      // Subfolders are walked after this folder, in the order listed.
      const size_t first_child = pending.size();
      while (const dirent* e = readdir(dir)) {
        if (stop) break;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        unsigned char type = e->d_type;
        // Some file systems leave the type unknown, so it is looked up. Links to folders are
        // dropped, which keeps a link to a parent from making the walk circle.
        if (type == DT_UNKNOWN || type == DT_LNK) {
          // Links count as what they name, but only files are taken through them.
          struct stat target {};
          const int flags = type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW;
          if (fstatat(fd, name, &target, flags) != 0) continue;
          if (S_ISREG(target.st_mode)) {
            type = DT_REG;
          } else if (S_ISDIR(target.st_mode) && type == DT_UNKNOWN) {
            type = DT_DIR;
          } else {
            continue;
          }
        }
        if (type == DT_DIR) {
          // Folder names must match the pattern too, not just file names. "*.*" lets "Live"
          // through because MatchesPattern accepts a name without a dot there; "love.*" leaves it
          // out.
          if (IsTrashFolderName(name) || !MatchesPattern(name, pattern)) continue;
          std::string path = Join(folder, name);
          // A folder this deep cannot hold a file whose path fits a job.
          if (path.size() >= kMaxSongPath) continue;
          // The device test cannot see a bind mount of the same file system, so mount points are
          // compared by path.
          if (path == home_trash || mount_points.count(path)) continue;
          pending.push_back(std::move(path));
        } else if (type == DT_REG) {
          if (!types.Matches(name) || !MatchesPattern(name, pattern)) continue;
          std::string path = Join(folder, name);
          if (path.size() > kMaxSongPath) {
            ++stats.tooLong;
            continue;
          }
          ++stats.found;
          found(std::move(path));
        }
      }
      closedir(dir);
      // The stack is popped from its end, so the new children are reversed: A, B listed becomes B,
      // A, and A with its whole subtree is walked before B.
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_child), pending.end());
    }
    if (!root_read) {
      ++stats.skippedRoots;
    }
  }
  stats.stopped = stop.load();
  return stats;
}

// allFixedMounts wins over the favourite folder; with neither there are no roots, and a walk over
// them finds nothing.
std::vector<std::string> SearchRoots(bool allFixedMounts, const std::string& favouriteFolder) {
  if (allFixedMounts) return platform::FixedMounts();
  if (favouriteFolder.empty()) return {};
  return {favouriteFolder};
}

// ---- MusicSearch ----

MusicSearch::~MusicSearch() {
  // Stop goes first, or Wait would last until the whole walk is done. The thread uses this object,
  // so it must end before the members go.
  Stop();
  Wait();
}

// Returns false while a search is running. Call it from another thread than the search's own:
// inside a callback such as done, the join would be the thread waiting for itself.
bool MusicSearch::Start(std::vector<std::string> roots, std::string pattern, Callbacks callbacks) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return false;
  // running_ turns false before done is called, so the previous thread may still be finishing; it
  // must be joined before thread_ is assigned again.
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  // Set before the thread exists, since a short search could clear it first and a later true would
  // then stick.
  running_ = true;
  thread_ = std::thread(&MusicSearch::Run, this, std::move(roots), std::move(pattern),
                        std::move(callbacks));
  return true;
}

// Only raises the flag and returns. The walk sees it at its next entry or folder; songs already
// batched are still delivered, and done still follows.
void MusicSearch::Stop() {
  stop_ = true;
}

// Holds the mutex while joining, so a Start on another thread blocks until this search has ended.
void MusicSearch::Wait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) thread_.join();
}

void MusicSearch::Run(std::vector<std::string> roots, std::string pattern, Callbacks callbacks) {
  std::vector<SongEntry> batch;
  auto last = std::chrono::steady_clock::now();
  const auto deliver = [&] {
    if (!batch.empty() && callbacks.found) callbacks.found(std::move(batch));
    // Brings the moved-from vector back to a known empty state, and drops the batch when there is
    // no found callback.
    batch.clear();
    last = std::chrono::steady_clock::now();
  };
  const MusicTypes types(songs_.registry());
  const WalkStats stats = WalkForMusic(roots, pattern, types, stop_, [&](std::string path) {
    SongEntry entry;
    if (songs_.PrepareSong(path, &entry) == AddResult::kAdded) batch.push_back(std::move(entry));
    // The clock is checked only when the walk reports a path, so a waiting song goes out with the
    // next one or with the final deliver.
    if (batch.size() >= kDeliveryBatch ||
        (!batch.empty() && std::chrono::steady_clock::now() - last >= kDeliveryInterval)) {
      deliver();
    }
  });
  deliver();
  // A face that hears done may start the next search at once (from its own thread).
  running_ = false;
  if (callbacks.done) callbacks.done(stats);
}

}  // namespace pellmill::core
