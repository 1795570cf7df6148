#include "pellmill/core/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "pellmill/platform/profile.h"

namespace pellmill::core {

namespace {

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/tmp";
}

bool Writable(const std::string& folder) {
  return access(folder.c_str(), W_OK) == 0;
}

// Creates a folder one level deep; failure (it exists, it is empty, its parent is missing) is of no
// concern here: planning falls back when it cannot use it.
void MakeFolder(const std::string& folder) {
  if (!folder.empty()) mkdir(folder.c_str(), 0755);
}

void MakeFolders(const std::string& path) {
  size_t pos = 0;
  while ((pos = path.find('/', pos + 1)) != std::string::npos)
    mkdir(path.substr(0, pos).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

}  // namespace

std::string SettingsFilePath(const std::string& programFolder) {
  if (Writable(programFolder)) return programFolder + "pellmill.ini";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string config = xdg && *xdg ? xdg : Home() + "/.config";
  MakeFolders(config + "/pellmill");
  return config + "/pellmill/pellmill.ini";
}

std::string FallbackOutputFolder(const std::string& programFolder) {
  if (Writable(programFolder)) return programFolder + "My Musilc/";
  const char* xdg = std::getenv("XDG_MUSIC_DIR");
  std::string music = xdg && *xdg ? xdg : Home() + "/Music";
  MakeFolders(music);
  return music + "/My Musilc/";
}

Settings ReadSettings(const std::string& file, const std::string& fallbackFolder) {
  platform::ProfileFile ini;
  ini.Load(file);  // a missing or unreadable file gives every default
  Settings s;
  s.file = file;
  s.fallbackFolder = fallbackFolder;
  auto str = [&](const char* section, const char* key, size_t size) {
    return ini.GetString(section, key, "", size);
  };
  auto num = [&](const char* key, int def) { return ini.GetInt("PREFERENCE", key, def); };

  s.language = ini.GetInt("CONFIG_INFO", "LANGUAGE", 0);
  s.realPath = str("CONFIG_INFO", "REALPATH", 512);

  s.outWavPath = str("PREFERENCE", "OUTWAVPATH", 260);
  s.outMp3Path = str("PREFERENCE", "OUTMP3PATH", 260);
  s.outRaPath = str("PREFERENCE", "OUTRAPATH", 260);
  s.outWmaPath = str("PREFERENCE", "OUTWMAPATH", 260);
  s.outDacPath = str("PREFERENCE", "OUTDACPATH", 260);
  for (const std::string* folder :
       {&s.outWavPath, &s.outMp3Path, &s.outRaPath, &s.outWmaPath, &s.outDacPath}) {
    MakeFolder(*folder);
  }
  MakeFolder(fallbackFolder);

  s.outWavFormat = num("OUTWAVFORMAT", 4);
  s.outMp3Format = num("OUTMP3FORMAT", 4);
  s.outRaFormat = num("OUTRAFORMAT", 4);
  s.outWmaFormat = num("OUTWMAFORMAT", 4);
  s.outDacFormat = num("OUTDACFORMAT", 10);
  s.outExeStyle = num("OUTEXESTYLE", 0);
  s.fixedName = str("PREFERENCE", "FIXEDNAME", 100);
  s.autoPrefixName = str("PREFERENCE", "AUTOPREFINAME", 100);
  s.outputPath = str("PREFERENCE", "OUTPUTPATH", 260);
  MakeFolder(s.outputPath);

  s.isOutputExe = num("ISOUTPUTEXE", 0);
  s.isShellMenu = num("ISSHELLMENU", 1);
  s.isAutoPlay = num("ISAUTOPLAY", 0);
  s.isP4 = num("ISP4", 0);
  s.isMultiThread = num("ISMULTHREAD", 1);
  // The worker table has room for five local workers.
  s.multiThreadNum = std::clamp(num("MULTHREADNUM", 5), 1, 5);
  s.isSearchHd = num("ISSEARCHHD", 1);
  s.searchFavourFolder = str("PREFERENCE", "SEARCHFAVOURFOLDER", 260);
  s.raAudiences = num("RATAUDIENCES", 18);
  s.raAudioContent = num("RAADOCONTENT", 1);
  s.outWmaProfile = str("PREFERENCE", "OUTWMAPROFILE", 260);
  return s;
}

}  // namespace pellmill::core
