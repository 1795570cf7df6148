// A linked decoder over the audio-source helper: decodes one file on a thread of its own and pushes
// the PCM into the server's data routine in blocks of at most LINKED_MAX_BLOCK bytes. Onyx (AVI
// sound) and Opal (RealMedia) are this class behind their own export names.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/av/audio_source.h"
#include "pellmill/linked_decoder.h"

namespace pellmill::onyx_opal {

class PushDecoder {
 public:
  PushDecoder() = default;
  ~PushDecoder() { Stop(); }
  PushDecoder(const PushDecoder&) = delete;
  PushDecoder& operator=(const PushDecoder&) = delete;

  // False when the file cannot be read or has no sound; error() tells why.
  bool Open(const char* path, LinkedDataFn data);
  const LinkedDecoderInfo* info() const { return &info_; }
  // Starts the delivery thread; false when it runs already or nothing is open.
  bool Run();
  // Stops the delivery and waits for the thread.
  void Stop();
  void Position(LinkedPosition* position) const;
  std::string error() const;

 private:
  void Deliver();
  void SetError(std::string why);

  av::AudioSource source_;
  LinkedDataFn data_ = nullptr;
  LinkedWaveFormat format_{};
  LinkedDecoderInfo info_{};
  std::vector<unsigned char> block_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> position_{0};
  std::atomic<int> delivering_{0};
  std::atomic<int> failed_{0};
  mutable std::mutex error_mutex_;
  std::string error_;
};

}  // namespace pellmill::onyx_opal

// The six exports and the error export for one library, under the given prefix.
#define PELLMILL_LINKED_EXPORTS(Prefix)                                                  \
  extern "C" __attribute__((visibility("default"))) void* Prefix##Open(                  \
      int32_t, const char* path, int32_t, LinkedDataFn data) {                           \
    return pellmill::onyx_opal::OpenHandle(path, data);                                  \
  }                                                                                      \
  extern "C" __attribute__((visibility("default")))                                      \
  int32_t Prefix##GetInfo(void* handle, const LinkedDecoderInfo** info) {                \
    return pellmill::onyx_opal::InfoOf(handle, info);                                    \
  }                                                                                      \
  extern "C" __attribute__((visibility("default")))                                      \
  int32_t Prefix##Run(void* handle, int32_t, int32_t, int32_t, int32_t) {                \
    return pellmill::onyx_opal::RunHandle(handle);                                       \
  }                                                                                      \
  extern "C" __attribute__((visibility("default"))) int32_t Prefix##Stop(void* handle) { \
    return pellmill::onyx_opal::StopHandle(handle);                                      \
  }                                                                                      \
  extern "C" __attribute__((visibility("default")))                                      \
  int32_t Prefix##GetPosition(void* handle, LinkedPosition* position) {                  \
    return pellmill::onyx_opal::PositionOf(handle, position);                            \
  }                                                                                      \
  extern "C" __attribute__((visibility("default"))) void Prefix##Close(void* handle) {   \
    pellmill::onyx_opal::CloseHandle(handle);                                            \
  }                                                                                      \
  extern "C" __attribute__((visibility("default")))                                      \
  int32_t Prefix##GetError(void* handle, char* text, int32_t size) {                     \
    return pellmill::onyx_opal::ErrorOf(handle, text, size);                             \
  }

namespace pellmill::onyx_opal {
// The C faces: a handle is a PushDecoder; null handles are refused.
void* OpenHandle(const char* path, LinkedDataFn data);
int32_t InfoOf(void* handle, const LinkedDecoderInfo** info);
int32_t RunHandle(void* handle);
int32_t StopHandle(void* handle);
int32_t PositionOf(void* handle, LinkedPosition* position);
void CloseHandle(void* handle);
int32_t ErrorOf(void* handle, char* text, int32_t size);
}  // namespace pellmill::onyx_opal
