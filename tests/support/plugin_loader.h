// Loads a decoder plug-in of the program folder the way a host does, and runs it over a file.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pellmill/plugin.h"

namespace pellmill::test {

class LoadedPlugin {
 public:
  // name without ".so", from the build's DllFile/.
  explicit LoadedPlugin(const std::string& name)
      : path_(std::string(PELLMILL_BIN_DIR) + "DllFile/" + name + ".so") {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      error_ = dlerror();
      return;
    }
    auto entry = reinterpret_cast<GetVeltAudioFn>(dlsym(handle_, PLUGIN_ENTRY_NAME));
    if (!entry) {
      error_ = path_ + " does not export " PLUGIN_ENTRY_NAME;
      return;
    }
    descriptor_ = entry();
  }
  ~LoadedPlugin() {
    if (handle_) dlclose(handle_);
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  const PluginDescriptor* operator->() const { return descriptor_; }
  const PluginDescriptor* get() const { return descriptor_; }
  void* handle() const { return handle_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  const PluginDescriptor* descriptor_ = nullptr;
  std::string error_;
};

// What a conversion gets from an open plug-in: Read with the host's capacity until it returns 0.
inline std::vector<unsigned char> ReadAll(const PluginDescriptor* d, int capacity = 32768) {
  std::vector<unsigned char> pcm;
  std::vector<unsigned char> block(static_cast<size_t>(capacity));
  for (;;) {
    const int32_t n = d->Read(block.data(), capacity);
    if (n <= 0 || n > capacity) break;
    pcm.insert(pcm.end(), block.begin(), block.begin() + n);
  }
  return pcm;
}

}  // namespace pellmill::test
