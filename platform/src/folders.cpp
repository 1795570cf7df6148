#include "pellmill/platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pellmill::platform {

namespace {

EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// Reads the folder open at fd (which the stream takes over). File systems that do not fill in
// d_type get the kind from the entry itself, links not followed.
bool ReadEntries(int fd, std::vector<FolderEntry>* entries) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int err = errno;
    close(fd);
    errno = err;
    return false;
  }
  entries->clear();
  errno = 0;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry{name, EntryKind::kOther};
    switch (e->d_type) {
      case DT_REG:
        entry.kind = EntryKind::kFile;
        break;
      case DT_DIR:
        entry.kind = EntryKind::kFolder;
        break;
      case DT_LNK:
        entry.kind = EntryKind::kLink;
        break;
      case DT_UNKNOWN: {
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.kind = KindOf(st.st_mode);
        }
        break;
      }
      default:
        break;
    }
    entries->push_back(std::move(entry));
  }
  const int err = errno;
  closedir(dir);
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  errno = err;
  return err == 0;
}

struct Walk {
  const std::function<WalkStep(const std::string&, const FolderEntry&)>& visit;
  const std::atomic<bool>* stop;
  dev_t device;

  // False when the walk was ended. fd is the open folder, which this takes over.
  bool Folder(int fd, const std::string& path) {
    std::vector<FolderEntry> entries;
    const int held = dup(fd);  // kept to open the subfolders relative to this one
    if (!ReadEntries(fd, &entries)) {
      if (held >= 0) close(held);
      return true;
    }
    bool go_on = true;
    for (const FolderEntry& e : entries) {
      if (stop && stop->load(std::memory_order_relaxed)) {
        go_on = false;
        break;
      }
      const std::string full = path + e.name;
      const WalkStep step = visit(full, e);
      if (step == WalkStep::kStop) {
        go_on = false;
        break;
      }
      if (step != WalkStep::kContinue || e.kind != EntryKind::kFolder || held < 0) continue;
      // O_NOFOLLOW: the entry may have been swapped for a link since it was read.
      const int sub = openat(held, e.name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (sub < 0) continue;
      struct stat st;
      if (fstat(sub, &st) != 0 || st.st_dev != device) {
        close(sub);
        continue;
      }
      if (!Folder(sub, full + "/")) {
        go_on = false;
        break;
      }
    }
    if (held >= 0) close(held);
    return go_on;
  }
};

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  return ReadEntries(fd, entries);
}

bool WalkFolder(
    const std::string& root,
    const std::function<WalkStep(const std::string& path, const FolderEntry& entry)>& visit,
    const std::atomic<bool>* stop) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return true;
  }
  Walk walk{visit, stop, st.st_dev};
  std::string path = root;
  if (path.empty() || path.back() != '/') path += '/';
  return walk.Folder(fd, path);
}

}  // namespace pellmill::platform
