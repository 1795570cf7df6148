// The plug-in face of MpegReader (mp1, mp2, mp3, mpa).
#include "mpeg_reader.h"
#include "pellmill/plugin_face.h"

namespace {

using Face = pellmill::DecoderFace<pellmill::mpadec::MpegReader>;

// Known to hosts as a plug-in that answers commands; it takes none of them.
int32_t Command(int32_t, intptr_t) {
  return 0;
}

// Read fills whatever capacity it is given, so the host may read in large pieces.
constexpr PluginDescriptor kDescriptor = Face::Describe(
    "MPEG Audio Decoder", "MPEG Audio(*.mp1;*.mp2;*.mp3;*.mpa)@*.mp1;*.mp2;*.mp3;*.mpa#",
    PLUGIN_FLAG_DECODER | PLUGIN_READ_CLASS_LARGE, Command);

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
