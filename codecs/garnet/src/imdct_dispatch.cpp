/*
 * Chooses which long-block IMDCT kernel runs. One atomic holds the choice, 0 meaning none yet: the
 * first reader fills it from what the processor supports, and MpgSetImdct overwrites it or returns
 * 0 for a kernel it cannot offer.
 */
#include <atomic>

#include "garnet/garnet.h"
#include "imdct.h"

namespace garnet {
namespace {

bool HasSse2() {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

int32_t BestKind() {
  return HasSse2() ? GARNET_IMDCT_SSE2 : GARNET_IMDCT_PORTABLE;
}

std::atomic<int32_t> g_kind{0};

}  // namespace

ImdctKernel ActiveImdct() {
  int32_t kind = g_kind.load(std::memory_order_relaxed);
  if (kind == 0) {
    int32_t expected = 0;
    // The exchange replaces only 0, so a kernel stored meanwhile by MpgSetImdct survives, and the
    // reload picks it up.
    g_kind.compare_exchange_strong(expected, BestKind(), std::memory_order_relaxed);
    kind = g_kind.load(std::memory_order_relaxed);
  }
  return kind == GARNET_IMDCT_SSE2 ? ImdctLongSse2 : ImdctLongPortable;
}

}  // namespace garnet

extern "C" int32_t MpgSetImdct(int32_t kernel) {
  using namespace garnet;
  int32_t kind;
  if (kernel == GARNET_IMDCT_AUTO)
    kind = BestKind();
  else if (kernel == GARNET_IMDCT_PORTABLE)
    kind = GARNET_IMDCT_PORTABLE;
  else if (kernel == GARNET_IMDCT_SSE2 && HasSse2())
    kind = GARNET_IMDCT_SSE2;
  else
    return 0;
  g_kind.store(kind, std::memory_order_relaxed);
  return kind;
}

extern "C" int32_t MpgGetImdct(void) {
  garnet::ActiveImdct();
  return garnet::g_kind.load(std::memory_order_relaxed);
}
