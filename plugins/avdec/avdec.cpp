// The plug-in face of AvDecoder.
#include <pellmill/plugin_face.h>

#include "av_decoder.h"

namespace {

using Face = pellmill::DecoderFace<pellmill::avdec::AvDecoder>;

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
constexpr PluginDescriptor kDescriptor =
    Face::Describe("General Audio Decoder", kFilter, PLUGIN_FLAG_DECODER | PLUGIN_READ_CLASS_LARGE);

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
