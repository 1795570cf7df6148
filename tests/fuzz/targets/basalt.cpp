// basalt on a stream in memory, in the calling order of its header: header, text, rounds of
// blocks, and at chosen points a new header as at a segment boundary.
#include <cstdint>
#include <vector>

#include "basalt/basalt.h"
#include "fuzz_support.h"

using pellmill::fuzz::ByteReader;

namespace {

constexpr int kMaxBlocks = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader control(data, size);
  const uint8_t mode = control.Byte();
  const int rounds_per_segment = 1 + control.Byte();
  const std::vector<uint8_t> stream(control.rest(), control.rest() + control.rest_size());

  DacDecoder* d = DacCreateDecoder();
  if (!d) return 0;
  d->ops->SetInput(d, stream.data(), static_cast<int32_t>(stream.size()));
  int blocks = 0;
  bool more = true;
  for (int segment = 0; more && segment < 16; ++segment) {
    DacStreamInfo info{};
    if (!d->ops->ReadHeader(d, &info)) break;
    FUZZ_CHECK(info.blockLength == 32 || info.blockLength == 64 || info.blockLength == 128 ||
               info.blockLength == 256);
    FUZZ_CHECK(info.extraChannel == 0 || info.extraChannel == 1);
    FUZZ_CHECK(info.textLength >= 0);
    if (info.textLength > 0) {
      if (mode & 1) {
        d->ops->ReadText(d, nullptr, 0);
      } else {
        // In pieces into a buffer of exactly the asked size.
        for (int i = 0; i < 64; ++i) {
          std::vector<char> text(1 + (i * 7) % 40);
          const int32_t n = d->ops->ReadText(d, text.data(), static_cast<int32_t>(text.size()));
          FUZZ_CHECK(n >= 0 && n <= static_cast<int32_t>(text.size()));
          if (n == 0) break;
        }
        d->ops->ReadText(d, nullptr, 0);
      }
    }
    const int rotation = info.channelCount + info.extraChannel;
    if (rotation <= 0) break;
    // Exactly one block of room, so that a block written past its length is caught.
    std::vector<int32_t> block(static_cast<size_t>(info.blockLength));
    std::vector<int16_t> pcm(block.size());
    for (int round = 0; more && round < rounds_per_segment; ++round) {
      for (int c = 0; c < rotation && blocks < kMaxBlocks; ++c, ++blocks) {
        if (!d->ops->DecodeBlock(d, block.data())) more = false;
        DacClipToPcm16(block.data(), pcm.data(), info.blockLength);
      }
      if (blocks >= kMaxBlocks) more = false;
    }
  }
  DacDestroyDecoder(d);
  return 0;
}
