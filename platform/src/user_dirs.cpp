/*
 * Finds the folders a user's files belong in and replaces files there whole. Each lookup tries its
 * sources in order and ends in a fixed default, so it always returns some path, without checking
 * that the folder exists. SettingsFileFor chooses between the program's folder and the user's
 * configuration folder, depending on whether the former is writable and lacks the installed
 * marker. ReplaceFileContent writes a temporary file first and then publishes it over the target.
 */
#include "pellmill/platform/user_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pellmill/platform/fdio.h"
#include "pellmill/platform/files.h"

namespace pellmill::platform {

namespace {

// A path of slashes alone shrinks to a single one, so the root stays valid.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An environment variable that holds an absolute path (the conventions ignore relative ones).
std::optional<std::string> AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return WithoutTrailingSlashes(value);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string HomeFolder() {
  if (auto home = AbsoluteVariable("HOME")) return *home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return WithoutTrailingSlashes(pw->pw_dir);
  }
  return "/";
}

std::string UserConfigFolder() {
  if (auto folder = AbsoluteVariable("XDG_CONFIG_HOME")) return *folder;
  return WithoutTrailingSlashes(HomeFolder() + "/.config");
}

std::string UserDataFolder() {
  if (auto folder = AbsoluteVariable("XDG_DATA_HOME")) return *folder;
  return WithoutTrailingSlashes(HomeFolder() + "/.local/share");
}

// The last valid entry for name wins, and lines of another shape are skipped. With home /home/u, a
// value of "$HOME/Music" in quotes gives /home/u/Music.
std::optional<std::string> ParseUserDirsEntry(std::string_view text, std::string_view name,
                                              std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = TrimBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || TrimBlanks(line.substr(0, equals)) != name) continue;
    std::string_view value = TrimBlanks(line.substr(equals + 1));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string path;
    path.reserve(value.size() + home.size());
    for (size_t i = 0; i < value.size(); ++i) {
      // A backslash makes the next character literal; one at the very end stands for itself.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      path += value[i];
    }
    // The character after $HOME must be a slash or the end, so $HOMEX/a is not expanded and, being
    // relative, is ignored.
    if (path.rfind("$HOME", 0) == 0 && (path.size() == 5 || path[5] == '/')) {
      path = std::string(home) + path.substr(5);
    } else if (path.empty() || path.front() != '/') {
      continue;  // neither form: xdg-user-dirs ignores it too
    }
    found = WithoutTrailingSlashes(std::move(path));
  }
  return found;
}

std::string UserMusicFolder() {
  const std::string home = HomeFolder();
  std::ifstream in(UserConfigFolder() + "/user-dirs.dirs", std::ios::binary);
  if (in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto music = ParseUserDirsEntry(text, "XDG_MUSIC_DIR", home)) return *music;
  }
  // The environment is asked only after the user's file gave no usable entry.
  if (auto music = AbsoluteVariable("XDG_MUSIC_DIR")) return *music;
  return WithoutTrailingSlashes(home + "/Music");
}

bool IsPortableProgramFolder(const std::string& programFolder) {
  // Also turns away an empty folder name, for which marker.back() below would be undefined.
  if (!CanWriteInto(programFolder)) return false;
  std::string marker = programFolder;
  if (marker.back() != '/') marker += '/';
  return access((marker + kInstalledMarker).c_str(), F_OK) != 0;
}

std::string SettingsFileFor(const std::string& programFolder) {
  if (IsPortableProgramFolder(programFolder)) return programFolder + "pellmill.ini";
  std::string folder = UserConfigFolder() + "/pellmill";
  // Each missing level; an existing one is fine, a failure shows when the file is written.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    // Parents come first, as mkdir makes one level at a time. The search starts at 1 to skip the
    // root slash, and mode 0700 keeps new folders private to the user.
    mkdir(folder.substr(0, slash).c_str(), 0700);
  }
  mkdir(folder.c_str(), 0700);
  return folder + "/pellmill.ini";
}

bool CanWriteInto(const std::string& folder) {
  // Creating a file in a folder takes search permission as well as write permission.
  return !folder.empty() && access(folder.c_str(), W_OK | X_OK) == 0;
}

bool ReplaceFileContent(const std::string& path, std::string_view text, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // mkstemp replaces the six X characters in place, and staying in the target's folder lets the
  // file be renamed over it.
  std::string temp = folder + "." + name + "-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot create a file in " + (folder.empty() ? std::string(".") : folder) + ": " +
             std::strerror(errno);
    return false;
  }
  // mkstemp creates the file for its owner alone, so the mode is widened to 0644 before it is
  // published. The chain stops at the first failure, which leaves errno describing that step.
  bool ok = WriteFull(fd, text.data(), text.size()) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  // Saved at once because close may overwrite errno. If publishing fails instead, the message uses
  // the current errno.
  const int saved = errno;
  ok = close(fd) == 0 && ok;
  if (ok && PublishFile(temp, path, PublishMode::kReplace)) return true;
  *error = "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
  unlink(temp.c_str());
  return false;
}

}  // namespace pellmill::platform
