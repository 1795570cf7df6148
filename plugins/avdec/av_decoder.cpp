/*
 * Puts an audio source that counts 64-bit frames behind a plug-in interface with 32-bit results.
 * Open fixes the announced length and a shift; Seek scales offsets up by that shift, moves the
 * source and scales its position back down. Read and GetInfo take their answers straight from the
 * source. Exceptions from opening, seeking and reading are caught here, because these methods are
 * noexcept.
 */
#include "av_decoder.h"

#include <algorithm>
#include <climits>
#include <string>

#include "pellmill/plugin.h"

namespace pellmill::avdec {

bool AvDecoder::Open(const char* path) noexcept {
  Close();
  if (!path || !*path) return false;
  try {
    std::string why;
    if (!source_.Open(path, &why)) return false;
  } catch (...) {
    Close();
    return false;
  }
  // Leave room for a stream that turns out longer than its container said.
  shift_ = 0;
  // For 3000000000 frames a shift of 1 gives 1500000000, still above INT32_MAX / 2, so the loop
  // stops at 2 with 750000000.
  const int64_t length = source_.info().length_frames;
  length_ = length;
  while (length > 0 && (length >> shift_) > INT32_MAX / 2) ++shift_;
  return true;
}

void AvDecoder::Close() noexcept {
  source_.Close();
  shift_ = 0;
  length_ = -1;
}

int32_t AvDecoder::ToUnits(int64_t frames) const {
  // Rounds down: with a shift of 2, frame 7 reports as 1, and seeking to 1 lands on frame 4.
  const int64_t units = frames >> shift_;
  return units > INT32_MAX ? INT32_MAX : static_cast<int32_t>(units);
}

int32_t AvDecoder::LengthUnits() const {
  return length_ < 0 ? -1 : ToUnits(length_);
}

void AvDecoder::MoveTo(int64_t frame) noexcept {
  if (frame < 0) frame = 0;
  if (length_ >= 0 && frame > length_) frame = length_;
  if (frame == source_.position()) return;
  // A failed seek is not reported from here; Seek reads the position back from the source
  // afterwards.
  try {
    source_.SeekToFrame(frame);
  } catch (...) {
  }
}

int32_t AvDecoder::Seek(int32_t offset, int32_t origin) noexcept {
  if (!IsOpen()) return -1;
  const int64_t delta = static_cast<int64_t>(offset) << shift_;
  switch (origin) {
    case PLUGIN_SEEK_SET:
      MoveTo(delta);
      break;
    case PLUGIN_SEEK_CUR:
      // Offset 0 is a pure query. Passing it to MoveTo would pull a source that has run past
      // length_ back to length_.
      if (offset != 0) MoveTo(source_.position() + delta);
      break;
    case PLUGIN_SEEK_END:
      // Asking the length must not cost a seek: hosts ask it before they start reading.
      if (offset == 0) return LengthUnits();
      if (length_ < 0) return -1;
      MoveTo(length_ + delta);
      break;
    default:
      break;
  }
  // A stream that runs past the length announced at Open still reports positions within it: hosts
  // compare positions with the length they asked for once.
  const int64_t position = source_.position();
  return ToUnits(length_ >= 0 ? std::min(position, length_) : position);
}

int32_t AvDecoder::Read(void* buffer, int32_t capacity) noexcept {
  if (!IsOpen() || !buffer || capacity <= 0) return 0;
  try {
    return static_cast<int32_t>(source_.Read(buffer, static_cast<size_t>(capacity)));
  } catch (...) {
    return 0;
  }
}

int32_t AvDecoder::GetInfo(int32_t question) const noexcept {
  if (!IsOpen()) return 0;
  const av::SourceInfo& info = source_.info();
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return static_cast<int32_t>(info.rate);
    case PLUGIN_INFO_CHANNELS:
      return static_cast<int32_t>(info.channels);
    case PLUGIN_INFO_BITS:
      return static_cast<int32_t>(info.bits);
    case PLUGIN_INFO_BIT_RATE:
      return info.bit_rate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(info.bit_rate);
    case PLUGIN_INFO_DURATION_MS: {
      if (length_ <= 0 || info.rate == 0) return 0;
      // Multiplying first keeps the fraction of a second: 66150 frames at 44100 Hz give 1500 ms.
      const int64_t ms = length_ * 1000 / static_cast<int64_t>(info.rate);
      return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
    }
    default:
      return 0;
  }
}

}  // namespace pellmill::avdec
