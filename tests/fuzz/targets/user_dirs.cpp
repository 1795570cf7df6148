// "user-dirs.dirs" as xdg-user-dirs, a user's editor or a damaged disk leaves it: the entry that
// names the music folder is either missing or an absolute path under the home folder or the root.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pellmill/platform/user_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"XDG_MUSIC_DIR", "XDG_DESKTOP_DIR"}) {
    const auto folder = pellmill::platform::ParseUserDirsEntry(text, name, "/home/u");
    if (!folder) continue;
    if (folder->empty() || folder->front() != '/') std::abort();
    if (folder->size() > 1 && folder->back() == '/') std::abort();
    if (folder->find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
