/*
 * Reads request frames from a file descriptor and turns each into one call on the control object,
 * whose result goes back as a response frame. A request is a GateFrame header followed by its
 * data, and a response puts a 4-byte result between header and text. Reading and answering share
 * only the GateRequest, so they can run on different threads.
 */
#include "gate.h"

#include <cstring>
#include <string>

#include "pellmill/gate_protocol.h"
#include "pellmill/platform/fdio.h"
#include "pellmill/platform/text.h"

namespace pellmill::server {

namespace {

std::vector<unsigned char> Response(uint32_t op, HiveResult result, const std::string& reason,
                                    const std::vector<unsigned char>& data = {}) {
  // A success carries the run's result data (if any) where a failure carries its reason, and a
  // success with a note the note.
  const std::string text = result == HIVE_S_OK ? std::string(data.begin(), data.end())
                                               : platform::CutUtf8(reason, HIVE_REASON_SIZE - 1);
  // The frame's size counts the result and the text but not the header, so a 10-byte reason gives
  // a size of 14.
  std::vector<unsigned char> out(sizeof(GateFrame) + 4 + text.size());
  const GateFrame frame{op, static_cast<uint32_t>(4 + text.size())};
  std::memcpy(out.data(), &frame, sizeof frame);
  std::memcpy(out.data() + sizeof frame, &result, 4);
  std::memcpy(out.data() + sizeof frame + 4, text.data(), text.size());
  return out;
}

}  // namespace

bool ReadGateRequest(int fd, GateRequest* request) {
  GateFrame frame;
  // The size is checked before it is used to allocate, so a bad header cannot ask for a huge
  // buffer.
  if (!platform::ReadFull(fd, &frame, sizeof frame) || frame.size > GATE_MAX_FRAME_DATA) {
    return false;
  }
  request->op = frame.op;
  request->data.assign(frame.size, 0);
  return frame.size == 0 || platform::ReadFull(fd, request->data.data(), frame.size);
}

std::vector<unsigned char> AnswerGateRequest(Control& control, const GateRequest& request) {
  HiveResult result = HIVE_E_FAIL;
  std::string reason;
  switch (request.op) {
    case GATE_OP_INIT:
      result = control.Init();
      break;
    case GATE_OP_SETJOB:
      // The record is copied as raw bytes, so any size other than that of ConvertJob is refused.
      if (request.data.size() != sizeof(ConvertJob)) {
        reason = "the job record cannot be read";
      } else {
        ConvertJob job;
        std::memcpy(&job, request.data.data(), sizeof job);
        result = control.SetJob(job);
      }
      break;
    case GATE_OP_RUN:
      result = control.Run();
      break;
    case GATE_OP_CLEANUP:
      result = control.Cleanup();
      break;
    default:
      reason = "unknown request " + std::to_string(request.op);
      break;
  }
  // A reason set above wins; otherwise the control object explains its own failure.
  if (result != HIVE_S_OK && reason.empty()) reason = control.reason();
  if (result == HIVE_S_OK && request.op == GATE_OP_RUN) {
    return Response(request.op, result, reason, control.result_data());
  }
  if (result == HIVE_S_NOTED) return Response(request.op, result, control.note());
  return Response(request.op, result, reason);
}

}  // namespace pellmill::server
