#include "pellmill/core/song_list_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "pellmill/platform/paths.h"
#include "pellmill/platform/profile.h"
#include "pellmill/platform/text.h"

namespace pellmill::core {

namespace {

// Buffer sizes of the fields, with the terminating zero.
constexpr size_t kTextField = 260;
constexpr size_t kCommentField = 512;
constexpr size_t kUrlField = 260;
constexpr size_t kCopyrightField = 128;

std::string SectionName(size_t row) {
  return "Song" + std::to_string(row);
}

// True when the file's first bytes are the marker ("!SGL" and a line break).
bool HasMarker(const std::string& path, std::string* error) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the window.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  char head[6] = {};
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof head)) {
    const ssize_t n = ::read(fd, head + got, sizeof head - static_cast<size_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read the file: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  ::close(fd);
  // A list file edited elsewhere may have lost its CR.
  const std::string_view text(head, static_cast<size_t>(got));
  if (text.substr(0, 4) != "!SGL" || (text.substr(4, 2) != "\r\n" && text.substr(4, 1) != "\n")) {
    *error = "the file is not a song list (it does not start with \"!SGL\")";
    return false;
  }
  return true;
}

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string OneLine(std::string_view text) {
  std::string line(text);
  std::replace_if(line.begin(), line.end(), IsLineBreak, ' ');
  return line;
}

// A value as the list keeps it. A stray CR inside a line (an editor's or a damaged file's) is a
// line break the profile reader does not split at; it reads as a blank, as the writer writes it.
std::string ReadValue(std::string_view value) {
  return OneLine(value);
}

// The value part of a key line that reads back as exactly text: the profile reader drops blanks
// around a value and one pair of quotes around the whole of it, so a text that would lose either
// is written inside quotes.
std::string WriteValue(std::string_view text) {
  std::string line = OneLine(text);
  if (line.empty()) return line;
  const bool quoted = line.size() >= 2 && line.front() == '"' && line.back() == '"';
  if (quoted || IsBlank(line.front()) || IsBlank(line.back())) return '"' + line + '"';
  return line;
}

}  // namespace

bool ReadSongListFile(const std::string& path, std::vector<SongListItem>* items,
                      std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  items->clear();
  if (platform::IsDirectory(path)) {
    *error = "a folder, not a song list";
    return false;
  }
  if (!HasMarker(path, error)) return false;
  platform::ProfileFile file;
  if (!file.Load(path)) {
    *error = "cannot read the file";
    return false;
  }
  for (size_t i = 0;; ++i) {
    const std::string section = SectionName(i);
    SongListItem item;
    // Never cut: a path too long for a job is refused when the song is added, not shortened into
    // another file's name.
    item.path = ReadValue(file.Get(section, "NAME").value_or(""));
    if (item.path.empty()) break;
    const auto text = [&](const char* key, size_t field) -> std::optional<std::string> {
      std::optional<std::string> value = file.Get(section, key);
      if (value) *value = platform::CutUtf8(ReadValue(*value), field - 1);
      return value;
    };
    item.title = text("TITLE", kTextField);
    item.artist = text("ARTIST", kTextField);
    item.album = text("ALBUM", kTextField);
    item.genre = text("GENRE", kTextField);
    item.acquisitionTime = text("ACQUISITION_TIME", kTextField);
    SongNote note;
    note.comment = text("COMMENT", kCommentField).value_or("");
    note.url = text("URL", kUrlField).value_or("");
    note.copyright = text("COPYRIGHT", kCopyrightField).value_or("");
    if (!note.empty()) item.note = std::move(note);
    items->push_back(std::move(item));
  }
  return true;
}

bool WriteSongListFile(const std::string& path, const std::vector<SongEntry>& rows,
                       std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // A path the file cannot hold as it is would be read back as another file's name, or end the
  // list there: the save is refused, naming the song, and the old file stays.
  for (const SongEntry& e : rows) {
    if (e.path.empty() || ReadValue(e.path) != e.path) {
      *error = "the path \"" + OneLine(e.path) +
               "\" cannot be kept in a song list (it is empty or has a line break); remove the "
               "song from the list and save again";
      return false;
    }
  }
  platform::ProfileFile file;
  file.set_path(path);
  file.Reset(kSongListMarker);
  for (size_t row = 0; row < rows.size(); ++row) {
    const SongEntry& e = rows[row];
    const std::string section = SectionName(row);
    const std::pair<const char*, const std::string*> values[] = {
        {"NAME", &e.path},   {"TITLE", &e.title}, {"ARTIST", &e.artist},
        {"ALBUM", &e.album}, {"GENRE", &e.genre}, {"ACQUISITION_TIME", &e.acquisitionTime}};
    for (const auto& [key, value] : values) file.Set(section, key, WriteValue(*value));
    if (e.note && !e.note->empty()) {
      file.Set(section, "COMMENT", WriteValue(e.note->comment));
      file.Set(section, "URL", WriteValue(e.note->url));
      file.Set(section, "COPYRIGHT", WriteValue(e.note->copyright));
    }
  }
  if (platform::IsDirectory(path)) {
    *error = "a folder of that name exists";
    return false;
  }
  errno = 0;
  if (!file.Save()) {
    *error = std::string("the list could not be written") +
             (errno ? std::string(": ") + std::strerror(errno) : std::string()) +
             "; the file keeps its old content";
    return false;
  }
  return true;
}

OpenListReport OpenSongListFile(const std::string& path, SongList& songs) {
  OpenListReport report;
  std::vector<SongListItem> items;
  if (!ReadSongListFile(path, &items, &report.error)) return report;
  report.listed = items.size();
  std::vector<SongEntry> rows;
  rows.reserve(items.size());
  std::unordered_set<std::string> seen;
  for (SongListItem& item : items) {
    SongEntry entry;
    const AddResult result = songs.PrepareSong(item.path, &entry);
    if (result != AddResult::kAdded) {
      report.skipped.push_back(item.path + ": " + AddResultText(result));
      continue;
    }
    if (!seen.insert(item.path).second) {
      report.skipped.push_back(item.path + ": " + AddResultText(AddResult::kDuplicate));
      continue;
    }
    if (item.title) entry.title = std::move(*item.title);
    if (item.artist) entry.artist = std::move(*item.artist);
    if (item.album) entry.album = std::move(*item.album);
    if (item.genre) entry.genre = std::move(*item.genre);
    if (item.acquisitionTime) entry.acquisitionTime = std::move(*item.acquisitionTime);
    if (item.note) entry.note = std::move(item.note);
    rows.push_back(std::move(entry));
  }
  if (rows.empty()) {
    report.error = items.empty() ? "the song list file names no song"
                                 : "none of the songs the file names can be added";
    return report;
  }
  report.added = songs.ReplaceAll(std::move(rows));
  report.replaced = true;
  return report;
}

std::string WithListExtension(const std::string& path) {
  if (path.empty() || !platform::Extension(path).empty()) return path;
  return path + "." + kSongListExtension;
}

}  // namespace pellmill::core
