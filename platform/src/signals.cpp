/*
 * Wraps POSIX signal handling in two styles: blocking signals and collecting them with a wait, or
 * installing a process-wide action. For the waiting style, block the signals before other threads
 * start, because threads inherit the mask and one that leaves a signal open could receive it
 * instead.
 */
#include "pellmill/platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace pellmill::platform {

namespace {

sigset_t SetOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  return set;
}

void SetAction(std::initializer_list<int> signals, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : signals) sigaction(s, &action, nullptr);
}

}  // namespace

void BlockSignals(std::initializer_list<int> signals) {
  const sigset_t set = SetOf(signals);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForSignal(std::initializer_list<int> signals) {
  const sigset_t set = SetOf(signals);
  int sig = 0;
  return sigwait(&set, &sig) == 0 ? sig : -1;
}

int WaitForSignalFor(std::initializer_list<int> signals, int timeout_ms) {
  const sigset_t set = SetOf(signals);
  // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 and 500000000.
  timespec wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  const int sig = sigtimedwait(&set, nullptr, &wait);
  if (sig > 0) return sig;
  // An interrupted wait also returns 0, so 0 can come before the full time has passed.
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

void StopOnSignals(std::initializer_list<int> signals, std::function<void(int)> on_stop) {
  const sigset_t set = SetOf(signals);
  // Blocked before the thread is created, so that the thread inherits the mask and sigwait can
  // take the signal. on_stop runs on that detached thread, once at most.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, on_stop = std::move(on_stop)] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) on_stop(sig);
  }).detach();
}

void OnSignals(std::initializer_list<int> signals, void (*handler)(int)) {
  SetAction(signals, handler);
}

void IgnoreSignals(std::initializer_list<int> signals) {
  SetAction(signals, SIG_IGN);
}

void DefaultSignals(std::initializer_list<int> signals) {
  SetAction(signals, SIG_DFL);
}

}  // namespace pellmill::platform
