/*
 * Loads and saves the program's settings through one table, kKeys, which ties each section and key
 * of the settings file to a member of Settings with its default, limits and flags. ReadSettings,
 * SettingText, CheckSetting and ChangedSettings all go through this table, so a new row is read,
 * checked, compared and saved without further code. Reading is lenient and falls back to defaults,
 * while SaveSettings checks every changed value before it opens the file. Reading also creates the
 * output folders.
 */
#include "pellmill/core/settings.h"

#include <algorithm>
#include <filesystem>

#include "pellmill/platform/paths.h"
#include "pellmill/platform/profile.h"
#include "pellmill/platform/user_dirs.h"

namespace pellmill::core {

namespace {

constexpr const char* kConfig = "CONFIG_INFO";
constexpr const char* kPreference = "PREFERENCE";
// Sizes count one byte more than a value may have: a field of 260 takes at most 259 bytes, both on
// reading and on saving.
constexpr size_t kPathField = 260;
constexpr size_t kNameField = 100;
constexpr unsigned kOutputFolder = kSettingFolder | kSettingCreateFolder;

// Describes a whole-number setting. The default is used on reading; min and max are applied by
// CheckSetting, not by ReadSettings, so a number from the file may lie outside them.
constexpr SettingKey Number(const char* section, const char* key, int Settings::*field, int def,
                            int min, int max, unsigned flags = 0) {
  return {.section = section,
          .key = key,
          .number = field,
          .defaultNumber = def,
          .flags = flags,
          .min = min,
          .max = max};
}

// Describes a text setting. It has no default of its own: a missing key reads as an empty string.
constexpr SettingKey Text(const char* section, const char* key, std::string Settings::*field,
                          size_t size, unsigned flags = 0) {
  return {.section = section, .key = key, .text = field, .size = size, .flags = flags};
}

// In the order the start-up reads them. The format index ranges are the lengths of the format
// lists (planning.h); the DAC default 10 lies outside its list on purpose, planning picks an
// entry for it.
const SettingKey kKeys[] = {
    Number(kConfig, "LANGUAGE", &Settings::language, 0, 0, 1, kSettingReadOnly),
    Text(kConfig, "REALPATH", &Settings::realPath, 512, kSettingReadOnly),
    Number(kConfig, "WINDOWWIDTH", &Settings::windowWidth, 0, 0, 8192, kSettingReadOnly),
    Number(kConfig, "WINDOWHEIGHT", &Settings::windowHeight, 0, 0, 8192, kSettingReadOnly),

    Text(kPreference, "OUTWAVPATH", &Settings::outWavPath, kPathField, kOutputFolder),
    Text(kPreference, "OUTMP3PATH", &Settings::outMp3Path, kPathField, kOutputFolder),
    Text(kPreference, "OUTRAPATH", &Settings::outRaPath, kPathField, kOutputFolder),
    Text(kPreference, "OUTWMAPATH", &Settings::outWmaPath, kPathField, kOutputFolder),
    Text(kPreference, "OUTDACPATH", &Settings::outDacPath, kPathField, kOutputFolder),

    Number(kPreference, "OUTWAVFORMAT", &Settings::outWavFormat, 4, 0, 15),
    Number(kPreference, "OUTMP3FORMAT", &Settings::outMp3Format, 4, 0, 23),
    Number(kPreference, "OUTRAFORMAT", &Settings::outRaFormat, 4, 0, 15),
    Number(kPreference, "OUTWMAFORMAT", &Settings::outWmaFormat, 4, 0, 15),
    Number(kPreference, "OUTDACFORMAT", &Settings::outDacFormat, 10, 0, 7),
    Text(kPreference, "OUTFLACPATH", &Settings::outFlacPath, kPathField, kOutputFolder),
    Text(kPreference, "OUTOGGPATH", &Settings::outOggPath, kPathField, kOutputFolder),
    Text(kPreference, "OUTOPUSPATH", &Settings::outOpusPath, kPathField, kOutputFolder),
    Text(kPreference, "OUTM4APATH", &Settings::outM4aPath, kPathField, kOutputFolder),
    Number(kPreference, "OUTFLACFORMAT", &Settings::outFlacFormat, 0, 0, 18),
    Number(kPreference, "OUTOGGFORMAT", &Settings::outOggFormat, 8, 0, 11),
    Number(kPreference, "OUTOPUSFORMAT", &Settings::outOpusFormat, 4, 0, 9),
    Number(kPreference, "OUTM4AFORMAT", &Settings::outM4aFormat, 10, 0, 15),
    Number(kPreference, "OUTEXESTYLE", &Settings::outExeStyle, 0, 0, 2),
    Text(kPreference, "FIXEDNAME", &Settings::fixedName, kNameField, kSettingName),
    Text(kPreference, "AUTOPREFINAME", &Settings::autoPrefixName, kNameField, kSettingName),
    Text(kPreference, "OUTPUTPATH", &Settings::outputPath, kPathField, kOutputFolder),

    Number(kPreference, "ISOUTPUTEXE", &Settings::isOutputExe, 0, 0, 1),
    Number(kPreference, "ISSHELLMENU", &Settings::isShellMenu, 1, 0, 1),
    Number(kPreference, "ISAUTOPLAY", &Settings::isAutoPlay, 0, 0, 1),
    Number(kPreference, "ISP4", &Settings::isP4, 0, 0, 1),
    Number(kPreference, "ISMULTHREAD", &Settings::isMultiThread, 1, 0, 1),
    Number(kPreference, "MULTHREADNUM", &Settings::multiThreadNum, 5, 1, 5),
    Number(kPreference, "ISSEARCHHD", &Settings::isSearchHd, 1, 0, 1),
    Text(kPreference, "SEARCHFAVOURFOLDER", &Settings::searchFavourFolder, kPathField,
         kSettingFolder),
    Number(kPreference, "RATAUDIENCES", &Settings::raAudiences, 18, 0, 63),
    Number(kPreference, "RAADOCONTENT", &Settings::raAudioContent, 1, 0, 3),
    Text(kPreference, "OUTWMAPROFILE", &Settings::outWmaProfile, kPathField),
    Text(kPreference, "OUTNAMEPATTERN", &Settings::outNamePattern, kPathField),
    Text(kPreference, "OUTTREEROOT", &Settings::outTreeRoot, kPathField, kSettingFolder),
    Number(kPreference, "ISSKIPCOMPLETE", &Settings::isSkipComplete, 0, 0, 1),
    Number(kPreference, "EXISTINGOUTPUT", &Settings::existingOutput, 0, 0, 2),
    Number(kPreference, "RESAMPLER", &Settings::resampler, 0, 0, 1),
    Number(kPreference, "REPLAYGAIN", &Settings::replayGain, 0, 0, 1),
    Number(kPreference, "NORMALISE", &Settings::normalise, 0, 0, 2),
};

// Creates a folder one level deep; failure (it exists, it is empty, its parent is missing) is of no
// concern here: planning falls back when it cannot use it.
void MakeFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  // The error_code form reports failure without throwing, and the code is ignored.
  std::filesystem::create_directory(folder, ec);
}

}  // namespace

std::span<const SettingKey> SettingKeys() {
  return kKeys;
}

// Ignores case in both names. The result points into the static table, so it stays good for the
// whole run; nullptr means there is no such key.
const SettingKey* FindSettingKey(std::string_view section, std::string_view key) {
  for (const SettingKey& row : kKeys) {
    if (platform::EqualsIgnoreCase(row.section, section) &&
        platform::EqualsIgnoreCase(row.key, key)) {
      return &row;
    }
  }
  return nullptr;
}

// Gives the value in the form SaveSettings writes to the file, numbers in decimal.
std::string SettingText(const SettingKey& key, const Settings& settings) {
  return key.isText() ? settings.*key.text : std::to_string(settings.*key.number);
}

std::string SettingsFilePath(const std::string& programFolder) {
  return platform::SettingsFileFor(programFolder);
}

// Appends to programFolder as it stands, so a portable folder has to end in a slash.
std::string FallbackOutputFolder(const std::string& programFolder) {
  if (IsPortableProgramFolder(programFolder)) return programFolder + "My Musilc/";
  return platform::UserMusicFolder() + "/My Musilc/";
}

// Never fails as a whole: what cannot be used becomes a default or an empty text, and texts that
// are too long are listed in refused. It also touches the disk, creating the folders marked for it
// and the fallback folder.
Settings ReadSettings(const std::string& file, const std::string& fallbackFolder) {
  platform::ProfileFile ini;
  ini.Load(file);  // a missing or unreadable file gives every default
  Settings s;
  s.file = file;
  s.fallbackFolder = fallbackFolder;
  for (const SettingKey& key : kKeys) {
    if (!key.isText()) {
      s.*key.number = ini.GetInt(key.section, key.key, key.defaultNumber);
      continue;
    }
    std::string value = ini.Get(key.section, key.key).value_or("");
    // An overlong text is dropped, not cut, since a shortened path would name another place. With
    // a size of 260, 259 bytes pass and 260 are refused.
    if (value.size() >= key.size) {
      s.refused.push_back(std::string(key.key) + " in " + file + " is longer than " +
                          std::to_string(key.size - 1) + " bytes; it is not used");
      value.clear();
    }
    s.*key.text = std::move(value);
  }
  // The worker table has room for five local workers.
  s.multiThreadNum = std::clamp(s.multiThreadNum, 1, 5);

  // Runs after all values are read, so a refused path is already empty and creates nothing.
  for (const SettingKey& key : kKeys) {
    if (key.flags & kSettingCreateFolder) MakeFolder(s.*key.text);
  }
  // The fallback is ours: it must exist, whatever is missing above it (a fresh music folder).
  if (!fallbackFolder.empty()) {
    std::error_code ec;
    // Unlike MakeFolder, this creates every missing level of the path.
    std::filesystem::create_directories(fallbackFolder, ec);
  }
  return s;
}

// Looks for ".." anywhere, so "a..b" is refused as well as "..". An empty name passes.
bool IsSafeNameSetting(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// Returns an empty string when the value is acceptable, otherwise a sentence to show. It looks at
// one key only and changes nothing.
std::string CheckSetting(const SettingKey& key, const Settings& settings) {
  const std::string name = key.key;
  if (!key.isText()) {
    const int value = settings.*key.number;
    // Both ends are allowed: MULTHREADNUM accepts 1 and 5, while 7 gives "MULTHREADNUM takes 1 to
    // 5, not 7".
    if (value < key.min || value > key.max) {
      return name + " takes " + std::to_string(key.min) + " to " + std::to_string(key.max) +
             ", not " + std::to_string(value);
    }
    return {};
  }
  const std::string& value = settings.*key.text;
  if (value.size() >= key.size) {
    return name + " holds at most " + std::to_string(key.size - 1) + " bytes; \"" + value +
           "\" has " + std::to_string(value.size());
  }
  // The settings file keeps one value per line, so a line break would end the value early.
  if (value.find_first_of("\r\n", 0) != std::string::npos ||
      value.find('\0') != std::string::npos) {
    return name + " must be one line";
  }
  // Only keys flagged as names are held to this; folder settings need their slashes.
  if ((key.flags & kSettingName) && !IsSafeNameSetting(value)) {
    return name + " \"" + value + "\" may not hold '/', '\\' or \"..\"";
  }
  return {};
}

// Compares only members that have a row in the table, so file, fallbackFolder and refused never
// count as changes. The pointers come back in table order.
std::vector<const SettingKey*> ChangedSettings(const Settings& before, const Settings& after) {
  std::vector<const SettingKey*> changed;
  for (const SettingKey& key : kKeys) {
    const bool differs = key.isText() ? before.*key.text != after.*key.text
                                      : before.*key.number != after.*key.number;
    if (differs) changed.push_back(&key);
  }
  return changed;
}

// Writes the differences between before and after into before.file. Either every changed key
// passes its checks or the file is left alone. Keys that did not change are neither checked nor
// set: an untouched OUTDACFORMAT of 10 does not block a save, although its range ends at 7. On
// failure the reason goes to error, which must not be null.
bool SaveSettings(const Settings& before, const Settings& after, std::string* error) {
  const std::vector<const SettingKey*> changed = ChangedSettings(before, after);
  // Nothing to store counts as success, and the file is not opened.
  if (changed.empty()) return true;
  for (const SettingKey* key : changed) {
    if (key->flags & kSettingReadOnly) {
      *error = std::string(key->key) + " is not changed here";
      return false;
    }
    if (std::string problem = CheckSetting(*key, after); !problem.empty()) {
      *error = std::move(problem);
      return false;
    }
  }
  platform::ProfileFile ini;
  // ReadSettings carries on after a failed load, but here it must stop, or the save could replace
  // content that was never read.
  if (!ini.Load(before.file)) {
    *error = "cannot read " + before.file + "; the settings were not saved";
    return false;
  }
  for (const SettingKey* key : changed) {
    // Set changes the loaded copy, so returning here leaves the file as it was; Save below does
    // the writing.
    if (!ini.Set(key->section, key->key, SettingText(*key, after))) {
      *error = std::string("cannot store ") + key->key;
      return false;
    }
  }
  if (!ini.Save()) {
    *error = "cannot write " + before.file + "; the settings were not saved";
    return false;
  }
  return true;
}

}  // namespace pellmill::core
