// jasper's program-stream mode on the input as a ".vob" file: open, the stream table, a choice of
// stream from the control bytes, reading to the end with a jump, as a conversion and the player
// do. Read must stay within its capacity and deliver whole frames of what GetInfo announces; a
// refused stream number must leave the selection as it was.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "jasper_decoder.h"

using pellmill::fuzz::ByteReader;
using pellmill::jasper::Jasper;

namespace {

constexpr int kMaxReads = 400;

int64_t ReadSome(Jasper& j, std::vector<uint8_t>& buffer, int32_t capacity, int frame) {
  int64_t total = 0;
  for (int i = 0; i < kMaxReads; ++i) {
    const int32_t n = j.Read(buffer.data(), capacity);
    FUZZ_CHECK(n >= 0 && n <= capacity);
    FUZZ_CHECK(n % frame == 0);
    if (n == 0) break;
    total += n;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = pellmill::fuzz::ScratchFolder("jasper_vob") + "/input.vob";
  static Jasper jasper("");
  ByteReader control(data, size);
  const uint8_t stream = control.Byte();
  const uint16_t capacity = static_cast<uint16_t>(control.U16() | 1);
  const uint32_t jump = control.U32();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(control.rest()),
              static_cast<std::streamsize>(control.rest_size()));
  }
  if (!jasper.Open(path.c_str())) {
    FUZZ_CHECK(jasper.GetInfo(PLUGIN_INFO_CHANNELS) == 0);
    return 0;
  }
  const int32_t selected = jasper.GetInfo(PLUGIN_INFO_SELECTED_STREAM);
  FUZZ_CHECK(selected >= 0 && selected < 24);
  FUZZ_CHECK(jasper.table()[selected].activity > 0);
  const int32_t answer = jasper.Command(PLUGIN_CMD_SELECT_STREAM, stream % 64);
  if (answer < 0) FUZZ_CHECK(jasper.GetInfo(PLUGIN_INFO_SELECTED_STREAM) == selected);
  const int32_t rate = jasper.GetInfo(PLUGIN_INFO_SAMPLE_RATE);
  const int32_t channels = jasper.GetInfo(PLUGIN_INFO_CHANNELS);
  FUZZ_CHECK(rate > 0 && (channels == 1 || channels == 2));
  FUZZ_CHECK(jasper.GetInfo(PLUGIN_INFO_BITS) == 16);
  FUZZ_CHECK(jasper.GetInfo(PLUGIN_INFO_BIT_RATE) >= 0);
  const int32_t length = jasper.Seek(0, PLUGIN_SEEK_END);
  FUZZ_CHECK(length == static_cast<int32_t>(control.rest_size()));
  std::vector<uint8_t> buffer(capacity);
  ReadSome(jasper, buffer, capacity, 2 * channels);
  if (length > 0) jasper.Seek(static_cast<int32_t>(jump % uint32_t(length)), PLUGIN_SEEK_SET);
  ReadSome(jasper, buffer, capacity, 2 * channels);
  jasper.Close();
  FUZZ_CHECK(jasper.GetInfo(PLUGIN_INFO_CHANNELS) == 0);
  return 0;
}
