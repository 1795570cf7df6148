/*
 * Exercises the process, socket and signal helpers on real children, descriptors and signals, with
 * time limits checked on the steady clock. The process tests start a child, wait for it with a
 * limit in milliseconds, and then decode the status that the wait filled in. The signal test sends
 * signals to its own process and watches for them first through a callback, then through a timed
 * wait.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pellmill/platform/fdio.h"
#include "pellmill/platform/files.h"
#include "pellmill/platform/process.h"
#include "pellmill/platform/signals.h"

namespace pellmill::platform {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(WaitProcessFor, ReturnsOnTimeForAProcessThatDoesNotEnd) {
  std::string error;
  const pid_t pid = StartProcess("/bin/sleep", {"30"}, -1, &error);
  ASSERT_GT(pid, 0) << error;
  int status = 0;
  EXPECT_EQ(TryWaitProcess(pid, &status), ChildState::kRunning);

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitProcessFor(pid, 300, &status), ChildState::kRunning);
  const long long waited = MsSince(start);
  // The lower bound shows that the wait used its full limit; the upper one leaves 700 ms for a
  // busy machine.
  EXPECT_GE(waited, 300);
  EXPECT_LT(waited, 1000);

  ASSERT_TRUE(EndProcess(pid));
  const Clock::time_point end = Clock::now();
  ASSERT_EQ(WaitProcessFor(pid, 5000, &status), ChildState::kEnded);
  EXPECT_LT(MsSince(end), 1000) << "an ended child is reaped at once, not at the limit";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(TryWaitProcess(pid, &status), ChildState::kGone) << "reaped already";
  EXPECT_FALSE(EndProcess(pid));
}

TEST(WaitProcessFor, GivesTheExitStatus) {
  std::string error;
  const pid_t pid = StartProcess("/bin/sh", {"-c", "exit 7"}, -1, &error);
  ASSERT_GT(pid, 0) << error;
  int status = 0;
  ASSERT_EQ(WaitProcessFor(pid, 5000, &status), ChildState::kEnded);
  EXPECT_EQ(DescribeExitStatus(status), "exit code 7");
}

TEST(MakeSocketPair, ConnectsTwoEndsClosedOnExec) {
  int pair[2];
  std::string error;
  ASSERT_TRUE(MakeSocketPair(pair, &error)) << error;
  // Close-on-exec is a flag of each descriptor, so both ends are checked.
  EXPECT_NE(fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(pair[1], F_GETFD) & FD_CLOEXEC, 0);
  // Four bytes fit in the socket's buffer, so one thread can write and then read without blocking.
  ASSERT_TRUE(WriteFull(pair[0], "ping", 4));
  char got[4];
  ASSERT_TRUE(ReadFull(pair[1], got, 4));
  EXPECT_EQ(std::string(got, 4), "ping");
  CloseFile(pair[0]);
  CloseFile(pair[1]);
}

TEST(StopOnSignals, CallsBackOnItsOwnThread) {
  // No other thread of this process is alive here, so every thread that comes has the mask.
  std::atomic<int> caught{0};
  std::atomic<bool> other_thread{false};
  const std::thread::id self = std::this_thread::get_id();
  StopOnSignals({SIGUSR1}, [&](int sig) {
    // Stored before caught: once the loop below sees caught set, other_thread already holds its
    // final value.
    other_thread = std::this_thread::get_id() != self;
    caught = sig;
  });
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  // Gives the callback at least a second in all, 500 sleeps of 2 ms, and leaves early once it has
  // run.
  for (int i = 0; i < 500 && caught == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(caught, SIGUSR1);
  EXPECT_TRUE(other_thread);

  // Must come before the kill below, since the default action of SIGUSR2 would end the test
  // process.
  BlockSignals({SIGUSR2});
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitForSignalFor({SIGUSR2}, 100), 0);
  EXPECT_GE(MsSince(start), 90);
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  EXPECT_EQ(WaitForSignalFor({SIGUSR2}, 5000), SIGUSR2);
}

}  // namespace
}  // namespace pellmill::platform
