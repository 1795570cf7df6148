// A linked decoder for tests: pushes a known PCM ramp (44100 Hz, 16-bit stereo) from a thread of
// its own, the way the AVI and RealMedia decoders deliver sound. Built as libonyx.so beside the
// test program, whose folder is then the program folder.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "linked_decoder.h"

namespace {

using pellmill::server::LinkedDataFn;
using pellmill::server::LinkedDecoderInfo;
using pellmill::server::LinkedPosition;
using pellmill::server::LinkedWaveFormat;

constexpr int kFrames = 44100;  // one second
constexpr int kBlockFrames = 3000;

struct Decoder {
  LinkedDataFn data = nullptr;
  LinkedWaveFormat format{1, 2, 44100, 176400, 4, 16};
  LinkedDecoderInfo info{};
  std::atomic<uint64_t> position{0};
  std::atomic<int> delivering{1};
  std::atomic<bool> stop{false};
  std::thread thread;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* OnyxOpen(int, const char*, int, LinkedDataFn data) {
  auto* d = new Decoder;
  d->data = data;
  d->info.duration = kFrames;  // positions count frames
  d->info.format = &d->format;
  return d;
}

__attribute__((visibility("default"))) int OnyxGetInfo(void* h, const LinkedDecoderInfo** info) {
  *info = &static_cast<Decoder*>(h)->info;
  return 1;
}

__attribute__((visibility("default"))) int OnyxRun(void* h, int, int, int, int) {
  auto* d = static_cast<Decoder*>(h);
  d->thread = std::thread([d] {
    std::vector<int16_t> block(kBlockFrames * 2);
    for (int frame = 0; frame < kFrames && !d->stop; frame += kBlockFrames) {
      const int n = std::min(kBlockFrames, kFrames - frame);
      for (int i = 0; i < n; ++i) {
        block[2 * i] = static_cast<int16_t>(frame + i - 22050);
        block[2 * i + 1] = static_cast<int16_t>(-(frame + i));
      }
      if (!d->data(block.data(), n * 4)) break;
      d->position = static_cast<uint64_t>(frame + n);
    }
    d->delivering = 0;
  });
  return 1;
}

__attribute__((visibility("default"))) void OnyxStop(void* h) {
  auto* d = static_cast<Decoder*>(h);
  d->stop = true;
  if (d->thread.joinable()) d->thread.join();
}

__attribute__((visibility("default"))) void OnyxGetPosition(void* h, LinkedPosition* p) {
  auto* d = static_cast<Decoder*>(h);
  p->position = d->position;
  p->delivering = d->delivering;
}

__attribute__((visibility("default"))) void OnyxClose(void* h) {
  OnyxStop(h);
  delete static_cast<Decoder*>(h);
}

}  // extern "C"
