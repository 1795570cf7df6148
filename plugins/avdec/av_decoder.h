// The general decoder over FFmpeg: the formats the suite does not carry itself. One open file at a
// time; the plug-in face (avdec.cpp) holds one object in static data.
#pragma once

#include <cstdint>

#include "pellmill/av/audio_source.h"

namespace pellmill::avdec {

class AvDecoder {
 public:
  // False for anything that is not a readable media file with a sound stream; then closed.
  bool Open(const char* path) noexcept;
  void Close() noexcept;
  bool IsOpen() const { return source_.IsOpen(); }

  // Positions count delivered frames divided by 2^shift, the shift chosen at Open so that the
  // length of a file of many hours still fits the contract's 32-bit result. Read always delivers
  // whole frames; the length is -1 when the file does not tell.
  int32_t Seek(int32_t offset, int32_t origin) noexcept;
  int32_t Read(void* buffer, int32_t capacity) noexcept;
  int32_t GetInfo(int32_t question) const noexcept;

  int shift() const { return shift_; }

 private:
  int32_t ToUnits(int64_t frames) const;
  int32_t LengthUnits() const;
  void MoveTo(int64_t frame) noexcept;

  av::AudioSource source_;
  int shift_ = 0;
  int64_t length_ = -1;  // frames, as announced at Open
};

}  // namespace pellmill::avdec
