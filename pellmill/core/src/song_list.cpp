/*
 * Holds the songs to convert as rows_, with index_ mapping each path to its row, and announces
 * changes to observers_. A song enters in two stages: PrepareSong probes the file through its
 * decoder and reads its tags without touching the list, then AddSong, InsertPrepared or ReplaceAll
 * puts the finished entry in. Adding, deleting and resetting hold structure_mutex_ until the last
 * notification, so the row numbers announced stay true. mutex_ is taken second, for short
 * accesses, and released before observers run so that they can read the list. Status and tag
 * updates take mutex_ alone, since they move no row.
 */
#include "pellmill/core/song_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "pellmill/core/tags.h"
#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"

namespace pellmill::core {

// Trusts the decoder's milliseconds first, then its whole seconds, and last an estimate from file
// size and bit rate; 0 means that none of them is known.
uint32_t DecoderDurationMs(const PluginDescriptor& d, long long file_size, int32_t bit_rate) {
  if (const int32_t ms = d.GetInfo(PLUGIN_INFO_DURATION_MS); ms > 0) {
    return static_cast<uint32_t>(ms);
  }
  if (const int32_t seconds = d.GetInfo(PLUGIN_INFO_DURATION_SECONDS); seconds > 0) {
    // The LL constant makes the product 64-bit: 5,000,000 seconds give 5,000,000,000 ms, which an
    // int could not hold and which is then capped at UINT32_MAX.
    return static_cast<uint32_t>(std::min<long long>(seconds * 1000LL, UINT32_MAX));
  }
  if (bit_rate > 0 && file_size > 0) {
    // Bytes times 8 bits times 1000 ms, over bits per second: 4,000,000 bytes at 128,000 bit/s
    // give 250,000 ms.
    return static_cast<uint32_t>(std::min<long long>(file_size * 8000 / bit_rate, UINT32_MAX));
  }
  return 0;
}

std::string SongLengthText(uint32_t milliseconds) {
  if (milliseconds == 0) return {};
  // Rounded to the nearest second, so that a song of 2:59.7 does not read as 2:59.
  const uint32_t seconds = (milliseconds + 500) / 1000;
  char text[32];
  // Tests the rounded value, so 3,599,600 ms becomes 3600 seconds and reads 1:00:00, not 60:00.
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  }
  return text;
}

// Cuts instead of rounding, because the milliseconds are shown too: 3,725,042 ms reads
// 1:02:05.042.
std::string PreciseLengthText(uint32_t milliseconds) {
  const uint32_t seconds = milliseconds / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%u:%02u:%02u.%03u", seconds / 3600, seconds / 60 % 60,
                seconds % 60, milliseconds % 1000);
  return text;
}

int KbpsOf(int32_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return 0;
  return static_cast<int>((static_cast<int64_t>(bitsPerSecond) + 500) / 1000);
}

const char* AddResultText(AddResult result) {
  switch (result) {
    case AddResult::kAdded:
      return "added";
    case AddResult::kDuplicate:
      return "already in the list";
    case AddResult::kNoDecoder:
      return "no decoder plug-in reads files of this type";
    case AddResult::kMissing:
      return "no such file";
    case AddResult::kFolder:
      return "a folder, not a song";
    case AddResult::kEmpty:
      return "the file is empty";
    case AddResult::kPathTooLong:
      return "the path is longer than the 259 bytes a conversion job can hold";
    case AddResult::kDamaged:
      return "its decoder cannot read it (damaged, or not what its name says)";
  }
  return "";
}

// Turns the events into the older single callback.
class SongList::ChangeFnAdapter : public ListObserver {
 public:
  explicit ChangeFnAdapter(ChangeFn fn) : fn_(std::move(fn)) {}
  // SIZE_MAX stands for no single row: the callback learns only that the set of rows changed.
  void Inserted(size_t, size_t) override { fn_(SIZE_MAX); }
  void Removed(size_t, size_t) override { fn_(SIZE_MAX); }
  void Reset() override { fn_(SIZE_MAX); }
  void Changed(size_t first, size_t last) override {
    for (size_t row = first; row <= last; ++row) fn_(row);
  }

 private:
  ChangeFn fn_;
};

SongList::SongList(const PluginRegistry* registry) : registry_(registry) {
  type_name_ = [](const std::string& path) {
    std::string ext(platform::Extension(path));
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return ext + " File";
  };
}

SongList::~SongList() {
  // observers_ was given a raw pointer to the adapter, so it must be dropped before change_fn_
  // frees it.
  if (change_fn_) observers_.Unsubscribe(change_fn_.get());
}

void SongList::SetChangeFn(ChangeFn fn) {
  if (change_fn_) observers_.Unsubscribe(change_fn_.get());
  change_fn_.reset();
  if (!fn) return;
  change_fn_ = std::make_unique<ChangeFnAdapter>(std::move(fn));
  observers_.Subscribe(change_fn_.get());
}

void SongList::RowChanged(size_t row) {
  observers_.Notify([row](ListObserver& o) { o.Changed(row, row); });
}

bool SongList::IsListed(const std::string& path) const {
  return Find(path).has_value();
}

std::optional<size_t> SongList::Find(const std::string& path) const {
  // InsertPrepared and ReplaceAll drop paths this short too, so none they add is hidden from this
  // lookup.
  if (path.size() < 3) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(path);
  if (it == index_.end()) return std::nullopt;
  // A copy of the row number, good only until a deletion or reset moves the rows.
  return it->second;
}

AddResult SongList::AddSong(const std::string& path) {
  // Spares a listed file the decoder probe, which runs with no list lock held.
  if (IsListed(path)) return AddResult::kDuplicate;
  SongEntry entry;
  const AddResult prepared = PrepareSong(path, &entry);
  if (prepared != AddResult::kAdded) return prepared;

  std::lock_guard<std::mutex> structure(structure_mutex_);
  size_t row;
  {
    // Checked again under the lock: another thread may have added the path meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (index_.count(path)) return AddResult::kDuplicate;
    // Stays the next free row after mutex_ is released, because structure_mutex_ keeps other
    // insertions and deletions out.
    row = rows_.size();
  }
  observers_.Notify([row](ListObserver& o) { o.AboutToInsert(row, 1); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index_.emplace(path, row);
    rows_.push_back(std::move(entry));
  }
  observers_.Notify([row](ListObserver& o) { o.Inserted(row, 1); });
  return AddResult::kAdded;
}

// Writes *out only when it returns kAdded, so on a refusal the caller's entry is as it was.
AddResult SongList::PrepareSong(const std::string& path, SongEntry* out) const {
  if (path.size() > kMaxSongPath) return AddResult::kPathTooLong;
  if (!platform::FileExists(path)) return AddResult::kMissing;
  if (platform::IsDirectory(path)) return AddResult::kFolder;
  const PluginEntry* decoder = registry_ ? registry_->Find(path) : nullptr;
  if (!decoder) return AddResult::kNoDecoder;
  const long long size = platform::FileSize(path);
  if (size <= 0) return AddResult::kEmpty;

  SongEntry entry;
  {
    // The same calls the batch estimate needs, made once here so that it needs none.
    std::unique_lock<std::mutex> plugin = decoder->Lock();
    const PluginDescriptor* d = decoder->descriptor;
    // GetInfo and Seek take no file handle: they speak of the file that is open, so the plug-in's
    // lock has to span Open to Close.
    if (d->Open(path.c_str())) {
      entry.decoderOpened = true;
      const int32_t bit_rate = d->GetInfo(PLUGIN_INFO_BIT_RATE);
      entry.bitrateKbps = KbpsOf(bit_rate);
      // A negative answer turns into a huge unsigned number and fails the 8 or 16 test below.
      entry.bitsPerSample = static_cast<uint32_t>(d->GetInfo(PLUGIN_INFO_BITS));
      entry.sampleRate = std::max(0, d->GetInfo(PLUGIN_INFO_SAMPLE_RATE));
      entry.channels = std::max(0, d->GetInfo(PLUGIN_INFO_CHANNELS));
      entry.durationMs = DecoderDurationMs(*d, size, bit_rate);
      // An unknown length (-1) counts as the file's size, as the conversion server takes it.
      const int32_t length = d->Seek(0, PLUGIN_SEEK_END);
      entry.decoderLength = length == -1
                                ? static_cast<uint32_t>(std::min<long long>(size, UINT32_MAX))
                                : static_cast<uint32_t>(length);
      d->Close();
    }
  }
  // A file its decoder cannot open, or opens without a sound format or any length, would only
  // fail at conversion: it is refused now, with the reason. (Linked decoders report a position
  // length of 0 and their duration in time, so only both missing means no sound.)
  if (!entry.decoderOpened || entry.sampleRate <= 0 ||
      (entry.channels != 1 && entry.channels != 2) ||
      (entry.bitsPerSample != 8 && entry.bitsPerSample != 16) ||
      (entry.decoderLength == 0 && entry.durationMs == 0)) {
    return AddResult::kDamaged;
  }
  // Tags come from the file itself, outside the plug-in's lock: FFmpeg reads them on its own.
  ApplyTags(ReadSongTags(path), &entry);
  entry.path = path;
  entry.size = size;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f MB",
                static_cast<double>(size) * (1.0 / 1024) * (1.0 / 1024));
  entry.sizeText = text;
  entry.typeText = type_name_ ? type_name_(path) : std::string();
  entry.lengthText = SongLengthText(entry.durationMs);
  std::snprintf(text, sizeof text, "%d kbps", entry.bitrateKbps);
  entry.bitrateText = text;
  *out = std::move(entry);
  return AddResult::kAdded;
}

size_t SongList::InsertPrepared(std::vector<SongEntry> entries) {
  std::lock_guard<std::mutex> structure(structure_mutex_);
  size_t first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = rows_.size();
    std::unordered_map<std::string, size_t> seen;
    // The path must be new both to the list and to this batch, where the first copy wins: with B
    // listed, A, B, A leaves one row.
    std::erase_if(entries, [&](const SongEntry& e) {
      return e.path.size() < 3 || index_.count(e.path) || !seen.emplace(e.path, 0).second;
    });
  }
  if (entries.empty()) return 0;
  const size_t count = entries.size();
  observers_.Notify([first, count](ListObserver& o) { o.AboutToInsert(first, count); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SongEntry& e : entries) {
      // rows_.size() is the number this row is about to get, and the path is copied before the
      // entry is moved away.
      index_.emplace(e.path, rows_.size());
      rows_.push_back(std::move(e));
    }
  }
  observers_.Notify([first, count](ListObserver& o) { o.Inserted(first, count); });
  return count;
}

size_t SongList::ReplaceAll(std::vector<SongEntry> entries) {
  std::unordered_map<std::string, size_t> index;
  std::erase_if(entries, [&](const SongEntry& e) {
    // index.size() numbers the entries as they are kept: A, B, A, C gives 0, 1 and 2 for A, B and
    // C, matching their places once the repeat is erased. This work is done before the locks are
    // taken.
    return e.path.size() < 3 || !index.emplace(e.path, index.size()).second;
  });
  std::lock_guard<std::mutex> structure(structure_mutex_);
  observers_.Notify([](ListObserver& o) { o.AboutToReset(); });
  size_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_ = std::move(entries);
    index_ = std::move(index);
    count = rows_.size();
  }
  observers_.Notify([](ListObserver& o) { o.Reset(); });
  return count;
}

std::string SongList::StatusText(uint32_t value) {
  if (value > 100) return kStatusFailedText;
  char text[16];
  std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(value));
  return text;
}

// Goes by path, since the row may have moved while the song was being converted; a path no longer
// listed is ignored. The other setters that take a path do the same.
void SongList::SetConvertStatus(const std::string& path, uint32_t value) {
  size_t row;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(path);
    if (it == index_.end()) return;
    row = it->second;
    rows_[row].statusText = StatusText(value);
    // A percentage wipes what an earlier run left, while a failure value keeps the reason already
    // stored.
    if (value <= 100) {
      rows_[row].failReason.clear();
      rows_[row].resultNote.clear();
    }
  }
  RowChanged(row);
}

// Leaves the status alone. A later SetConvertStatus of 0 to 100 erases the note, so the note has
// to come after the last percentage.
void SongList::SetResultNote(const std::string& path, const std::string& note) {
  size_t row;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(path);
    if (it == index_.end()) return;
    row = it->second;
    rows_[row].resultNote = note;
  }
  RowChanged(row);
}

void SongList::SetFailed(const std::string& path, const std::string& reason) {
  size_t row;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(path);
    if (it == index_.end()) return;
    row = it->second;
    rows_[row].statusText = StatusText(kStatusFailed);
    rows_[row].failReason = reason;
  }
  RowChanged(row);
}

void SongList::SetCancelled(const std::string& path) {
  size_t row;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(path);
    if (it == index_.end()) return;
    row = it->second;
    rows_[row].statusText = kStatusCancelledText;
    rows_[row].failReason.clear();
    rows_[row].resultNote.clear();
  }
  RowChanged(row);
}

void SongList::SetSkipped(const std::string& path, const std::string& note) {
  size_t row;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(path);
    if (it == index_.end()) return;
    row = it->second;
    rows_[row].statusText = kStatusSkippedText;
    rows_[row].failReason.clear();
    rows_[row].resultNote = note;
  }
  RowChanged(row);
}

bool SongList::Delete(size_t row) {
  std::lock_guard<std::mutex> structure(structure_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row >= rows_.size()) return false;
  }
  observers_.Notify([row](ListObserver& o) { o.AboutToRemove(row, 1); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must come first, as it reads the path from the row about to be erased.
    index_.erase(rows_[row].path);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
    // Rows behind the gap moved up by one: deleting row 1 of 4 gives the old rows 2 and 3 the
    // numbers 1 and 2.
    for (size_t i = row; i < rows_.size(); ++i) index_[rows_[i].path] = i;
  }
  observers_.Notify([row](ListObserver& o) { o.Removed(row, 1); });
  return true;
}

void SongList::Clear() {
  std::lock_guard<std::mutex> structure(structure_mutex_);
  observers_.Notify([](ListObserver& o) { o.AboutToReset(); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.clear();
    index_.clear();
  }
  observers_.Notify([](ListObserver& o) { o.Reset(); });
}

size_t SongList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_.size();
}

// Returns a copy, so it stays valid after the lock is gone; a row out of range yields a default
// entry.
SongEntry SongList::Row(size_t row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return row < rows_.size() ? rows_[row] : SongEntry{};
}

std::vector<SongEntry> SongList::Rows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_;
}

// Takes only the tag fields from tags; its path, sizes and status are ignored, so index_ stays
// right.
bool SongList::SetTags(size_t row, const SongEntry& tags) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row >= rows_.size()) return false;
    SongEntry& r = rows_[row];
    r.title = tags.title;
    r.artist = tags.artist;
    r.album = tags.album;
    r.genre = tags.genre;
    r.acquisitionTime = tags.acquisitionTime;
    r.track = tags.track;
    r.note = tags.note && !tags.note->empty() ? tags.note : std::nullopt;
  }
  RowChanged(row);
  return true;
}

}  // namespace pellmill::core
