/*
 * Starts child processes, waits for or kills them, and reads facts about processes from /proc.
 * StartProcess returns a pid only once the child has left the exec stage, and the caller must then
 * reap it through one of the wait functions. The wait functions hand back a raw status that
 * DescribeExitStatus turns into text. MakeSocketPair and RuntimeFolder supply a channel and a
 * private folder.
 */
#include "pellmill/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace pellmill::platform {

pid_t StartProcess(const std::string& program, const std::vector<std::string>& args, int passFd,
                   std::string* error) {
  // Built before fork, since the child may not allocate memory. The pointers refer to the caller's
  // strings, which outlive the exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A pipe closed on exec tells the parent whether exec succeeded.
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    if (error) *error = std::string("cannot start a process: ") + std::strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = std::string("cannot start a process: ") + std::strerror(errno);
    close(status_pipe[0]);
    close(status_pipe[1]);
    return -1;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    setpgid(0, 0);
    if (passFd >= 0) {
      // dup2 of 3 onto itself would change nothing, so the close-on-exec flag is cleared by hand;
      // a real dup2 yields a copy without that flag.
      if (passFd == 3) {
        int flags = fcntl(3, F_GETFD);
        fcntl(3, F_SETFD, flags & ~FD_CLOEXEC);
      } else if (dup2(passFd, 3) < 0) {
        _exit(127);
      }
    }
    int keep_from = passFd >= 0 ? 4 : 3;
    long max_fd = sysconf(_SC_OPEN_MAX);
    // Bounds the loop below where the limit is unknown or huge.
    if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
    for (int fd = keep_from; fd < max_fd; ++fd) {
      // The status pipe must survive until exec, which closes it by itself.
      if (fd != status_pipe[1]) close(fd);
    }
    // An ignored signal stays ignored across exec, so the default is restored for the new program.
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    int err = errno;
    ssize_t ignored = write(status_pipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  // The parent's own write end has to go first, or the read below would never see the end of the
  // pipe.
  close(status_pipe[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(status_pipe[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(status_pipe[0]);
  // A whole int arrives only when execv failed. The child is then reaped here, as the caller gets
  // no pid to wait for.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    waitpid(pid, &status, 0);
    if (error) *error = "cannot start " + program + ": " + std::strerror(child_errno);
    return -1;
  }
  return pid;
}

bool WaitProcess(pid_t pid, int* status) {
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid, &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return false;
  if (status) *status = st;
  return true;
}

ChildState TryWaitProcess(pid_t pid, int* status) {
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, 0 means the child exists but has not ended.
  if (r == 0) return ChildState::kRunning;
  if (r != pid) return ChildState::kGone;
  if (status) *status = st;
  return ChildState::kEnded;
}

ChildState WaitProcessFor(pid_t pid, int timeout_ms, int* status) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Short steps first: a child that was asked to end usually ends within a few milliseconds.
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    const ChildState state = TryWaitProcess(pid, status);
    if (state != ChildState::kRunning) return state;
    const Clock::time_point now = Clock::now();
    // Tested after the state, so a timeout of 0 still checks once.
    if (now >= deadline) return ChildState::kRunning;
    std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
    // The steps run 1, 2, 4, 8 and then 16 ms, each cut to the time left.
    if (step < std::chrono::milliseconds(10)) step *= 2;
  }
}

bool EndProcess(pid_t pid) {
  // kill treats 0 and negative values as process groups, so these are refused.
  return pid > 0 && kill(pid, SIGKILL) == 0;
}

bool MakeSocketPair(int fds[2], std::string* error) {
  // Both ends are close-on-exec; StartProcess clears that for the one passed as passFd.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

unsigned long long ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name is in parentheses and may hold blanks: count fields after the last ')'.
  size_t close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return 0;
  // Skips ") ", so reading begins at the state field; in "7 (a b) S 1" that is "S".
  std::istringstream fields(line.substr(close_paren + 2));
  std::string field;
  // Field 3 (state) is the first after the name; start time is field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
  }
  // After the loop, field holds the 22nd value, counted in clock ticks since boot.
  return std::strtoull(field.c_str(), nullptr, 10);
}

std::string ProcessExecutable(pid_t pid) {
  std::string path(4096, '\0');
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // Fails, giving an empty string, when the process is gone or may not be inspected.
  ssize_t n = readlink(link.c_str(), path.data(), path.size() - 1);
  if (n <= 0) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

std::string DescribeExitStatus(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return "signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
  }
  return "status " + std::to_string(status);
}

namespace {

bool SafeFolder(const std::string& path) {
  // The result is ignored because the folder may already exist; the checks below decide.
  mkdir(path.c_str(), 0700);
  struct stat st;
  // lstat does not follow links, so a link placed under this name is rejected as not a folder.
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  // Any access for group or others is taken away, or the folder is refused.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

std::string RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) {
    std::string folder = std::string(xdg) + "/pellmill";
    if (SafeFolder(folder)) return folder + "/";
  }
  std::string folder = "/tmp/pellmill-" + std::to_string(getuid());
  // An empty result means neither place was usable, so callers must test for it before appending a
  // name.
  if (SafeFolder(folder)) return folder + "/";
  return {};
}

}  // namespace pellmill::platform
