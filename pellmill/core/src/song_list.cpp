#include "pellmill/core/song_list.h"

#include <cstdio>

#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"

namespace pellmill::core {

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
  }
  return "";
}

SongList::SongList(const PluginRegistry* registry) : registry_(registry) {
  type_name_ = [](const std::string& path) {
    std::string ext(platform::Extension(path));
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return ext + " File";
  };
}

void SongList::SetChangeFn(ChangeFn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_change_ = std::move(fn);
}

void SongList::Changed(size_t row) {
  ChangeFn fn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fn = on_change_;
  }
  if (fn) fn(row);
}

bool SongList::IsListed(const std::string& path) const {
  if (path.size() < 3) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SongEntry& row : rows_) {
    if (row.path == path) return true;
  }
  return false;
}

AddResult SongList::AddSong(const std::string& path) {
  if (IsListed(path)) return AddResult::kDuplicate;
  if (path.size() > kMaxSongPath) return AddResult::kPathTooLong;
  if (!platform::FileExists(path)) return AddResult::kMissing;
  if (platform::IsDirectory(path)) return AddResult::kFolder;
  const PluginEntry* decoder = registry_ ? registry_->Find(path) : nullptr;
  if (!decoder) return AddResult::kNoDecoder;
  const long long size = platform::FileSize(path);
  if (size <= 0) return AddResult::kEmpty;

  int kbps = 0;
  if (decoder->descriptor->Open(path.c_str())) {
    kbps = decoder->descriptor->GetInfo(3) / 1024;
    decoder->descriptor->Close();
  }
  SongEntry entry;
  entry.path = path;
  entry.size = size;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f MB",
                static_cast<double>(size) * (1.0 / 1024) * (1.0 / 1024));
  entry.sizeText = text;
  entry.typeText = type_name_ ? type_name_(path) : std::string();
  entry.bitrateKbps = kbps;
  std::snprintf(text, sizeof text, "%d kbps", kbps);
  entry.bitrateText = text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.push_back(std::move(entry));
  }
  Changed(SIZE_MAX);
  return AddResult::kAdded;
}

std::string SongList::StatusText(uint32_t value) {
  if (value > 100) return "Convert Failed!";
  char text[16];
  std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(value));
  return text;
}

void SongList::SetConvertStatus(const std::string& path, uint32_t value) {
  size_t changed = SIZE_MAX;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].path == path) {
        rows_[i].statusText = StatusText(value);
        changed = i;
        break;
      }
    }
  }
  if (changed != SIZE_MAX) Changed(changed);
}

bool SongList::Delete(size_t row) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row >= rows_.size()) return false;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
  }
  Changed(SIZE_MAX);
  return true;
}

void SongList::Clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.clear();
  }
  Changed(SIZE_MAX);
}

size_t SongList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_.size();
}

SongEntry SongList::Row(size_t row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return row < rows_.size() ? rows_[row] : SongEntry{};
}

std::vector<SongEntry> SongList::Rows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_;
}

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
    r.note = tags.note && !tags.note->empty() ? tags.note : std::nullopt;
  }
  Changed(row);
  return true;
}

}  // namespace pellmill::core
