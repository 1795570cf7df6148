// Block loop of a DAC file: PCM in pieces of any size in, headers every 16 rounds of the whole
// file out. Keeping the rest of each piece (instead of padding it) is what keeps the header
// rounds and the signal continuous when a decoder delivers pieces that are not whole blocks.
#include <cstdint>
#include <cstring>
#include <new>

#include "shale/shale.h"

struct DacStreamWriter {
  ShaleEncoder* encoder = nullptr;
  DacWriteFn write = nullptr;
  void* context = nullptr;
  int32_t channels = 0;
  int32_t blockLength = 0;
  int32_t blockBytes = 0;
  int64_t blocksDone = 0;
  int32_t pending = 0;  // bytes of the next block already received
  bool failed = false;
  bool finished = false;
  uint8_t* block = nullptr;    // blockBytes of PCM
  int32_t* samples = nullptr;  // one channel of one block
  uint8_t out[SHALE_BUFFER_SIZE];
};

namespace {

bool Emit(DacStreamWriter* w, int32_t bytes) {
  if (bytes <= 0) return false;
  if (!w->write(w->context, w->out, bytes)) return false;
  return true;
}

bool EncodeBlock(DacStreamWriter* w) {
  ShaleEncoder* e = w->encoder;
  if (w->blocksDone % SHALE_HEADER_INTERVAL == 0) {
    const bool first = w->blocksDone == 0;
    const int32_t n =
        e->ops->Header(e, first ? SHALE_ID_TEXT : nullptr, first ? SHALE_ID_TEXT_SIZE : 0, w->out);
    if (!Emit(w, n)) return false;
  }
  const int32_t frame = 2 * w->channels;
  for (int32_t c = 0; c < w->channels; ++c) {
    const uint8_t* p = w->block + 2 * c;
    for (int32_t i = 0; i < w->blockLength; ++i, p += frame)
      w->samples[i] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    if (!Emit(w, e->ops->Encode(e, c, w->samples, w->out))) return false;
  }
  ++w->blocksDone;
  return true;
}

}  // namespace

extern "C" {

SHALE_API DacStreamWriter* DacStreamWriterCreate(const DacStreamParams* params, DacWriteFn write,
                                                 void* context) {
  if (!params || !write) return nullptr;
  auto* w = new (std::nothrow) DacStreamWriter();
  if (!w) return nullptr;
  w->write = write;
  w->context = context;
  w->channels = params->channels;
  w->encoder = ShaleCreateEncoder();
  if (w->encoder) {
    w->blockLength =
        w->encoder->ops->Configure(w->encoder, params->sampleRate, params->channels, 0, 0, 0,
                                   params->quality, params->gainShift, params->bandwidthCode, 0, 1);
  }
  if (w->blockLength > 0) {
    w->blockBytes = 2 * w->channels * w->blockLength;
    w->block = new (std::nothrow) uint8_t[static_cast<size_t>(w->blockBytes)];
    w->samples = new (std::nothrow) int32_t[static_cast<size_t>(w->blockLength)];
  }
  if (!w->block || !w->samples) {
    DacStreamWriterDestroy(w);
    return nullptr;
  }
  return w;
}

SHALE_API int32_t DacStreamWriterBlockLength(const DacStreamWriter* writer) {
  return writer ? writer->blockLength : 0;
}

SHALE_API int32_t DacStreamWriterFeed(DacStreamWriter* w, const void* pcm, int32_t bytes) {
  if (!w || w->failed || w->finished) return 0;
  if (bytes <= 0) return 1;
  if (!pcm) return 0;
  const auto* p = static_cast<const uint8_t*>(pcm);
  while (bytes > 0) {
    const int32_t take = bytes < w->blockBytes - w->pending ? bytes : w->blockBytes - w->pending;
    std::memcpy(w->block + w->pending, p, static_cast<size_t>(take));
    w->pending += take;
    p += take;
    bytes -= take;
    if (w->pending == w->blockBytes) {
      w->pending = 0;
      if (!EncodeBlock(w)) {
        w->failed = true;
        return 0;
      }
    }
  }
  return 1;
}

SHALE_API int32_t DacStreamWriterFinish(DacStreamWriter* w) {
  if (!w || w->failed || w->finished) return 0;
  w->finished = true;
  // The last block of the file is padded with silence; then one block of silence carries the
  // encoder's one-block delay out, so no input is lost.
  if (w->pending > 0) {
    std::memset(w->block + w->pending, 0, static_cast<size_t>(w->blockBytes - w->pending));
    w->pending = 0;
    if (!EncodeBlock(w)) {
      w->failed = true;
      return 0;
    }
  }
  std::memset(w->block, 0, static_cast<size_t>(w->blockBytes));
  if (!EncodeBlock(w)) {
    w->failed = true;
    return 0;
  }
  return 1;
}

SHALE_API void DacStreamWriterDestroy(DacStreamWriter* w) {
  if (!w) return;
  ShaleReleaseEncoder(w->encoder);
  delete[] w->block;
  delete[] w->samples;
  delete w;
}

}  // extern "C"
