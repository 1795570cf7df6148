#include "pellmill/core/tags.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "pellmill/av/tag_reader.h"
#include "pellmill/core/song_list.h"
#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/paths.h"
#include "pellmill/platform/text.h"

namespace pellmill::core {

namespace {

// Keeps valid UTF-8 and turns control characters (a tag may hold line breaks or stray NULs) into
// blanks; invalid bytes are dropped rather than shown as garbage. Then trims and cuts.
std::string Clean(std::string_view raw, size_t max_bytes) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    bool valid = len > 0 && i + len <= raw.size();
    for (size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    }
    if (!valid) {
      ++i;
      continue;
    }
    if (len == 1 && (c < 0x20 || c == 0x7F)) {
      out += ' ';
    } else {
      out.append(raw.substr(i, len));
    }
    i += len;
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  return platform::CutUtf8(out, max_bytes);
}

// The FFmpeg side of tag reading lives in a library of its own, loaded on the first read: linking
// it would map FFmpeg and every codec library it needs at the start of each program and command.
struct TagLibrary {
  PellmillTagsOpenFn open = nullptr;
  PellmillTagsGetFn get = nullptr;
  PellmillTagsCloseFn close = nullptr;
  std::string error;  // why it is not available
};

TagLibrary LoadTagLibrary() {
  TagLibrary tags;
  // The program folder's copy first; then the loader's search path (test programs live in a
  // folder of their own and find the program folder through their run path).
  std::string why;
  void* library = platform::LoadLibrary(platform::ProgramFolder() + PELLMILL_TAGS_LIBRARY, &why);
  if (!library) library = platform::LoadLibrary(PELLMILL_TAGS_LIBRARY);
  if (!library) {
    tags.error = "song tags cannot be read: " + why;
    return tags;
  }
  tags.open =
      reinterpret_cast<PellmillTagsOpenFn>(platform::FindSymbol(library, PELLMILL_TAGS_OPEN_NAME));
  tags.get =
      reinterpret_cast<PellmillTagsGetFn>(platform::FindSymbol(library, PELLMILL_TAGS_GET_NAME));
  tags.close = reinterpret_cast<PellmillTagsCloseFn>(
      platform::FindSymbol(library, PELLMILL_TAGS_CLOSE_NAME));
  if (!tags.open || !tags.get || !tags.close) {
    tags = TagLibrary{};
    tags.error = "song tags cannot be read: " PELLMILL_TAGS_LIBRARY " lacks a function";
    platform::UnloadLibrary(library);
  }
  // Otherwise it stays loaded for the life of the process.
  return tags;
}

const TagLibrary& Tags() {
  static const TagLibrary tags = [] {
    TagLibrary loaded = LoadTagLibrary();
    // A program without it says so once, whoever asks: songs are still added, with empty tags.
    if (!loaded.error.empty()) std::fprintf(stderr, "pellmill: %s\n", loaded.error.c_str());
    return loaded;
  }();
  return tags;
}

// The first of several keys that the file has: demuxers name the same tag differently (the
// RealMedia and ASF "author" is the artist, ID3's year arrives as "date").
std::string First(const TagLibrary& lib, PellmillTagFile* file,
                  std::initializer_list<const char*> keys, size_t max_bytes) {
  for (const char* key : keys) {
    const char* raw = lib.get(file, key);
    std::string text = Clean(raw ? raw : "", max_bytes);
    if (!text.empty()) return text;
  }
  return {};
}

bool Put(const std::string& text, char* field, size_t size, const char* name, std::string* error) {
  if (text.size() >= size || text.find('\0') != std::string::npos) {
    *error = std::string("the ") + name + " does not fit the job record (" +
             std::to_string(size - 1) + " bytes at most): " + text;
    return false;
  }
  std::memcpy(field, text.data(), text.size());
  return true;
}

}  // namespace

SongTags ReadSongTags(const std::string& path, std::string* error) {
  SongTags tags;
  const TagLibrary& lib = Tags();
  if (!lib.open) {
    if (error) *error = lib.error;
    return tags;
  }
  PellmillTagFile* file = lib.open(path.c_str());
  if (!file) return tags;
  tags.title = First(lib, file, {"title"}, kMaxTagText);
  tags.artist = First(lib, file, {"artist", "author", "album_artist", "performer"}, kMaxTagText);
  tags.album = First(lib, file, {"album"}, kMaxTagText);
  tags.genre = First(lib, file, {"genre"}, kMaxTagText);
  tags.year = First(lib, file, {"date", "year", "creation_time"}, kMaxTagShort);
  tags.track = First(lib, file, {"track", "tracknumber"}, kMaxTagShort);
  tags.comment = First(lib, file, {"comment", "description"}, kMaxTagComment);
  tags.copyright = First(lib, file, {"copyright"}, kMaxTagCopyright);
  lib.close(file);
  return tags;
}

void ApplyTags(const SongTags& tags, SongEntry* row) {
  row->title = tags.title;
  row->artist = tags.artist;
  row->album = tags.album;
  row->genre = tags.genre;
  row->acquisitionTime = tags.year;
  row->track = tags.track;
  if (!tags.comment.empty() || !tags.copyright.empty()) {
    SongNote note = row->note.value_or(SongNote{});
    note.comment = tags.comment;
    note.copyright = tags.copyright;
    row->note = note;
  }
}

SongTags TagsOf(const SongEntry& row) {
  SongTags tags;
  tags.title = row.title;
  tags.artist = row.artist;
  tags.album = row.album;
  tags.genre = row.genre;
  tags.year = row.acquisitionTime;
  tags.track = row.track;
  if (row.note) {
    tags.comment = row.note->comment;
    tags.copyright = row.note->copyright;
  }
  return tags;
}

bool FillJobTags(const SongTags& tags, ConvertJobTags* block, std::string* error) {
  std::memset(block, 0, sizeof *block);
  const struct {
    const std::string& text;
    char* field;
    size_t size;
    const char* name;
  } fields[] = {{tags.title, block->title, sizeof block->title, "title"},
                {tags.artist, block->artist, sizeof block->artist, "artist"},
                {tags.album, block->album, sizeof block->album, "album"},
                {tags.genre, block->genre, sizeof block->genre, "genre"},
                {tags.year, block->year, sizeof block->year, "year"},
                {tags.track, block->track, sizeof block->track, "track number"},
                {tags.comment, block->comment, sizeof block->comment, "comment"},
                {tags.copyright, block->copyright, sizeof block->copyright, "copyright"}};
  for (const auto& f : fields) {
    if (!Put(f.text, f.field, f.size, f.name, error)) {
      std::memset(block, 0, sizeof *block);
      return false;
    }
  }
  return true;
}

}  // namespace pellmill::core
