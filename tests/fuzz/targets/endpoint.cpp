// Messages to a per-user endpoint, sent as packets of any length and content to a real listener:
// what its handler receives must be exactly what was sent, and the file lists of kind-2
// messages are split as the window splits them.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pellmill/platform/endpoint.h"
#include "pellmill/ui/main_state.h"

using namespace pellmill::platform;
using pellmill::fuzz::ByteReader;

namespace {

constexpr size_t kHeader = 8;

struct Received {
  std::mutex mutex;
  bool have = false;
  uint32_t kind = 0, value = 0;
  std::string data;
};

Received& Last() {
  static Received received;
  return received;
}

void Handle(uint32_t kind, uint32_t value, const std::string& data) {
  if (kind == kMessageFileList) {
    const auto paths = pellmill::ui::ParseFileList(data);
    if (!paths.empty()) {
      const std::string& first = paths[0];
      const std::string folder = first.substr(0, first.rfind('/') + 1);
      for (const std::string& path : paths) {
        FUZZ_CHECK(path.size() > folder.size() || &path == &paths[0]);
        FUZZ_CHECK(path.compare(0, folder.size(), folder) == 0);
        FUZZ_CHECK(path.find('\x01') == std::string::npos);
      }
    }
  }
  Received& r = Last();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.have = true;
  r.kind = kind;
  r.value = value;
  r.data = data;
}

// One listener for the whole run, in a runtime folder of its own.
void StartListener() {
  static bool started = [] {
    const std::string folder = pellmill::fuzz::ScratchFolder("endpoint");
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    static EndpointListener listener;
    std::string error;
    if (!listener.Start("fuzz", Handle, &error)) {
      std::fprintf(stderr, "listener: %s\n", error.c_str());
      std::abort();
    }
    return true;
  }();
  (void)started;
}

// A fresh connection per input: the listener drops a connection that sends an empty packet
// (which reads as the end of the connection).
int Connect() {
  StartListener();
  const int fd = ConnectEndpoint("fuzz");
  FUZZ_CHECK(fd >= 0);
  // Every answer must come, but a loaded machine may take longer than the two seconds a sender
  // waits: the target waits up to just below libFuzzer's own time limit.
  const timeval wait{8, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = Connect();
  ByteReader input(data, size);
  for (int packets = 0; packets < 16 && input.rest_size() > 0; ++packets) {
    // A length, then the packet: kind and value (host order) and the data.
    size_t length = input.U16();
    if (length == 0xFFFF) length = kHeader + kMaxMessageData + 1;  // one byte too many
    std::vector<uint8_t> packet(length);
    const size_t have = std::min(length, input.rest_size());
    if (have > 0) std::memcpy(packet.data(), input.rest(), have);
    for (size_t i = 0; i < have; ++i) input.Byte();
    {
      std::lock_guard<std::mutex> lock(Last().mutex);
      Last().have = false;
    }
    // libFuzzer's timer signal interrupts calls on sockets with time limits (never restarted).
    ssize_t sent;
    do {
      sent = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(length)) {
      // Larger than the socket takes, or not taken within the send time limit: the connection
      // is of no further use.
      FUZZ_CHECK(errno == EMSGSIZE || errno == EAGAIN || errno == EWOULDBLOCK);
      close(fd);
      fd = Connect();
      continue;
    }
    // The connection is dropped: the input ends here (a storm of new connections would only
    // measure the listener's backlog).
    if (length == 0) break;
    // Packets without a whole header, or with more data than a message holds, are dropped
    // unanswered; every other one is answered once handled.
    if (length < kHeader || length > kHeader + kMaxMessageData) continue;
    char ack = 0;
    ssize_t got;
    do {
      got = recv(fd, &ack, 1, 0);
    } while (got < 0 && errno == EINTR);
    FUZZ_CHECK(got == 1);
    Received& r = Last();
    std::lock_guard<std::mutex> lock(r.mutex);
    FUZZ_CHECK(r.have);
    uint32_t kind, value;
    std::memcpy(&kind, packet.data(), 4);
    std::memcpy(&value, packet.data() + 4, 4);
    FUZZ_CHECK(r.kind == kind && r.value == value);
    FUZZ_CHECK(r.data.size() == length - kHeader);
    FUZZ_CHECK(std::memcmp(r.data.data(), packet.data() + kHeader, r.data.size()) == 0);
  }
  close(fd);
  return 0;
}
