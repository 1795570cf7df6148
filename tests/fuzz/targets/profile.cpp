// Profile files ("pellmill.ini", song lists, skin descriptions, the key store) as a user's editor
// or a damaged disk leaves them: every read form, then edits and a save, which must keep what
// was not edited.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "pellmill/platform/profile.h"

using pellmill::fuzz::MemoryFile;
using pellmill::platform::ProfileFile;

namespace {

MemoryFile& File() {
  static MemoryFile file;
  return file;
}

// Saves go through a temporary file and a rename, which a memory file cannot take.
const std::string& SavePath() {
  static const std::string path = pellmill::fuzz::ScratchFolder("profile") + "/saved.ini";
  return path;
}

constexpr size_t kMaxSections = 64;
constexpr size_t kMaxKeys = 64;

struct Snapshot {
  std::vector<std::string> sections;
  std::vector<std::vector<std::pair<std::string, std::string>>> values;
};

Snapshot Take(const ProfileFile& ini) {
  Snapshot s;
  s.sections = ini.SectionNames();
  if (s.sections.size() > kMaxSections) s.sections.resize(kMaxSections);
  for (const std::string& section : s.sections) {
    auto& values = s.values.emplace_back();
    std::vector<std::string> keys = ini.KeyNames(section);
    if (keys.size() > kMaxKeys) keys.resize(kMaxKeys);
    for (const std::string& key : keys) {
      const auto value = ini.Get(section, key);
      FUZZ_CHECK(value.has_value());
      values.emplace_back(key, *value);
    }
  }
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProfileFile ini;
  FUZZ_CHECK(ini.Load(File().Write(data, size)));
  const Snapshot before = Take(ini);
  for (size_t i = 0; i < before.sections.size(); ++i) {
    const std::string& section = before.sections[i];
    FUZZ_CHECK(ini.HasSection(section));
    for (const auto& [key, value] : before.values[i]) {
      const std::string cut = ini.GetString(section, key, "", 8);
      FUZZ_CHECK(cut.size() < 8 && value.compare(0, cut.size(), cut) == 0);
      ini.GetInt(section, key, -1);
    }
  }

  // A save of the file as read keeps every section and value.
  FUZZ_CHECK(ini.SaveAs(SavePath()));
  ProfileFile reread;
  FUZZ_CHECK(reread.Load(SavePath()));
  const Snapshot again = Take(reread);
  FUZZ_CHECK(again.sections == before.sections);
  FUZZ_CHECK(again.values == before.values);

  // An edit changes one value and nothing else.
  if (!before.sections.empty() && !before.values[0].empty()) {
    const std::string& section = before.sections[0];
    const std::string& key = before.values[0][0].first;
    if (reread.Set(section, key, "fuzz edit")) {
      FUZZ_CHECK(reread.SaveAs(SavePath()));
      ProfileFile edited;
      FUZZ_CHECK(edited.Load(SavePath()));
      FUZZ_CHECK(edited.Get(section, key) == std::optional<std::string>("fuzz edit"));
      const Snapshot after = Take(edited);
      FUZZ_CHECK(after.sections == before.sections);
      for (size_t i = 1; i < before.sections.size(); ++i) {
        // A later section of the same name reads as the first one, the edited one.
        if (!SameName(before.sections[i], section)) FUZZ_CHECK(after.values[i] == before.values[i]);
      }
    }
  }
  reread.DeleteSection(before.sections.empty() ? "x" : before.sections.back());
  reread.Set("fuzz", "added", "1");
  FUZZ_CHECK(reread.GetInt("FUZZ", "ADDED", 0) == 1);
  return 0;
}
