#include "pellmill/platform/mounts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace pellmill::platform {

namespace {

// clang-format off
constexpr std::string_view kRemoteTypes[] = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "afs", "coda", "ceph", "glusterfs",
    "lustre", "beegfs", "orangefs", "davfs", "sshfs",
    // User-space clients of network stores.
    "fuse.sshfs", "fuse.ceph", "fuse.glusterfs", "fuse.rclone", "fuse.s3fs", "fuse.davfs2",
    "fuse.curlftpfs", "fuse.gcsfuse", "fuse.gvfsd-fuse", "fuse.smbnetfs", "fuse.juicefs",
};
// clang-format on

constexpr std::string_view kCdRomTypes[] = {"iso9660", "udf"};

// overlay is the root of containers and of many live systems; its layers are local folders, so
// it is a fixed place (otherwise nothing would be fixed inside a container). tmpfs and ramfs are
// local memory: files placed there (a /tmp on tmpfs) are as near as a disk for conversion.
constexpr std::string_view kFixedTypes[] = {
    "ext2",  "ext3",    "ext4",   "xfs",     "btrfs", "bcachefs", "vfat",  "msdos",
    "exfat", "ntfs",    "ntfs3",  "fuseblk", "f2fs",  "zfs",      "jfs",   "reiserfs",
    "hfs",   "hfsplus", "nilfs2", "ufs",     "minix", "overlay",  "tmpfs", "ramfs",
};

// Known pseudo file systems, and squashfs: squashfs images are read-only packages and live media
// (every snap package is one), never a place for the user's own music, and walking them in a
// search would only turn up the sounds of installed programs.
constexpr std::string_view kNoneTypes[] = {
    "proc",       "sysfs",    "devtmpfs",   "devpts",      "cgroup", "cgroup2",
    "securityfs", "debugfs",  "tracefs",    "pstore",      "bpf",    "mqueue",
    "hugetlbfs",  "configfs", "fusectl",    "binfmt_misc", "autofs", "efivarfs",
    "selinuxfs",  "nsfs",     "rpc_pipefs", "squashfs",    "nfsd",
};

template <size_t N>
bool Contains(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// mountinfo writes blank, tab, newline and backslash in paths as octal escapes ("\040").
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value < 256) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool ToInt(std::string_view text, int* value) {
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// "/a/b/" and "/a//b" name the same place as "/a/b"; "." and ".." are resolved lexically.
std::string NormalPath(std::string_view path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

bool Holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return true;
  if (path.size() < mount_point.size() || path.compare(0, mount_point.size(), mount_point) != 0) {
    return false;
  }
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

DriveKind ClassifyFileSystem(std::string_view fs_type, std::string_view source) {
  if (Contains(kRemoteTypes, fs_type)) return DriveKind::kRemote;
  if (Contains(kCdRomTypes, fs_type)) return DriveKind::kCdRom;
  if (Contains(kFixedTypes, fs_type)) return DriveKind::kFixed;
  if (Contains(kNoneTypes, fs_type)) return DriveKind::kNone;
  // A file system this table does not know that sits on a block device is a local disk.
  if (source.size() > 5 && source.substr(0, 5) == "/dev/") return DriveKind::kFixed;
  return DriveKind::kNone;
}

MountTable MountTable::FromText(std::string_view mountinfo) {
  MountTable table;
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t end = mountinfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountinfo.size();
    std::string_view line = mountinfo.substr(pos, end - pos);
    pos = end + 1;

    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::vector<std::string_view> fields = SplitFields(line);
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
        fields.end() - dash < 2) {
      continue;
    }
    MountEntry entry;
    if (!ToInt(fields[0], &entry.id) || !ToInt(fields[1], &entry.parent_id)) continue;
    entry.mount_point = Unescape(fields[4]);
    if (entry.mount_point.empty() || entry.mount_point[0] != '/') continue;
    entry.mount_point = NormalPath(entry.mount_point);
    entry.fs_type = std::string(dash[1]);
    if (dash + 2 != fields.end()) entry.source = Unescape(dash[2]);
    entry.kind = ClassifyFileSystem(entry.fs_type, entry.source);
    table.entries_.push_back(std::move(entry));
  }
  return table;
}

MountTable MountTable::Load(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return FromText(text);
}

const MountEntry* MountTable::Find(std::string_view path) const {
  if (path.empty() || path[0] != '/') return nullptr;
  const std::string normal = NormalPath(path);
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : entries_) {
    // ">=" so that of mounts stacked on one point the later, visible one wins.
    if (Holds(entry.mount_point, normal) &&
        (!best || entry.mount_point.size() >= best->mount_point.size())) {
      best = &entry;
    }
  }
  return best;
}

DriveKind MountTable::DriveType(std::string_view path) const {
  const MountEntry* entry = Find(path);
  return entry ? entry->kind : DriveKind::kNone;
}

std::vector<std::string> MountTable::FixedMounts() const {
  std::vector<std::string> points;
  std::set<std::string> seen;
  for (const MountEntry& entry : entries_) {
    if (!seen.insert(entry.mount_point).second) continue;
    // The last mount on a point is the one a walk of that folder sees.
    const MountEntry* top = Find(entry.mount_point);
    if (top && top->mount_point == entry.mount_point && top->kind == DriveKind::kFixed) {
      points.push_back(entry.mount_point);
    }
  }
  return points;
}

DriveKind DriveType(const std::string& path) {
  if (path.empty() || path[0] != '/') return DriveKind::kNone;
  const MountTable table = MountTable::Load();
  // A path that is on a network or optical mount as written is not touched: a share that stopped
  // answering must not hang the caller in a stat.
  const DriveKind as_written = table.DriveType(path);
  if (as_written == DriveKind::kRemote || as_written == DriveKind::kCdRom) return as_written;
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? as_written : table.DriveType(resolved.string());
}

std::vector<std::string> FixedMounts() {
  return MountTable::Load().FixedMounts();
}

}  // namespace pellmill::platform
