/*
 * Keeps a list of media addresses, each accepted on its text alone: no connection is made here.
 * AddUrl checks length and extension, then appends a row under the same scheme as the song list:
 * structure_mutex_ for the whole change, mutex_ inside it for short accesses and free while
 * observers run. index_ holds just the addresses, without row numbers, so a deletion leaves
 * nothing to renumber.
 */
#include "pellmill/core/url_list.h"

#include "pellmill/platform/paths.h"

namespace pellmill::core {

const char* AddUrlResultText(AddUrlResult result) {
  switch (result) {
    case AddUrlResult::kAdded:
      return "added";
    case AddUrlResult::kDuplicate:
      return "already in the list";
    case AddUrlResult::kNotRealMedia:
      return "Error URL name";
    case AddUrlResult::kTooLong:
      return "the address is longer than 259 bytes";
  }
  return "";
}

// Looks only at what follows the last dot, ignoring case: a.RM passes, but a.rm?x=1 does not, as
// its ending is rm?x=1.
bool IsRealMediaAddress(const std::string& address) {
  const size_t dot = address.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(address).substr(dot + 1);
  return platform::EqualsIgnoreCase(ext, "rm") || platform::EqualsIgnoreCase(ext, "ra");
}

std::string WebsiteName(const std::string& address) {
  // Pieces between '/': "rtsp:", "", "host", "a.rm" -> the second piece that is not empty.
  size_t start = 0;
  int piece = 0;
  // The <= lets a trailing slash give one last empty piece; substr at the very end is allowed and
  // returns nothing.
  while (start <= address.size()) {
    size_t slash = address.find('/', start);
    std::string part =
        address.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Empty pieces do not count, as ++piece runs only for a part with text.
    if (!part.empty() && ++piece == 2) return part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return {};
}

AddUrlResult UrlList::AddUrl(const std::string& address) {
  if (address.size() > kMaxUrlLength) return AddUrlResult::kTooLong;
  if (!IsRealMediaAddress(address)) return AddUrlResult::kNotRealMedia;
  std::lock_guard<std::mutex> structure(structure_mutex_);
  size_t row;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One check is enough: nothing slow happens before the lock, and structure_mutex_ is held
    // until the row is in.
    if (index_.count(address)) return AddUrlResult::kDuplicate;
    row = rows_.size();
  }
  observers_.Notify([row](ListObserver& o) { o.AboutToInsert(row, 1); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index_.insert(address);
    rows_.push_back({address, WebsiteName(address), {}, {}, {}, {}});
  }
  observers_.Notify([row](ListObserver& o) { o.Inserted(row, 1); });
  return AddUrlResult::kAdded;
}

bool UrlList::IsListed(const std::string& address) const {
  // Agrees with AddUrl, which accepts nothing shorter than the three bytes of .rm or .ra.
  if (address.size() < 3) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.count(address) != 0;
}

bool UrlList::Delete(size_t row) {
  std::lock_guard<std::mutex> structure(structure_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row >= rows_.size()) return false;
  }
  observers_.Notify([row](ListObserver& o) { o.AboutToRemove(row, 1); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reads the address from the row, so it has to precede the erase.
    index_.erase(rows_[row].address);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
  }
  observers_.Notify([row](ListObserver& o) { o.Removed(row, 1); });
  return true;
}

void UrlList::Clear() {
  std::lock_guard<std::mutex> structure(structure_mutex_);
  observers_.Notify([](ListObserver& o) { o.AboutToReset(); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.clear();
    index_.clear();
  }
  observers_.Notify([](ListObserver& o) { o.Reset(); });
}

// Copies four tag fields and leaves the address as it is; no row moves, so structure_mutex_ is not
// needed.
bool UrlList::SetTags(size_t row, const UrlEntry& tags) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row >= rows_.size()) return false;
    UrlEntry& r = rows_[row];
    r.title = tags.title;
    r.artist = tags.artist;
    r.album = tags.album;
    r.genre = tags.genre;
  }
  observers_.Notify([row](ListObserver& o) { o.Changed(row, row); });
  return true;
}

size_t UrlList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_.size();
}

UrlEntry UrlList::Row(size_t row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return row < rows_.size() ? rows_[row] : UrlEntry{};
}

std::vector<UrlEntry> UrlList::Rows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_;
}

}  // namespace pellmill::core
