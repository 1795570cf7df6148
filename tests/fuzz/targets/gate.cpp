// The call gate as the server reads it: a stream of request frames of any op, size and content
// (job records included), answered by a control object whose plug-in table is empty, so that no
// job can reach a file. Every answer must be a well-formed response to its request.
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "control.h"
#include "conversion.h"
#include "fuzz_support.h"
#include "gate.h"
#include "pellmill/gate_protocol.h"

using namespace pellmill;
using namespace pellmill::server;
using pellmill::fuzz::MemoryFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  file.Write(data, size);
  const int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  Driver().cancel.exchange(0);
  Control control;
  GateRequest request;
  for (int requests = 0; requests < 256 && ReadGateRequest(fd, &request); ++requests) {
    FUZZ_CHECK(request.data.size() <= GATE_MAX_FRAME_DATA);
    if (request.op == GATE_OP_CANCEL) {
      FUZZ_CHECK(control.Cancel() == HIVE_S_OK);
      continue;
    }
    // Init would scan the program folder's plug-ins; the table stays empty here.
    if (request.op == GATE_OP_INIT) continue;
    const std::vector<unsigned char> response = AnswerGateRequest(control, request);
    GateFrame frame;
    FUZZ_CHECK(response.size() >= sizeof frame + 4);
    std::memcpy(&frame, response.data(), sizeof frame);
    FUZZ_CHECK(frame.op == request.op);
    FUZZ_CHECK(frame.size == response.size() - sizeof frame);
    FUZZ_CHECK(frame.size - 4 <= HIVE_REASON_SIZE - 1);
    HiveResult result;
    std::memcpy(&result, response.data() + sizeof frame, 4);
    FUZZ_CHECK(result == HIVE_S_OK || result == HIVE_E_FAIL);
    // No plug-in serves any input here: no job is ever accepted, and every failure says why.
    if (request.op == GATE_OP_SETJOB || request.op == GATE_OP_RUN) {
      FUZZ_CHECK(result == HIVE_E_FAIL && frame.size > 4);
    }
  }
  close(fd);
  return 0;
}
