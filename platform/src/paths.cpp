/*
 * Splits and builds path strings, names temporary and partial files, and answers simple questions
 * about what a path refers to. CreateTempFile and PartialOutputPath put the process id into their
 * names, and RemoveLeftoversOf rebuilds the same prefixes to find what a given process left
 * behind, so the naming patterns must change together.
 */
#include "pellmill/platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pellmill::platform {

const std::string& ProgramFolder() {
  // Worked out once, on the first call; later calls return the same string.
  static const std::string folder = [] {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return std::string("./");
    // readlink adds no terminator, so its count sets the length.
    path.resize(static_cast<size_t>(n));
    return std::string(FolderOf(path));
  }();
  return folder;
}

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = (dir && *dir) ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Keeps the slash, so folder plus name gives back the path: "/a/b.wav" gives "/a/", and "b.wav"
// gives an empty view. The result points into the argument and must not outlive it.
std::string_view FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view Extension(std::string_view path) {
  // Only the name is searched, so the dot in "/a.b/c" does not count as an extension.
  std::string_view name = path.substr(FolderOf(path).size());
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string_view BaseName(std::string_view path) {
  std::string_view name = path.substr(FolderOf(path).size());
  size_t dot = name.rfind('.');
  // Only the last dot cuts: "/a/b.tar.gz" gives "b.tar".
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string AbsolutePath(const std::string& path) {
  // Joins only; "." and ".." stay as they are, and without a current folder the path comes back
  // unchanged.
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string TempFilePrefix(pid_t pid) {
  return "pellmill-" + std::to_string(pid) + "-";
}

std::string CreateTempFile(std::string_view prefix, std::string_view suffix) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = TempFolder();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For process 42, counter 0, prefix "x" and suffix ".wav" the name is "pellmill-42-0-x.wav".
    std::string path = folder + TempFilePrefix(getpid()) + std::to_string(counter++) + "-";
    path.append(prefix).append(suffix);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    // Only a taken name is worth another try; errors such as a missing folder would repeat.
    if (errno != EEXIST) return {};
  }
  return {};
}

// "/a/b.wav" with pid 42 and n 1 becomes "/a/.b.wav.42-1.part". It lies in the target's own
// folder, so a rename onto the target needs no copy.
std::string PartialOutputPath(const std::string& target, pid_t pid, int n) {
  std::string folder(FolderOf(target));
  return folder + "." + target.substr(folder.size()) + "." + std::to_string(pid) + "-" +
         std::to_string(n) + ".part";
}

void RemoveLeftoversOf(pid_t pid, const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The prefix ends in a dash, so cleaning up for process 12 leaves the files of process 123
  // alone.
  const std::string prefix = TempFilePrefix(pid);
  for (const auto& entry : fs::directory_iterator(TempFolder(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
  }
  if (target.empty()) return;
  std::string folder(FolderOf(target));
  const std::string part_prefix =
      "." + target.substr(folder.size()) + "." + std::to_string(pid) + "-";
  for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
    std::string name = entry.path().filename().string();
    // The length test keeps the subtraction below from wrapping around.
    if (name.rfind(part_prefix, 0) == 0 && name.size() > 5 &&
        name.compare(name.size() - 5, 5, ".part") == 0) {
      fs::remove(entry.path(), ec);
    }
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // An inode number is unique only within its device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

long long FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsureEnterableFolder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) && access(folder.c_str(), X_OK) == 0;
  if (mkdir(folder.c_str(), 0777) == 0) return true;
  // EEXIST here means someone else created the name after the first stat; it is accepted if it is
  // a folder.
  return errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::pair<uint64_t, uint64_t>> FileIdentity(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

}  // namespace pellmill::platform
