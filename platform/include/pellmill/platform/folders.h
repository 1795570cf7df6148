// Folders: listing one, and walking a tree the way every search over disks must: by absolute
// paths (the current directory never changes), never through a link to a folder, never into
// another mount, and stopping when asked.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace pellmill::platform {

enum class EntryKind { kFile, kFolder, kLink, kOther };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;  // of the entry itself: a link is reported as kLink
};

// The entries of folder without "." and "..", in name order (byte order, the same on every
// machine). False, with errno set, when the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

enum class WalkStep {
  kContinue,  // go on (a folder is entered)
  kSkip,      // a folder is not entered
  kStop,      // the walk ends
};

// Hands every entry below root (a folder; its own path is not handed) to visit with its full path,
// depth first in name order. A folder is entered after its visit returned kContinue, unless it is
// on another mount than root. Links are handed as kLink and never followed. Folders that cannot be
// read are passed over. Returns false when visit or stop ended the walk early; stop is looked at
// before every entry.
bool WalkFolder(
    const std::string& root,
    const std::function<WalkStep(const std::string& path, const FolderEntry& entry)>& visit,
    const std::atomic<bool>* stop = nullptr);

}  // namespace pellmill::platform
