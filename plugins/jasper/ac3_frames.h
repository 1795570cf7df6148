// AC-3 (ATSC A/52) frames: the header tables and a framer that cuts a byte stream into frames.
#pragma once

#include <cstdint>

namespace pellmill::jasper {

// The facts of one sync frame header.
struct Ac3Header {
  int32_t sampleRate = 0;  // Hz
  int32_t bitRate = 0;     // kbps
  int32_t frameBytes = 0;  // 0 for a reserved code: a false sync
  int32_t acmod = 0;       // audio coding mode 0-7
  int32_t channels = 0;    // full-bandwidth channels of acmod
  int32_t lfe = 0;
};

// Reads the header of the frame at f (at least 8 bytes, starting with 0B 77). False when the
// bytes are not a frame start with a known rate and size.
bool ParseAc3Header(const uint8_t* f, int32_t bytes, Ac3Header* h);
// Frame length in bytes from the byte holding the sample-rate and frame-size codes; 0 when either
// is reserved.
int32_t Ac3FrameBytes(uint8_t codes);
// The channel-mode code reported for an audio coding mode.
int32_t Ac3ChannelModeCode(int32_t acmod);

// Where the framer's bytes come from: at most n bytes into dst, 0 once nothing more will come.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int32_t Pull(uint8_t* dst, int32_t n) = 0;
};

// Cuts frames out of a byte source. At the start and after Resync it takes a sync word as a frame
// start only when a second one follows exactly one frame later (or the input ends right there);
// afterwards every frame must follow the last, and a frame that does not starts a resync.
class Ac3Framer {
 public:
  static constexpr int32_t kMaxFrame = 3840;

  void Reset(ByteSource* source);
  void Resync() { resync_ = true; }
  // The next whole frame into frame (room for kMaxFrame bytes); false at the end of the input
  // (a frame cut off by the end is dropped).
  bool Next(uint8_t* frame, Ac3Header* header);
  // Bytes taken from the source but not yet cut into frames.
  int32_t Buffered() const { return end_ - pos_; }

 private:
  // Makes n bytes available at pos_ when the source still has them; returns what is available.
  int32_t Ensure(int32_t n);

  ByteSource* source_ = nullptr;
  // Two frames and a sync word fit: the check of the second sync word never reads past the end.
  uint8_t buf_[4096 + 2 * kMaxFrame];
  int32_t pos_ = 0, end_ = 0;
  bool ended_ = false;
  bool resync_ = true;
};

}  // namespace pellmill::jasper
