// Signals: the ways a program of the suite is asked to stop, and the signals it must not die of.
#pragma once

#include <functional>
#include <initializer_list>

namespace pellmill::platform {

// Blocks the given signals in the calling thread and starts a thread of its own that waits for
// the first of them and calls on_stop(signal) there, once. Call it before any other thread starts:
// threads inherit the mask, so none of them is ever interrupted by these signals and on_stop may
// take locks and post like any code.
void StopOnSignals(std::initializer_list<int> signals, std::function<void(int)> on_stop);

// Blocks the given signals in the calling thread (and the threads it starts later), for a thread
// that waits for them itself with WaitForSignal.
void BlockSignals(std::initializer_list<int> signals);
// Waits until one of the given signals (blocked beforehand) arrives and returns it; -1 on error.
int WaitForSignal(std::initializer_list<int> signals);
// The same, waiting at most timeout_ms milliseconds: 0 when none came (a thread that must also
// notice that its work is done looks again after each wait).
int WaitForSignalFor(std::initializer_list<int> signals, int timeout_ms);

// For single-threaded programs that poll a flag: handler runs in signal context, so it may only
// set a volatile sig_atomic_t or call async-signal-safe functions.
void OnSignals(std::initializer_list<int> signals, void (*handler)(int));

// Ignores signals a process must survive: a write past the file size limit (SIGXFSZ) then fails
// with EFBIG, a write to a closed pipe or socket (SIGPIPE) with EPIPE.
void IgnoreSignals(std::initializer_list<int> signals);
// Gives the signals their default action again.
void DefaultSignals(std::initializer_list<int> signals);

}  // namespace pellmill::platform
