// The plug-in face of MpegReader (mp1, mp2, mp3, mpa): one open file at a time, held in static
// data as the plug-in contract expects.
#include "mpeg_reader.h"
#include "pellmill/plugin.h"

namespace {

using pellmill::mpadec::MpegReader;

MpegReader& Reader() {
  static MpegReader reader;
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
int32_t Command(int32_t, intptr_t) {
  return 0;
}

const PluginDescriptor kDescriptor = {
    .size = sizeof(PluginDescriptor),
    .name = "MPEG Audio Decoder",
    .filter = "MPEG Audio(*.mp1;*.mp2;*.mp3;*.mpa)@*.mp1;*.mp2;*.mp3;*.mpa#",
    // Read fills whatever capacity it is given, so the host may read in large pieces.
    .flags = PLUGIN_FLAG_DECODER | PLUGIN_READ_CLASS_LARGE,
    .Open = Open,
    .Seek = Seek,
    .Start = Start,
    .Read = Read,
    .Write = nullptr,
    .Auxiliary = nullptr,
    .Stop = Stop,
    .Close = Close,
    .GetInfo = GetInfo,
    .Command = Command,
};

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
