// Plug-ins of several kinds, chosen by FAKE_KIND at build time, for testing the registry.
#include "pellmill/plugin.h"

namespace {
// Builds a minimal plug-in whose operations do nothing, with FAKE_KIND selecting its record and
// its entry point. The registry can read its name, filter and flags, but Read delivers no data.
int32_t Open(const void*) {
  return 1;
}
int32_t Seek(int32_t, int32_t) {
  return 0;
}
void Nothing() {}
int32_t Read(void*, int32_t) {
  return 0;
}
int32_t Info(int32_t) {
  return 0;
}

#if FAKE_KIND == 1
// Expands to three initialisers in the descriptor's field order: name, filter and flags. Kinds 1
// and 2 both list mpg, so the scan order decides which one serves it.
#define FAKE_RECORD "A mpeg", "MPEG(*.mpg;*.mpeg)@*.mpg;*.mpeg#", 0x100
#elif FAKE_KIND == 2
#define FAKE_RECORD "B mpeg", "MPEG(*.mpg)@*.mpg@Other(*.xyz)@*.xyz#", 0x105
#elif FAKE_KIND == 3
#define FAKE_RECORD "Output", "Sound(*.snd)@*.snd#", 0x000
#else
#define FAKE_RECORD "Other", "Other(*.non)@*.non#", 0x100
#endif

const PluginDescriptor kDescriptor = {sizeof(PluginDescriptor),
                                      FAKE_RECORD,
                                      Open,
                                      Seek,
                                      Nothing,
                                      Read,
                                      nullptr,
                                      nullptr,
                                      Nothing,
                                      Nothing,
                                      Info,
                                      nullptr};
}  // namespace

#if FAKE_KIND != 4  // kind 4 has no entry point
extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio() {
  // Kind 5 has the entry point but hands out no record.
  return FAKE_KIND == 5 ? nullptr : &kDescriptor;
}
#else
extern "C" PLUGIN_EXPORT const PluginDescriptor* SomethingElse() {
  return &kDescriptor;
}
#endif
