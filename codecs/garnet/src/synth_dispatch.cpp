/*
 * Picks the synthesis kernel and remembers the choice as one process-wide number. The first use
 * settles on the widest kernel the processor supports, unless MpgSetSynthesis has stored one
 * before. A request the processor cannot serve returns 0 and leaves the choice as it was.
 */
#include <atomic>

#include "garnet/garnet.h"
#include "synth.h"

namespace garnet {
namespace {

bool HasSse2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

SynthKernel KernelFor(int32_t kind) {
  switch (kind) {
    case GARNET_SYNTH_AVX2:
      return SynthAvx2;
    case GARNET_SYNTH_SSE2:
      return SynthSse2;
    default:
      return SynthPortable;
  }
}

int32_t BestKind() {
  if (HasAvx2()) return GARNET_SYNTH_AVX2;
  return HasSse2() ? GARNET_SYNTH_SSE2 : GARNET_SYNTH_PORTABLE;
}

std::atomic<int32_t> g_kind{0};

}  // namespace

SynthKernel ActiveSynth() {
  int32_t kind = g_kind.load(std::memory_order_relaxed);
  if (kind == 0) {
    int32_t expected = 0;
    // The exchange succeeds only while the kind is still 0, so a choice stored meanwhile by
    // another thread survives; the reload picks up whichever won.
    g_kind.compare_exchange_strong(expected, BestKind(), std::memory_order_relaxed);
    kind = g_kind.load(std::memory_order_relaxed);
  }
  return KernelFor(kind);
}

}  // namespace garnet

extern "C" int32_t MpgSetSynthesis(int32_t kernel) {
  using namespace garnet;
  int32_t kind;
  if (kernel == GARNET_SYNTH_AUTO)
    kind = BestKind();
  else if (kernel == GARNET_SYNTH_PORTABLE)
    kind = GARNET_SYNTH_PORTABLE;
  else if (kernel == GARNET_SYNTH_SSE2 && HasSse2())
    kind = GARNET_SYNTH_SSE2;
  else if (kernel == GARNET_SYNTH_AVX2 && HasAvx2())
    kind = GARNET_SYNTH_AVX2;
  else
    return 0;
  g_kind.store(kind, std::memory_order_relaxed);
  return kind;
}

extern "C" int32_t MpgGetSynthesis(void) {
  // Forces the first choice, so that the load below does not see the initial 0.
  garnet::ActiveSynth();
  return garnet::g_kind.load(std::memory_order_relaxed);
}
