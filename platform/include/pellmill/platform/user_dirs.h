// The user's own folders as the freedesktop conventions name them: the configuration and data
// homes ($XDG_CONFIG_HOME, $XDG_DATA_HOME) and the music folder that xdg-user-dirs records in
// "user-dirs.dirs" (localised names such as "Musik" or "音乐" live there, not in the environment).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellmill::platform {

// $HOME when it is an absolute path, else the home folder of the user database, else "/".
// No trailing '/'.
std::string HomeFolder();

// $XDG_CONFIG_HOME when absolute, else HomeFolder() + "/.config". No trailing '/'.
std::string UserConfigFolder();
// $XDG_DATA_HOME when absolute, else HomeFolder() + "/.local/share". No trailing '/'.
std::string UserDataFolder();

// The value of one entry ("XDG_MUSIC_DIR", ...) of a "user-dirs.dirs" text, as xdg-user-dirs
// writes it: `NAME="$HOME/relative"` or `NAME="/absolute"`; blanks around the name, comment
// lines ('#') and other entries are skipped; backslash escapes inside the quotes are taken
// literally. The last assignment wins, as when the shell sources the file. Nothing when the
// entry is missing or its value is neither form; a value of "$HOME" alone gives home.
std::optional<std::string> ParseUserDirsEntry(std::string_view text, std::string_view name,
                                              std::string_view home);

// The user's music folder: the XDG_MUSIC_DIR entry of UserConfigFolder()/user-dirs.dirs, else
// the XDG_MUSIC_DIR environment variable when absolute, else HomeFolder() + "/Music". No
// trailing '/'. The folder is not created here.
std::string UserMusicFolder();

// A portable program folder keeps its settings ("pellmill.ini") and its fallback output folder
// beside the program: one this process can write into that holds no kInstalledMarker (the
// install rules put that file into an installed copy, which then keeps them in the user's
// folders whoever runs it).
inline constexpr const char* kInstalledMarker = "installed.txt";
bool IsPortableProgramFolder(const std::string& programFolder);

// The settings file of the program in programFolder (ending in '/'): beside it in a portable
// program folder, else UserConfigFolder() + "/pellmill/pellmill.ini" (that folder is created).
std::string SettingsFileFor(const std::string& programFolder);

// True when this process may create files in folder (it exists and is writable for us).
bool CanWriteInto(const std::string& folder);

// Writes text as the whole content of path through a new file in the same folder that is renamed
// into place (mode 0644), so that readers see the old or the new file, never a part. False, with
// the reason in *error, when any step fails; the old file is then unchanged.
bool ReplaceFileContent(const std::string& path, std::string_view text, std::string* error);

}  // namespace pellmill::platform
