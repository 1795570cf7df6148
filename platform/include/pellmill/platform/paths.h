// Program folder, temporary files and small path helpers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pellmill::platform {

// Folder of the running executable, ending in '/'.
const std::string& ProgramFolder();

// Folder for temporary files ($TMPDIR or /tmp), ending in '/'.
std::string TempFolder();

// Text after the last '.' of the file name part of path; empty when there is none.
std::string_view Extension(std::string_view path);

// File name without folder and extension.
std::string_view BaseName(std::string_view path);

// Folder part including the trailing '/', or empty.
std::string_view FolderOf(std::string_view path);

// path made absolute against the current directory (not resolved further).
std::string AbsolutePath(const std::string& path);

// ASCII case-insensitive comparison (extensions and keywords).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// A new, empty file in TempFolder() named "pellmill-<pid>-<n>-<prefix><suffix>", created
// exclusively with mode 0600 so that several processes never collide. Returns the path, or empty on
// failure.
std::string CreateTempFile(std::string_view prefix, std::string_view suffix);

// The start of the names of every temporary file that process pid makes ("pellmill-<pid>-"), so
// that the files of a process that died can be found and removed.
std::string TempFilePrefix(pid_t pid);

// The temporary name under which an output file is written before it is moved into place:
// "<folder>.<name>.<pid>-<n>.part".
std::string PartialOutputPath(const std::string& target, pid_t pid, int n);

// Removes what process pid left behind: its temporary files, and the partial file of the output
// target (when target is not empty).
void RemoveLeftoversOf(pid_t pid, const std::string& target);

// True when a and b name the same existing file (same device and inode).
bool SameFile(const std::string& a, const std::string& b);

// Size of a file in bytes, or -1.
long long FileSize(const std::string& path);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);

// A folder that exists and can be entered, or that could be made here (one level only).
bool EnsureEnterableFolder(const std::string& folder);

// The identity of an existing file (device and inode), or nothing.
std::optional<std::pair<uint64_t, uint64_t>> FileIdentity(const std::string& path);

}  // namespace pellmill::platform
