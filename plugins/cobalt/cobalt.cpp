// cobalt's two faces: the named exports that the conversion server links as its Windows Media
// decoder, and the plug-in record that answers questions about a file (format, length) without
// delivering PCM through Read. Both share the one open file of the process.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "pellmill/linked_decoder.h"
#include "pellmill/plugin.h"
#include "wma_decoder.h"

namespace {

using pellmill::cobalt::WmaDecoder;

// The process-wide state: one open file at a time.
struct Process {
  std::mutex mutex;
  std::unique_ptr<WmaDecoder> decoder;
  std::string last_error;         // of a failed open, for DecGetWMAError(null)
  void* plugin_handle = nullptr;  // what the descriptor's Open made
};
Process& State() {
  static Process state;
  return state;
}

WmaDecoder* Checked(void* handle) {
  Process& p = State();
  return handle && handle == p.decoder.get() ? p.decoder.get() : nullptr;
}

}  // namespace

extern "C" {

PLUGIN_EXPORT void* DecOpenWMA(int32_t, const char* path, int32_t, LinkedDataFn data) {
  Process& p = State();
  std::lock_guard lock(p.mutex);
  if (!path || std::strlen(path) <= 2) {
    p.last_error = "no file name";
    return nullptr;
  }
  if (p.decoder) {
    p.last_error = "another Windows Media file is open in this process";
    return nullptr;
  }
  try {
    auto decoder = std::make_unique<WmaDecoder>(data);
    if (!decoder->Open(path)) {
      p.last_error = decoder->error();
      return nullptr;
    }
    p.decoder = std::move(decoder);
  } catch (...) {
    p.last_error = "out of memory";
    return nullptr;
  }
  return p.decoder.get();
}

PLUGIN_EXPORT int32_t DecGetWMAInfo(void* handle, const LinkedDecoderInfo** info) {
  WmaDecoder* d = Checked(handle);
  if (!d || !info) return 0;
  const LinkedDecoderInfo* record = d->Info();
  if (!record) return 0;
  *info = record;
  return 1;
}

PLUGIN_EXPORT int32_t DecRunWMA(void* handle, int32_t, int32_t, int32_t, int32_t) {
  WmaDecoder* d = Checked(handle);
  if (!d) return 0;
  return d->Run() ? 1 : 0;
}

PLUGIN_EXPORT int32_t DecStopWMA(void* handle) {
  WmaDecoder* d = Checked(handle);
  if (!d) return 0;
  d->Stop();
  return 1;
}

PLUGIN_EXPORT int32_t DecGetCurWMAInfo(void* handle, LinkedPosition* position) {
  WmaDecoder* d = Checked(handle);
  if (!d || !position) return 0;
  d->Position(position);
  return 1;
}

PLUGIN_EXPORT void DecCloseWMA(void* handle) {
  Process& p = State();
  std::unique_ptr<WmaDecoder> closing;
  {
    std::lock_guard lock(p.mutex);
    if (!Checked(handle)) return;
    closing = std::move(p.decoder);
    if (p.plugin_handle == handle) p.plugin_handle = nullptr;
  }
}

PLUGIN_EXPORT int32_t DecWMACmd(int32_t, int32_t, int32_t, int32_t) {
  return 0;
}

// The reason of the last failure of this handle, or of the last failed open when handle is null.
PLUGIN_EXPORT int32_t DecGetWMAError(void* handle, char* text, int32_t size) {
  if (!text || size <= 0) return 0;
  Process& p = State();
  std::string why;
  if (WmaDecoder* d = Checked(handle)) {
    why = d->error();
  } else if (!handle) {
    why = p.last_error;
  }
  const size_t n = std::min(why.size(), static_cast<size_t>(size) - 1);
  std::memcpy(text, why.data(), n);
  text[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // extern "C"

namespace {

int32_t Open(const void* arg) {
  const auto* path = static_cast<const char*>(arg);
  if (!path || std::strlen(path) < 3) return 0;
  void* handle = DecOpenWMA(0, path, 0, nullptr);
  State().plugin_handle = handle;
  return handle ? 1 : 0;
}

const LinkedDecoderInfo* OpenInfo() {
  const LinkedDecoderInfo* info = nullptr;
  void* handle = State().plugin_handle;
  if (!handle || !DecGetWMAInfo(handle, &info)) return nullptr;
  return info;
}

// The length in tens of seconds: a coarse unit, but hosts only compare positions with it.
int32_t Seek(int32_t, int32_t) {
  const LinkedDecoderInfo* info = OpenInfo();
  if (!info) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(info->duration / 100000000u, INT32_MAX));
}

void Nothing() {}

int32_t Read(void*, int32_t) {
  return 0;
}

void Close() {
  void* handle = State().plugin_handle;
  State().plugin_handle = nullptr;
  if (handle) DecCloseWMA(handle);
}

int32_t GetInfo(int32_t question) {
  const LinkedDecoderInfo* info = OpenInfo();
  if (!info) return 0;
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return static_cast<int32_t>(info->format->sample_rate);
    case PLUGIN_INFO_CHANNELS:
      return info->format->channels;
    case PLUGIN_INFO_BITS:
      return info->format->bits_per_sample;
    case PLUGIN_INFO_BIT_RATE:
      return static_cast<int32_t>(std::min<uint32_t>(info->bit_rate, INT32_MAX));
    case PLUGIN_INFO_DURATION_SECONDS:
      return static_cast<int32_t>(std::min<uint64_t>(info->duration / 10000000u, INT32_MAX));
    default:
      return 0;
  }
}

const PluginDescriptor kDescriptor = {
    .size = sizeof(PluginDescriptor),
    .name = "WMA/WMV/ASF Decoder",
    .filter = "Windows Media Files(*.asf;*.wm;*.wma;*.wmv)@*.asf;*.wm;*.wma;*.wmv#",
    .flags = 0x311C,  // decoder, read-size class 0x1C
    .Open = Open,
    .Seek = Seek,
    .Start = Nothing,
    .Read = Read,
    .Write = nullptr,
    .Auxiliary = nullptr,
    .Stop = Nothing,
    .Close = Close,
    .GetInfo = GetInfo,
    .Command = nullptr,
};

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
