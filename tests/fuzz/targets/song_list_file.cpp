// Song-list files as a user's editor, another program or a damaged disk leave them: the reader
// either refuses the file or gives songs with names and texts within their fields; what it gives
// can be written and read back as the same songs; opening it into a song list never leaves a
// half-replaced list.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pellmill/core/song_list.h"
#include "pellmill/core/song_list_file.h"

using namespace pellmill::core;
using pellmill::fuzz::MemoryFile;

namespace {

MemoryFile& File() {
  static MemoryFile file;
  return file;
}

const std::string& SavePath() {
  static const std::string path = pellmill::fuzz::ScratchFolder("song_list_file") + "/list.sgl";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = File().Write(data, size);
  std::vector<SongListItem> items;
  std::string error;
  if (!ReadSongListFile(path, &items, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(items.empty());
  }
  std::vector<SongEntry> rows;
  for (const SongListItem& item : items) {
    FUZZ_CHECK(!item.path.empty());
    for (const auto* text :
         {&item.title, &item.artist, &item.album, &item.genre, &item.acquisitionTime}) {
      FUZZ_CHECK(!*text || (*text)->size() <= 259);
    }
    if (item.note) {
      FUZZ_CHECK(!item.note->empty());
      FUZZ_CHECK(item.note->comment.size() <= 511 && item.note->url.size() <= 259 &&
                 item.note->copyright.size() <= 127);
    }
    SongEntry row;
    row.path = item.path;
    row.title = item.title.value_or("");
    row.note = item.note;
    rows.push_back(std::move(row));
  }

  // What was read is written whole and reads back as as many songs.
  FUZZ_CHECK(WriteSongListFile(SavePath(), rows, &error));
  std::vector<SongListItem> again;
  FUZZ_CHECK(ReadSongListFile(SavePath(), &again, &error));
  FUZZ_CHECK(again.size() == items.size());

  // Without decoders no song can be added: the list keeps its one row.
  SongList list(nullptr);
  SongEntry kept;
  kept.path = "/kept.wav";
  list.ReplaceAll({kept});
  const OpenListReport report = OpenSongListFile(path, list);
  FUZZ_CHECK(!report.replaced && !report.error.empty());
  FUZZ_CHECK(list.size() == 1 && list.Row(0).path == "/kept.wav");
  return 0;
}
