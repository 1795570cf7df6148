/*
 * Checks folder listing and walking against a small tree in a scratch directory, and the mount
 * rule against the real /dev. MakeTree gives both kinds of test the same entries, and results are
 * compared as whole ordered vectors, so a missing, extra or misplaced entry fails. The walks are
 * steered through the visitor's return value or a stop flag, and judged by the paths the visitor
 * recorded.
 */
#include "pellmill/platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "test_support.h"

namespace pellmill::platform {
namespace {

using test::ScratchDir;

// root/ a/ deep.txt, a/inner/ ; b.txt ; link -> a ; skip/ x.txt ; fifo
void MakeTree(const ScratchDir& dir) {
  // A failed ASSERT returns from this helper only, so the calling test still runs on. The folder a
  // must exist before a/inner and the files in it.
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "a/inner").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "skip").c_str(), 0700), 0);
  test::WriteFile(dir / "a/deep.txt", "d", 1);
  test::WriteFile(dir / "b.txt", "b", 1);
  test::WriteFile(dir / "skip/x.txt", "x", 1);
  ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
}

TEST(ListFolder, GivesEveryEntryInNameOrderWithItsOwnKind) {
  ScratchDir dir;
  MakeTree(dir);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(dir.path(), &entries));
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const FolderEntry& e : entries) got.emplace_back(e.name, e.kind);
  const std::vector<std::pair<std::string, EntryKind>> want = {{"a", EntryKind::kFolder},
                                                               {"b.txt", EntryKind::kFile},
                                                               {"fifo", EntryKind::kOther},
                                                               {"link", EntryKind::kLink},
                                                               {"skip", EntryKind::kFolder}};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(ListFolder(dir / "missing", &entries));
  EXPECT_FALSE(ListFolder(dir / "b.txt", &entries));
}

TEST(WalkFolder, NeverFollowsLinksAndEntersOnlyWhatItIsAllowedTo) {
  ScratchDir dir;
  MakeTree(dir);
  std::vector<std::string> seen;
  const bool whole = WalkFolder(dir.path(), [&](const std::string& path, const FolderEntry& e) {
    // Cuts the root and the slash after it, so root/a/inner is recorded as a/inner.
    seen.push_back(path.substr(dir.path().size() + 1));
    return e.name == "skip" ? WalkStep::kSkip : WalkStep::kContinue;
  });
  EXPECT_TRUE(whole);
  // A folder comes before its contents. The link and skip are reported themselves, but nothing
  // below either of them is.
  const std::vector<std::string> want = {"a",    "a/deep.txt", "a/inner", "b.txt",
                                         "fifo", "link",       "skip"};
  EXPECT_EQ(seen, want);

  std::atomic<bool> stop{false};
  seen.clear();
  EXPECT_FALSE(WalkFolder(
      dir.path(),
      [&](const std::string& path, const FolderEntry&) {
        seen.push_back(path);
        // The visitor still answers kContinue, so the flag alone can end this walk.
        stop = true;
        return WalkStep::kContinue;
      },
      &stop));
  EXPECT_EQ(seen.size(), 1u) << "the walk goes on after it was asked to stop";

  seen.clear();
  EXPECT_FALSE(WalkFolder(dir.path(), [&](const std::string& path, const FolderEntry&) {
    seen.push_back(path);
    return WalkStep::kStop;
  }));
  EXPECT_EQ(seen.size(), 1u);
}

TEST(WalkFolder, StaysOnTheMountItStartedOn) {
  // /dev/pts (and usually /dev/shm) are mounts of their own inside /dev, and /dev/pts always
  // holds entries.
  struct stat dev {
  }, pts{};
  // Equal device numbers mean both paths are on one filesystem, which leaves no mount boundary to
  // test.
  if (stat("/dev", &dev) != 0 || stat("/dev/pts", &pts) != 0 || dev.st_dev == pts.st_dev) {
    GTEST_SKIP() << "/dev/pts is not a mount of its own here";
  }
  bool met_pts = false;
  std::vector<std::string> inside;
  WalkFolder("/dev", [&](const std::string& path, const FolderEntry&) {
    if (path == "/dev/pts") met_pts = true;
    if (path.rfind("/dev/pts/", 0) == 0) inside.push_back(path);
    return WalkStep::kContinue;
  });
  EXPECT_TRUE(met_pts);
  // The message is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(inside.empty()) << inside.front();
}

}  // namespace
}  // namespace pellmill::platform
