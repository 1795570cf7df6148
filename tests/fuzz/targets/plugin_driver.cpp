// Drives the decoder plug-in linked into this target through the calling orders of the hosts
// (conversion, song list, player) on an input file, checking the promises of the plug-in contract:
// GetInfo 0/1/2 describe exactly what Read delivers, Read stays within the capacity and delivers
// whole frames, positions stay within the length.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "pellmill/plugin.h"
#include "pellmill/plugin_registry.h"

extern "C" const PluginDescriptor* GetVeltAudio(void);

using pellmill::fuzz::ByteReader;
using pellmill::fuzz::MemoryFile;

namespace {

constexpr int kMaxReads = 2000;

MemoryFile& File() {
  static MemoryFile file;
  return file;
}

// Reads until the end (or the bound); returns the bytes delivered.
int64_t ReadAll(const PluginDescriptor* p, std::vector<uint8_t>& buffer, int32_t capacity,
                int frame, int32_t length, int reads) {
  int64_t total = 0;
  for (int i = 0; i < reads; ++i) {
    const int32_t n = p->Read(buffer.data(), capacity);
    FUZZ_CHECK(n >= 0 && n <= capacity);
    FUZZ_CHECK(n % frame == 0);
    if (n == 0) break;
    total += n;
    const int32_t position = p->Seek(0, PLUGIN_SEEK_CUR);
    FUZZ_CHECK(position >= 0);
    if (length >= 0) FUZZ_CHECK(position <= length);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader control(data, size);
  const uint8_t mode = control.Byte();
  const uint32_t jump = control.U32();
  const std::string& path = File().Write(control.rest(), control.rest_size());
  const PluginDescriptor* p = GetVeltAudio();
  FUZZ_CHECK(p && p->Open && p->Read && p->Seek && p->GetInfo && p->Close);

  if (!p->Open(path.c_str())) {
    // A refused file leaves the plug-in closed.
    FUZZ_CHECK(p->GetInfo(PLUGIN_INFO_CHANNELS) == 0);
    return 0;
  }
  const int32_t capacity = pellmill::ReadCapacity(p);
  std::vector<uint8_t> buffer(static_cast<size_t>(PLUGIN_READ_SIZE_LARGE));
  switch (mode % 3) {
    case 0: {  // conversion
      const int32_t length = p->Seek(0, PLUGIN_SEEK_END);
      FUZZ_CHECK(length >= -1);
      p->Seek(0, PLUGIN_SEEK_SET);
      const int32_t bits = p->GetInfo(PLUGIN_INFO_BITS);
      const int32_t rate = p->GetInfo(PLUGIN_INFO_SAMPLE_RATE);
      const int32_t channels = p->GetInfo(PLUGIN_INFO_CHANNELS);
      p->GetInfo(PLUGIN_INFO_BIT_RATE);
      FUZZ_CHECK(bits == 8 || bits == 16);
      FUZZ_CHECK(channels == 1 || channels == 2);
      FUZZ_CHECK(rate > 0);
      if (p->Start) p->Start();
      ReadAll(p, buffer, capacity, channels * bits / 8, length, kMaxReads);
      if (p->Stop) p->Stop();
      break;
    }
    case 1:  // song list and estimate
      p->GetInfo(PLUGIN_INFO_BIT_RATE);
      p->GetInfo(PLUGIN_INFO_BITS);
      p->Seek(0, PLUGIN_SEEK_END);
      break;
    default: {  // player: jumps while playing
      const int32_t rate = p->GetInfo(PLUGIN_INFO_SAMPLE_RATE);
      const int32_t channels = p->GetInfo(PLUGIN_INFO_CHANNELS);
      const int32_t bits = p->GetInfo(PLUGIN_INFO_BITS);
      FUZZ_CHECK(rate > 0 && (channels == 1 || channels == 2) && (bits == 8 || bits == 16));
      const int frame = channels * bits / 8;
      p->Seek(0, PLUGIN_SEEK_CUR);
      const int32_t length = p->Seek(0, PLUGIN_SEEK_END);
      const int32_t target = length > 0 ? static_cast<int32_t>(jump % uint32_t(length)) : 0;
      p->Seek(target, PLUGIN_SEEK_SET);
      if (p->Start) p->Start();
      ReadAll(p, buffer, PLUGIN_READ_SIZE_LARGE, frame, length, 8);
      p->Seek(-static_cast<int32_t>(jump & 0xFFFF), PLUGIN_SEEK_CUR);
      ReadAll(p, buffer, PLUGIN_READ_SIZE_LARGE, frame, length, 8);
      p->Seek(static_cast<int32_t>(jump >> 8), PLUGIN_SEEK_SET);
      ReadAll(p, buffer, PLUGIN_READ_SIZE_LARGE, frame, length, kMaxReads);
      if (p->Stop) p->Stop();
      break;
    }
  }
  p->Close();
  // Closed: the plug-in is back to its state after loading.
  FUZZ_CHECK(p->GetInfo(PLUGIN_INFO_CHANNELS) == 0);
  return 0;
}
