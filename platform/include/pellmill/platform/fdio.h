// Whole reads and writes on descriptors, retried on interruption.
#pragma once

#include <cstddef>

namespace pellmill::platform {

// True when all size bytes were read; false on end of file or an error.
bool ReadFull(int fd, void* buffer, size_t size);
// True when all size bytes were written (never raises SIGPIPE).
bool WriteFull(int fd, const void* buffer, size_t size);

}  // namespace pellmill::platform
