// The mount table as /proc/self/mountinfo gives it (escaped blanks, optional fields, any file
// system type): parsing, then the lookups the queue choice and the search of fixed places make.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "pellmill/platform/mounts.h"

using pellmill::platform::DriveKind;
using pellmill::platform::MountTable;

namespace {

// A mount point that names its own mount when looked up: absolute and lexically normal.
bool PlainAbsolute(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p == "/") return true;
  if (p.back() == '/') return false;
  return p.find("//") == std::string_view::npos && p.find("/./") == std::string_view::npos &&
         p.find("/../") == std::string_view::npos && !p.ends_with("/.") && !p.ends_with("/..") &&
         p.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const MountTable table = MountTable::FromText(text);
  size_t looked_up = 0;
  for (const auto& entry : table.entries()) {
    if (++looked_up > 256) break;
    const auto* found = table.Find(entry.mount_point);
    if (PlainAbsolute(entry.mount_point)) {
      FUZZ_CHECK(found != nullptr);
      FUZZ_CHECK(found->mount_point == entry.mount_point);
    }
    table.DriveType(entry.mount_point + "/song.mp3");
    table.DriveType(entry.mount_point + "/../x/./y");
  }
  const auto fixed = table.FixedMounts();
  for (const std::string& point : fixed) {
    FUZZ_CHECK(std::count(fixed.begin(), fixed.end(), point) == 1);
    const auto* found = table.Find(point);
    if (PlainAbsolute(point)) FUZZ_CHECK(found && found->kind == DriveKind::kFixed);
  }
  table.DriveType("/");
  table.DriveType("relative/path");
  return 0;
}
