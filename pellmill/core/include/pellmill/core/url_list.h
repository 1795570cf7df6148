// The URL list: RealMedia addresses entered by hand, one UrlEntry per row (columns "ID", "Url",
// "Website Name", "Title", "Artist", "Album", "Genre"). Raises the same ListObserver events as the
// song list, under the same thread contract (list_events.h).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pellmill/core/list_events.h"

namespace pellmill::core {

struct UrlEntry {
  std::string address;                      // column 1, the key of the row
  std::string siteName;                     // column 2: the host of scheme://host/path
  std::string title, artist, album, genre;  // columns 3 to 6
};

enum class AddUrlResult { kAdded, kDuplicate, kNotRealMedia, kTooLong };
const char* AddUrlResultText(AddUrlResult result);

// The longest address the "Add URL" dialog takes.
inline constexpr size_t kMaxUrlLength = 259;

// True when the address's extension (after its last '.') is "rm" or "ra", ignoring case.
bool IsRealMediaAddress(const std::string& address);
// The second piece of the address split at '/' ("host" for "rtsp://host/a.rm"); empty when none.
std::string WebsiteName(const std::string& address);

class UrlList {
 public:
  UrlList() = default;
  UrlList(const UrlList&) = delete;
  UrlList& operator=(const UrlList&) = delete;

  // Adds an address as the last row unless it is listed already (exact text), is not a RealMedia
  // address, or is longer than kMaxUrlLength. A structural change.
  AddUrlResult AddUrl(const std::string& address);
  bool IsListed(const std::string& address) const;
  bool Delete(size_t row);
  void Clear();
  bool SetTags(size_t row, const UrlEntry& tags);  // title, artist, album, genre

  size_t size() const;
  UrlEntry Row(size_t row) const;
  std::vector<UrlEntry> Rows() const;

  void Subscribe(ListObserver* observer) { observers_.Subscribe(observer); }
  void Unsubscribe(ListObserver* observer) { observers_.Unsubscribe(observer); }

 private:
  ListObservers observers_;
  std::mutex structure_mutex_;
  mutable std::mutex mutex_;
  std::vector<UrlEntry> rows_;
  std::unordered_set<std::string> index_;
};

}  // namespace pellmill::core
