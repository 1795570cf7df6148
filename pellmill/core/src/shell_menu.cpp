#include "pellmill/core/shell_menu.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pellmill/platform/user_dirs.h"

namespace pellmill::core {

namespace {

// What the suite reads: the plug-ins' inputs as the shared MIME database names them, and the DAC
// type that the install rules add to it.
constexpr const char* kMimeTypes =
    "audio/mpeg;audio/x-wav;audio/wav;audio/x-ms-wma;audio/x-ms-asf;"
    "video/x-ms-asf;video/x-ms-wmv;audio/vnd.rn-realaudio;application/vnd.rn-realmedia;"
    "video/x-msvideo;audio/ac3;video/mpeg;video/mp2t;audio/flac;audio/ogg;audio/x-vorbis+ogg;"
    "audio/x-opus+ogg;audio/mp4;audio/aac;audio/x-aiff;audio/basic;audio/x-matroska;video/mp4;"
    "video/webm;audio/x-pellmill-dac;";

// One argument of an Exec line: quoted, with the characters that the quoting reserves escaped,
// then the value's own escapes (a backslash is written twice) and '%' doubled.
std::string ExecArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

// A string value of a desktop entry: taken as it is but for the key file's own escapes. TryExec
// names a file, not a command line: quotes there would be part of the name, and desktops that
// find no such file drop the whole entry.
std::string StringValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\t') {
      value += "\\t";
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

std::string ShellMenuEntryPath() {
  return platform::UserDataFolder() + "/applications/" + kShellMenuEntryName;
}

std::string ShellMenuEntryText(const std::string& programFolder) {
  if (programFolder.find_first_of("\r\n") != std::string::npos) return {};
  const std::string exec = ExecArgument(programFolder + "pellmill") + " %F";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velt Audio convert\n"
         "GenericName=Audio converter\n"
         "Comment=Add songs to the pellmill song list\n"
         "Exec=" +
         exec +
         "\n"
         "TryExec=" +
         StringValue(programFolder + "pellmill") +
         "\n"
         "Icon=pellmill\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "Categories=AudioVideo;Audio;\n"
         "MimeType=" +
         kMimeTypes +
         "\n"
         "Actions=add-to-song-list;\n"
         "\n"
         "[Desktop Action add-to-song-list]\n"
         "Name=Add to song list\n"
         "Name[zh_CN]=添加到歌曲列表\n"
         "Exec=" +
         exec + "\n";
}

ShellMenuChange WriteShellMenuValue(bool on, const std::string& programFolder, std::string* error) {
  const std::string path = ShellMenuEntryPath();
  std::error_code ec;
  if (!on) {
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      return ShellMenuChange::kUnchanged;
    }
    if (std::filesystem::remove(path, ec)) return ShellMenuChange::kRemoved;
    *error = "cannot remove " + path + ": " + ec.message();
    return ShellMenuChange::kFailed;
  }
  const std::string text = ShellMenuEntryText(programFolder);
  if (text.empty()) {
    *error = "the program folder " + programFolder + " cannot be named in a desktop entry";
    return ShellMenuChange::kFailed;
  }
  {
    std::ifstream in(path, std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) {
      return ShellMenuChange::kUnchanged;
    }
  }
  std::filesystem::create_directories(platform::UserDataFolder() + "/applications", ec);
  if (!platform::ReplaceFileContent(path, text, error)) return ShellMenuChange::kFailed;
  return ShellMenuChange::kInstalled;
}

}  // namespace pellmill::core
