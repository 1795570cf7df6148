/*
 * Opens, creates, stamps, publishes and removes files, reporting failure through return values and
 * errno. OpenRegularFile does the checked open, and OpenRegularStream wraps its descriptor in a
 * stdio stream. A new file can be written under a temporary name from CreateNewFile and then given
 * its final name by PublishFile.
 */
#include "pellmill/platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellmill::platform {

namespace {

int64_t Nanoseconds(const timespec& t) {
  // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.size = static_cast<uint64_t>(st.st_size);
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.mtime_ns = Nanoseconds(st.st_mtim);
  s.ctime_ns = Nanoseconds(st.st_ctim);
  return s;
}

}  // namespace

int OpenRegularFile(const std::string& path, std::string* reason, int64_t* size) {
  auto fail = [&](int err, const char* why) {
    if (reason) *reason = why ? path + why : path + ": " + std::strerror(err);
    // Set last, because building the message may change errno.
    errno = err;
    return -1;
  };
  int fd;
  do {
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check
    // below can reject it.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno, nullptr);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // Saved because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(err, nullptr);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, " is not a regular file");
  }
  // Reads of a regular file never wait anyway; cleared so the descriptor behaves as usual.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err, nullptr);
  }
  if (size) *size = static_cast<int64_t>(st.st_size);
  return fd;
}

int CreateNewFile(const std::string& path, unsigned mode) {
  int fd;
  do {
    // O_EXCL makes an existing name fail with EEXIST, so a file already there is never truncated
    // or shared.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

long ReadSome(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    // May return fewer bytes than asked for; 0 is the end of the file and -1 an error.
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

int64_t SeekFile(int fd, int64_t offset, int whence) {
  return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
}

void CloseFile(int fd) {
  if (fd >= 0) ::close(fd);
}

std::FILE* OpenRegularStream(const std::string& path, std::string* reason, int64_t* size) {
  const int fd = OpenRegularFile(path, reason, size);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  // fdopen takes over the descriptor only on success, so on failure it is still ours to close.
  if (!file) {
    const int err = errno;
    if (reason) *reason = path + ": " + std::strerror(err);
    ::close(fd);
    errno = err;
  }
  return file;
}

std::optional<FileStamp> StampOfFile(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file yields the stamp of its target.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return StampOf(st);
}

std::optional<FileStamp> StampOfDescriptor(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return StampOf(st);
}

bool PublishFile(const std::string& temp, const std::string& target, PublishMode mode) {
  if (mode == PublishMode::kReplace) return ::rename(temp.c_str(), target.c_str()) == 0;
  // Checks for the target and renames in one step, so no other process can create the name in
  // between.
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Other errors, EEXIST among them, are final; only a missing feature leads to the hard link.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the exclusive rename: a hard link fails the same way on an existing
  // name, and the temporary name goes afterwards.
  if (::link(temp.c_str(), target.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
}

bool RemoveFile(const std::string& path) {
  // A file that is already gone counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace pellmill::platform
