// Files: opening for reading without a race between the check and the open, the stamp that tells
// whether a file changed, moving a finished temporary file to its final name, removing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace pellmill::platform {

// Opens path read-only (close-on-exec) when it is a regular file. The check is made on the opened
// descriptor, and the open itself never blocks: a FIFO or a device given as a song's name is
// refused at once instead of waiting for a writer. -1 on failure, with errno set (EISDIR for a
// folder, EINVAL for anything else that is not a regular file) and, when reason is given, a text
// naming the file ("<path>: <system error>" or "<path> is not a regular file"). *size, when given,
// gets the file's size.
int OpenRegularFile(const std::string& path, std::string* reason = nullptr,
                    int64_t* size = nullptr);

// The same as a stdio stream ("rb"), or null.
std::FILE* OpenRegularStream(const std::string& path, std::string* reason = nullptr,
                             int64_t* size = nullptr);

// Creates path, which must not exist yet, for reading and writing (close-on-exec; mode less the
// umask). -1 with errno set (EEXIST when the name is taken).
int CreateNewFile(const std::string& path, unsigned mode = 0644);

// Reads up to size bytes at the file position (retried on interruption): the count, 0 at the end,
// -1 with errno set on an error.
long ReadSome(int fd, void* buffer, size_t size);
// lseek: the new position, or -1 with errno set.
int64_t SeekFile(int fd, int64_t offset, int whence);
void CloseFile(int fd);

// What tells a file's versions apart without reading it: a rewrite, a replacement under the same
// name or a change of its attributes changes the stamp.
struct FileStamp {
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file (links followed), or nothing when there is none.
std::optional<FileStamp> StampOfFile(const std::string& path);
std::optional<FileStamp> StampOfDescriptor(int fd);

enum class PublishMode {
  kReplace,    // a file already at the final name is replaced in one step
  kNoReplace,  // a file already at the final name is kept and the publish fails with EEXIST
};

// Gives the finished file temp its final name target (both in one folder). Readers see the old
// file or the new one, never a part. False with errno set when it could not be done; temp is then
// left as it was, for the caller to remove.
bool PublishFile(const std::string& temp, const std::string& target, PublishMode mode);

// Removes a file (not a folder). True when no file of that name is there afterwards.
bool RemoveFile(const std::string& path);

}  // namespace pellmill::platform
