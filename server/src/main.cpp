// HiveConSvr: converts one song at a time for a client that reaches it through the call gate (see
// pellmill/gate_protocol.h). A reader thread answers Cancel at once and hands every other request
// to the main thread, which runs them one after another; Run therefore blocks its caller for the
// whole conversion while Cancel still works.
//
//   HiveConSvr [--report ENDPOINT]
// The gate is descriptor 3. Progress goes to the per-user endpoint "Pell_Mill" unless the client
// names another one.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control.h"
#include "gate.h"
#include "pellmill/gate_protocol.h"
#include "pellmill/platform/endpoint.h"
#include "pellmill/platform/fdio.h"
#include "pellmill/platform/signals.h"
#include "server_state.h"

namespace {

using namespace pellmill;
using namespace pellmill::server;

std::mutex g_mutex;
std::condition_variable g_wake;
std::deque<GateRequest> g_requests;
bool g_quit = false;
std::mutex g_write_mutex;

void Post(GateRequest request) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_requests.push_back(std::move(request));
  g_wake.notify_one();
}

void Quit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_quit = true;
  g_wake.notify_one();
}

void ReaderLoop(Control* control) {
  GateRequest request;
  while (ReadGateRequest(GATE_SERVER_FD, &request)) {
    if (request.op == GATE_OP_CANCEL) {
      control->Cancel();
      continue;
    }
    Post(std::move(request));
  }
  // The gate closed: whatever runs is of no use to anybody any more.
  Driver().abandoned.exchange(1);
  Driver().cancel.exchange(1);
  Quit();
}

void Handle(Control& control, const GateRequest& request) {
  const std::vector<unsigned char> response = AnswerGateRequest(control, request);
  std::lock_guard<std::mutex> lock(g_write_mutex);
  platform::WriteFull(GATE_SERVER_FD, response.data(), response.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Writes past a file size limit must fail the write (and so the job), not end the process; a
  // client that went away must not end it either.
  platform::IgnoreSignals({SIGXFSZ, SIGPIPE});
  // Asked to end: the conversion stops after its block, its output is discarded, and the server
  // ends as when its client goes away. Taken by a thread of its own before any other starts, so
  // every thread inherits the mask.
  platform::StopOnSignals({SIGTERM}, [](int) {
    Driver().abandoned.exchange(1);
    Driver().cancel.exchange(1);
    Quit();
  });

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--report" && i + 1 < argc) {
      std::string name = argv[++i];
      if (platform::ValidEndpointName(name)) State().reporter.SetName(name);
    }
  }

  auto control = std::make_unique<Control>();
  std::thread reader(ReaderLoop, control.get());
  reader.detach();

  for (;;) {
    GateRequest request;
    {
      std::unique_lock<std::mutex> lock(g_mutex);
      g_wake.wait(lock, [] { return g_quit || !g_requests.empty(); });
      if (g_requests.empty()) break;
      request = std::move(g_requests.front());
      g_requests.pop_front();
    }
    if (Driver().abandoned.load()) break;
    Handle(*control, request);
  }
  control->Cleanup();
  // The reader thread may still sit in a read on the gate; leave without unwinding it.
  std::fflush(nullptr);
  _exit(0);
}
