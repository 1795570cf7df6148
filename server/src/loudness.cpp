/*
 * Measures loudness and sample peak of PCM with libebur128 and keeps a histogram of its gating
 * blocks. Open sets the format, Add converts samples to 16 bits and collects them in chunks of
 * about 100 ms, and Finish feeds the rest, fills the result and closes the meter. FeedChunk is the
 * one path into the library, so the frame count and the histogram stay in step with it.
 */
#include "loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pellmill::server {

namespace {

ebur128_state* State(void* p) {
  return static_cast<ebur128_state*>(p);
}

// The lower edges of the histogram's bins, and the top of the last one, in mean-square energy.
struct Boundaries {
  double edge[GATE_LOUDNESS_BINS + 1];
  Boundaries() {
    for (int i = 0; i <= GATE_LOUDNESS_BINS; ++i) {
      // Bins are 0.1 LU wide and start at -70 LUFS, so edge 10 stands for -69 LUFS. The 0.691
      // undoes the offset in the loudness formula, giving energy.
      edge[i] = std::pow(10.0, (static_cast<double>(i) / 10.0 - 70.0 + 0.691) / 10.0);
    }
  }
};
const Boundaries& Edges() {
  static const Boundaries boundaries;
  return boundaries;
}

}  // namespace

int LoudnessHistogramBin(double energy) {
  const Boundaries& b = Edges();
  // Written as a negation so that NaN is rejected along with energies below the first edge.
  if (!(energy >= b.edge[0])) return -1;
  // The last bin also takes everything above its top, as libebur128's does.
  const double* at = std::upper_bound(b.edge, b.edge + GATE_LOUDNESS_BINS, energy);
  // The search finds the first edge above the energy, and the bin is the one before it: an energy
  // equal to edge 3 stops at edge 4 and gives bin 3.
  return static_cast<int>(at - b.edge) - 1;
}

LoudnessMeter::~LoudnessMeter() {
  Close();
}

void LoudnessMeter::Close() {
  if (state_) {
    ebur128_state* st = State(state_);
    ebur128_destroy(&st);
  }
  state_ = nullptr;
}

bool LoudnessMeter::Open(uint32_t rate, int channels, int bits, bool mix_to_mono,
                         std::string* why) {
  // Lets a meter be opened again without leaking its earlier state.
  Close();
  if (rate == 0 || rate > 384000 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) {
    *why = "the loudness meter cannot take " + std::to_string(rate) + " Hz, " +
           std::to_string(channels) + " channels, " + std::to_string(bits) + " bits";
    return false;
  }
  in_channels_ = channels;
  bits_ = bits;
  // Mono input has nothing to mix, so the option matters only for two channels.
  mix_ = mix_to_mono && channels == 2;
  channels_ = mix_ ? 1 : channels;
  rate_ = rate;
  ebur128_state* st =
      ebur128_init(static_cast<unsigned>(channels_), rate,
                   EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM);
  if (!st) {
    *why = "the loudness meter cannot be made for " + std::to_string(rate) + " Hz";
    return false;
  }
  state_ = st;
  // libebur128 closes a gating block after every (rate + 5) / 10 frames once 400 ms are in; fed
  // exactly that many at a time, its momentary loudness after each call is that block.
  chunk_frames_ = (rate + 5) / 10;
  chunk_.assign(chunk_frames_ * static_cast<size_t>(channels_), 0);
  chunk_fill_ = 0;
  frames_total_ = 0;
  histogram_.assign(GATE_LOUDNESS_BINS, 0);
  return true;
}

bool LoudnessMeter::FeedChunk(size_t frames, std::string* why) {
  if (frames == 0) return true;
  if (ebur128_add_frames_short(State(state_), chunk_.data(), frames) != EBUR128_SUCCESS) {
    *why = "the loudness meter failed";
    return false;
  }
  frames_total_ += frames;
  // A block spans 400 ms, so the first is complete after four chunks. The shorter remainder that
  // Finish feeds completes none and is not counted here.
  if (frames == chunk_frames_ && frames_total_ >= 4 * chunk_frames_) {
    double momentary = 0;
    // Digital silence has a loudness of minus infinity and goes into no bin.
    if (ebur128_loudness_momentary(State(state_), &momentary) == EBUR128_SUCCESS &&
        std::isfinite(momentary)) {
      const int bin = LoudnessHistogramBin(std::pow(10.0, (momentary + 0.691) / 10.0));
      if (bin >= 0) ++histogram_[static_cast<size_t>(bin)];
    }
  }
  return true;
}

bool LoudnessMeter::Add(const unsigned char* pcm, size_t bytes, std::string* why) {
  if (!state_) {
    *why = "the loudness meter is not open";
    return false;
  }
  const size_t sample = static_cast<size_t>(bits_ / 8);
  const size_t frame = sample * static_cast<size_t>(in_channels_);
  // Bytes after the last whole frame are ignored, so callers should pass whole frames.
  const size_t frames = bytes / frame;
  for (size_t i = 0; i < frames; ++i) {
    const unsigned char* f = pcm + i * frame;
    int32_t s[2] = {0, 0};
    for (int c = 0; c < in_channels_; ++c) {
      if (bits_ == 16) {
        int16_t v;
        // Copied bytewise because the buffer need not be aligned for 16-bit reads.
        std::memcpy(&v, f + 2 * c, 2);
        s[c] = v;
      } else {
        // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
        // 32512.
        s[c] = (static_cast<int32_t>(f[c]) - 128) * 256;
      }
    }
    int16_t* out = chunk_.data() + chunk_fill_ * static_cast<size_t>(channels_);
    if (mix_) {
      // The sum is made in 32 bits, so two full-scale samples do not overflow before the halving.
      out[0] = static_cast<int16_t>((s[0] + s[1]) / 2);
    } else {
      for (int c = 0; c < channels_; ++c) out[c] = static_cast<int16_t>(s[c]);
    }
    // A partly filled chunk is kept between calls, so the input may be split at any frame.
    if (++chunk_fill_ == chunk_frames_) {
      chunk_fill_ = 0;
      if (!FeedChunk(chunk_frames_, why)) return false;
    }
  }
  return true;
}

bool LoudnessMeter::Finish(GateLoudness* out, std::string* why) {
  if (!state_) {
    *why = "the loudness meter is not open";
    return false;
  }
  if (!FeedChunk(chunk_fill_, why)) return false;
  chunk_fill_ = 0;
  std::memset(out, 0, sizeof *out);
  out->magic = GATE_LOUDNESS_MAGIC;
  out->channels = static_cast<uint32_t>(channels_);
  out->rate = rate_;
  out->frames = frames_total_;
  double integrated = -HUGE_VAL;
  ebur128_loudness_global(State(state_), &integrated);
  // Stands in for minus infinity, as with silence, so that the result is always finite.
  out->integrated = std::isfinite(integrated) ? integrated : -200.0;
  double peak = 0;
  // The peak is the highest of the measured channels; after a mono mix it is that of the mix.
  for (int c = 0; c < channels_; ++c) {
    double p = 0;
    if (ebur128_sample_peak(State(state_), static_cast<unsigned>(c), &p) == EBUR128_SUCCESS) {
      peak = std::max(peak, p);
    }
  }
  out->samplePeak = peak;
  uint32_t blocks = 0;
  for (int i = 0; i < GATE_LOUDNESS_BINS; ++i) {
    out->histogram[i] = histogram_[static_cast<size_t>(i)];
    blocks += histogram_[static_cast<size_t>(i)];
  }
  out->blocks = blocks;
  // A second Finish therefore fails until Open is called again.
  Close();
  return true;
}

}  // namespace pellmill::server
