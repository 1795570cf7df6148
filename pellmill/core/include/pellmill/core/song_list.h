// The song list as data: one SongEntry per row, in order. The GUI's list view and pellmill-cli
// show this same model; a view follows it through ListObserver events (list_events.h, where the
// thread contract is written).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pellmill/core/list_events.h"

struct PluginDescriptor;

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
  std::string statusText;   // column 5: "", "%3d%%", "Convert Failed!" or "Cancelled"
  std::string bitrateText;  // column 6, "%d kbps"
  std::string title, artist, album, genre, acquisitionTime;  // columns 7 to 11
  std::string track;  // the track number as the file's tag gives it ("3" or "3/12")
  std::optional<SongNote> note;
  int64_t size = 0;  // bytes
  int bitrateKbps = 0;
  // Why the song's last conversion failed (shown beside "Convert Failed!"); empty otherwise.
  std::string failReason;
  // What its last conversion noted beside its success (a loudness batch's gain limited or not
  // applied); empty otherwise.
  std::string resultNote;

  // What the decoder said when the song was added, kept so that the batch estimate needs no
  // decoder calls: whether it opened the file, its bits per sample and its length as the
  // decoder's Seek to the end reports it (the plug-in's own unit).
  bool decoderOpened = false;
  uint32_t bitsPerSample = 0;
  uint32_t decoderLength = 0;
  // The song's length in milliseconds (0: unknown), and the rate and channels of its PCM: what
  // the Length column shows and the estimate sizes its output from.
  uint32_t durationMs = 0;
  int sampleRate = 0;
  int channels = 0;
};

// The length of the song a decoder has open, in milliseconds: to the millisecond when the decoder
// knows it, in whole seconds from the older question, else from the file's size at the input's bit
// rate (a close guess for the constant rates most files have); 0 when none of these is known.
uint32_t DecoderDurationMs(const PluginDescriptor& decoder, long long fileSize, int32_t bitRate);
// The Length column's text: "m:ss", or "h:mm:ss" from an hour on; empty for an unknown length.
std::string SongLengthText(uint32_t milliseconds);
// The length to the millisecond, "h:mm:ss.mmm" (pellmill-cli info).
std::string PreciseLengthText(uint32_t milliseconds);
// Kilobits (1000 bit) per second from bits per second, rounded: CD audio is 1411.
int KbpsOf(int32_t bitsPerSecond);

// Why AddSong did or did not add a row. kDamaged: the decoder that claims the file's type cannot
// open it, or opens it without a sound format or length (random bytes under a music name).
enum class AddResult {
  kAdded,
  kDuplicate,
  kNoDecoder,
  kMissing,
  kFolder,
  kEmpty,
  kPathTooLong,
  kDamaged
};
const char* AddResultText(AddResult result);

// The longest path a job record holds (its field is 260 bytes with the terminating zero).
inline constexpr size_t kMaxSongPath = 259;

// Status values of SetConvertStatus above 100 show "Convert Failed!".
inline constexpr uint32_t kStatusFailed = 1000;
// The status texts of a song's final states other than a percent (a face translates them).
inline constexpr const char* kStatusFailedText = "Convert Failed!";
inline constexpr const char* kStatusCancelledText = "Cancelled";
inline constexpr const char* kStatusSkippedText = "Skipped";

class SongList {
 public:
  using TypeNameFn = std::function<std::string(const std::string& path)>;
  // Older single-callback form: row changed, or SIZE_MAX when rows were added or removed.
  using ChangeFn = std::function<void(size_t row)>;

  // The registry serves the decoder lookups; it must outlive the list.
  explicit SongList(const PluginRegistry* registry);
  ~SongList();
  SongList(const SongList&) = delete;
  SongList& operator=(const SongList&) = delete;

  // Adds a file as the last row: not when it is already listed, has no decoder, is missing, a
  // folder or empty, its decoder cannot read it, or its path does not fit a job record. The
  // decoder is asked under its registry lock (plugin_registry.h). The duplicate check and the
  // insert happen under one lock, so two threads adding the same path add one row. A structural
  // change (see list_events.h).
  AddResult AddSong(const std::string& path);
  // What AddSong learns of a file, without adding it: the same checks (but the duplicate check)
  // and the same decoder calls. Any thread: the search and list files prepare their rows away from
  // the window thread and insert them there.
  AddResult PrepareSong(const std::string& path, SongEntry* entry) const;
  // Adds prepared rows at the end in one structural change; rows already listed (or listed twice)
  // are left out. Returns the number added.
  size_t InsertPrepared(std::vector<SongEntry> entries);
  // Replaces every row with prepared rows (duplicates left out) in one reset. Returns the number
  // of rows.
  size_t ReplaceAll(std::vector<SongEntry> entries);
  // Exact path comparison (file names are case-sensitive here); texts shorter than 3 bytes are
  // never listed. Constant time (a path index).
  bool IsListed(const std::string& path) const;
  // The row of a path, or nullopt.
  std::optional<size_t> Find(const std::string& path) const;

  // value <= 100: "%3d%%"; above (as unsigned): "Convert Failed!". No matching row: nothing.
  // Any thread. Setting a percent clears the row's fail reason and result note.
  void SetConvertStatus(const std::string& path, uint32_t value);
  // "Convert Failed!" with the reason kept on the row. Any thread.
  void SetFailed(const std::string& path, const std::string& reason);
  // The note of a song that converted. Any thread.
  void SetResultNote(const std::string& path, const std::string& note);
  // "Cancelled": the batch was stopped before the song converted. Any thread.
  void SetCancelled(const std::string& path);
  // "Skipped" with the reason as the row's note: the batch left the song alone (a file already
  // held its output's name and the settings keep such files). Any thread.
  void SetSkipped(const std::string& path, const std::string& note);
  static std::string StatusText(uint32_t value);

  // Removes a row; the rows after it move up (their IDs follow their positions). Structural.
  bool Delete(size_t row);
  // Removes every row. Structural (a reset).
  void Clear();

  size_t size() const;
  SongEntry Row(size_t row) const;
  std::vector<SongEntry> Rows() const;
  // Replaces a row's tags and note (song properties, song-list files).
  bool SetTags(size_t row, const SongEntry& tags);

  void Subscribe(ListObserver* observer) { observers_.Subscribe(observer); }
  void Unsubscribe(ListObserver* observer) { observers_.Unsubscribe(observer); }

  void SetTypeNameFn(TypeNameFn fn) { type_name_ = std::move(fn); }
  // The registry the list asks for decoders (may be null).
  const PluginRegistry* registry() const { return registry_; }
  // Kept for older callers; new code subscribes a ListObserver.
  void SetChangeFn(ChangeFn fn);

 private:
  class ChangeFnAdapter;
  void RowChanged(size_t row);

  const PluginRegistry* registry_;
  TypeNameFn type_name_;
  ListObservers observers_;
  std::unique_ptr<ChangeFnAdapter> change_fn_;
  std::mutex structure_mutex_;  // one structural change at a time, around its events
  mutable std::mutex mutex_;    // rows_ and index_
  std::vector<SongEntry> rows_;
  std::unordered_map<std::string, size_t> index_;  // path -> row
};

}  // namespace pellmill::core
