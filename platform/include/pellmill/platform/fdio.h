// Whole reads and writes on descriptors, retried on interruption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pellmill::platform {

// True when all size bytes were read; false on end of file or an error.
bool ReadFull(int fd, void* buffer, size_t size);
// True when all size bytes were written (never raises SIGPIPE).
bool WriteFull(int fd, const void* buffer, size_t size);
// Copies up to size bytes from in's file position to out's and advances both; *copied gets the
// number copied, which is less than size only when in ended first. The kernel copies where the
// file systems allow it (no pass through user memory); elsewhere the bytes go through buffer,
// which is grown once to a chunk. False on an error, with errno set and *copied what did arrive.
bool CopyBytes(int in, int out, uint64_t size, uint64_t* copied,
               std::vector<unsigned char>* buffer);

}  // namespace pellmill::platform
