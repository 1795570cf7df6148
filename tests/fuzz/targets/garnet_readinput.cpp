// garnet fed through ReadInput: a derived decoder (the embedding form) or the reference-counted
// object with a StreamSource, each handing the stream over in pieces of varying size, as file and
// network readers do.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "garnet/garnet.h"

using pellmill::fuzz::ByteReader;

namespace {

constexpr int kMaxFrames = 4000;

// Hands out the stream in pieces whose sizes follow a seed; 0 at the end, and 0 ever after.
struct Pieces {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  uint32_t seed = 1;
  int32_t Read(void* buffer, int32_t length) {
    FUZZ_CHECK(buffer != nullptr || length <= 0);
    if (length <= 0 || pos >= size) return 0;
    seed = seed * 1103515245u + 12345u;
    const size_t piece = 1 + (seed >> 16) % 1500;
    const size_t n = std::min({static_cast<size_t>(length), piece, size - pos});
    std::copy(data + pos, data + pos + n, static_cast<uint8_t*>(buffer));
    pos += n;
    return static_cast<int32_t>(n);
  }
};

class PieceDecoder : public MpegAudioDecoder {
 public:
  explicit PieceDecoder(Pieces* pieces) : pieces_(pieces) {}
  int32_t ReadInput(void* buffer, int32_t length) override { return pieces_->Read(buffer, length); }

 private:
  Pieces* pieces_;
};

struct PieceSource {
  StreamSource base;
  Pieces* pieces;
};

int32_t SourceRead(StreamSource* self, void* buffer, int32_t length) {
  return reinterpret_cast<PieceSource*>(self)->pieces->Read(buffer, length);
}

void Unused() {}

const StreamSourceOps kSourceOps = {Unused, Unused, Unused, SourceRead};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader control(data, size);
  const uint8_t mode = control.Byte();
  Pieces pieces;
  pieces.seed = control.U16() + 1u;
  const std::vector<uint8_t> stream(control.rest(), control.rest() + control.rest_size());
  pieces.data = stream.data();
  pieces.size = stream.size();
  const int32_t channel_code = mode & 3;
  const int32_t rate_code = (mode & 4) ? GARNET_RATE_HALF : GARNET_RATE_FULL;
  std::vector<uint8_t> out(GARNET_MAX_FRAME_BYTES);
  int32_t rate = 0, stereo = 0, bytes = 0;

  if ((mode & 8) == 0) {
    auto d = std::make_unique<PieceDecoder>(&pieces);
    d->Restart();
    d->OpenStream(&rate, &stereo);
    d->SetOutputMode(channel_code, rate_code);
    for (int i = 0; i < kMaxFrames; ++i) {
      const int32_t n = d->Decode(out.data());
      FUZZ_CHECK(n >= 0 && n <= GARNET_MAX_FRAME_BYTES);
      if (n == 0) break;
      const int32_t layer = d->GetStreamInfo(&rate, &stereo, &bytes);
      FUZZ_CHECK(layer >= 0 && layer <= 4 && bytes >= 0);
      // A jump, as a player makes: the stream restarts wherever the reader now is.
      if ((mode & 0x10) && i == 7) d->ResetStream();
    }
    d->CloseStream();
  } else {
    MpgObject* object = nullptr;
    if (!MpgCreateObject(&object) || !object) return 0;
    PieceSource source{{&kSourceOps}, &pieces};
    object->ops->Attach(object, &source.base);
    object->ops->OpenStream(object, &rate, &stereo);
    object->ops->SetOutputMode(object, channel_code, rate_code);
    for (int i = 0; i < kMaxFrames; ++i) {
      const int32_t n = object->ops->Decode(object, out.data());
      FUZZ_CHECK(n >= 0 && n <= GARNET_MAX_FRAME_BYTES);
      if (n == 0) break;
      object->ops->GetStreamInfo(object, &rate, &stereo, &bytes);
    }
    object->ops->Detach(object);
    FUZZ_CHECK(object->ops->Release(object) == 0);
  }
  return 0;
}
