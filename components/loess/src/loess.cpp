// The album's RealAudio decoder: the RealMedia demuxer and decoders of FFmpeg through the suite's
// FFmpeg helper, linked in, so the album needs no other library of the suite.
#include "av_decoder.h"
#include "pellmill/plugin.h"

namespace {

pellmill::avdec::AvDecoder& Decoder() {
  static pellmill::avdec::AvDecoder decoder;
  return decoder;
}

int32_t Open(const void* arg) {
  return Decoder().Open(static_cast<const char*>(arg)) ? 1 : 0;
}
int32_t Seek(int32_t offset, int32_t origin) {
  return Decoder().Seek(offset, origin);
}
void Start() {}
void Stop() {}
int32_t Read(void* buffer, int32_t capacity) {
  return Decoder().Read(buffer, capacity);
}
void Close() {
  Decoder().Close();
}
int32_t GetInfo(int32_t question) {
  return Decoder().GetInfo(question);
}

// No decoder flag: the album player loads it by name; the suite's registry never lists it.
const PluginDescriptor kDescriptor = {
    .size = sizeof(PluginDescriptor),
    .name = "Loess RealAudio playback",
    .filter = "RealAudio(*.ra;*.rm)@*.ra;*.rm#",
    .flags = PLUGIN_READ_CLASS_LARGE,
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
