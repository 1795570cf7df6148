// The self-playing album's layout: the unpacker program, then every packed file followed by its
// 40-byte AlbumEntry, the entry count and the marker "!VELTAUDIO_SFX". Integers are little-endian,
// unsigned 32-bit; offsets count from the album's first byte. The last packed file is the index
// text "_Chorale_.qz" that tells the player the format and the songs in order.
//
// The reader here is the one every consumer uses (the unpacker, the tests, the fuzz target): it
// trusts nothing in the file and checks every entry before anyone writes a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmill::album {

#pragma pack(push, 1)
struct AlbumEntry {
  char name[32];  // zero-terminated and zero-padded, or exactly 32 bytes without terminator
  uint32_t offset;
  uint32_t size;
};
#pragma pack(pop)
static_assert(sizeof(AlbumEntry) == 40);
static_assert(offsetof(AlbumEntry, offset) == 32);
static_assert(offsetof(AlbumEntry, size) == 36);

inline constexpr char kAlbumMarker[] = "!VELTAUDIO_SFX";
inline constexpr size_t kAlbumMarkerSize = 14;
inline constexpr size_t kAlbumEntryNameSize = 32;
inline constexpr char kAlbumIndexName[] = "_Chorale_.qz";
// The tail after the last entry: count and marker.
inline constexpr size_t kAlbumTailSize = 4 + kAlbumMarkerSize;

// 40 bytes as stored: name cut to 32 bytes, little-endian offset and size.
void EncodeAlbumEntry(std::string_view name, uint32_t offset, uint32_t size, unsigned char out[40]);
// The stored name of an entry: up to the first zero, at most 32 bytes.
std::string AlbumEntryName(const unsigned char entry[40]);

// A name the unpacker may create in its private folder: not empty, not "." or "..", no '/', no
// '\\', no control characters.
bool IsSafeAlbumEntryName(std::string_view name);

struct AlbumItem {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// Reads size bytes at offset into buffer; false when they cannot all be read.
using AlbumReadFn = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

// Finds every entry of an album of fileSize bytes from its end, in file order. False with a reason
// for anything that is not a well-formed album: no marker, a count the file cannot hold, an entry
// that is not directly behind its data, data outside the file or overlapping, an unsafe or
// repeated name, or a last entry that is not the index.
bool ReadAlbumItems(uint64_t fileSize, const AlbumReadFn& read, std::vector<AlbumItem>* items,
                    std::string* reason);
// The same over bytes in memory.
bool ReadAlbumItems(const unsigned char* data, size_t size, std::vector<AlbumItem>* items,
                    std::string* reason);

struct AlbumIndex {
  std::string extension;           // "mp3", "wav", "wma", "ra" or "dac"
  int count = 0;                   // rows of the list, also those that gave no song
  std::vector<std::string> songs;  // file names in list order
};

// The index text: "!QZ", the [Info] section with Type and Count, then [Song<i>] Name=<file> for
// each row i that has a file name. Lines end in CR LF.
std::string MakeAlbumIndex(std::string_view extension, int count,
                           const std::vector<std::pair<int, std::string>>& songs);
// Parses an index text. False with a reason when the first line is not "!QZ", the type is missing
// or unknown, or a song name is not a safe entry name.
bool ParseAlbumIndex(std::string_view text, AlbumIndex* index, std::string* reason);

}  // namespace pellmill::album
