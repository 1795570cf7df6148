// The player benchmarks' common start: the program folder's decoder plug-ins scanned into registry
// and the real wave output (DllFile/scoria.so) loaded; its descriptor, or null after saying why.
#pragma once

#include <cstdio>
#include <string>

#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"
#include "pellmill/scoria.h"

inline const PluginDescriptor* LoadRealOutput(pellmill::PluginRegistry* registry) {
  const std::string folder = pellmill::platform::ProgramFolder();
  registry->Scan(folder + "DllFile/");
  std::string why;
  void* scoria = pellmill::platform::LoadLibrary(folder + "DllFile/scoria.so", &why);
  if (!scoria) {
    std::fprintf(stderr, "no audio output: %s\n", why.c_str());
    return nullptr;
  }
  auto entry =
      reinterpret_cast<GetVeltAudioFn>(pellmill::platform::FindSymbol(scoria, PLUGIN_ENTRY_NAME));
  return entry ? entry() : nullptr;
}
