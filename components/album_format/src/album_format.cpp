/*
 * Encodes and reads back the table of a self-playing album and the index text packed as its last
 * file. Reading starts at the tail, whose count says how many entries to walk, and goes backwards,
 * each entry's offset giving the place of the one before it. The index is plain text, built and
 * parsed line by line. No state is kept between calls, and a refusal comes back as false with an
 * optional reason.
 */
#include "pellmill/album_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace pellmill::album {

namespace {

// Widening each byte before the shift keeps a top byte of 0x80 or more out of the sign bit of an
// int.
uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool Fail(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
  return false;
}

// '\r' is stripped only at the end, so lines ending in CR LF and in LF alone parse alike.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool KnownExtension(std::string_view ext) {
  return ext == "mp3" || ext == "wav" || ext == "wma" || ext == "ra" || ext == "dac";
}

}  // namespace

void EncodeAlbumEntry(std::string_view name, uint32_t offset, uint32_t size,
                      unsigned char out[40]) {
  std::memset(out, 0, 40);
  // A name of 32 bytes or more fills the field and leaves no terminating zero, so readers must
  // stop at 32.
  std::memcpy(out, name.data(), std::min(name.size(), kAlbumEntryNameSize));
  PutLe32(out + 32, offset);
  PutLe32(out + 36, size);
}

std::string AlbumEntryName(const unsigned char entry[40]) {
  const void* zero = std::memchr(entry, 0, kAlbumEntryNameSize);
  size_t n = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - entry)
                  : kAlbumEntryNameSize;
  return std::string(reinterpret_cast<const char*>(entry), n);
}

bool IsSafeAlbumEntryName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // As unsigned char, the bytes of UTF-8 names are 0x80 and up and pass; as signed values they
  // would fall below 0x20 and be refused.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool ReadAlbumItems(uint64_t fileSize, const AlbumReadFn& read, std::vector<AlbumItem>* items,
                    std::string* reason) {
  items->clear();
  // At least 58 bytes (18 of tail, 40 of entry) keep the subtractions below from wrapping.
  if (fileSize < kAlbumTailSize + sizeof(AlbumEntry))
    return Fail(reason, "too short to be an album");
  if (fileSize > 0xFFFFFFFFull) return Fail(reason, "larger than an album can be (4 GiB)");
  unsigned char tail[kAlbumTailSize];
  if (!read(fileSize - kAlbumTailSize, tail, sizeof tail))
    return Fail(reason, "cannot read the end");
  if (std::memcmp(tail + 4, kAlbumMarker, kAlbumMarkerSize) != 0)
    return Fail(reason, "no album marker at the end");
  const uint32_t count = Le32(tail);
  const uint64_t body = fileSize - kAlbumTailSize;
  // Bounds the count before it sizes the vector, so a forged count cannot demand more items than
  // the file has room for.
  if (count == 0 || count > body / sizeof(AlbumEntry))
    return Fail(reason, "entry count " + std::to_string(count) + " does not fit the file");

  std::vector<AlbumItem> found(count);
  std::set<std::string> names;
  // Each entry sits right behind its data; the one before it right in front of that data.
  uint64_t entryAt = body - sizeof(AlbumEntry);
  // Example: a file of 1658 bytes has body 1640 and its last entry at 1600. With offset 1540 and
  // size 60 the data ends at 1600, so the next entry to read is at 1540 - 40 = 1500.
  for (uint32_t k = count; k-- > 0;) {
    unsigned char raw[sizeof(AlbumEntry)];
    if (!read(entryAt, raw, sizeof raw)) return Fail(reason, "cannot read an entry");
    AlbumItem& item = found[k];
    item.name = AlbumEntryName(raw);
    item.offset = Le32(raw + 32);
    item.size = Le32(raw + 36);
    if (!IsSafeAlbumEntryName(item.name))
      return Fail(reason, "entry " + std::to_string(k) + " has an unsafe name");
    if (!names.insert(item.name).second)
      return Fail(reason, "entry name \"" + item.name + "\" occurs twice");
    // Summed in 64 bits: offset 0xFFFFFFFF with size 2 would wrap to 1 in 32.
    const uint64_t end = uint64_t(item.offset) + item.size;
    if (end != entryAt)
      return Fail(reason, "entry \"" + item.name + "\" does not describe the bytes before it");
    if (k > 0) {
      if (item.offset < sizeof(AlbumEntry))
        return Fail(reason, "entry \"" + item.name + "\" leaves no room for the one before it");
      entryAt = item.offset - sizeof(AlbumEntry);
    }
  }
  if (found.back().name != kAlbumIndexName) return Fail(reason, "the last entry is not the index");
  *items = std::move(found);
  return true;
}

bool ReadAlbumItems(const unsigned char* data, size_t size, std::vector<AlbumItem>* items,
                    std::string* reason) {
  return ReadAlbumItems(
      size,
      [data, size](uint64_t offset, void* buffer, size_t n) {
        // Testing offset first keeps size - offset from wrapping.
        if (offset > size || n > size - offset) return false;
        std::memcpy(buffer, data + offset, n);
        return true;
      },
      items, reason);
}

std::string MakeAlbumIndex(std::string_view extension, int count,
                           const std::vector<std::pair<int, std::string>>& songs) {
  std::string text = "!QZ\r\n[Info]\r\nType=";
  text.append(extension);
  text += "\r\nCount=" + std::to_string(count) + "\r\n";
  // Rows without a file get no section, so row numbers may have gaps and count may exceed the
  // number of songs.
  for (const auto& [row, name] : songs) {
    text += "[Song" + std::to_string(row) + "]\r\nName=" + name + "\r\n";
  }
  return text;
}

bool ParseAlbumIndex(std::string_view text, AlbumIndex* index, std::string* reason) {
  *index = AlbumIndex{};
  std::string section;
  bool first = true;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (first) {
      if (line != "!QZ") return Fail(reason, "the index does not start with !QZ");
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (section == "Info" && key == "Type") {
      index->extension = std::string(value);
    } else if (section == "Info" && key == "Count") {
      int n = 0;
      for (char c : value) {
        // The limit stops before an int can overflow: 100000000 still takes one digit, giving at
        // most 1000000009. Parsing ends at the first character that is no digit.
        if (c < '0' || c > '9' || n > 100000000) break;
        n = n * 10 + (c - '0');
      }
      // The row number in [Song<i>] is not read; songs keep the order of their lines.
      index->count = n;
    } else if (section.rfind("Song", 0) == 0 && key == "Name") {
      if (!IsSafeAlbumEntryName(value)) return Fail(reason, "a song name in the index is unsafe");
      index->songs.emplace_back(value);
    }
  }
  if (first) return Fail(reason, "the index is empty");
  if (!KnownExtension(index->extension)) return Fail(reason, "the index names no known type");
  return true;
}

}  // namespace pellmill::album
