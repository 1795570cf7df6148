// The loudness of the PCM an output gets (EBU R128 over libebur128): integrated loudness, sample
// peak and the histogram of the 400 ms gating blocks, which lets the batch gate an album over all
// of its songs' blocks. Fed 8- or 16-bit interleaved PCM block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pellmill/gate_protocol.h"

namespace pellmill::server {

class LoudnessMeter {
 public:
  LoudnessMeter() = default;
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // channels of PCM in (1 or 2); mix_to_mono measures stereo as the mono mix an encoder makes of
  // it ((L + R) / 2). Allocates the meter's buffers, once per song. False with *why on failure.
  bool Open(uint32_t rate, int channels, int bits, bool mix_to_mono, std::string* why);
  bool open() const { return state_ != nullptr; }

  // bytes of interleaved PCM in the format given to Open.
  bool Add(const unsigned char* pcm, size_t bytes, std::string* why);
  // Measures what is still buffered and fills *out. The meter is closed afterwards.
  bool Finish(GateLoudness* out, std::string* why);

 private:
  bool FeedChunk(size_t frames, std::string* why);
  void Close();

  void* state_ = nullptr;  // ebur128_state
  int in_channels_ = 0;
  int bits_ = 16;
  bool mix_ = false;
  int channels_ = 0;  // measured
  uint32_t rate_ = 0;
  size_t chunk_frames_ = 0;    // 100 ms: libebur128's gating-block step
  size_t chunk_fill_ = 0;      // frames in chunk_
  uint64_t frames_total_ = 0;  // fed to libebur128
  std::vector<int16_t> chunk_;
  std::vector<uint32_t> histogram_;
};

// The bin of the block histogram that holds a block of this mean-square energy (after
// K-weighting): libebur128's own boundaries, so combined histograms gate as it does.
int LoudnessHistogramBin(double energy);

}  // namespace pellmill::server
