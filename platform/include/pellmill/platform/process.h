// Starting and ending child processes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pellmill::platform {

// Starts program with args (argv[1..]). The descriptor passFd, when not negative, is handed to the
// child as descriptor 3; every other descriptor of ours is closed in the child. Returns the pid, or
// -1 with a reason in error. The child gets a process group of its own, so that signals meant for
// the terminal's foreground job (Ctrl-C, a closed terminal) reach only its parent, which decides.
pid_t StartProcess(const std::string& program, const std::vector<std::string>& args, int passFd,
                   std::string* error);

// Waits for the child to end. Returns false when it cannot be waited for; status as waitpid gives
// it.
bool WaitProcess(pid_t pid, int* status);

enum class ChildState {
  kRunning,  // still running
  kEnded,    // ended and reaped; the status is filled in
  kGone,     // not a child of ours that can be waited for (already reaped, never ours)
};

// Whether the child has ended, without waiting.
ChildState TryWaitProcess(pid_t pid, int* status);

// Waits for the child to end, at most timeout_ms milliseconds; kRunning when it is still running
// then.
ChildState WaitProcessFor(pid_t pid, int timeout_ms, int* status);

// Ends a process at once (it cannot catch it). False when it could not be signalled (it is gone).
// The caller still reaps a child of its own.
bool EndProcess(pid_t pid);

// A connected pair of stream sockets, both close-on-exec (one end goes to a child through
// StartProcess). False with the system's reason in error.
bool MakeSocketPair(int fds[2], std::string* error);

// Start time of a process in clock ticks since boot, or 0 when it does not exist. A pid with the
// same start time is the same process (pids are reused).
unsigned long long ProcessStartTime(pid_t pid);

// Full path of a process's executable, or empty.
std::string ProcessExecutable(pid_t pid);

// "exit code N" / "signal N (name)" for a waitpid status.
std::string DescribeExitStatus(int status);

// Folder for per-user runtime files: $XDG_RUNTIME_DIR/pellmill/ or /tmp/pellmill-<uid>/, created
// with mode 0700 and checked to belong to us and to be closed to others. Empty when it cannot be
// made safe.
std::string RuntimeFolder();

}  // namespace pellmill::platform
