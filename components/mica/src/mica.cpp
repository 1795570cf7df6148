// Mica's command entry: one program stream per process, and the registered player plug-ins of the
// RealMedia environment.
#include <vector>

#include "mica/mica.h"
#include "mica/program_stream.h"

namespace {

struct State {
  mica::ProgramStream stream;
  MicaPacketRoutine routine = nullptr;
  std::vector<intptr_t> players;
  bool soundOnly = true;
  int32_t handles = 0;
};

// The state is built on the first call and lasts as long as the process, so both exported entries
// work on the same stream.
State& Mica() {
  static State state;
  return state;
}

// The context is the address of State::routine, not the routine itself. A routine set or replaced
// after the file was opened therefore takes effect with the next packet, and 0 drops packets.
void Deliver(void* context, int32_t kind, int32_t number, const uint8_t* data, int32_t bytes) {
  auto* routine = reinterpret_cast<MicaPacketRoutine*>(context);
  if (*routine) (*routine)(kind, number, data, bytes);
}

// Keeps -1 as the answer for no file; a position of 3000000000 becomes 2147483647.
int32_t Clamp(int64_t v) {
  return static_cast<int32_t>(v < -1 ? -1 : (v > 0x7FFFFFFF ? 0x7FFFFFFF : v));
}

}  // namespace

extern "C" {

MICA_API intptr_t MicaCommand(int32_t command, intptr_t value) {
  State& s = Mica();
  switch (command) {
    case MICA_SET_ROUTINE:
      s.routine = reinterpret_cast<MicaPacketRoutine>(value);
      return 1;
    case MICA_SOUND_ONLY:
      s.soundOnly = value != 0;
      return 1;
    case MICA_OPEN:
      // OpenFile closes the earlier file before it tries the new path, so an answer of -1 leaves
      // no file open.
      if (!s.stream.OpenFile(reinterpret_cast<const char*>(value))) return -1;
      s.stream.SetSink(&Deliver, &s.routine);
      // The first successful open answers 0, the next 1. The mask clears the sign bit, so a handle
      // can't be mistaken for -1.
      return s.handles++ & 0x7FFFFFFF;
    case MICA_START:
      return s.stream.Seek(0, 0) >= 0 ? 1 : 0;
    case MICA_PARSE:
      return s.stream.Step() ? 1 : 0;
    case MICA_AT_END:
      return s.stream.AtEnd() ? 1 : 0;
    case MICA_RATE:
      return static_cast<intptr_t>(s.stream.MuxRate());
    case MICA_CLOSE:
      s.stream.Close();
      return 1;
    case MICA_REGISTER_PLAYERS:
      s.players.push_back(value);
      return 1;
    case MICA_UNREGISTER_PLAYERS:
      s.players.clear();
      return 1;
    case MICA_PLAYER_COUNT:
      return static_cast<intptr_t>(s.players.size());
    default:
      return 0;
  }
}

MICA_API int32_t MicaSeek(int32_t offset, int32_t origin) {
  return Clamp(Mica().stream.Seek(offset, origin));
}

}  // extern "C"
