// The plug-in face of DacReader: one open file at a time, held in static data as the plug-in
// contract expects.
#include "dac_reader.h"
#include "pellmill/plugin.h"

namespace {

using pellmill::dacdec::DacReader;

DacReader& Reader() {
  static DacReader reader;
  return reader;
}

int32_t Open(const void* arg) {
  return Reader().Open(static_cast<const char*>(arg)) ? 1 : 0;
}
int32_t Seek(int32_t offset, int32_t origin) {
  return Reader().Seek(offset, origin);
}
// Decoding needs no preparation beyond Open, and nothing undone before Close.
void Start() {}
void Stop() {}
int32_t Read(void* buffer, int32_t capacity) {
  return Reader().Read(buffer, capacity);
}
void Close() {
  Reader().Close();
}
int32_t GetInfo(int32_t question) {
  return Reader().GetInfo(question);
}

const PluginDescriptor kDescriptor = {
    .size = sizeof(PluginDescriptor),
    .name = "DAC Decoder",
    .filter = "DAC Files(*.dac)@*.dac#",
    .flags = PLUGIN_FLAG_DECODER,
    .Open = Open,
    .Seek = Seek,
    .Start = Start,
    .Read = Read,
    .Write = nullptr,
    .Auxiliary = nullptr,
    .Stop = Stop,
    .Close = Close,
    .GetInfo = GetInfo,
    .Command = nullptr,
};

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
