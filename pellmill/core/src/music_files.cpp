/*
 * Decides by name which files count as music, and builds and applies the wildcard patterns of a
 * search. HasMusicExtension and IsMusicFile know only the built-in extensions, while MusicTypes
 * can add those of the registry's plugins. SearchPattern makes a pattern such as "love.*", and
 * MatchesPattern tests a name against it through Glob.
 */
#include "pellmill/core/music_files.h"

#include <sys/stat.h>

#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"

namespace pellmill::core {

namespace {

// Folds ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// as they are.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Iterative wildcard match with one back-track point: linear in practice, never exponential.
bool Glob(std::string_view name, std::string_view pattern) {
  size_t n = 0, p = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for nothing; resume remembers where the name would go on if it has
      // to take more.
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more byte and matching restarts after it. For
      // "abab" against "*ab" the first "ab" uses up the pattern too early, so the star grows to
      // "ab" and the second one matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool HasMusicExtension(std::string_view name) {
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view m : kMusicExtensions) {
    if (platform::EqualsIgnoreCase(ext, m)) return true;
  }
  return false;
}

// The name is tested first, which spares a stat call for other files. stat follows links, so a
// link to a file counts and a dangling one does not.
bool IsMusicFile(const std::string& path) {
  if (!HasMusicExtension(path)) return false;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

MusicTypes::MusicTypes() {
  for (std::string_view m : kMusicExtensions) Add(m);
}

MusicTypes::MusicTypes(const PluginRegistry* registry) : MusicTypes() {
  if (!registry) return;
  for (const PluginEntry& entry : registry->entries()) {
    for (const std::string& ext : entry.extensions) Add(ext);
  }
}

// The lower-case set finds duplicates and serves Matches; extensions_ keeps the upper-case
// spelling in order of first arrival, built-in ones first.
void MusicTypes::Add(std::string_view extension) {
  if (extension.empty()) return;
  std::string lower(extension);
  for (char& c : lower) c = Lower(c);
  if (!lower_.insert(lower).second) return;
  std::string upper(extension);
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  extensions_.push_back(std::move(upper));
}

bool MusicTypes::Matches(std::string_view name) const {
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  // Longer than any registered extension: not one (and no copy of a long name is made).
  if (ext.empty() || ext.size() > kPluginExtensionLength) return false;
  std::string lower(ext);
  for (char& c : lower) c = Lower(c);
  return lower_.count(lower) != 0;
}

// type counts from 1 into kMusicExtensions; a value outside the list means any extension, so an
// empty name with type 0 gives "*.*".
std::string SearchPattern(std::string_view name, int type) {
  std::string pattern = name.empty() ? std::string("*") : std::string(name);
  pattern += '.';
  if (type >= 1 && type <= static_cast<int>(kMusicExtensions.size())) {
    pattern += kMusicExtensions[static_cast<size_t>(type - 1)];
  } else {
    pattern += '*';
  }
  return pattern;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (Glob(name, pattern)) return true;
  // "x.*" also takes "x": a name without a dot has an empty extension there.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return Glob(name, pattern.substr(0, pattern.size() - 2));
  }
  return false;
}

}  // namespace pellmill::core
