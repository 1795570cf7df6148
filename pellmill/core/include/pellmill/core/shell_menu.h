// The file-manager integration that "ISSHELLMENU" turns on: a desktop entry of the user's
// ($XDG_DATA_HOME/applications/pellmill-songlist.desktop) that offers the program for audio and
// video files, with the action "Add to song list". Both start the program with the files, which
// hands them to a running window exactly as a second start does.
#pragma once

#include <string>

namespace pellmill::core {

// The desktop entry's file: UserDataFolder() + "/applications/" + kShellMenuEntryName.
inline constexpr const char* kShellMenuEntryName = "pellmill-songlist.desktop";
std::string ShellMenuEntryPath();

// The entry's text for the program in programFolder (ending in '/'). Empty when the folder's path
// cannot be written into an Exec line (it holds a line break).
std::string ShellMenuEntryText(const std::string& programFolder);

enum class ShellMenuChange { kUnchanged, kInstalled, kRemoved, kFailed };

// Makes what is installed follow the setting: on installs the entry (only when the file differs
// from what it would write), off removes it (only when it is there). kFailed with *error when the
// file cannot be written or removed; the setting itself is not touched.
ShellMenuChange WriteShellMenuValue(bool on, const std::string& programFolder, std::string* error);

}  // namespace pellmill::core
