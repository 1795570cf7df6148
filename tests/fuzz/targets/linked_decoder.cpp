// Drives a linked decoder linked into this target (Onyx, Opal or cobalt's named exports, chosen by
// the LINKED_PREFIX names at build time) the way the conversion server does: open, info, run,
// poll the position until the decoder no longer delivers, stop, close. Checks the record it
// reports and that every block it pushes stays within the bounds of the contract.
#include <chrono>
#include <cstdint>
#include <thread>

#include "fuzz_support.h"
#include "pellmill/linked_decoder.h"

extern "C" {
void* LINKED_OPEN(int32_t, const char*, int32_t, LinkedDataFn);
int32_t LINKED_INFO(void*, const LinkedDecoderInfo**);
int32_t LINKED_RUN(void*, int32_t, int32_t, int32_t, int32_t);
int32_t LINKED_STOP(void*);
int32_t LINKED_POSITION(void*, LinkedPosition*);
void LINKED_CLOSE(void*);
}

namespace {

int g_frame = 4;
int64_t g_pushed = 0;

int32_t Take(const void* buffer, int32_t bytes) {
  FUZZ_CHECK(buffer && bytes > 0 && bytes <= LINKED_MAX_BLOCK);
  FUZZ_CHECK(bytes % g_frame == 0);
  g_pushed += bytes;
  // A file of many hours is not needed to find faults: stop after about a minute of sound.
  return g_pushed < (int64_t{12} << 20) ? 1 : 0;
}

pellmill::fuzz::MemoryFile& File() {
  static pellmill::fuzz::MemoryFile file;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = File().Write(data, size);
  g_pushed = 0;
  void* handle = LINKED_OPEN(0, path.c_str(), 0, Take);
  if (!handle) return 0;
  const LinkedDecoderInfo* info = nullptr;
  if (LINKED_INFO(handle, &info)) {
    FUZZ_CHECK(info && info->format);
    const LinkedWaveFormat* f = info->format;
    FUZZ_CHECK(f->channels == 1 || f->channels == 2);
    FUZZ_CHECK(f->bits_per_sample == 8 || f->bits_per_sample == 16);
    FUZZ_CHECK(f->sample_rate > 0);
    g_frame = f->channels * f->bits_per_sample / 8;
    if (LINKED_RUN(handle, 0, 0, -1, -1)) {
      LinkedPosition p{};
      for (int polls = 0; polls < 6000; ++polls) {
        FUZZ_CHECK(LINKED_POSITION(handle, &p) == 1);
        if (!p.delivering) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  LINKED_STOP(handle);
  LINKED_CLOSE(handle);
  return 0;
}
