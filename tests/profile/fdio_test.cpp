// Copying between descriptors: the kernel's copy between files, the user-memory copy from what the
// kernel cannot copy (a pipe), and an input shorter than asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pellmill/platform/fdio.h"

namespace {

// A fixed seed makes the same bytes on each call with the same size, so a failure can be repeated.
// The multiplication wraps at 32 bits, and the top byte is taken because the low bits of such a
// generator repeat after short periods.
std::vector<unsigned char> Pattern(size_t size) {
  std::vector<unsigned char> bytes(size);
  uint32_t x = 12345;
  for (unsigned char& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

// Rewinds first, since the copy leaves the offset at the end of what it wrote. A read error ends
// the loop like the end of the file and shows up as missing bytes.
std::vector<unsigned char> ReadAll(int fd) {
  std::vector<unsigned char> out;
  lseek(fd, 0, SEEK_SET);
  unsigned char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
  return out;
}

// The name is removed while the descriptor is open, so the file lives until close() and a failed
// assertion leaves nothing in /tmp.
int TempFile() {
  char name[] = "/tmp/pellmill-fdio-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

TEST(CopyBytesTest, CopiesFilesAndPipesAndStopsWhereTheInputEnds) {
  // 2.5 MiB crosses the user-memory chunk; the output already holds a head the copy goes after.
  const std::vector<unsigned char> data = Pattern((5u << 20) / 2);
  const std::string head = "HEAD";
  struct Case {
    const char* what;
    bool pipe;
    uint64_t asked;
  } cases[] = {
      {"file to file", false, data.size()},
      {"file to file, asked for more than it holds", false, data.size() + 1000},
      {"pipe to file", true, data.size()},
      {"pipe to file, asked for more than it holds", true, data.size() + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int in = -1;
    pid_t writer = -1;
    if (c.pipe) {
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      // A child does the writing because a pipe holds far less than 2.5 MiB: one process would
      // block in its write before it came to read.
      writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        close(p[0]);
        // _exit() keeps the child from running the exit handlers and flushing the buffers it
        // inherited from the test program.
        _exit(pellmill::platform::WriteFull(p[1], data.data(), data.size()) ? 0 : 1);
      }
      // The read end sees the end of input only when no write end is open. With this one left
      // open, the case that asks for 1000 bytes more would wait forever.
      close(p[1]);
      in = p[0];
    } else {
      in = TempFile();
      ASSERT_TRUE(pellmill::platform::WriteFull(in, data.data(), data.size()));
      lseek(in, 0, SEEK_SET);
    }
    int out = TempFile();
    ASSERT_TRUE(pellmill::platform::WriteFull(out, head.data(), head.size()));
    std::vector<unsigned char> buffer;
    uint64_t copied = 0;
    EXPECT_TRUE(pellmill::platform::CopyBytes(in, out, c.asked, &copied, &buffer));
    // Asking for too much still succeeds; only this count tells the caller that the input was
    // shorter.
    EXPECT_EQ(copied, data.size());
    std::vector<unsigned char> expected(head.begin(), head.end());
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_TRUE(ReadAll(out) == expected);
    close(in);
    close(out);
    if (writer > 0) {
      int status = 0;
      waitpid(writer, &status, 0);
    }
  }
}

TEST(CopyBytesTest, AWriteErrorIsReported) {
  int in = TempFile();
  const std::vector<unsigned char> data = Pattern(4096);
  ASSERT_TRUE(pellmill::platform::WriteFull(in, data.data(), data.size()));
  lseek(in, 0, SEEK_SET);
  // Writes to /dev/full fail with ENOSPC, as on a full disk.
  int out = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  std::vector<unsigned char> buffer;
  uint64_t copied = 0;
  EXPECT_FALSE(pellmill::platform::CopyBytes(in, out, data.size(), &copied, &buffer));
  EXPECT_EQ(copied, 0u);
  close(in);
  close(out);
}

}  // namespace
