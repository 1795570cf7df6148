// Per-user local endpoints: named sockets in RuntimeFolder() that only the same user can reach.
// Messages are packets of a kind, a 32-bit value and up to kMaxMessageData bytes of data.
//   kind 1: progress; value = percent 0-100, data = the whole input path.
//   kind 2: file list; data = paths separated by the byte 0x01.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pellmill::platform {

inline constexpr uint32_t kMessageProgress = 1;
inline constexpr uint32_t kMessageFileList = 2;
inline constexpr size_t kMaxMessageData = 64 * 1024;

// Names are letters, digits, '_', '-' and '.', not starting with '.', at most 64 bytes.
bool ValidEndpointName(const std::string& name);

// Path of the endpoint's socket, or empty when the name is invalid or there is no runtime folder.
std::string EndpointPath(const std::string& name);

// Connects to a listening endpoint; -1 when nobody listens. The listener is checked to run as the
// same user.
int ConnectEndpoint(const std::string& name);

// True when the socket's peer runs as the same user as this process.
bool PeerIsSameUser(int fd);

// Sends one message and waits until the listener has handled it (at most two seconds); false on
// failure (the connection is then useless).
bool SendEndpointMessage(int fd, uint32_t kind, uint32_t value, const void* data, size_t size);

// A client that keeps its connection to an endpoint and reconnects when it is lost, but tries at
// most twice a second so that sending costs nothing while nobody listens. Thread-safe.
class EndpointSender {
 public:
  explicit EndpointSender(std::string name = {}) : name_(std::move(name)) {}
  ~EndpointSender();
  EndpointSender(const EndpointSender&) = delete;
  EndpointSender& operator=(const EndpointSender&) = delete;

  void SetName(const std::string& name);
  // False when nobody listens or the message could not be delivered.
  bool Send(uint32_t kind, uint32_t value, const void* data, size_t size);

 private:
  std::mutex mutex_;
  std::string name_;
  int fd_ = -1;
  long long last_attempt_ms_ = -1000000;
};

// Listens on an endpoint and hands every message from a peer of the same user to a callback, on
// a thread of its own, answering each once the callback returns. Connections from other users are
// closed unread.
class EndpointListener {
 public:
  using Handler = std::function<void(uint32_t kind, uint32_t value, const std::string& data)>;

  EndpointListener() = default;
  ~EndpointListener();
  EndpointListener(const EndpointListener&) = delete;
  EndpointListener& operator=(const EndpointListener&) = delete;

  // Fails when the name is taken by a live listener (single-instance check) or the socket cannot
  // be made; a socket left by a dead listener is replaced.
  bool Start(const std::string& name, Handler handler, std::string* error);
  void Stop();
  const std::string& name() const { return name_; }

 private:
  void Loop();

  std::string name_;
  std::string path_;
  Handler handler_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace pellmill::platform
