#include "pellmill/platform/keystore.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "pellmill/platform/paths.h"
#include "pellmill/platform/profile.h"

namespace pellmill::platform {
namespace {

// The default value has no name of its own; "@" is the name .reg files give it, and a profile
// key cannot be empty.
std::string ValueKey(std::string_view name) {
  return name.empty() ? "@" : std::string(name);
}

// Creates each missing folder of path (mode 0700: the store is the user's own).
bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Changes are read-modify-write of the whole file: two threads changing values at once must not
// lose either change.
std::mutex& WriteLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

KeyStore::KeyStore() : path_(DefaultPath()) {}

KeyStore::KeyStore(std::string path) : path_(std::move(path)) {}

std::string KeyStore::DefaultPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    folder = std::string(home ? home : "") + "/.config";
  }
  if (folder.back() != '/') folder += '/';
  return folder + "pellmill/keys.ini";
}

std::optional<std::string> KeyStore::GetString(std::string_view key, std::string_view name) const {
  ProfileFile file;
  file.Load(path_);
  return file.Get(key, ValueKey(name));
}

std::optional<int32_t> KeyStore::GetInt(std::string_view key, std::string_view name) const {
  std::optional<std::string> text = GetString(key, name);
  if (!text) return std::nullopt;
  return ParseProfileInt(*text);
}

bool KeyStore::KeyExists(std::string_view key) const {
  ProfileFile file;
  file.Load(path_);
  return file.HasSection(key);
}

bool KeyStore::SetString(std::string_view key, std::string_view name, std::string_view value) {
  std::lock_guard<std::mutex> hold(WriteLock());
  ProfileFile file;
  if (!file.Load(path_)) return false;
  // Quoted, so that the reader's trimming and quote removal give back exactly this text.
  if (!file.Set(key, ValueKey(name), "\"" + std::string(value) + "\"")) return false;
  if (!file.modified()) return true;
  return MakeFolders(std::string(FolderOf(path_))) && file.Save();
}

bool KeyStore::SetInt(std::string_view key, std::string_view name, int32_t value) {
  return SetString(key, name, std::to_string(value));
}

bool KeyStore::DeleteValue(std::string_view key, std::string_view name) {
  std::lock_guard<std::mutex> hold(WriteLock());
  ProfileFile file;
  if (!file.Load(path_)) return false;
  return !file.DeleteKey(key, ValueKey(name)) || file.Save();
}

bool KeyStore::DeleteKey(std::string_view key) {
  std::lock_guard<std::mutex> hold(WriteLock());
  ProfileFile file;
  if (!file.Load(path_)) return false;
  return !file.DeleteSection(key) || file.Save();
}

}  // namespace pellmill::platform
