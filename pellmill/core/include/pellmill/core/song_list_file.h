// Song-list files (".sgl"): the marker line "!SGL", then one profile section "Song<n>" per row
// with the file's path, its tags and its note (docs/formats/sgl.md). A list file is read whole
// and checked before the song list changes, and written through a temporary file that replaces
// the old one only when everything was written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pellmill/core/song_list.h"

namespace pellmill::core {

// The first bytes of every list file.
inline constexpr char kSongListMarker[] = "!SGL\r\n";
// The extension the save dialog appends to a name typed without one.
inline constexpr char kSongListExtension[] = "sgl";

// One section of a list file. A tag key missing from the section is nullopt (an empty value is
// an empty text); the note is there when at least one of its three texts is not empty.
struct SongListItem {
  std::string path;  // "NAME", at most kMaxSongPath bytes
  std::optional<std::string> title, artist, album, genre, acquisitionTime;
  std::optional<SongNote> note;
};

// Reads a whole list file: the marker, then "Song0", "Song1", ... up to the first section that
// is missing or has an empty "NAME". Values are cut as the fields that hold them (259 bytes, the
// comment 511, the copyright 127). False, with a reason, when the file cannot be read or does not
// start with the marker; a file with the marker and no song gives true and no items.
bool ReadSongListFile(const std::string& path, std::vector<SongListItem>* items,
                      std::string* error);

// Writes the rows as a list file: the marker, then per row its section with "NAME", "TITLE",
// "ARTIST", "ALBUM", "GENRE", "ACQUISITION_TIME" and, for rows with a note, "COMMENT", "URL",
// "COPYRIGHT". Line breaks inside a text become blanks (a value is one line). The file is
// written under a temporary name in the target's folder and renamed over the target; on any
// failure the target keeps its old bytes and the reason is given.
bool WriteSongListFile(const std::string& path, const std::vector<SongEntry>& rows,
                       std::string* error);

// What opening a list file into the song list did.
struct OpenListReport {
  bool replaced = false;  // the song list now holds the file's songs
  size_t listed = 0;      // songs the file names
  size_t added = 0;       // rows the song list got
  // Songs left out, each with its reason ("path: reason").
  std::vector<std::string> skipped;
  std::string error;  // why the list was left as it was
};

// Opens a list file into the song list: reads and checks it whole, prepares each song as
// AddSong would (missing files, files no decoder reads, duplicates are left out) and replaces the
// song list's rows only when at least one song is usable; otherwise the list stays as it was and
// the report says why. Tags come from the file (a key missing from the file keeps what the song
// itself gave). A structural change of the list: call on its owning thread.
OpenListReport OpenSongListFile(const std::string& path, SongList& songs);

// A name the user typed for a list file, with ".sgl" appended when it has no extension.
std::string WithListExtension(const std::string& path);

}  // namespace pellmill::core
