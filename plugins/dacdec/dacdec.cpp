// The plug-in face of DacReader.
#include "dac_reader.h"
#include "pellmill/plugin_face.h"

namespace {

using Face = pellmill::DecoderFace<pellmill::dacdec::DacReader>;

constexpr PluginDescriptor kDescriptor =
    Face::Describe("DAC Decoder", "DAC Files(*.dac)@*.dac#", PLUGIN_FLAG_DECODER);

}  // namespace

// The record has static storage, so the pointer holds for as long as the plug-in stays loaded.
extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
