// The user's settings: "pellmill.ini", read once at start into one value per key.
#pragma once

#include <string>

namespace pellmill::core {

struct Settings {
  // [CONFIG_INFO]
  int language = 0;
  std::string realPath;  // up to 511 bytes
  // [PREFERENCE]: output folders (up to 259 bytes each)
  std::string outWavPath, outMp3Path, outRaPath, outWmaPath, outDacPath;
  // Format indexes into each type's list.
  int outWavFormat = 4, outMp3Format = 4, outRaFormat = 4, outWmaFormat = 4, outDacFormat = 10;
  int outExeStyle = 0;
  std::string fixedName, autoPrefixName;  // up to 99 bytes
  std::string outputPath;                 // album folder
  int isOutputExe = 0, isShellMenu = 1, isAutoPlay = 0, isP4 = 0;
  int isMultiThread = 1;
  int multiThreadNum = 5;  // 1 to 5
  int isSearchHd = 1;
  std::string searchFavourFolder;
  int raAudiences = 18, raAudioContent = 1;
  std::string outWmaProfile;

  // Not stored: where the settings file is, and the folder every output falls back to
  // ("My Musilc/", ending in '/').
  std::string file;
  std::string fallbackFolder;
};

// Where the settings live: beside the program when its folder is writable (a portable copy, and
// the build tree); otherwise $XDG_CONFIG_HOME/pellmill/pellmill.ini.
std::string SettingsFilePath(const std::string& programFolder);

// The fallback output folder: "My Musilc/" beside the program when its folder is writable, else in
// the user's music folder ($XDG_MUSIC_DIR, or ~/Music).
std::string FallbackOutputFolder(const std::string& programFolder);

// Reads every key (a missing file or key gives the default; section and key names in any letter
// case), creates the output folders that are set and the fallback folder, and keeps
// "MULTHREADNUM" within 1 to 5.
Settings ReadSettings(const std::string& file, const std::string& fallbackFolder);

}  // namespace pellmill::core
