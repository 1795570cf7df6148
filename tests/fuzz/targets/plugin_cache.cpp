// The plug-in cache file of a DllFile/ folder: whatever it holds, the lines that parse keep the
// limits of a filter's extensions and survive a write and a read unchanged.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pellmill/plugin_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto entries = pellmill::ParsePluginCache(text);
  for (const pellmill::PluginCacheEntry& e : entries) {
    FUZZ_CHECK(!e.name.empty() && e.name.find('/') == std::string::npos);
    FUZZ_CHECK(e.extensions.size() <= pellmill::kMaxPluginExtensions);
    for (const std::string& x : e.extensions) {
      FUZZ_CHECK(!x.empty() && x.size() <= pellmill::kPluginExtensionLength);
    }
  }
  FUZZ_CHECK(pellmill::ParsePluginCache(pellmill::FormatPluginCache(entries)) == entries);
  return 0;
}
