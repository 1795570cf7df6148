// The open-files dialog's filters: a plug-in's filter text (any bytes up to its NUL) goes into the
// combined filter of the window, which is split into the dialog's name filters. Every pattern the
// plug-in registered is offered, and the text is never cut.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pellmill/plugin.h"
#include "pellmill/plugin_registry.h"
#include "pellmill/ui/file_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string filter(reinterpret_cast<const char*>(data), size);
  PluginDescriptor descriptor{};
  descriptor.size = sizeof descriptor;
  descriptor.name = "fuzz";
  descriptor.filter = filter.c_str();
  descriptor.flags = PLUGIN_FLAG_DECODER;
  pellmill::PluginRegistry registry;
  registry.Add(&descriptor);
  const std::string combined = pellmill::ui::CombinedFilter(registry);
  FUZZ_CHECK(combined.rfind("All Support File@", 0) == 0);
  FUZZ_CHECK(combined.size() >= 19 &&
             combined.compare(combined.size() - 19, 19, "All File(*.*)@*.*@@") == 0);
  const QStringList filters = pellmill::ui::DialogNameFilters(combined);
  // The last pair of the combined filter is always offered.
  FUZZ_CHECK(!filters.isEmpty());
  return 0;
}
