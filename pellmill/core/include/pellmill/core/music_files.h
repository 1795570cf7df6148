// Which files the music search takes: the 18 music extensions, the types the loaded decoder
// plug-ins add to them, the music-file test, and the name patterns of the "Search Song" dialog.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pellmill {
class PluginRegistry;
}

namespace pellmill::core {

// The music extensions, in the order the "Search Song" dialog lists them (position 1 to 18).
inline constexpr std::array<std::string_view, 18> kMusicExtensions = {
    "CDA", "MID", "RMI", "MPG", "MPA", "MP3", "MP2", "MP1", "ABS",
    "WAV", "MP4", "RA",  "RM",  "AC3", "VOB", "AVI", "WMV", "WMA"};

// True when the name (or path) ends in '.' and one of the music extensions, ignoring case. No
// look at the disk.
bool HasMusicExtension(std::string_view name);

// True when path names an existing entry that is not a folder (a link to a file counts as the
// file) and has a music extension.
bool IsMusicFile(const std::string& path);

// The file types a walk for music takes: the classic music extensions and every extension a
// decoder plug-in of the registry serves, so that FLAC, Ogg, Opus, M4A and DAC files are found
// as well as MP3 and WAV. Built once per walk from a scanned registry; read from any thread.
class MusicTypes {
 public:
  // The classic music extensions only.
  MusicTypes();
  // The classic ones and the registry's (none more when registry is null).
  explicit MusicTypes(const PluginRegistry* registry);

  // True when the name (or path) ends in '.' and one of the types, ignoring ASCII case.
  bool Matches(std::string_view name) const;
  // Upper case, the classic ones first in their order, then the plug-ins' in registry order.
  const std::vector<std::string>& extensions() const { return extensions_; }

 private:
  void Add(std::string_view extension);
  std::vector<std::string> extensions_;
  std::unordered_set<std::string> lower_;
};

// The search pattern of the "Search Song" dialog: "<name>.*" for "Music Files" (type 0), else
// "<name>.<extension>" with the music extension at position type (1 to 18). An empty name stands
// for every name ("*"). A type out of range counts as "Music Files".
std::string SearchPattern(std::string_view name, int type);

// Whether a file or folder name matches a search pattern: '*' stands for any run of characters,
// '?' for one character, everything else compares ignoring ASCII case. As on the system the
// search was designed for, a pattern ending in ".*" also takes names without any dot, so "*.*"
// matches every name.
bool MatchesPattern(std::string_view name, std::string_view pattern);

}  // namespace pellmill::core
