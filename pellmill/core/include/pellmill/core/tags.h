// The descriptive tags of a song: read from the file when the song is added (whatever tag format
// it carries: ID3v1/v2, APE, Vorbis comments, MP4 atoms, ASF and RealMedia texts, as FFmpeg's
// demuxers present them), kept in the song list's columns and note, and carried to every writer in
// the job's tag block.
#pragma once

#include <string>

#include "pellmill/convert_job.h"

namespace pellmill::core {

struct SongEntry;

// The widths the song list keeps (the song-property dialog's limits); the job's tag block holds
// every one of them whole.
inline constexpr size_t kMaxTagText = CONVERT_JOB_TAG_TEXT_SIZE - 1;  // title, artist, album, genre
inline constexpr size_t kMaxTagShort = CONVERT_JOB_TAG_SHORT_SIZE - 1;  // year, track
inline constexpr size_t kMaxTagComment = CONVERT_JOB_TAG_COMMENT_SIZE - 1;
inline constexpr size_t kMaxTagCopyright = CONVERT_JOB_TAG_COPYRIGHT_SIZE - 1;

struct SongTags {
  std::string title, artist, album, genre, year, track, comment, copyright;
  bool operator==(const SongTags&) const = default;
};

// The tags of a media file; empty texts where it has none or cannot be read. Each text is valid
// UTF-8 without control characters, cut at a character boundary to the list's width. Opens the
// file once through the FFmpeg helper, which the first call loads (libpellmill_tags.so from the
// program folder); when it is missing every call gives empty tags and *error says why. Call it off
// the window thread.
SongTags ReadSongTags(const std::string& path, std::string* error = nullptr);

// Puts tags into a row's columns (title, artist, album, genre, year in the Acquisition Time
// column, track) and its note (comment, copyright; a row without either keeps no note).
void ApplyTags(const SongTags& tags, SongEntry* row);
// The tags a row holds now (after the user's edits).
SongTags TagsOf(const SongEntry& row);

// Fills the job's tag block. False, with *error naming the tag, when a text does not fit its field
// (texts are never cut here); the block is then left zeroed.
bool FillJobTags(const SongTags& tags, ConvertJobTags* block, std::string* error);

}  // namespace pellmill::core
