// The song's tags as the job's tag block carries them, and the tag blocks the writers put into
// their files where the encoder does not: ID3v2.4 for MP3, a LIST/INFO chunk for WAV.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pellmill/convert_job.h"

namespace pellmill::server {

// The non-empty tags of a job under FFmpeg's generic names ("title", "artist", "album", "genre",
// "date", "track", "comment", "copyright"), in that order. A field without its terminating zero
// is read up to the end of its field, never beyond. With the ReplayGain option the job's gains
// follow (MP3, FLAC, Ogg, M4A): REPLAYGAIN_TRACK_GAIN ("-3.21 dB"), REPLAYGAIN_TRACK_PEAK
// ("0.987654") and the album's two, or for Opus R128_TRACK_GAIN and R128_ALBUM_GAIN (Q7.8 dB
// relative to -23 LUFS).
std::vector<std::pair<std::string, std::string>> JobTagPairs(const ConvertJob& job);

// The gain tags alone, as JobTagPairs adds them.
std::vector<std::pair<std::string, std::string>> JobGainPairs(const ConvertJob& job);

// An ID3v2.4 tag (UTF-8 text frames, the comment as COMM, REPLAYGAIN_* as TXXX frames) of the
// pairs; empty when there are none.
std::vector<unsigned char> Id3v24Tag(const std::vector<std::pair<std::string, std::string>>& tags);

// A RIFF "LIST" chunk of type "INFO" (INAM, IART, IPRD, IGNR, ICRD, ITRK, ICMT, ICOP; UTF-8,
// NUL-terminated, padded to even sizes); empty when there are no tags.
std::vector<unsigned char> RiffInfoChunk(
    const std::vector<std::pair<std::string, std::string>>& tags);

// Adds the pairs to an MP4 file as iTunes free-form atoms ("----" with mean "com.apple.iTunes",
// the key in lower case as name, a UTF-8 data atom), which is where players read ReplayGain in
// MP4. The file's "moov" atom must be its last (the muxer writes it after the media data), so that
// it can grow in place without moving a chunk offset. False with a reason otherwise.
bool AddMp4FreeformTags(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& tags,
                        std::string* reason);

// Puts bytes in front of a file's content, in place (the content moves back block by block).
// False with a reason when the file cannot be read or written.
bool PrependToFile(const std::string& path, const std::vector<unsigned char>& bytes,
                   std::string* reason);

}  // namespace pellmill::server
