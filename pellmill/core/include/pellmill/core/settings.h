// The user's settings: "pellmill.ini", read once at start into one value per key, and written
// back key by key when the preferences change.
//
// One table (SettingKeys) names every key with its section, the field of Settings that holds it,
// its default and its size; reading, checking, writing and the preference pages all go through it.
// A new key is one new field in Settings and one new row in the table (settings.cpp).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellmill/platform/user_dirs.h"

namespace pellmill::core {

struct Settings {
  // [CONFIG_INFO]
  int language = 0;
  // The main window's size at the last close; 0 for the skin's own size.
  int windowWidth = 0, windowHeight = 0;
  std::string realPath;  // up to 511 bytes
  // [PREFERENCE]: output folders (up to 259 bytes each)
  std::string outWavPath, outMp3Path, outRaPath, outWmaPath, outDacPath;
  // Format indexes into each type's list.
  int outWavFormat = 4, outMp3Format = 4, outRaFormat = 4, outWmaFormat = 4, outDacFormat = 10;
  // The outputs beyond the skin's five buttons: folders and format indexes.
  std::string outFlacPath, outOggPath, outOpusPath, outM4aPath;
  int outFlacFormat = 0, outOggFormat = 8, outOpusFormat = 4, outM4aFormat = 10;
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
  // Batches kept over time: output names from a pattern of tags (empty: the input's name), the
  // folder tree kept below a root (empty: none), songs whose output is complete skipped.
  std::string outNamePattern, outTreeRoot;
  int isSkipComplete = 0;
  // A file in the way of an output that the batch did not write: 0 the output is renamed
  // ("x (2).mp3"), 1 the song is skipped, 2 the file is replaced (ExistingOutput, planning.h).
  int existingOutput = 0;
  // The rate change: 0 nearest neighbour (the classic one), 1 the high-quality resampler.
  int resampler = 0;
  // Loudness: ReplayGain tags where the output holds them (0 off, 1 on), and normalising the PCM
  // of outputs that cannot (0 off, 1 by the song's gain, 2 by its album's).
  int replayGain = 0;
  int normalise = 0;

  // Not stored: where the settings file is, and the folder every output falls back to
  // ("My Musilc/", ending in '/').
  std::string file;
  std::string fallbackFolder;
  // Values of the file that were not taken when it was read (too long for their field), each
  // as a message naming the key; the key then has its default.
  std::vector<std::string> refused;
};

// What a key's value means beyond its type.
enum SettingFlag : unsigned {
  // A folder: compared exactly (file names are case-sensitive here) and, for the output and
  // album folders, created (one level) at start-up.
  kSettingFolder = 1u << 0,
  kSettingCreateFolder = 1u << 1,
  // Becomes part of a file name (the album's): no path separator and no "..".
  kSettingName = 1u << 2,
  // Read here, written elsewhere (the language switch, the RealMedia set-up): the preference
  // pages never write it.
  kSettingReadOnly = 1u << 3,
};

// One key of the settings file. Number rows have `number` set, text rows `text`.
struct SettingKey {
  const char* section;
  const char* key;
  int Settings::*number = nullptr;
  std::string Settings::*text = nullptr;
  int defaultNumber = 0;  // text rows: the default is empty
  size_t size = 0;        // text rows: bytes of the field, its terminator included
  unsigned flags = 0;
  int min = 0, max = 0;  // number rows: the values the pages may store

  bool isText() const { return text != nullptr; }
};

// Every key in the order of the file's sections, as read at start-up.
std::span<const SettingKey> SettingKeys();
// The row of a key (section and key compare ignoring ASCII case), or null.
const SettingKey* FindSettingKey(std::string_view section, std::string_view key);

// The value of a row as the file stores it (decimal text for numbers).
std::string SettingText(const SettingKey& key, const Settings& settings);

// Where the settings live: beside the program in a portable program folder (the build tree, a
// copy unpacked by hand: one this process can write into that is not an installed one),
// otherwise $XDG_CONFIG_HOME/pellmill/pellmill.ini (the folder is created).
std::string SettingsFilePath(const std::string& programFolder);

// The fallback output folder: "My Musilc/" beside the program in a portable program folder,
// else in the user's music folder as xdg-user-dirs names it ("user-dirs.dirs"), or ~/Music.
std::string FallbackOutputFolder(const std::string& programFolder);

// A portable program folder keeps its settings beside the program (platform/user_dirs.h).
using platform::IsPortableProgramFolder;
using platform::kInstalledMarker;

// Reads every key (a missing file or key gives the default; section and key names in any letter
// case), creates the output folders that are set and the fallback folder, and keeps
// "MULTHREADNUM" within 1 to 5. A text too long for its field is refused (see
// Settings::refused), never cut: a cut folder would be another folder.
Settings ReadSettings(const std::string& file, const std::string& fallbackFolder);

// Whether a value may be stored under its key: empty when it may, else the message that says
// why not (a text that does not fit its field, a name with a path separator or "..", a number
// outside what the pages offer).
std::string CheckSetting(const SettingKey& key, const Settings& settings);

// True for a name setting that cannot leave its folder: no '/', '\\' or "..".
bool IsSafeNameSetting(std::string_view name);

// The rows whose values differ between before and after, in table order. Texts compare
// exactly.
std::vector<const SettingKey*> ChangedSettings(const Settings& before, const Settings& after);

// Writes the keys that differ between before and after into before.file: each changed key in
// place, everything else of the file as it was, the whole file replaced by one rename. Nothing
// is written, and false returned with *error, when a changed value does not pass CheckSetting,
// a read-only key changed, or the file cannot be read or written. No change: true, nothing
// written.
bool SaveSettings(const Settings& before, const Settings& after, std::string* error);

}  // namespace pellmill::core
