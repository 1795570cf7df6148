// ZynReal: one set of player plug-ins per process, named by a nonzero handle.
#include <atomic>

#include "pellmill/realmedia/zynreal.h"

namespace {

std::atomic<uint32_t> g_sets{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t CreatePlayerPlugins(uint32_t* handle) {
  if (!handle) return 0;
  *handle = ++g_sets;
  return 1;
}
