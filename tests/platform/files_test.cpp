/*
 * Exercises the file helpers on real files: opening regular files, stamping their versions,
 * publishing a temporary file under its final name, removing and creating. A test builds its files
 * in its own ScratchDir, writes them with Put and reads them back with Text, so both result and
 * content are judged. Where errno is checked, it is cleared before the call, so a value left over
 * from earlier work cannot pass.
 */
#include "pellmill/platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "test_support.h"

namespace pellmill::platform {
namespace {

using test::ScratchDir;

std::string Text(const std::string& path) {
  const std::vector<unsigned char> bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void Put(const std::string& path, const std::string& text) {
  test::WriteFile(path, text.data(), text.size());
}

TEST(OpenRegularFile, OpensAFileAndRefusesEverythingElse) {
  ScratchDir dir;
  Put(dir / "song.bin", "12345");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);

  int64_t size = -1;
  const int fd = OpenRegularFile(dir / "song.bin", nullptr, &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor must block as usual";
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  char bytes[8] = {};
  EXPECT_EQ(ReadSome(fd, bytes, sizeof bytes), 5);
  CloseFile(fd);

  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : {Case{"folder", EISDIR}, Case{"fifo", EINVAL}, Case{"missing", ENOENT}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    // A FIFO without a writer would block a plain open forever: the open runs aside, with a limit.
    auto result = std::async(std::launch::async, [path] {
      // errno belongs to the thread, so it has to be cleared and read in here and carried out with
      // the result; the test's own thread would see a different one.
      std::string reason;
      errno = 0;
      const int opened = OpenRegularFile(path, &reason);
      return std::make_tuple(opened, errno, reason);
    });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let the stuck open go (a writer appears) so the test fails instead of hanging.
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      // The writer opens without blocking, so it fails instead of hanging if no reader waits.
      // Releasing the reader matters because the destructor of a future from std::async waits for
      // its task.
      if (writer >= 0) close(writer);
      ADD_FAILURE() << "the open blocked";
      continue;
    }
    const auto [opened, error, reason] = result.get();
    EXPECT_EQ(opened, -1);
    EXPECT_EQ(error, c.error);
    // rfind with position 0 tests for a prefix: the reason has to start with the path.
    EXPECT_EQ(reason.rfind(path, 0), 0u) << reason;
  }
  EXPECT_EQ(OpenRegularStream(dir / "folder"), nullptr);
}

TEST(FileStamp, ChangesWithEveryNewVersionOfTheFile) {
  ScratchDir dir;
  const std::string path = dir / "a";
  Put(path, "first");
  const std::optional<FileStamp> first = StampOfFile(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 5u);
  EXPECT_EQ(StampOfFile(path), first) << "nothing changed";

  const int fd = open(path.c_str(), O_RDONLY);
  // A stamp taken through an open descriptor must equal the one taken by path, or the two could
  // not be compared.
  EXPECT_EQ(StampOfDescriptor(fd), first);
  close(fd);

  struct Change {
    const char* what;
    void (*apply)(const std::string& path, const std::string& spare);
  };
  const Change changes[] = {
      {"rewritten at the same size",
       [](const std::string& p, const std::string&) { Put(p, "First"); }},
      {"grown", [](const std::string& p, const std::string&) { Put(p, "first and more"); }},
      {"replaced by another file of the same content",
       [](const std::string& p, const std::string& spare) {
         // Size and content stay equal here; the name now leads to another file, and the stamp
         // must notice that.
         Put(spare, "first");
         ASSERT_EQ(std::rename(spare.c_str(), p.c_str()), 0);
       }},
      {"its mode changed",
       [](const std::string& p, const std::string&) { chmod(p.c_str(), 0600); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // The content is reset for each row, so changes do not add up and "before" describes a
    // five-byte file. "First" has the same length, so size alone cannot reveal that rewrite.
    Put(path, "first");
    const std::optional<FileStamp> before = StampOfFile(path);
    ASSERT_TRUE(before);
    // Time stamps of some file systems are coarse: step past one tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.apply(path, dir / "spare");
    const std::optional<FileStamp> after = StampOfFile(path);
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before);
  }
  EXPECT_FALSE(StampOfFile(dir.path())) << "a folder has no stamp";
  EXPECT_FALSE(StampOfFile(dir / "missing"));
}

TEST(PublishFile, NoReplaceKeepsAnExistingFileAndReplaceReplacesIt) {
  ScratchDir dir;
  const std::string target = dir / "out.wav";
  const std::string temp = dir / ".out.wav.part";
  Put(target, "earlier output");
  Put(temp, "new output");

  errno = 0;
  EXPECT_FALSE(PublishFile(temp, target, PublishMode::kNoReplace));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Text(target), "earlier output");
  EXPECT_EQ(Text(temp), "new output") << "the temporary file stays for its owner";

  EXPECT_TRUE(PublishFile(temp, target, PublishMode::kReplace));
  EXPECT_EQ(Text(target), "new output");
  EXPECT_FALSE(test::Exists(temp));

  Put(temp, "third");
  // With a free target, kNoReplace publishes as well, and the temporary name is gone afterwards.
  EXPECT_TRUE(PublishFile(temp, dir / "free.wav", PublishMode::kNoReplace));
  EXPECT_EQ(Text(dir / "free.wav"), "third");
  EXPECT_FALSE(test::Exists(temp));
}

TEST(RemoveFile, IsTrueWhenTheNameIsFreeAfterwards) {
  ScratchDir dir;
  Put(dir / "x", "x");
  EXPECT_TRUE(RemoveFile(dir / "x"));
  EXPECT_FALSE(test::Exists(dir / "x"));
  // Removing a missing file counts as success, so a cleanup may run twice.
  EXPECT_TRUE(RemoveFile(dir / "x"));
  EXPECT_FALSE(RemoveFile(dir.path())) << "a folder is not removed";
}

TEST(CreateNewFile, RefusesATakenName) {
  ScratchDir dir;
  const int fd = CreateNewFile(dir / "n", 0600);
  ASSERT_GE(fd, 0);
  // Closing the descriptor does not free the name: the file stays, and the second creation must
  // fail on it.
  CloseFile(fd);
  errno = 0;
  EXPECT_EQ(CreateNewFile(dir / "n", 0600), -1);
  EXPECT_EQ(errno, EEXIST);
}

}  // namespace
}  // namespace pellmill::platform
