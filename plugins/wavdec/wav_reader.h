// RIFF WAVE reading for the wavdec plug-in: header walk, streaming reads and the reduction of any
// supported sample layout to 8-bit unsigned or 16-bit signed PCM with one or two channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pellmill::wavdec {

class WavReader {
 public:
  WavReader() = default;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;
  ~WavReader() { Close(); }

  // False for anything that is not a readable RIFF WAVE file with uncompressed samples; the
  // reader is then closed. Never throws.
  bool Open(const char* path) noexcept;
  void Close() noexcept;
  bool IsOpen() const { return fd_ >= 0; }

  // Fills at most capacity bytes with whole frames of delivered PCM; 0 at the end.
  size_t Read(void* buffer, size_t capacity) noexcept;

  // Positions in bytes of delivered PCM, always on a frame boundary and within [0, length].
  uint64_t Position() const { return frame_ * out_frame_bytes_; }
  uint64_t Length() const { return frames_ * out_frame_bytes_; }
  void SeekTo(int64_t byte_position) noexcept;

  // What Read delivers.
  uint32_t OutRate() const { return rate_; }
  uint32_t OutChannels() const { return out_channels_; }
  uint32_t OutBits() const { return out_bits_; }
  // Bit rate of the input samples (rate x channels x bits).
  uint64_t InputBitRate() const { return uint64_t{rate_} * channels_ * bits_; }

 private:
  enum class Sample { kU8, kS16, kS24, kS32, kF32 };

  bool ParseHeader(uint64_t file_size) noexcept;
  bool ParseFormat(const uint8_t* fmt, uint32_t size) noexcept;
  void BuildDownmix();  // may throw std::bad_alloc
  bool ReadFully(uint64_t offset, uint8_t* dst, size_t bytes, size_t* got) noexcept;
  void Convert(const uint8_t* in, size_t frames, uint8_t* out) const noexcept;

  int fd_ = -1;
  // Input format.
  Sample sample_ = Sample::kS16;
  uint32_t rate_ = 0;
  uint32_t channels_ = 0;
  uint32_t bits_ = 0;
  uint32_t block_align_ = 0;
  uint32_t channel_mask_ = 0;
  bool have_mask_ = false;
  // The data chunk, clamped to the file.
  uint64_t data_offset_ = 0;
  uint64_t frames_ = 0;
  uint64_t frame_ = 0;
  // Output format.
  uint32_t out_channels_ = 0;
  uint32_t out_bits_ = 0;
  uint32_t out_frame_bytes_ = 0;
  bool pass_through_ = false;
  // Per-file buffers: raw input frames and, above two channels, the downmix coefficients.
  std::vector<uint8_t> in_buffer_;
  size_t in_buffer_frames_ = 0;
  std::vector<double> gain_left_;
  std::vector<double> gain_right_;
};

}  // namespace pellmill::wavdec
