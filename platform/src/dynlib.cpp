/*
 * Loads shared libraries at run time through dlopen, looks up symbols in them and closes them;
 * lookup and closing accept a null handle.
 */
#include "pellmill/platform/dynlib.h"

#include <dlfcn.h>

namespace pellmill::platform {

void* LoadLibrary(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    // dlerror clears its message once read.
    const char* why = dlerror();
    *error = why ? why : "cannot load the library";
  }
  return handle;
}

void* FindSymbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void UnloadLibrary(void* library) {
  if (library) dlclose(library);
}

}  // namespace pellmill::platform
