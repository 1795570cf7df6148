// Filter texts of decoder plug-ins ("Desc@*.a;*.b@Desc@*.c#"): the extensions a plug-in is
// registered for and the pairs of the open-file dialogs.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pellmill/plugin_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The filter is a C text: it ends at the first NUL.
  const std::string filter(reinterpret_cast<const char*>(data), size);
  const auto extensions = pellmill::ParsePluginFilter(filter.c_str());
  FUZZ_CHECK(extensions.size() <= pellmill::kMaxPluginExtensions);
  for (const std::string& e : extensions) {
    FUZZ_CHECK(e.size() <= pellmill::kPluginExtensionLength);
  }
  pellmill::PluginFilterPairs(filter.c_str());
  return 0;
}
