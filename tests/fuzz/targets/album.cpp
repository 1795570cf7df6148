// The album reader on any bytes: what the unpacker trusts about an album it was handed. Every
// accepted album has safe, unique names and entries that lie inside the file, in order, each
// directly before its entry; its index parses or is refused without harm.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pellmill/album_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellmill::album;
  std::vector<AlbumItem> items;
  std::string reason;
  AlbumIndex index;
  if (ReadAlbumItems(data, size, &items, &reason)) {
    FUZZ_CHECK(!items.empty() && items.back().name == kAlbumIndexName);
    std::set<std::string> names;
    uint64_t previous_end = 0;
    for (const AlbumItem& item : items) {
      FUZZ_CHECK(IsSafeAlbumEntryName(item.name));
      FUZZ_CHECK(names.insert(item.name).second);
      FUZZ_CHECK(item.offset >= previous_end);
      FUZZ_CHECK(uint64_t(item.offset) + item.size + sizeof(AlbumEntry) + kAlbumTailSize <= size);
      previous_end = uint64_t(item.offset) + item.size + sizeof(AlbumEntry);
    }
    const AlbumItem& last = items.back();
    const std::string text(reinterpret_cast<const char*>(data) + last.offset, last.size);
    if (ParseAlbumIndex(text, &index, &reason)) {
      for (const std::string& song : index.songs) FUZZ_CHECK(IsSafeAlbumEntryName(song));
    }
  } else {
    FUZZ_CHECK(!reason.empty());
  }
  // The index parser on its own, on the raw bytes.
  ParseAlbumIndex(std::string_view(reinterpret_cast<const char*>(data), size), &index, &reason);
  return 0;
}
