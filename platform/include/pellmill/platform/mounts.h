// The mount table: which mount holds a path and what kind of place it is. This is the Linux form
// of a drive type: the queue choice of a batch and the search of all fixed places ask it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellmill::platform {

enum class DriveKind {
  kNone,    // a pseudo file system (proc, sysfs, cgroup, ...), or an unknown one
  kFixed,   // a local file system: disks, partitions, local memory file systems
  kRemote,  // a network file system
  kCdRom,   // optical media (iso9660, udf)
};

// The kind of a file system type as /proc/self/mountinfo names it. source is the mount source;
// it only decides for types not known here (a source under /dev/ means a local block device).
DriveKind ClassifyFileSystem(std::string_view fs_type, std::string_view source = {});

struct MountEntry {
  int id = 0;
  int parent_id = 0;
  std::string mount_point;  // blanks, tabs, newlines and backslashes decoded
  std::string fs_type;
  std::string source;
  DriveKind kind = DriveKind::kNone;
};

class MountTable {
 public:
  MountTable() = default;

  // Parses the text of a mountinfo file. Lines that do not have the mountinfo shape are skipped.
  static MountTable FromText(std::string_view mountinfo);

  // Reads and parses a mountinfo file; an unreadable file gives an empty table.
  static MountTable Load(const std::string& file = "/proc/self/mountinfo");

  // The mount that holds path: the longest mount point that is a prefix of path on a
  // path-component boundary; of several mounts on the same point the last one (the one on top).
  // The path is taken as written (made lexically normal, symbolic links are not followed).
  // Null for a path that is not absolute or when no mount holds it.
  const MountEntry* Find(std::string_view path) const;

  // The kind of the mount that holds path; kNone when none does.
  DriveKind DriveType(std::string_view path) const;

  // Every mount point of a fixed mount once, in table order. A mount point covered by a later
  // mount counts with the kind of the later one.
  std::vector<std::string> FixedMounts() const;

  const std::vector<MountEntry>& entries() const { return entries_; }

 private:
  std::vector<MountEntry> entries_;
};

// DriveType of path in the current mount table of this process. Symbolic links in path are
// followed first as far as they exist, so a link into a network share counts as remote.
DriveKind DriveType(const std::string& path);

// FixedMounts of the current mount table of this process.
std::vector<std::string> FixedMounts();

}  // namespace pellmill::platform
