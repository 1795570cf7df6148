// The album's DAC decoder: DacReader drops the first decoded round of every file (the encoder's
// one-block start delay), so the album plays exactly the PCM that was converted.
#include "dac_reader.h"
#include "pellmill/plugin_face.h"

namespace {

using Face = pellmill::DecoderFace<pellmill::dacdec::DacReader>;

// No decoder flag: the album player loads it by name; the suite's registry never lists it.
constexpr PluginDescriptor kDescriptor =
    Face::Describe("Marl DAC playback", "DAC Files(*.dac)@*.dac#", PLUGIN_READ_CLASS_LARGE);

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
