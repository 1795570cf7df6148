// The plug-in face of WavReader: one open file at a time, held in static data as the plug-in
// contract expects.
#include <pellmill/plugin.h>

#include <algorithm>
#include <climits>

#include "wav_reader.h"

namespace {

using pellmill::wavdec::WavReader;

WavReader& Reader() {
  static WavReader reader;
  return reader;
}

int32_t ToInt32(uint64_t v) {
  return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX));
}

int32_t Open(const void* arg) {
  return Reader().Open(static_cast<const char*>(arg)) ? 1 : 0;
}

// Positions are bytes of delivered PCM. Like a file, origin 2 moves relative to the end, so
// Seek(0,2) both answers the length and sits at the end until the host seeks back. A length that
// does not fit the 32-bit result is reported as unknown (-1).
int32_t Seek(int32_t offset, int32_t origin) {
  WavReader& r = Reader();
  if (!r.IsOpen()) return -1;
  const int64_t position = static_cast<int64_t>(r.Position());
  const int64_t length = static_cast<int64_t>(r.Length());
  switch (origin) {
    case PLUGIN_SEEK_SET:
      r.SeekTo(offset);
      break;
    case PLUGIN_SEEK_CUR:
      r.SeekTo(position + offset);
      break;
    case PLUGIN_SEEK_END:
      r.SeekTo(length + offset);
      if (offset == 0 && length > INT32_MAX) return -1;
      break;
    default:
      break;
  }
  return ToInt32(r.Position());
}

// Reading needs no preparation beyond Open, and Stop nothing beyond Close: every Read starts at
// the position Seek left, with its own positioned file reads.
void Start() {}

int32_t Read(void* buffer, int32_t capacity) {
  if (capacity <= 0) return 0;
  return static_cast<int32_t>(Reader().Read(buffer, static_cast<size_t>(capacity)));
}

void Stop() {}

void Close() {
  Reader().Close();
}

int32_t GetInfo(int32_t question) {
  const WavReader& r = Reader();
  if (!r.IsOpen()) return 0;
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return ToInt32(r.OutRate());
    case PLUGIN_INFO_CHANNELS:
      return ToInt32(r.OutChannels());
    case PLUGIN_INFO_BITS:
      return ToInt32(r.OutBits());
    case PLUGIN_INFO_BIT_RATE:
      return ToInt32(r.InputBitRate());
    case PLUGIN_INFO_DURATION_MS: {
      const uint64_t frame_bytes = uint64_t{r.OutChannels()} * r.OutBits() / 8;
      if (frame_bytes == 0 || r.OutRate() == 0) return 0;
      return ToInt32(r.Length() / frame_bytes * 1000 / r.OutRate());
    }
    default:
      return 0;
  }
}

// Read fills the whole capacity the host offers, so the host must offer the large size.
const PluginDescriptor kDescriptor = {
    sizeof(PluginDescriptor),
    "Wave Decoder",
    "Wave Files(*.wav)@*.wav#",
    PLUGIN_FLAG_DECODER | PLUGIN_READ_CLASS_LARGE,
    Open,
    Seek,
    Start,
    Read,
    nullptr,
    nullptr,
    Stop,
    Close,
    GetInfo,
    nullptr,
};

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
