// The plug-in face of AvDecoder.
#include <pellmill/plugin.h>

#include "av_decoder.h"

namespace {

using pellmill::avdec::AvDecoder;

AvDecoder& Decoder() {
  static AvDecoder decoder;
  return decoder;
}

int32_t Open(const void* arg) {
  return Decoder().Open(static_cast<const char*>(arg)) ? 1 : 0;
}
int32_t Seek(int32_t offset, int32_t origin) {
  return Decoder().Seek(offset, origin);
}
// Decoding starts at the first Read and needs nothing undone before Close.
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

// Only extensions that no other plug-in of the suite serves (tests/avdec checks the whole map).
// AVI and RealMedia files are decoded by the linked decoders during a conversion; this plug-in
// answers for them in the song list and registers them for the server.
constexpr const char* kFilter =
    "Lossless Audio(*.flac;*.wv;*.ape;*.tta)@*.flac;*.wv;*.ape;*.tta@"
    "Ogg and Opus(*.ogg;*.oga;*.opus)@*.ogg;*.oga;*.opus@"
    "MPEG-4 Audio(*.m4a;*.mp4;*.aac)@*.m4a;*.mp4;*.aac@"
    "AIFF, AU and CAF(*.aiff;*.aif;*.au;*.snd;*.caf)@*.aiff;*.aif;*.au;*.snd;*.caf@"
    "Matroska and WebM(*.mka;*.webm)@*.mka;*.webm@"
    "AVI and RealMedia(*.avi;*.ra;*.rm)@*.avi;*.ra;*.rm#";

// Read fills the whole capacity it is given, so the host offers the large size.
const PluginDescriptor kDescriptor = {
    .size = sizeof(PluginDescriptor),
    .name = "General Audio Decoder",
    .filter = kFilter,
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
    .Command = nullptr,
};

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
