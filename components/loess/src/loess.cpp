// The album's RealAudio decoder: the RealMedia demuxer and decoders of FFmpeg through the suite's
// FFmpeg helper, linked in, so the album needs no other library of the suite.
#include "av_decoder.h"
#include "pellmill/plugin_face.h"

namespace {

using Face = pellmill::DecoderFace<pellmill::avdec::AvDecoder>;

// No decoder flag: the album player loads it by name; the suite's registry never lists it.
constexpr PluginDescriptor kDescriptor = Face::Describe(
    "Loess RealAudio playback", "RealAudio(*.ra;*.rm)@*.ra;*.rm#", PLUGIN_READ_CLASS_LARGE);

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
