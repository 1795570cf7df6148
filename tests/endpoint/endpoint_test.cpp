// The guards of the per-user endpoint: the runtime folder must be ours and closed to others, a
// peer of another user is refused on both sides, and the socket of a listener that died is
// replaced. The tests that act as another user fork a child that drops to "nobody"; they need root.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pellmill/platform/endpoint.h"
#include "pellmill/platform/process.h"
#include "test_support.h"

namespace pellmill {
namespace {

using test::ScratchDir;

// Points the runtime folder into a scratch folder for the life of the object.
class RuntimeUnder {
 public:
  explicit RuntimeUnder(const std::string& xdg) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  }
  ~RuntimeUnder() {
    if (had_) {
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

struct Other {
  uid_t uid;
  gid_t gid;
};

Other Nobody() {
  const passwd* pw = getpwnam("nobody");
  return pw ? Other{pw->pw_uid, pw->pw_gid} : Other{65534, 65534};
}

// In a forked child: becomes "nobody" for good. Only system calls, no allocation.
bool BecomeOther() {
  Other o = Nobody();
  return setgroups(0, nullptr) == 0 && setgid(o.gid) == 0 && setuid(o.uid) == 0 &&
         getuid() == o.uid;
}

int ChildExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::vector<unsigned char> Packet(uint32_t kind, uint32_t value, const std::string& data) {
  std::vector<unsigned char> p(8 + data.size());
  std::memcpy(p.data(), &kind, 4);
  std::memcpy(p.data() + 4, &value, 4);
  std::memcpy(p.data() + 8, data.data(), data.size());
  return p;
}

// Records what a listener's handler was given.
struct Received {
  std::mutex mutex;
  std::vector<std::string> data;
  platform::EndpointListener::Handler Handler() {
    return [this](uint32_t, uint32_t, const std::string& d) {
      std::lock_guard<std::mutex> lock(mutex);
      data.push_back(d);
    };
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return data.size();
  }
};

bool SendOnce(const std::string& name, const std::string& data) {
  int fd = platform::ConnectEndpoint(name);
  if (fd < 0) return false;
  bool ok =
      platform::SendEndpointMessage(fd, platform::kMessageFileList, 0, data.data(), data.size());
  close(fd);
  return ok;
}

TEST(RuntimeFolderTest, IsOursAndClosedOrRefused) {
  enum class Setup { kAbsent, kOpenMode, kSymlink, kRegularFile, kOtherOwner };
  struct Case {
    const char* what;
    Setup setup;
    bool accepted;
  };
  const Case cases[] = {
      {"absent: created", Setup::kAbsent, true},
      {"mode 0777: closed to 0700", Setup::kOpenMode, true},
      {"symbolic link to an open folder", Setup::kSymlink, false},
      {"a regular file", Setup::kRegularFile, false},
      {"a folder of another user", Setup::kOtherOwner, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setup == Setup::kOtherOwner && geteuid() != 0) {
      std::printf("skipped case \"%s\": only root can give a folder to another user\n", c.what);
      continue;
    }
    ScratchDir dir;
    const std::string folder = dir / "pellmill";
    const std::string elsewhere = dir / "elsewhere";
    switch (c.setup) {
      case Setup::kAbsent:
        break;
      case Setup::kOpenMode:
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        break;
      case Setup::kSymlink:
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
        ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
        break;
      case Setup::kRegularFile:
        test::WriteFile(folder, "x", 1);
        break;
      case Setup::kOtherOwner:
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), Nobody().uid, Nobody().gid), 0);
        break;
    }
    RuntimeUnder runtime(dir.path());
    const std::string got = platform::RuntimeFolder();
    const std::string endpoint = platform::EndpointPath("Pell_Mill");
    if (c.accepted) {
      EXPECT_EQ(got, folder + "/");
      EXPECT_EQ(endpoint, folder + "/Pell_Mill");
      struct stat st;
      ASSERT_EQ(lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(st.st_uid, getuid());
    } else {
      // Never the unsafe place, and nothing done to it or through it.
      EXPECT_NE(got, folder + "/");
      EXPECT_EQ(endpoint.rfind(dir.path(), 0), std::string::npos) << endpoint;
      if (c.setup == Setup::kSymlink) {
        EXPECT_EQ(ModeOf(elsewhere), 0777u);
      }
      if (c.setup == Setup::kOtherOwner) {
        EXPECT_EQ(ModeOf(folder), 0700u);
      }
    }
  }
}

class EndpointGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_FALSE(platform::RuntimeFolder().empty());
    ASSERT_EQ(platform::RuntimeFolder(), dir / "pellmill/");
  }
  ScratchDir dir;
  RuntimeUnder runtime{dir.path()};
  Received received;
};

TEST_F(EndpointGuardTest, ListenerClosesAPeerOfAnotherUserUnread) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  platform::EndpointListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start("guard-listen", received.Handler(), &error)) << error;
  const std::string path = platform::EndpointPath("guard-listen");
  // Open the way to the socket, as a careless mode would: the peer check is then all that stands.
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(chmod((dir / "pellmill").c_str(), 0711), 0);
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  sockaddr_un addr;
  ASSERT_TRUE(FillAddress(path, &addr));
  const auto packet = Packet(platform::kMessageFileList, 0, "/tmp/planted.wav");

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!BecomeOther()) _exit(10);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0) _exit(11);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(12);
    // The listener may already have closed the connection, before the packet went out.
    if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
      _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 13);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char ack = 0;
    ssize_t n = recv(fd, &ack, 1, 0);
    if (n == 1) _exit(14);                                              // handled and answered
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) _exit(15);  // left hanging
    _exit(0);  // closed: end of stream or reset
  }
  EXPECT_EQ(ChildExitCode(pid), 0) << "10 setuid, 12 connect, 13 send, 14 answered, 15 no close";
  EXPECT_EQ(received.count(), 0u);

  // The same listener still serves its own user.
  EXPECT_TRUE(SendOnce("guard-listen", "/music/mine.wav"));
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.data[0], "/music/mine.wav");
}

TEST_F(EndpointGuardTest, SenderRefusesAListenerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const std::string path = platform::EndpointPath("guard-send");
  sockaddr_un addr;
  ASSERT_TRUE(FillAddress(path, &addr));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  // The child binds in our folder, then listens as "nobody": its socket answers for that user.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(11);
    if (!BecomeOther()) _exit(10);
    if (listen(fd, 4) != 0) _exit(12);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(13);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) _exit(15);  // nobody came
    int peer = accept(fd, nullptr, nullptr);
    _exit(peer >= 0 ? 0 : 16);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  EXPECT_EQ(platform::ConnectEndpoint("guard-send"), -1);
  // The connection reached the child, so the refusal came from the peer check.
  EXPECT_EQ(ChildExitCode(pid), 0) << "10 setuid, 11 bind, 15 never connected";

  // A listener of ours takes the name over; the sender then delivers.
  platform::EndpointListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start("guard-send", received.Handler(), &error)) << error;
  platform::EndpointSender sender("guard-send");
  EXPECT_TRUE(sender.Send(platform::kMessageProgress, 40, "/a.wav", 6));
  EXPECT_EQ(received.count(), 1u);
}

TEST_F(EndpointGuardTest, DeadListenersSocketIsReplacedALiveOneIsNot) {
  const std::string path = platform::EndpointPath("guard-dead");
  sockaddr_un addr;
  ASSERT_TRUE(FillAddress(path, &addr));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(11);
    if (listen(fd, 4) != 0) _exit(12);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(13);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(ChildExitCode(pid), 128 + SIGKILL);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  ASSERT_TRUE(S_ISSOCK(st.st_mode)) << "the dead listener leaves its socket behind";

  platform::EndpointListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start("guard-dead", received.Handler(), &error)) << error;
  EXPECT_EQ(ModeOf(path) & 077, 0u) << "the new socket is closed to others";
  EXPECT_TRUE(SendOnce("guard-dead", "/one.wav"));

  // A second instance finds the live listener, fails, and leaves its socket working.
  platform::EndpointListener second;
  EXPECT_FALSE(second.Start("guard-dead", received.Handler(), &error));
  EXPECT_NE(error.find("already in use"), std::string::npos) << error;
  second.Stop();
  EXPECT_TRUE(SendOnce("guard-dead", "/two.wav"));
  ASSERT_EQ(received.count(), 2u);
  EXPECT_EQ(received.data[1], "/two.wav");
}

}  // namespace
}  // namespace pellmill
