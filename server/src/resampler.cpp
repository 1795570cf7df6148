/*
 * Streams interleaved 16-bit frames through one libsoxr instance and passes the result to a
 * callback in pieces. Open must succeed first; Process then runs for each input block and Flush
 * once at the end, since the filter holds frames back between calls. Output goes through out_,
 * which the next round overwrites, so a sink has to use the frames before it returns.
 */
#include "resampler.h"

#include <soxr.h>

namespace pellmill::server {

namespace {

// At most 32768 bytes of stereo per hand-over: within what every encoder takes in one call.
constexpr size_t kOutFrames = 8192;

}  // namespace

HqResampler::~HqResampler() {
  if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

bool HqResampler::Open(uint32_t from_rate, uint32_t to_rate, int channels, std::string* why) {
  if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
  soxr_ = nullptr;
  if (from_rate == 0 || to_rate == 0 || channels < 1 || channels > 2) {
    *why = "the high-quality rate change cannot convert " + std::to_string(from_rate) + " Hz to " +
           std::to_string(to_rate) + " Hz with " + std::to_string(channels) + " channels";
    return false;
  }
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  // One thread: several servers convert at once, each on a core of its own.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t s = soxr_create(from_rate, to_rate, static_cast<unsigned>(channels), &error, &io, &quality,
                         &runtime);
  if (!s || error) {
    *why = std::string("the high-quality rate change cannot start: ") +
           (error ? error : "libsoxr refused");
    if (s) soxr_delete(s);
    return false;
  }
  // Set only on success, so open() stays false after a failed Open.
  soxr_ = s;
  channels_ = channels;
  out_.assign(kOutFrames * static_cast<size_t>(channels), 0);
  return true;
}

bool HqResampler::Process(const int16_t* in, size_t frames, const Sink& sink, std::string* why) {
  size_t done = 0;
  // A call may take part of the input and gives at most 8192 frames: 10000 frames going from 22050
  // to 44100 Hz make about 20000, at least three hand-overs, Flush's included.
  while (done < frames) {
    size_t taken = 0, made = 0;
    soxr_error_t error =
        soxr_process(static_cast<soxr_t>(soxr_), in + done * static_cast<size_t>(channels_),
                     frames - done, &taken, out_.data(), kOutFrames, &made);
    if (error) {
      *why = std::string("the high-quality rate change failed: ") + error;
      return false;
    }
    // *why stays untouched here, which lets a caller tell a stop by its sink from a libsoxr
    // failure.
    if (made && !sink(out_.data(), made)) return false;
    done += taken;
    // With no frames taken or made, the loop would never end.
    if (!taken && !made) {
      *why = "the high-quality rate change stopped taking input";
      return false;
    }
  }
  return true;
}

bool HqResampler::Flush(const Sink& sink, std::string* why) {
  for (;;) {
    size_t made = 0;
    // The null input tells libsoxr that the stream has ended; calls repeat until one yields
    // nothing.
    soxr_error_t error = soxr_process(static_cast<soxr_t>(soxr_), nullptr, 0, nullptr, out_.data(),
                                      kOutFrames, &made);
    if (error) {
      *why = std::string("the high-quality rate change failed: ") + error;
      return false;
    }
    if (!made) return true;
    if (!sink(out_.data(), made)) return false;
  }
}

}  // namespace pellmill::server
