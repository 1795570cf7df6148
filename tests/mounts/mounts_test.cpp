/*
 * Checks how a table of mounts, parsed from mountinfo text, answers which mount holds a path and
 * what kind of drive that is. Find picks an entry, DriveType gives that entry's kind, FixedMounts
 * filters the same entries, and ClassifyFileSystem is the rule on type and source taken alone. The
 * tables come from a fixture file or inline text, so the expected values do not depend on the
 * machine; the last test reads the running process's own table and compares the free DriveType
 * function with it.
 */
#include "pellmill/platform/mounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using pellmill::platform::DriveKind;
using pellmill::platform::MountTable;

// The folder and the name are joined with no separator, so the macro has to end in a slash.
const std::string kFixture = std::string(PELLMILL_TEST_DATA) + "mounts/mountinfo";

// The deepest mount point that covers the path wins, compared by whole path components:
// /mnt/nas/cache/01.flac belongs to /mnt/nas/cache, but /mnt/nas/cachet/01.flac shares only
// letters with it and falls back to /mnt/nas.
TEST(MountTable, FindsTheMountThatHoldsAPath) {
  const MountTable table = MountTable::Load(kFixture);
  // With an empty table each row would fail for the same reason, so the test stops here instead.
  ASSERT_FALSE(table.entries().empty());
  struct Case {
    const char* path;
    const char* mount_point;
    DriveKind kind;
  };
  const Case cases[] = {
      {"/", "/", DriveKind::kFixed},
      {"/usr/share/sounds/a.wav", "/", DriveKind::kFixed},
      {"/home/user/music/song.mp3", "/home", DriveKind::kFixed},
      {"/home", "/home", DriveKind::kFixed},
      {"/homework/a.wav", "/", DriveKind::kFixed},  // not under /home
      {"/tmp/x.wav", "/tmp", DriveKind::kFixed},
      {"/mnt/nas/album/01.flac", "/mnt/nas", DriveKind::kRemote},
      {"/mnt/nas/cache/01.flac", "/mnt/nas/cache", DriveKind::kFixed},  // local inside remote
      {"/mnt/nas/cachet/01.flac", "/mnt/nas", DriveKind::kRemote},
      {"/mnt/a/song.wma", "/mnt/a", DriveKind::kRemote},
      {"/mnt/ab/song.wma", "/", DriveKind::kFixed},
      {"/media/user/My Disc/track01.wav", "/media/user/My Disc", DriveKind::kCdRom},
      {"/media/user/My/track01.wav", "/", DriveKind::kFixed},
      {"/media/user/Big Stick/a.mp3", "/media/user/Big Stick", DriveKind::kFixed},
      {"/media/dvd/VIDEO_TS/VTS_01_1.VOB", "/media/dvd", DriveKind::kCdRom},
      {"/mnt/stack/a.wav", "/mnt/stack", DriveKind::kRemote},  // the later mount is on top
      {"/home/user/remote/a.wav", "/home/user/remote", DriveKind::kRemote},
      {"/proc/self/status", "/proc", DriveKind::kNone},
      {"/snap/core22/1380/usr/share/a.wav", "/snap/core22/1380", DriveKind::kNone},
      {"/mnt/odd/a.wav", "/mnt/odd", DriveKind::kFixed},
      {"/mnt/weird/a.wav", "/mnt/weird", DriveKind::kNone},
      {"/mnt/tab\tand\\slash/a.wav", "/mnt/tab\tand\\slash", DriveKind::kFixed},
      // Spelled loosely: the lexical form decides.
      {"/mnt//nas/./x/../a.wav", "/mnt/nas", DriveKind::kRemote},
      {"/mnt/nas/cache/../a.wav", "/mnt/nas", DriveKind::kRemote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto* entry = table.Find(c.path);
    // Fatal because the entry is dereferenced next; the trace names the path that had no mount.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mount_point, c.mount_point);
    EXPECT_EQ(table.DriveType(c.path), c.kind);
  }
}

// A relative path is not completed with the working directory: it matches nothing, although the
// fixture has a mount at "/" that would hold any absolute path.
TEST(MountTable, RelativePathsAndEmptyTablesHoldNothing) {
  const MountTable table = MountTable::Load(kFixture);
  EXPECT_EQ(table.Find("music/a.wav"), nullptr);
  EXPECT_EQ(table.Find(""), nullptr);
  EXPECT_EQ(table.DriveType("music/a.wav"), DriveKind::kNone);

  // A file that cannot be read gives an empty table, not a failure, and then even an absolute path
  // has no kind.
  const MountTable missing = MountTable::Load(kFixture + ".missing");
  EXPECT_TRUE(missing.entries().empty());
  EXPECT_EQ(missing.DriveType("/home/a.wav"), DriveKind::kNone);
  EXPECT_TRUE(missing.FixedMounts().empty());
}

TEST(MountTable, MalformedLinesAreSkipped) {
  const MountTable table = MountTable::FromText(
      "garbage\n"
      "1 0 8:1 / / rw - ext4\n"                       // no source: still a mount
      "2 1 8:2 / relative rw - ext4 /dev/sda2 rw\n"   // mount point not absolute
      "3 1 8:3 / /data rw shared:1 ext4 /dev/sda3\n"  // no separator
      "x 1 8:4 / /x rw - ext4 /dev/sda4 rw\n"         // id not a number
      "5 1 0:9 / /net rw master:3 shared:4 - nfs host:/e rw\n"
      "\n");
  // Two of the seven lines survive, the first and the one for /net. The latter has two optional
  // fields, master:3 and shared:4, so the type must be looked for behind the lone "-" and not at a
  // fixed column.
  ASSERT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.entries()[0].mount_point, "/");
  EXPECT_EQ(table.entries()[1].mount_point, "/net");
  EXPECT_EQ(table.entries()[1].source, "host:/e");
  EXPECT_EQ(table.DriveType("/net/a.wav"), DriveKind::kRemote);
  // The /data line was dropped for its missing separator, so this path falls to "/", whose ext4 is
  // fixed even without a source.
  EXPECT_EQ(table.DriveType("/data/a.wav"), DriveKind::kFixed);
}

TEST(MountTable, FixedMountsListsEachVisibleFixedMountOnce) {
  MountTable table = MountTable::Load(kFixture);
  const std::vector<std::string> expected = {"/",
                                             "/home",
                                             "/tmp",
                                             "/mnt/nas/cache",
                                             "/media/user/Big Stick",
                                             "/mnt/odd",
                                             "/mnt/tab\tand\\slash"};
  // Whole vectors are compared, so the order counts as well. /mnt/nas/cache is listed although the
  // mount around it is remote.
  EXPECT_EQ(table.FixedMounts(), expected);

  // A bind mount of the same point twice, and a fixed mount covered by a network one.
  table = MountTable::FromText(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      "3 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      "4 1 8:3 / /covered rw - xfs /dev/sda3 rw\n"
      "5 4 0:7 / /covered rw - nfs host:/e rw\n");
  // /data is mounted twice but listed once. /covered is missing because the nfs mount on top
  // decides its kind, not the xfs one beneath.
  EXPECT_EQ(table.FixedMounts(), (std::vector<std::string>{"/", "/data"}));
}

// A known type decides first: squashfs is kNone even from /dev/loop0, and tmpfs is fixed without
// any device. For the unknown newfs the source decides: /dev/sdz1 makes it fixed, while "/dev"
// alone names no device and gives kNone.
TEST(MountTable, ClassifiesFileSystemTypes) {
  struct Case {
    const char* type;
    const char* source;
    DriveKind kind;
  };
  const Case cases[] = {
      {"nfs", "h:/e", DriveKind::kRemote},          {"cifs", "//h/s", DriveKind::kRemote},
      {"smb3", "//h/s", DriveKind::kRemote},        {"fuse.sshfs", "u@h:", DriveKind::kRemote},
      {"9p", "share", DriveKind::kRemote},          {"ceph", "h:/", DriveKind::kRemote},
      {"fuse.rclone", "r:", DriveKind::kRemote},    {"iso9660", "/dev/sr0", DriveKind::kCdRom},
      {"udf", "/dev/sr0", DriveKind::kCdRom},       {"ext4", "/dev/sda1", DriveKind::kFixed},
      {"fuseblk", "/dev/sdb1", DriveKind::kFixed},  {"ntfs3", "/dev/sdb1", DriveKind::kFixed},
      {"overlay", "overlay", DriveKind::kFixed},    {"tmpfs", "tmpfs", DriveKind::kFixed},
      {"proc", "proc", DriveKind::kNone},           {"cgroup2", "cgroup2", DriveKind::kNone},
      {"squashfs", "/dev/loop0", DriveKind::kNone}, {"newfs", "/dev/sdz1", DriveKind::kFixed},
      {"fuse.newfs", "newfs", DriveKind::kNone},    {"newfs", "/dev", DriveKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(pellmill::platform::ClassifyFileSystem(c.type, c.source), c.kind);
  }
}

TEST(MountTable, ReadsThisProcessesTableAndFollowsLinks) {
  const MountTable table = MountTable::Load();
  ASSERT_NE(table.Find("/"), nullptr);
  EXPECT_EQ(pellmill::platform::DriveType("relative/a.wav"), DriveKind::kNone);
  EXPECT_EQ(pellmill::platform::DriveType("/"), table.DriveType("/"));

  // A link from a scratch folder into /proc counts with the kind of /proc's mount.
  const auto* proc = table.Find("/proc/self");
  ASSERT_NE(proc, nullptr);
  // Without a mount of its own, /proc/self would be held by another entry and the link below would
  // prove nothing.
  if (proc->mount_point != "/proc") GTEST_SKIP() << "no proc mount at /proc";
  pellmill::test::ScratchDir dir;
  ASSERT_EQ(symlink("/proc", (dir / "link").c_str()), 0);
  // By spelling alone this path lies on the scratch folder's mount; kNone comes out only if the
  // link is resolved before the lookup.
  EXPECT_EQ(pellmill::platform::DriveType(dir / "link/self/status"), DriveKind::kNone);
  // Nothing here creates "plain", so a path that does not exist yet still takes the kind of the
  // mount its folder is on.
  EXPECT_NE(pellmill::platform::DriveType(dir / "plain"), DriveKind::kNone);
}

}  // namespace
