#include "wav_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "16-bit samples are passed through in host byte order");

namespace pellmill::wavdec {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// A header that is mostly zero-sized chunks must not keep Open busy for long.
constexpr int kMaxChunks = 1 << 16;

// Raw input read per refill; a multiple of the frame size is taken from it.
constexpr size_t kInputBufferBytes = 64 * 1024;

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The caller's buffer carries no alignment promise.
void Store16(uint8_t* out, int64_t v) {
  const int16_t s = static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
  std::memcpy(out, &s, sizeof s);
}

// Rounds half up, like the integer reductions ((s + half) >> shift), so every input width rounds
// the same way. NaN becomes silence.
int64_t RoundClamp(double v, double lo, double hi) {
  if (std::isnan(v)) return 0;
  if (v <= lo) return static_cast<int64_t>(lo);
  if (v >= hi) return static_cast<int64_t>(hi);
  return static_cast<int64_t>(std::floor(v + 0.5));
}

int32_t S24(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(static_cast<int8_t>(p[2])) << 16));
}

float F32(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

// Speaker positions in the bit order of the WAVE_FORMAT_EXTENSIBLE channel mask.
enum Speaker {
  kFrontLeft,
  kFrontRight,
  kFrontCenter,
  kLowFrequency,
  kBackLeft,
  kBackRight,
  kFrontLeftOfCenter,
  kFrontRightOfCenter,
  kBackCenter,
  kSideLeft,
  kSideRight,
  kTopCenter,
  kTopFrontLeft,
  kTopFrontCenter,
  kTopFrontRight,
  kTopBackLeft,
  kTopBackCenter,
  kTopBackRight,
  kSpeakerCount,
  kUnknownSpeaker = kSpeakerCount
};

// Stereo downmix gains (left, right) per speaker. Left-side speakers go to the left at -3 dB,
// centred ones to both sides at -3 dB (the usual L + 0.707 C + 0.707 Ls), the front pair and the
// inner front pair at full level. The low-frequency channel is left out, as broadcast downmixes
// do: it duplicates bass the main channels carry and would only eat headroom. A channel with no
// known position is treated as centred so that nothing the file holds goes silent.
constexpr double kMinus3dB = 0.70710678118654752;
constexpr double kSpeakerGain[kSpeakerCount + 1][2] = {
    {1.0, 0.0},              // front left
    {0.0, 1.0},              // front right
    {kMinus3dB, kMinus3dB},  // front centre
    {0.0, 0.0},              // low frequency
    {kMinus3dB, 0.0},        // back left
    {0.0, kMinus3dB},        // back right
    {1.0, 0.0},              // front left of centre
    {0.0, 1.0},              // front right of centre
    {kMinus3dB, kMinus3dB},  // back centre
    {kMinus3dB, 0.0},        // side left
    {0.0, kMinus3dB},        // side right
    {kMinus3dB, kMinus3dB},  // top centre
    {kMinus3dB, 0.0},        // top front left
    {kMinus3dB, kMinus3dB},  // top front centre
    {0.0, kMinus3dB},        // top front right
    {kMinus3dB, 0.0},        // top back left
    {kMinus3dB, kMinus3dB},  // top back centre
    {0.0, kMinus3dB},        // top back right
    {kMinus3dB, kMinus3dB},  // unknown position
};

// Layouts assumed when the file gives no channel mask (plain PCM headers with more than two
// channels), following the customary orders for 3 to 8 channels.
Speaker DefaultSpeaker(uint32_t channels, uint32_t index) {
  static constexpr Speaker k3[] = {kFrontLeft, kFrontRight, kFrontCenter};
  static constexpr Speaker k4[] = {kFrontLeft, kFrontRight, kBackLeft, kBackRight};
  static constexpr Speaker k5[] = {kFrontLeft, kFrontRight, kFrontCenter, kBackLeft, kBackRight};
  static constexpr Speaker k6[] = {kFrontLeft,    kFrontRight, kFrontCenter,
                                   kLowFrequency, kBackLeft,   kBackRight};
  static constexpr Speaker k7[] = {kFrontLeft,  kFrontRight, kFrontCenter, kLowFrequency,
                                   kBackCenter, kSideLeft,   kSideRight};
  static constexpr Speaker k8[] = {kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency,
                                   kBackLeft,  kBackRight,  kSideLeft,    kSideRight};
  auto pick = [index](const auto& layout) {
    return index < std::size(layout) ? layout[index] : kUnknownSpeaker;
  };
  switch (channels) {
    case 3:
      return pick(k3);
    case 4:
      return pick(k4);
    case 5:
      return pick(k5);
    case 6:
      return pick(k6);
    case 7:
      return pick(k7);
    default:
      return pick(k8);
  }
}

}  // namespace

bool WavReader::Open(const char* path) noexcept {
  Close();
  if (path == nullptr) return false;
  // O_NONBLOCK: a FIFO named like a WAV file must not block Open; it is refused below.
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || !ParseHeader(uint64_t(st.st_size))) {
    Close();
    return false;
  }
  out_channels_ = std::min<uint32_t>(channels_, 2);
  out_bits_ = bits_ == 8 ? 8 : 16;
  out_frame_bytes_ = out_channels_ * out_bits_ / 8;
  pass_through_ = channels_ <= 2 && (sample_ == Sample::kU8 || sample_ == Sample::kS16);
  try {
    in_buffer_frames_ = std::max<size_t>(1, kInputBufferBytes / block_align_);
    if (!pass_through_) in_buffer_.resize(in_buffer_frames_ * block_align_);
    if (channels_ > 2) BuildDownmix();
  } catch (...) {
    Close();
    return false;
  }
  return true;
}

void WavReader::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  rate_ = channels_ = bits_ = block_align_ = channel_mask_ = 0;
  have_mask_ = false;
  data_offset_ = frames_ = frame_ = 0;
  out_channels_ = out_bits_ = out_frame_bytes_ = 0;
  pass_through_ = false;
  std::vector<uint8_t>().swap(in_buffer_);
  std::vector<double>().swap(gain_left_);
  std::vector<double>().swap(gain_right_);
  in_buffer_frames_ = 0;
}

bool WavReader::ReadFully(uint64_t offset, uint8_t* dst, size_t bytes, size_t* got) noexcept {
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pread(fd_, dst + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (got) *got = done;
  return done == bytes;
}

// Walks the chunks from the file's own size rather than the RIFF length, which writers often get
// wrong. Offsets are 64-bit, so a chunk size near 4 GiB can only move past the end of the file.
bool WavReader::ParseHeader(uint64_t file_size) noexcept {
  uint8_t riff[12];
  if (file_size < sizeof riff || !ReadFully(0, riff, sizeof riff, nullptr)) return false;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;

  bool have_format = false, have_data = false;
  uint64_t data_size = 0, declared_size = 0;
  uint64_t offset = sizeof riff;
  for (int chunks = 0; chunks < kMaxChunks && offset + 8 <= file_size; ++chunks) {
    uint8_t head[8];
    if (!ReadFully(offset, head, sizeof head, nullptr)) return false;
    const uint32_t size = Le32(head + 4);
    const uint64_t body = offset + 8;
    if (std::memcmp(head, "fmt ", 4) == 0 && !have_format) {
      uint8_t fmt[40];
      const uint32_t want = std::min<uint32_t>(size, sizeof fmt);
      if (size < 16 || body + want > file_size || !ReadFully(body, fmt, want, nullptr)) {
        return false;
      }
      if (!ParseFormat(fmt, want)) return false;
      have_format = true;
    } else if (std::memcmp(head, "data", 4) == 0 && !have_data) {
      data_offset_ = body;
      declared_size = size;
      data_size = std::min<uint64_t>(size, file_size - body);
      have_data = true;
    }
    if (have_format && have_data) break;
    offset = body + size + (size & 1u);
  }
  if (!have_format || !have_data) return false;
  // A data chunk that claims whole frames more than the file holds belongs to a file that was cut
  // short: refuse it rather than pass a damaged song off as converted. 0xFFFFFFFF is what writers
  // that cannot go back to fill in the length leave: the data then runs to the end of the file.
  if (declared_size != 0xFFFFFFFFu && declared_size >= data_size + block_align_) return false;
  frames_ = data_size / block_align_;
  frame_ = 0;
  return true;
}

bool WavReader::ParseFormat(const uint8_t* fmt, uint32_t size) noexcept {
  uint16_t tag = Le16(fmt);
  channels_ = Le16(fmt + 2);
  rate_ = Le32(fmt + 4);
  block_align_ = Le16(fmt + 12);
  bits_ = Le16(fmt + 14);
  if (tag == kTagExtensible) {
    // The sub-format must be one of the base-GUID formats {0000xxxx-0000-0010-8000-00AA00389B71}.
    static constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (size < 40 || Le16(fmt + 16) < 22) return false;
    if (std::memcmp(fmt + 26, kGuidTail, sizeof kGuidTail) != 0) return false;
    channel_mask_ = Le32(fmt + 20);
    have_mask_ = channel_mask_ != 0;
    tag = Le16(fmt + 24);
  }
  if (channels_ == 0 || rate_ == 0 || rate_ > INT32_MAX) return false;
  if (tag == kTagPcm) {
    switch (bits_) {
      case 8:
        sample_ = Sample::kU8;
        break;
      case 16:
        sample_ = Sample::kS16;
        break;
      case 24:
        sample_ = Sample::kS24;
        break;
      case 32:
        sample_ = Sample::kS32;
        break;
      default:
        return false;
    }
  } else if (tag == kTagFloat && bits_ == 32) {
    sample_ = Sample::kF32;
  } else {
    return false;
  }
  return block_align_ == channels_ * bits_ / 8;
}

// Gains are scaled so that each output's gains sum to at most 1: even full-scale input on every
// channel at once cannot clip, at the price of a quieter mix.
void WavReader::BuildDownmix() {
  gain_left_.assign(channels_, 0.0);
  gain_right_.assign(channels_, 0.0);
  uint32_t mask = have_mask_ ? channel_mask_ : 0;
  for (uint32_t ch = 0; ch < channels_; ++ch) {
    int speaker = kUnknownSpeaker;
    if (have_mask_) {
      // Channels take the set bits of the mask in ascending order; extra channels are unknown.
      if (mask != 0) {
        const int bit = __builtin_ctz(mask);
        mask &= mask - 1;
        if (bit < kSpeakerCount) speaker = bit;
      }
    } else {
      speaker = DefaultSpeaker(channels_, ch);
    }
    gain_left_[ch] = kSpeakerGain[speaker][0];
    gain_right_[ch] = kSpeakerGain[speaker][1];
  }
  double sum_left = 0.0, sum_right = 0.0;
  for (uint32_t ch = 0; ch < channels_; ++ch) {
    sum_left += gain_left_[ch];
    sum_right += gain_right_[ch];
  }
  const double peak = std::max(sum_left, sum_right);
  if (peak > 1.0) {
    for (uint32_t ch = 0; ch < channels_; ++ch) {
      gain_left_[ch] /= peak;
      gain_right_[ch] /= peak;
    }
  }
}

void WavReader::SeekTo(int64_t byte_position) noexcept {
  if (!IsOpen()) return;
  const uint64_t clamped = byte_position <= 0 ? 0 : std::min<uint64_t>(byte_position, Length());
  frame_ = clamped / out_frame_bytes_;
}

size_t WavReader::Read(void* buffer, size_t capacity) noexcept {
  if (!IsOpen() || buffer == nullptr) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint64_t wanted = std::min<uint64_t>(capacity / out_frame_bytes_, frames_ - frame_);
  uint64_t done = 0;
  while (done < wanted) {
    const uint64_t offset = data_offset_ + frame_ * block_align_;
    // Without conversion, delivered and stored frames are identical: read straight into the
    // caller's buffer.
    const size_t chunk = static_cast<size_t>(
        pass_through_ ? wanted - done : std::min<uint64_t>(wanted - done, in_buffer_frames_));
    const size_t bytes = chunk * block_align_;
    size_t got = 0;
    ReadFully(offset, pass_through_ ? out : in_buffer_.data(), bytes, &got);
    const size_t frames = got / block_align_;
    if (!pass_through_) Convert(in_buffer_.data(), frames, out);
    out += frames * out_frame_bytes_;
    done += frames;
    frame_ += frames;
    // The file shrank under us or a read failed: deliver the whole frames we have and stop.
    if (got < bytes) break;
  }
  return static_cast<size_t>(done * out_frame_bytes_);
}

void WavReader::Convert(const uint8_t* in, size_t frames, uint8_t* out) const noexcept {
  const size_t samples = frames * channels_;
  if (channels_ <= 2) {
    switch (sample_) {
      case Sample::kS24:
        for (size_t i = 0; i < samples; ++i)
          Store16(out + 2 * i, (int64_t{S24(in + 3 * i)} + 128) >> 8);
        break;
      case Sample::kS32:
        for (size_t i = 0; i < samples; ++i) {
          Store16(out + 2 * i, (int64_t{static_cast<int32_t>(Le32(in + 4 * i))} + 32768) >> 16);
        }
        break;
      case Sample::kF32:
        for (size_t i = 0; i < samples; ++i) {
          Store16(out + 2 * i, RoundClamp(double{F32(in + 4 * i)} * 32768.0, INT16_MIN, INT16_MAX));
        }
        break;
      case Sample::kU8:
      case Sample::kS16:
        break;  // read straight into the output
    }
    return;
  }

  // Downmix in floating point, in units of the delivered sample, then round once.
  const bool eight_bit = sample_ == Sample::kU8;
  for (size_t f = 0; f < frames; ++f) {
    double left = 0.0, right = 0.0;
    for (uint32_t ch = 0; ch < channels_; ++ch) {
      double v = 0.0;
      switch (sample_) {
        case Sample::kU8:
          v = double(int{in[ch]} - 128);
          break;
        case Sample::kS16:
          v = double(static_cast<int16_t>(Le16(in + 2 * ch)));
          break;
        case Sample::kS24:
          v = double(S24(in + 3 * ch)) / 256.0;
          break;
        case Sample::kS32:
          v = double(static_cast<int32_t>(Le32(in + 4 * ch))) / 65536.0;
          break;
        case Sample::kF32: {
          // Bounded so that an infinite sample times a zero gain cannot turn the mix into NaN.
          const double x = double{F32(in + 4 * ch)};
          v = std::isnan(x) ? 0.0 : std::clamp(x, -64.0, 64.0) * 32768.0;
          break;
        }
      }
      left += v * gain_left_[ch];
      right += v * gain_right_[ch];
    }
    in += block_align_;
    if (eight_bit) {
      out[0] = static_cast<uint8_t>(RoundClamp(left, -128, 127) + 128);
      out[1] = static_cast<uint8_t>(RoundClamp(right, -128, 127) + 128);
      out += 2;
    } else {
      Store16(out, RoundClamp(left, INT16_MIN, INT16_MAX));
      Store16(out + 2, RoundClamp(right, INT16_MIN, INT16_MAX));
      out += 4;
    }
  }
}

}  // namespace pellmill::wavdec
