// An MPEG audio file (layers I-III) for the decoder plug-in, decoded with garnet. One file at a
// time; Close returns the reader to its state after construction.
#pragma once

#include <cstdint>
#include <cstdio>

#include "garnet/garnet.h"
#include "mpeg_scan.h"

namespace pellmill::mpadec {

class FileDecoder;

class MpegReader {
 public:
  MpegReader();
  ~MpegReader();
  MpegReader(const MpegReader&) = delete;
  MpegReader& operator=(const MpegReader&) = delete;

  // Only regular files that hold MPEG audio frames; false otherwise, and the reader is closed.
  bool Open(const char* path);
  void Close();
  // Positions are bytes of the input file; a jump lands on the next frame of the same stream.
  int32_t Seek(int32_t offset, int32_t origin);
  // Fills the whole capacity while there is sound; a capacity that splits a sample leaves the
  // rest for the next call.
  int32_t Read(void* buffer, int32_t capacity);
  int32_t GetInfo(int32_t question) const;

 private:
  void StartAt(int64_t pos);
  bool NextFrame();

  FILE* file = nullptr;
  FileDecoder* decoder = nullptr;
  int64_t length = 0;
  ::mpadec::AudioSpan span{0, 0};
  ::mpadec::FrameInfo first{};
  int64_t firstFrame = 0;  // where decoding starts: the first frame that carries sound
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bitRate = 0;
  // Decoded PCM not yet delivered.
  int16_t frame[GARNET_MAX_FRAME_BYTES];
  int16_t converted[GARNET_MAX_FRAME_BYTES];
  const uint8_t* pending = nullptr;
  int32_t pendingBytes = 0;
};

}  // namespace pellmill::mpadec
