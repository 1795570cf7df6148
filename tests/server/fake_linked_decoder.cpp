// A linked decoder for tests: pushes a known PCM ramp (44100 Hz, 16-bit stereo) from a thread of
// its own, the way the AVI and RealMedia decoders deliver sound. Built as libonyx.so beside the
// test program, whose folder is then the program folder. Words in the input's name make it
// misbehave: "short" announces a quarter of its length, "nodur" no length, "fails" ends half-way
// on an error, "stalls" stops delivering half-way without ending.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/linked_decoder.h"

namespace {

constexpr int kFrames = 44100;  // one second
constexpr int kBlockFrames = 3000;

struct Decoder {
  LinkedDataFn data = nullptr;
  LinkedWaveFormat format{1, 2, 44100, 176400, 4, 16};
  LinkedDecoderInfo info{};
  std::atomic<uint64_t> position{0};
  std::atomic<int> delivering{1};
  std::atomic<int> failed{0};
  std::atomic<bool> stop{false};
  bool fails = false, stalls = false;
  std::thread thread;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* OnyxOpen(int32_t, const char* path, int32_t,
                                                      LinkedDataFn data) {
  auto* d = new Decoder;
  d->data = data;
  const std::string name = path ? path : "";
  auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
  d->info.duration = has("short") ? kFrames / 4 : has("nodur") ? 0 : kFrames;  // in frames
  d->info.format = &d->format;
  d->fails = has("fails");
  d->stalls = has("stalls");
  return d;
}

__attribute__((visibility("default"))) int32_t OnyxGetInfo(void* h,
                                                           const LinkedDecoderInfo** info) {
  *info = &static_cast<Decoder*>(h)->info;
  return 1;
}

__attribute__((visibility("default"))) int32_t OnyxRun(void* h, int32_t, int32_t, int32_t,
                                                       int32_t) {
  auto* d = static_cast<Decoder*>(h);
  d->thread = std::thread([d] {
    std::vector<int16_t> block(kBlockFrames * 2);
    for (int frame = 0; frame < kFrames && !d->stop; frame += kBlockFrames) {
      if (frame >= kFrames / 2 && d->fails) {
        d->failed = 1;
        break;
      }
      if (frame >= kFrames / 2 && d->stalls) {
        while (!d->stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
      }
      const int n = std::min(kBlockFrames, kFrames - frame);
      for (int i = 0; i < n; ++i) {
        block[2 * i] = static_cast<int16_t>(frame + i - 22050);
        block[2 * i + 1] = static_cast<int16_t>(-(frame + i));
      }
      if (!d->data(block.data(), n * 4)) {
        d->failed = 1;
        break;
      }
      d->position = static_cast<uint64_t>(frame + n);
    }
    d->delivering = 0;
  });
  return 1;
}

__attribute__((visibility("default"))) int32_t OnyxStop(void* h) {
  auto* d = static_cast<Decoder*>(h);
  d->stop = true;
  if (d->thread.joinable()) d->thread.join();
  return 1;
}

__attribute__((visibility("default"))) int32_t OnyxGetPosition(void* h, LinkedPosition* p) {
  auto* d = static_cast<Decoder*>(h);
  p->position = d->position;
  p->delivering = d->delivering;
  p->failed = d->failed;
  return 1;
}

__attribute__((visibility("default"))) int32_t OnyxGetError(void* h, char* text, int32_t size) {
  if (!static_cast<Decoder*>(h)->failed) return 0;
  return std::snprintf(text, static_cast<size_t>(size), "damaged sound at 0.5 s");
}

__attribute__((visibility("default"))) void OnyxClose(void* h) {
  OnyxStop(h);
  delete static_cast<Decoder*>(h);
}

}  // extern "C"
