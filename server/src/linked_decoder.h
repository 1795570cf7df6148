// Decoders that push PCM from threads of their own instead of being pulled through Read: the AVI
// sound decoder, the RealMedia decoder and the Windows Media decoder's named exports (the C
// contract is pellmill/linked_decoder.h). The server loads each library the first time an input
// needs it.
#pragma once

#include <cstdint>
#include <string>

#include "pellmill/linked_decoder.h"

namespace pellmill::server {

enum class LinkedKind { kNone, kAvi, kRealMedia, kWma };

struct LinkedDecoderApi {
  LinkedOpenFn open;
  LinkedInfoFn info;
  LinkedRunFn run;
  LinkedStopFn stop;
  LinkedPositionFn position;
  LinkedCloseFn close;
  LinkedErrorFn error;  // may be null

  // The decoder's reason for a failure, or empty; with a null handle, why the last open failed.
  std::string ErrorOf(void* handle) const;
};

// The kind that reads inputs with this extension ("avi"; "ra", "rm"; "asf", "wma", "wmv").
LinkedKind LinkedKindForExtension(const std::string& extension);
const char* LinkedKindName(LinkedKind kind);

// The decoder's functions, loading its library on first use. Null with a reason when the library
// or one of its functions is missing.
const LinkedDecoderApi* LinkedDecoder(LinkedKind kind, std::string* reason);

}  // namespace pellmill::server
