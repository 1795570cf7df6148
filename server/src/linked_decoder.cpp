#include "linked_decoder.h"

#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/paths.h"

namespace pellmill::server {

namespace {

struct LinkedLibrary {
  const char* file;  // in the program folder
  const char* names[6];
};

// The Windows Media decoder is a plug-in that also exports these names.
const LinkedLibrary kLibraries[] = {
    {"libonyx.so",
     {"OnyxOpen", "OnyxGetInfo", "OnyxRun", "OnyxStop", "OnyxGetPosition", "OnyxClose"}},
    {"libopal.so",
     {"OpalOpen", "OpalGetInfo", "OpalRun", "OpalStop", "OpalGetPosition", "OpalClose"}},
    {"DllFile/cobalt.so",
     {"DecOpenWMA", "DecGetWMAInfo", "DecRunWMA", "DecStopWMA", "DecGetCurWMAInfo", "DecCloseWMA"}},
};

struct Loaded {
  bool tried = false;
  bool ok = false;
  std::string reason;
  LinkedDecoderApi api{};
};

}  // namespace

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
    l.tried = true;
    const LinkedLibrary& lib = kLibraries[index];
    std::string path = platform::ProgramFolder() + lib.file;
    std::string error;
    void* handle = platform::LoadLibrary(path, &error);
    if (!handle) {
      l.reason = std::string("the ") + LinkedKindName(kind) + " is not available (" + error + ")";
    } else {
      void* fns[6];
      bool all = true;
      for (int i = 0; i < 6; ++i) {
        fns[i] = platform::FindSymbol(handle, lib.names[i]);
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
        l.ok = true;
      } else {
        platform::UnloadLibrary(handle);
      }
    }
  }
  if (!l.ok && reason) *reason = l.reason;
  return l.ok ? &l.api : nullptr;
}

}  // namespace pellmill::server
