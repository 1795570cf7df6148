/*
 * Passes small messages between processes of one user over named Unix sequenced-packet sockets.
 * EndpointSender connects on demand and keeps the connection under a mutex, while EndpointListener
 * runs one thread that accepts clients, reads packets and calls the handler. A name becomes a
 * socket file in the runtime folder, and both ends check the peer's user id before exchanging
 * data. The sender waits for a one-byte answer, so a slow handler holds up its senders.
 */
#include "pellmill/platform/endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "pellmill/platform/process.h"

namespace pellmill::platform {

namespace {

// Two 32-bit numbers, kind and value, in the machine's byte order; 5 data bytes therefore make a
// 13-byte packet.
constexpr size_t kHeaderSize = 8;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // An empty path is how EndpointPath reports failure, and the length test leaves room for the
  // terminating zero.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool ValidEndpointName(const std::string& name) {
  // With no slash allowed and no leading dot, a name cannot leave the runtime folder or be "..".
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string EndpointPath(const std::string& name) {
  if (!ValidEndpointName(name)) return {};
  std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  return folder + name;
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

int ConnectEndpoint(const std::string& name) {
  sockaddr_un addr;
  if (!FillAddress(EndpointPath(name), &addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !PeerIsSameUser(fd)) {
    close(fd);
    return -1;
  }
  // A listener that stops answering costs a sender two seconds, once: the connection is dropped.
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool SendEndpointMessage(int fd, uint32_t kind, uint32_t value, const void* data, size_t size) {
  if (fd < 0 || size > kMaxMessageData) return false;
  std::vector<unsigned char> packet(kHeaderSize + size);
  std::memcpy(packet.data(), &kind, 4);
  std::memcpy(packet.data() + 4, &value, 4);
  if (size) std::memcpy(packet.data() + kHeaderSize, data, size);
  ssize_t n;
  do {
    n = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(packet.size())) return false;
  // The listener answers once its handler has run, so a sender never runs ahead of what the
  // listener has seen.
  char ack = 0;
  do {
    // No answer within the receive timeout, or a closed connection, counts as failure even though
    // the handler may have run.
    n = recv(fd, &ack, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

EndpointSender::~EndpointSender() {
  if (fd_ >= 0) close(fd_);
}

void EndpointSender::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (name == name_) return;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  name_ = name;
  // Far enough in the past that the next Send connects without waiting out the retry pause.
  last_attempt_ms_ = -1000000;
}

bool EndpointSender::Send(uint32_t kind, uint32_t value, const void* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (name_.empty()) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0) {
      long long now = NowMs();
      // After a failed connect, sends fail at once for half a second: with an attempt at 10000 ms,
      // a Send at 10300 returns false and one at 10500 tries again.
      if (now - last_attempt_ms_ < 500) return false;
      last_attempt_ms_ = now;
      fd_ = ConnectEndpoint(name_);
      if (fd_ < 0) return false;
    }
    if (SendEndpointMessage(fd_, kind, value, data, size)) return true;
    // The listener went away (or restarted): drop the connection and try a fresh one once.
    close(fd_);
    fd_ = -1;
    last_attempt_ms_ = -1000000;
  }
  return false;
}

EndpointListener::~EndpointListener() {
  Stop();
}

bool EndpointListener::Start(const std::string& name, Handler handler, std::string* error) {
  Stop();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  std::string path = EndpointPath(name);
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return fail("no usable runtime folder for the endpoint " + name);

  // Must come before the unlink below, which would otherwise take the socket file away from a
  // listener that is still running.
  int probe = ConnectEndpoint(name);
  if (probe >= 0) {
    close(probe);
    return fail("the endpoint " + name + " is already in use");
  }
  listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(std::string("cannot make a socket: ") + std::strerror(errno));
  unlink(path.c_str());  // left by a listener that died
  // Makes bind create the socket file for the owner alone; the mask belongs to the whole process,
  // so it is put back right after.
  mode_t old_mask = umask(077);
  int rc = bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old_mask);
  if (rc != 0) return fail("cannot bind " + path + ": " + std::strerror(errno));
  if (listen(listen_fd_, 16) != 0)
    return fail(std::string("cannot listen: ") + std::strerror(errno));
  if (pipe2(wake_pipe_, O_CLOEXEC) != 0) return fail("cannot make a pipe");
  name_ = name;
  path_ = path;
  handler_ = std::move(handler);
  // Started last, because Loop uses the sockets, pipe and handler without a lock.
  thread_ = std::thread([this] { Loop(); });
  return true;
}

// Wakes the thread through the pipe and joins it before closing the descriptors that Loop polls. A
// repeated call does nothing. It must not be called from the handler, which runs on the thread
// being joined.
void EndpointListener::Stop() {
  if (thread_.joinable()) {
    char c = 'q';
    ssize_t ignored = write(wake_pipe_[1], &c, 1);
    (void)ignored;
    thread_.join();
  }
  for (int& fd : wake_pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(path_.c_str());
  }
}

void EndpointListener::Loop() {
  std::vector<int> clients;
  std::vector<unsigned char> buffer(kHeaderSize + kMaxMessageData);
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_pipe_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    // Collects the clients to keep; a newly accepted one is not in fds yet, so it is first read in
    // the next round.
    std::vector<int> alive;
    if (fds[1].revents & POLLIN) {
      int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        if (PeerIsSameUser(c)) {
          alive.push_back(c);
        } else {
          close(c);
        }
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      int c = fds[i].fd;
      if (!fds[i].revents) {
        alive.push_back(c);
        continue;
      }
      // MSG_TRUNC returns the packet's full length even when it exceeds the buffer, so the size
      // check below can drop it.
      ssize_t n = recv(c, buffer.data(), buffer.size(), MSG_TRUNC);
      if (n <= 0) {
        close(c);
        continue;
      }
      alive.push_back(c);
      if (static_cast<size_t>(n) < kHeaderSize || static_cast<size_t>(n) > buffer.size()) continue;
      uint32_t kind, value;
      std::memcpy(&kind, buffer.data(), 4);
      std::memcpy(&value, buffer.data() + 4, 4);
      std::string data(reinterpret_cast<char*>(buffer.data()) + kHeaderSize,
                       static_cast<size_t>(n) - kHeaderSize);
      if (handler_) handler_(kind, value, data);
      const char ack = 6;
      // Does not wait, so a client that leaves its answers unread cannot stall the loop for the
      // others.
      send(c, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    clients.swap(alive);
  }
  for (int c : clients) close(c);
}

}  // namespace pellmill::platform
