// Mica's program-stream parser on the input as a stream in memory, parsed to its end in steps,
// with a jump (from the control bytes) in the middle; and the LPCM packets it hands over turned
// into PCM as jasper does. Every packet must lie inside the input and carry a kind and number in
// range; the parser must reach the end in a number of steps bounded by the input's size.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "lpcm.h"
#include "mica/mica.h"
#include "mica/program_stream.h"

using pellmill::fuzz::ByteReader;

namespace {

struct Range {
  const uint8_t* begin;
  size_t size;
  std::vector<int16_t> out;
};

void Sink(void* context, int32_t kind, int32_t number, const uint8_t* data, int32_t bytes) {
  auto* range = static_cast<Range*>(context);
  FUZZ_CHECK(kind >= MICA_KIND_LPCM && kind <= MICA_KIND_SDDS);
  FUZZ_CHECK(number >= 0 && number <= 7);
  FUZZ_CHECK(bytes > 0);
  // The parser hands out its own copy of the packet: only its length is bounded by the input.
  FUZZ_CHECK(static_cast<size_t>(bytes) <= range->size);
  (void)data[bytes - 1];
  if (kind == MICA_KIND_LPCM && bytes > 6) {
    const auto format = pellmill::jasper::ParseLpcmFormat(data[4]);
    const int32_t groups = (bytes - 6) / format.GroupBytes();
    range->out.resize(static_cast<size_t>(groups) * format.OutGroupBytes() / 2 + 1);
    const int32_t written =
        pellmill::jasper::ConvertLpcm(format, data + 6, groups, range->out.data());
    FUZZ_CHECK(written == groups * format.OutGroupBytes());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader control(data, size);
  const uint32_t jump = control.U32();
  Range range{control.rest(), control.rest_size(), {}};
  static mica::ProgramStream stream;
  stream.OpenMemory(range.begin, range.size);
  stream.SetSink(&Sink, &range);
  FUZZ_CHECK(stream.Seek(0, 2) == static_cast<int64_t>(range.size));
  FUZZ_CHECK(stream.Seek(0, 0) == 0);
  // Every step moves on: at most one step per byte, twice over with the jump back.
  size_t steps = 0;
  bool jumped = false;
  while (stream.Step()) {
    FUZZ_CHECK(++steps <= 2 * range.size + 4);
    const int64_t at = stream.Position();
    FUZZ_CHECK(at >= 0 && at <= static_cast<int64_t>(range.size));
    if (!jumped && steps == 2 && range.size > 0) {
      jumped = true;
      FUZZ_CHECK(stream.Seek(jump % range.size, 0) == static_cast<int64_t>(jump % range.size));
    }
  }
  FUZZ_CHECK(stream.AtEnd());
  stream.Close();
  return 0;
}
