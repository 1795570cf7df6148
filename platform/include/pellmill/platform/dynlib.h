// Shared libraries loaded at run time.
#pragma once

#include <string>

namespace pellmill::platform {

// Loads with every symbol resolved at once and kept local to the library. Returns null on failure
// and, when error is given, the loader's reason.
void* LoadLibrary(const std::string& path, std::string* error = nullptr);
void* FindSymbol(void* library, const char* name);
void UnloadLibrary(void* library);

}  // namespace pellmill::platform
