// The song list as data: one SongEntry per row, in order. The GUI's list view and pellmill-cli
// show this same model. Thread-safe: workers set the convert status from their own threads.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellmill {
class PluginRegistry;
}

namespace pellmill::core {

// Comment, URL and copyright that a row may carry (all three cut to their fields' sizes).
struct SongNote {
  std::string comment;    // up to 511 bytes
  std::string url;        // up to 259
  std::string copyright;  // up to 127
  bool empty() const { return comment.empty() && url.empty() && copyright.empty(); }
};

struct SongEntry {
  std::string path;         // column 1, the key of the row
  std::string sizeText;     // column 2, "%.2f MB"
  std::string typeText;     // column 3
  std::string lengthText;   // column 4
  std::string statusText;   // column 5: "", "%3d%%" or "Convert Failed!"
  std::string bitrateText;  // column 6, "%d kbps"
  std::string title, artist, album, genre, acquisitionTime;  // columns 7 to 11
  std::optional<SongNote> note;
  int64_t size = 0;
  int bitrateKbps = 0;
};

// Why AddSong did or did not add a row.
enum class AddResult { kAdded, kDuplicate, kNoDecoder, kMissing, kFolder, kEmpty, kPathTooLong };
const char* AddResultText(AddResult result);

// The longest path a job record holds (its field is 260 bytes with the terminating zero).
inline constexpr size_t kMaxSongPath = 259;

class SongList {
 public:
  using TypeNameFn = std::function<std::string(const std::string& path)>;
  using ChangeFn = std::function<void(size_t row)>;  // row changed, or SIZE_MAX: rows added/removed

  // The registry serves the decoder lookups; it must outlive the list.
  explicit SongList(const PluginRegistry* registry);

  // Adds a file as the last row: not when it is already listed, has no decoder, is missing, a
  // folder or empty, or its path does not fit a job record.
  AddResult AddSong(const std::string& path);
  bool IsListed(const std::string& path) const;

  // value <= 100: "%3d%%"; above (as unsigned): "Convert Failed!". No matching row: nothing.
  void SetConvertStatus(const std::string& path, uint32_t value);
  static std::string StatusText(uint32_t value);

  // Removes a row; the rows after it move up (their IDs follow their positions).
  bool Delete(size_t row);
  void Clear();

  size_t size() const;
  SongEntry Row(size_t row) const;
  std::vector<SongEntry> Rows() const;
  // Replaces a row's tags and note (song properties, song-list files).
  bool SetTags(size_t row, const SongEntry& tags);

  void SetTypeNameFn(TypeNameFn fn) { type_name_ = std::move(fn); }
  void SetChangeFn(ChangeFn fn);

 private:
  void Changed(size_t row);

  const PluginRegistry* registry_;
  TypeNameFn type_name_;
  ChangeFn on_change_;
  mutable std::mutex mutex_;
  std::vector<SongEntry> rows_;
};

}  // namespace pellmill::core
