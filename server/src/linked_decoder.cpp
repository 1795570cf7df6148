/*
 * Picks a decoder library by file extension, loads it on first use and hands out its functions as
 * a table. LinkedKindForExtension gives the kind, and LinkedDecoder uses it to index both the
 * library list and a static cache of load results. Success and failure are both remembered, so
 * each library is tried once per process.
 */
#include "linked_decoder.h"

#include "pellmill/message.h"
#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/paths.h"

namespace pellmill::server {

namespace {

struct LinkedLibrary {
  const char* file;  // in the program folder
  // In the order open, info, run, stop, position, close, error; LinkedDecoder assigns them by
  // index.
  const char* names[7];
};

// Must follow the order of LinkedKind after kNone, since the index is the kind minus 1.
const LinkedLibrary kLibraries[] = {
    {LINKED_ONYX_LIBRARY, LINKED_ONYX_NAMES},
    {LINKED_OPAL_LIBRARY, LINKED_OPAL_NAMES},
    {LINKED_COBALT_LIBRARY, LINKED_COBALT_NAMES},
};

struct Loaded {
  bool tried = false;
  bool ok = false;
  std::string reason;
  LinkedDecoderApi api{};
};

}  // namespace

std::string LinkedDecoderApi::ErrorOf(void* handle) const {
  if (!error) return {};
  char text[512] = {};
  if (error(handle, text, sizeof text) <= 0) return {};
  // Ends the text even if the decoder filled the whole buffer.
  text[sizeof text - 1] = '\0';
  return text;
}

LinkedKind LinkedKindForExtension(const std::string& extension) {
  using platform::EqualsIgnoreCase;
  if (EqualsIgnoreCase(extension, "avi")) return LinkedKind::kAvi;
  if (EqualsIgnoreCase(extension, "ra") || EqualsIgnoreCase(extension, "rm")) {
    return LinkedKind::kRealMedia;
  }
  if (EqualsIgnoreCase(extension, "asf") || EqualsIgnoreCase(extension, "wma") ||
      EqualsIgnoreCase(extension, "wmv")) {
    return LinkedKind::kWma;
  }
  return LinkedKind::kNone;
}

const char* LinkedKindName(LinkedKind kind) {
  switch (kind) {
    case LinkedKind::kAvi:
      return "AVI sound decoder";
    case LinkedKind::kRealMedia:
      return "RealMedia decoder";
    case LinkedKind::kWma:
      return "Windows Media decoder";
    default:
      return "decoder";
  }
}

const LinkedDecoderApi* LinkedDecoder(LinkedKind kind, std::string* reason) {
  static Loaded loaded[3];
  if (kind == LinkedKind::kNone) return nullptr;
  int index = static_cast<int>(kind) - 1;
  Loaded& l = loaded[index];
  if (!l.tried) {
    // Set before loading, so a failure is not retried and later calls get the stored reason.
    l.tried = true;
    const LinkedLibrary& lib = kLibraries[index];
    std::string path = platform::ProgramFolder() + lib.file;
    std::string error;
    void* handle = platform::LoadLibrary(path, &error);
    if (!handle) {
      l.reason = Message::Text(MessageCode::kLinkedNotAvailable, {LinkedKindName(kind), error});
    } else {
      void* fns[6];
      bool all = true;
      for (int i = 0; i < 6; ++i) {
        fns[i] = platform::FindSymbol(handle, lib.names[i]);
        // The loop goes on after a miss, so the reason names the last missing function.
        if (!fns[i]) {
          all = false;
          l.reason = path + " does not export " + lib.names[i];
        }
      }
      if (all) {
        l.api.open = reinterpret_cast<decltype(l.api.open)>(fns[0]);
        l.api.info = reinterpret_cast<decltype(l.api.info)>(fns[1]);
        l.api.run = reinterpret_cast<decltype(l.api.run)>(fns[2]);
        l.api.stop = reinterpret_cast<decltype(l.api.stop)>(fns[3]);
        l.api.position = reinterpret_cast<decltype(l.api.position)>(fns[4]);
        l.api.close = reinterpret_cast<decltype(l.api.close)>(fns[5]);
        // Looked up apart from the six required functions: a library without it is still accepted,
        // and ErrorOf then returns an empty text.
        l.api.error =
            reinterpret_cast<decltype(l.api.error)>(platform::FindSymbol(handle, lib.names[6]));
        l.ok = true;
      } else {
        // After success the library is never unloaded, because the cached pointers lead into it.
        platform::UnloadLibrary(handle);
      }
    }
  }
  if (!l.ok && reason) *reason = l.reason;
  return l.ok ? &l.api : nullptr;
}

}  // namespace pellmill::server
