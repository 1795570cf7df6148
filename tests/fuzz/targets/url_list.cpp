// Addresses typed into the "Add URL" dialog: the RealMedia check, the site name taken from the
// address, and the URL list that keeps them. The site name is a piece of the address, and a row
// added holds the address exactly.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pellmill/core/url_list.h"

using namespace pellmill::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string address(reinterpret_cast<const char*>(data), size);
  const bool realMedia = IsRealMediaAddress(address);
  const std::string site = WebsiteName(address);
  if (site.size() > address.size() || address.find(site) == std::string::npos) std::abort();

  UrlList list;
  const AddUrlResult result = list.AddUrl(address);
  if (result == AddUrlResult::kAdded) {
    if (!realMedia || address.size() > kMaxUrlLength || list.size() != 1) std::abort();
    const UrlEntry row = list.Row(0);
    if (row.address != address || row.siteName != site) std::abort();
    if (list.AddUrl(address) != AddUrlResult::kDuplicate) std::abort();
    if (!list.Delete(0) || list.size() != 0) std::abort();
  } else if (list.size() != 0) {
    std::abort();
  }
  return 0;
}
