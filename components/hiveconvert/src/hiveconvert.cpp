/*
 * Runs each conversion object as a client of its own server process, joined to it by a socket
 * pair. The operations in the table go through Call, which sends one frame and blocks for the
 * answer; only Cancel sends without reading, so it can pass a Run that is waiting. One lock per
 * object keeps frames whole, another guards the process state, and a global list lets all servers
 * be ended together. Whoever needs both the list lock and a state lock takes the list lock first.
 */
#include "hiveconvert/hiveconvert.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pellmill/gate_protocol.h"
#include "pellmill/platform/fdio.h"
#include "pellmill/platform/files.h"
#include "pellmill/platform/paths.h"
#include "pellmill/platform/process.h"
#include "pellmill/server_control.h"

namespace {

using namespace pellmill;

// An empty folder stands for the running program's own; an empty endpoint means that no --report
// argument is passed.
struct Settings {
  std::mutex mutex;
  std::string program_folder;
  std::string report_endpoint;
};
// Built on first use, so it does not depend on the order in which static objects are set up.
Settings& GlobalSettings() {
  static Settings settings;
  return settings;
}

thread_local std::string t_last_error;

// The C handle is the base of this struct, and the functions below cast it back, so they accept
// only objects made by CreateHiveConObj. The texts have no lock: they belong to the one thread
// that uses the object.
struct Client : HiveConObj {
  int fd = -1;
  pid_t pid = -1;
  unsigned long long start_time = 0;
  // Once true, the pid may belong to a stranger and must not be waited for or ended.
  bool reaped = false;
  int exit_status = 0;
  std::mutex send_mutex;
  std::mutex state_mutex;  // pid, reaped, exit_status
  std::string reason;
  std::string result_data;  // what the last successful call handed back beside its result
  std::string note;         // of the last successful Run
  std::string output;       // of the job last set, for removing what a dead server left
};

// Every live object, so that a cancelled batch can end their servers.
std::mutex g_clients_mutex;
std::vector<Client*> g_clients;

// Header and data leave as one buffer under the lock, so a Cancel from another thread cannot land
// inside another frame. Fails when DeleteHiveConObj has already set fd to -1.
bool SendFrame(Client* c, uint32_t op, const void* data, uint32_t size) {
  std::vector<unsigned char> out(sizeof(GateFrame) + size);
  GateFrame frame{op, size};
  std::memcpy(out.data(), &frame, sizeof frame);
  if (size) std::memcpy(out.data() + sizeof frame, data, size);
  std::lock_guard<std::mutex> lock(c->send_mutex);
  return c->fd >= 0 && platform::WriteFull(c->fd, out.data(), out.size());
}

// Reaps the server once it has ended and describes how it ended.
std::string DescribeServerEnd(Client* c) {
  std::lock_guard<std::mutex> lock(c->state_mutex);
  if (!c->reaped && c->pid > 0) {
    // The gate closing and the process ending are not one event: give it a moment.
    int status = 0;
    if (platform::WaitProcessFor(c->pid, 1000, &status) == platform::ChildState::kEnded) {
      c->reaped = true;
      c->exit_status = status;
    }
  }
  std::string how = c->reaped ? platform::DescribeExitStatus(c->exit_status) : "still running";
  // Only after the process is gone, when it can no longer write to these files.
  if (c->reaped) platform::RemoveLeftoversOf(c->pid, c->output);
  return "the conversion server ended unexpectedly (" + how + ")";
}

// An answer is a GateFrame whose size counts a 4-byte result and the text after it: size 10 means
// the result and 6 bytes of text.
int32_t Call(Client* c, uint32_t op, const void* data, uint32_t size) {
  c->reason.clear();
  c->result_data.clear();
  c->note.clear();
  if (!SendFrame(c, op, data, size)) {
    c->reason = DescribeServerEnd(c);
    return HIVE_E_FAIL;
  }
  GateFrame frame;
  int32_t result;
  // A size below 4 would wrap around in the subtraction below, and the upper limit bounds what is
  // allocated.
  if (!platform::ReadFull(c->fd, &frame, sizeof frame) || frame.size < 4 ||
      frame.size > GATE_MAX_FRAME_DATA || !platform::ReadFull(c->fd, &result, 4)) {
    c->reason = DescribeServerEnd(c);
    return HIVE_E_FAIL;
  }
  std::string text(frame.size - 4, '\0');
  if (!text.empty() && !platform::ReadFull(c->fd, text.data(), text.size())) {
    c->reason = DescribeServerEnd(c);
    return HIVE_E_FAIL;
  }
  // Tested only after the whole answer was read, so the stream still stands at the start of a
  // frame.
  if (frame.op != op) {
    c->reason = "the conversion server answered out of turn";
    return HIVE_E_FAIL;
  }
  if (result < 0) c->reason = text.empty() ? "the conversion server reported a failure" : text;
  // The text is a reason, a note or result data, depending on the result. HIVE_S_NOTED from Run
  // fills the note and leaves the result data empty; the same value from another operation counts
  // as plain success with data.
  if (result == HIVE_S_NOTED && op == GATE_OP_RUN) {
    c->note = std::move(text);
  } else if (result >= 0) {
    c->result_data = std::move(text);
  }
  return result;
}

int32_t OpInit(HiveConObj* self) {
  return Call(static_cast<Client*>(self), GATE_OP_INIT, nullptr, 0);
}

int32_t OpSetJob(HiveConObj* self, const ConvertJob* job) {
  auto* c = static_cast<Client*>(self);
  if (!job) {
    c->reason = "no job";
    return HIVE_E_FAIL;
  }
  // The path may fill its array without a terminating zero. It is kept before sending, so that it
  // is known even if the server dies on this call.
  c->output.assign(job->outputPath, strnlen(job->outputPath, sizeof job->outputPath));
  // The struct travels as raw bytes, so client and server must agree on its layout.
  return Call(c, GATE_OP_SETJOB, job, sizeof *job);
}

int32_t OpRun(HiveConObj* self) {
  return Call(static_cast<Client*>(self), GATE_OP_RUN, nullptr, 0);
}

// Touches none of the object's texts, since Run may be using them on its own thread.
void OpCancel(HiveConObj* self) {
  SendFrame(static_cast<Client*>(self), GATE_OP_CANCEL, nullptr, 0);
}

void OpCleanup(HiveConObj* self) {
  Call(static_cast<Client*>(self), GATE_OP_CLEANUP, nullptr, 0);
}

const HiveConVtbl kVtbl = {OpInit, OpSetJob, OpRun, OpCancel, OpCleanup};

}  // namespace

extern "C" {

int32_t CreateHiveConObj(HiveConObj** out) {
  if (!out) return 0;
  *out = nullptr;
  std::string folder, endpoint;
  {
    Settings& s = GlobalSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Copied under the lock, so that starting the process does not hold up HiveConConfigure.
    folder = s.program_folder.empty() ? platform::ProgramFolder() : s.program_folder;
    endpoint = s.report_endpoint;
  }
  int pair[2];
  std::string why;
  if (!platform::MakeSocketPair(pair, &why)) {
    t_last_error = "cannot make the call gate: " + why;
    return 0;
  }
  std::vector<std::string> args;
  if (!endpoint.empty()) args = {"--report", endpoint};
  std::string error;
  pid_t pid = platform::StartProcess(folder + "HiveConSvr", args, pair[1], &error);
  // Our copy of the server's end must go, or a read on pair[0] would never see the stream end when
  // the server dies.
  platform::CloseFile(pair[1]);
  if (pid < 0) {
    platform::CloseFile(pair[0]);
    t_last_error = error;
    return 0;
  }
  auto* c = new Client;
  c->vtbl = &kVtbl;
  c->fd = pair[0];
  c->pid = pid;
  // Read while the child is not yet reaped, so the pid still names it.
  c->start_time = platform::ProcessStartTime(pid);
  {
    std::lock_guard<std::mutex> lock(g_clients_mutex);
    g_clients.push_back(c);
  }
  *out = c;
  return 1;
}

// Leaves the list first, so that HiveConEndServers cannot reach an object that is about to be
// freed. No other call on the object may be running.
void DeleteHiveConObj(HiveConObj* obj) {
  if (!obj) return;
  auto* c = static_cast<Client*>(obj);
  {
    std::lock_guard<std::mutex> lock(g_clients_mutex);
    g_clients.erase(std::remove(g_clients.begin(), g_clients.end(), c), g_clients.end());
  }
  {
    std::lock_guard<std::mutex> lock(c->send_mutex);
    platform::CloseFile(c->fd);
    c->fd = -1;
  }
  // Closing the gate ends the server; one that does not end within two seconds is ended.
  {
    std::lock_guard<std::mutex> lock(c->state_mutex);
    if (!c->reaped && c->pid > 0) {
      int status;
      // Of the possible outcomes only a server still running is ended by force; it is waited for
      // before its leftovers are removed.
      if (platform::WaitProcessFor(c->pid, 2000, &status) == platform::ChildState::kRunning) {
        platform::EndProcess(c->pid);
        platform::WaitProcess(c->pid, &status);
        platform::RemoveLeftoversOf(c->pid, c->output);
      }
    }
  }
  delete c;
}

const char* HiveConLastReason(const HiveConObj* obj) {
  return obj ? static_cast<const Client*>(obj)->reason.c_str() : "";
}

const char* HiveConLastNote(const HiveConObj* obj) {
  return obj ? static_cast<const Client*>(obj)->note.c_str() : "";
}

// With 16 bytes stored, a size of 8 or a null buffer copies nothing and returns 16; a size of 16
// copies them. A result different from size thus tells the caller that nothing was copied.
int32_t HiveConLastResultData(const HiveConObj* obj, void* buffer, int32_t size) {
  if (!obj) return 0;
  const std::string& data = static_cast<const Client*>(obj)->result_data;
  if (!buffer || size < 0 || data.size() != static_cast<size_t>(size)) {
    return static_cast<int32_t>(data.size());
  }
  std::memcpy(buffer, data.data(), data.size());
  return size;
}

const char* HiveConLastError(void) {
  return t_last_error.c_str();
}

void HiveConConfigure(const char* programFolder, const char* reportEndpoint) {
  Settings& s = GlobalSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.program_folder = programFolder ? programFolder : "";
  if (!s.program_folder.empty() && s.program_folder.back() != '/') s.program_folder += '/';
  s.report_endpoint = reportEndpoint ? reportEndpoint : "";
}

int32_t HiveConServerPid(const HiveConObj* obj) {
  return obj ? static_cast<int32_t>(static_cast<const Client*>(obj)->pid) : -1;
}

// Does not wait for the server. One found ended is reaped here, and its status is kept for
// DescribeServerEnd.
int32_t HiveConServerAlive(HiveConObj* obj) {
  if (!obj) return 0;
  auto* c = static_cast<Client*>(obj);
  std::lock_guard<std::mutex> lock(c->state_mutex);
  if (c->reaped || c->pid <= 0) return 0;
  int status;
  const platform::ChildState state = platform::TryWaitProcess(c->pid, &status);
  if (state == platform::ChildState::kEnded) {
    c->reaped = true;
    c->exit_status = status;
    platform::RemoveLeftoversOf(c->pid, c->output);
    return 0;
  }
  return state == platform::ChildState::kRunning ? 1 : 0;
}

// Holds the list lock throughout, so no object can be freed meanwhile. It does not reap: a Run
// waiting in Call sees the gate close and does that itself.
int32_t HiveConEndServers(void) {
  int32_t ended = 0;
  std::lock_guard<std::mutex> lock(g_clients_mutex);
  for (Client* c : g_clients) {
    std::lock_guard<std::mutex> state(c->state_mutex);
    if (c->reaped || c->pid <= 0) continue;
    // Only the process we started: a pid can be reused once its process is gone and reaped, and
    // ours is reaped only here or in DescribeServerEnd, so the start time is a cross-check.
    if (platform::ProcessStartTime(c->pid) != c->start_time) continue;
    if (platform::EndProcess(c->pid)) ++ended;
  }
  return ended;
}

}  // extern "C"
