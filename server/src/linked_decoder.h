// Decoders that push PCM from threads of their own instead of being pulled through Read: the AVI
// sound decoder, the RealMedia decoder and the Windows Media decoder's named exports. Each is a
// library in the program folder with six C functions; the server loads it the first time an input
// needs it. All take the handle first, except open.
#pragma once

#include <cstdint>
#include <string>

namespace pellmill::server {

enum class LinkedKind { kNone, kAvi, kRealMedia, kWma };

// What a linked decoder's info call points at. Only duration and format are read.
struct LinkedWaveFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t sample_rate;
  uint32_t bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
};
struct LinkedDecoderInfo {
  uint32_t reserved[2];
  uint64_t duration;  // in the decoder's position unit
  uint32_t reserved2;
  const LinkedWaveFormat* format;
};
struct LinkedPosition {
  uint64_t position;   // of the last PCM delivered
  int32_t delivering;  // nonzero while the decoder still delivers
  int32_t reserved;
};

// The data routine: a buffer of at most 49152 bytes; nonzero when it was taken.
using LinkedDataFn = int (*)(const void* buffer, int bytes);

struct LinkedDecoderApi {
  void* (*open)(int zero, const char* path, int zero2, LinkedDataFn data);
  int (*info)(void* handle, const LinkedDecoderInfo** info);
  int (*run)(void* handle, int a, int b, int c, int d);  // called with 0, 0, -1, -1
  void (*stop)(void* handle);
  void (*position)(void* handle, LinkedPosition* position);
  void (*close)(void* handle);
};

// The kind that reads inputs with this extension ("avi"; "ra", "rm"; "asf", "wma", "wmv").
LinkedKind LinkedKindForExtension(const std::string& extension);
const char* LinkedKindName(LinkedKind kind);

// The decoder's functions, loading its library on first use. Null with a reason when the library
// or one of its functions is missing.
const LinkedDecoderApi* LinkedDecoder(LinkedKind kind, std::string* reason);

}  // namespace pellmill::server
