// The server's end of the call gate (pellmill/gate_protocol.h): request frames in, response
// frames out. The reader thread reads; the main thread answers.
#pragma once

#include <cstdint>
#include <vector>

#include "control.h"

namespace pellmill::server {

struct GateRequest {
  uint32_t op = 0;
  std::vector<unsigned char> data;
};

// Reads the next request frame from fd. False when the gate is closed or the frame breaks the
// protocol (more data than any request carries): the server then ends, as when its client goes.
bool ReadGateRequest(int fd, GateRequest* request);

// Runs a request other than Cancel on the control object and returns the response frame: the
// request's op, the result and, on failure, the reason cut to HIVE_REASON_SIZE - 1 bytes.
std::vector<unsigned char> AnswerGateRequest(Control& control, const GateRequest& request);

}  // namespace pellmill::server
