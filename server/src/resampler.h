// The high-quality rate change, a choice beside the nearest-neighbour one of the WAV writer: a
// band-limited resampler over libsoxr ("very high quality": flat pass band to 91 % of the lower
// Nyquist frequency, stop band far below what 16 bits hold), on interleaved 16-bit PCM, block by
// block. Rounded without dither, so the same input always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellmill::server {

class HqResampler {
 public:
  // Receives converted frames (interleaved, in a buffer of the resampler's that the receiver may
  // change in place); false stops the conversion.
  using Sink = std::function<bool(int16_t* frames, size_t count)>;

  HqResampler() = default;
  ~HqResampler();
  HqResampler(const HqResampler&) = delete;
  HqResampler& operator=(const HqResampler&) = delete;

  // False, with *why, when libsoxr refuses the rates or channel count. The output buffer is
  // allocated here, once per file.
  bool Open(uint32_t from_rate, uint32_t to_rate, int channels, std::string* why);
  bool open() const { return soxr_ != nullptr; }

  // Converts frames of in and hands what comes out to sink.
  bool Process(const int16_t* in, size_t frames, const Sink& sink, std::string* why);
  // At the end of the input: hands over what the filter still holds.
  bool Flush(const Sink& sink, std::string* why);

 private:
  void* soxr_ = nullptr;  // soxr_t
  int channels_ = 0;
  std::vector<int16_t> out_;
};

}  // namespace pellmill::server
