/*
 * Moves exact byte counts over file descriptors, absorbing short transfers and interrupted calls.
 * ReadFull and WriteFull loop until the whole size is done. CopyBytes first lets the kernel copy
 * between the two files and otherwise reads into the caller's buffer and hands each piece to
 * WriteFull.
 */
#include "pellmill/platform/fdio.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pellmill::platform {

bool ReadFull(int fd, void* buffer, size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Input that ends early is a failure too; the buffer then holds only the bytes read so far.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFull(int fd, const void* buffer, size_t size) {
  struct stat st;
  // send works only on sockets, and MSG_NOSIGNAL turns a closed peer into EPIPE instead of
  // SIGPIPE.
  bool is_socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = is_socket ? send(fd, p, size, MSG_NOSIGNAL) : write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyBytes(int in, int out, uint64_t size, uint64_t* copied,
               std::vector<unsigned char>* buffer) {
  constexpr size_t kKernelChunk = size_t(1) << 30;
  constexpr size_t kBufferChunk = size_t(1) << 20;
  *copied = 0;
  bool kernel = true;
  while (*copied < size) {
    const uint64_t left = size - *copied;
    if (kernel) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr,
                                  size_t(std::min<uint64_t>(left, kKernelChunk)), 0);
      if (n < 0 && errno == EINTR) continue;
      // Switching is allowed only before the first byte; after that the same errno is a real
      // failure.
      if (n < 0 && *copied == 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
           errno == EPERM || errno == EBADF)) {
        kernel = false;  // not between these files: through user memory
        continue;
      }
      if (n < 0) return false;
      // Still a success: with size 10 and 4 bytes of input, the result is true and *copied is 4.
      if (n == 0) break;  // the input ended
      *copied += uint64_t(n);
      continue;
    }
    if (buffer->size() < kBufferChunk) buffer->resize(kBufferChunk);
    ssize_t n = read(in, buffer->data(), size_t(std::min<uint64_t>(left, buffer->size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteFull(out, buffer->data(), size_t(n))) return false;
    *copied += uint64_t(n);
  }
  return true;
}

}  // namespace pellmill::platform
