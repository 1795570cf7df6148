// Tapline: keeps the key path the hosts point it at.
#include <mutex>
#include <string>

#include "pellmill/realmedia/tapline.h"

namespace {

std::mutex g_lock;
std::string g_keyPath;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void TaplineSetKeyPath(const char* keyPath) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_keyPath = keyPath ? keyPath : "";
}

__attribute__((visibility("default"))) const char* TaplineKeyPath(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_keyPath.c_str();
}

}  // extern "C"
