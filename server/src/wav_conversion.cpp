// The WAV writer: converts channels, bit depth and sample rate (nearest neighbour, or the
// high-quality resampler when the job asks for it) and writes a canonical RIFF WAVE file. With
// the normalise option it applies the job's gain first; a measuring job goes through the same
// steps and hands the PCM to the loudness meter instead of a file.
#include <cmath>
#include <cstring>

#include "conversion.h"
#include "job_tags.h"
#include "loudness.h"
#include "pellmill/plugin.h"
#include "resampler.h"

namespace pellmill::server {

namespace {

class WavConversion final : public Conversion {
 public:
  explicit WavConversion(const ConvertJob& job) : Conversion(job) {}

  bool OpenWriter() override;
  bool WriteBlock(int n) override;
  bool FinishWriter() override;

 private:
  // The song's tags as a LIST/INFO chunk after the data (which the header's data length leaves
  // out); the RIFF length then counts it too.
  bool AppendInfo(std::string* why);

  // The high-quality rate change: 16-bit frames in, the job's bits written out.
  bool WriteResampled(int16_t* frames, size_t count);

  // PCM in the output's format: to the file, or to the meter of a measuring job.
  bool Emit(const void* data, size_t bytes);
  // A measuring job takes the format the output's encoder would get (encoders change rate and
  // channels themselves) and opens the meter.
  bool OpenMeter();

  std::vector<unsigned char> a_, b_;
  OutputFile out_;
  HqResampler hq_;
  bool measure_ = false;
  LoudnessMeter meter_;
  double gain_ = 1.0;  // the normalise gain, linear
};

bool EncoderKind(uint16_t kind) {
  return kind == OUTPUT_KIND_MP3 || kind == OUTPUT_KIND_FLAC || kind == OUTPUT_KIND_OGG ||
         kind == OUTPUT_KIND_OPUS || kind == OUTPUT_KIND_M4A;
}

bool WavConversion::OpenMeter() {
  bool mix = false;
  if (EncoderKind(job_.outputKind)) {
    // Loudness does not depend on the rate; a stereo source for a mono output is measured as the
    // mix the encoder makes.
    mix = source_channels_ == 2 && job_.channels == 1;
    job_.sampleRate = static_cast<int32_t>(source_rate_);
    job_.channels = static_cast<uint16_t>(source_channels_);
    job_.bitsPerSample = static_cast<uint16_t>(source_bits_);
  }
  if (job_.sampleRate <= 0 || (job_.channels != 1 && job_.channels != 2) ||
      (job_.bitsPerSample != 8 && job_.bitsPerSample != 16)) {
    return true;  // refused with the format's own message below
  }
  std::string why;
  if (!meter_.Open(static_cast<uint32_t>(job_.sampleRate), job_.channels, job_.bitsPerSample, mix,
                   &why)) {
    return Fail(why);
  }
  return true;
}

bool WavConversion::Emit(const void* data, size_t bytes) {
  if (measure_) {
    std::string why;
    if (!meter_.Add(static_cast<const unsigned char*>(data), bytes, &why)) return Fail(why);
    return true;
  }
  if (!out_.Write(data, bytes)) return Fail(out_.error());
  return true;
}

bool WavConversion::OpenWriter() {
  if (!OpenDecoderSide()) return false;
  measure_ = (job_.reserved & CONVERT_JOB_OPTION_MEASURE) != 0;
  if (measure_ && !OpenMeter()) return false;
  gain_ = measure_ ? 1.0 : NormaliseGain();
  if (job_.sampleRate <= 0 || (job_.channels != 1 && job_.channels != 2) ||
      (job_.bitsPerSample != 8 && job_.bitsPerSample != 16)) {
    return Fail("the job asks for an unsupported WAV format (" + std::to_string(job_.sampleRate) +
                " Hz, " + std::to_string(job_.channels) + " channels, " +
                std::to_string(job_.bitsPerSample) + " bits)");
  }
  std::string why;
  if (!measure_ && !out_.Create(job_.outputPath, job_.inputPath, &why)) return Fail(why);
  CompareFormats();
  if (convert_) {
    // Room for the largest block a decoder may hand over, grown by every step that enlarges it.
    size_t size = kPcmBufferSize;
    if (rechannel_ && job_.channels > source_channels_) size *= 2;
    if (rebits_ && job_.bitsPerSample > source_bits_) size *= 2;
    if (resample_ && static_cast<uint32_t>(job_.sampleRate) > source_rate_) {
      size = static_cast<size_t>(static_cast<double>(size) * job_.sampleRate / source_rate_) + 8;
    }
    if (resample_ && (job_.reserved & CONVERT_JOB_OPTION_HQ_RESAMPLE)) {
      // The resampler works on 16-bit frames: 8-bit ones are widened first.
      size *= 2;
      if (!hq_.Open(source_rate_, static_cast<uint32_t>(job_.sampleRate), job_.channels, &why)) {
        return Fail(why);
      }
    }
    a_.assign(size, 0);
    b_.assign(size, 0);
  }
  if (measure_) return true;
  WavHeader& header = Driver().header_template;
  header.rate = static_cast<uint32_t>(job_.sampleRate);
  header.channels = job_.channels;
  header.bits = job_.bitsPerSample;
  unsigned char bytes[44];
  header.Serialize(bytes);
  if (!out_.Write(bytes, sizeof bytes)) return Fail(out_.error());
  return true;
}

bool WavConversion::WriteBlock(int n) {
  if (n <= 0) return true;
  // The gain goes on 16-bit samples where there are any, so 8-bit sources lose nothing to it.
  const bool gain_first = gain_ != 1.0 && (source_bits_ == 16 || job_.bitsPerSample == 8);
  if (!convert_) {
    if (gain_first) {
      ApplyGain(pcm_.data(), static_cast<size_t>(n), static_cast<int>(source_bits_), gain_);
    }
    return Emit(pcm_.data(), static_cast<size_t>(n));
  }
  size_t count = static_cast<size_t>(n);
  std::memcpy(a_.data(), pcm_.data(), count);
  unsigned char* src = a_.data();
  unsigned char* dst = b_.data();
  int channels = source_channels_;
  int bits = static_cast<int>(source_bits_);
  if (gain_first) ApplyGain(src, count, bits, gain_);

  if (rechannel_) {
    const size_t sample = static_cast<size_t>(bits / 8);
    if (channels == 2) {
      // Stereo to mono keeps the left sample of every frame.
      size_t frames = count / (2 * sample);
      for (size_t i = 0; i < frames; ++i)
        std::memcpy(dst + i * sample, src + i * 2 * sample, sample);
      count = frames * sample;
    } else {
      size_t samples = count / sample;
      for (size_t i = 0; i < samples; ++i) {
        std::memcpy(dst + 2 * i * sample, src + i * sample, sample);
        std::memcpy(dst + (2 * i + 1) * sample, src + i * sample, sample);
      }
      count = samples * 2 * sample;
    }
    channels = job_.channels;
    std::swap(src, dst);
  }

  if (rebits_) {
    if (bits == 16) {
      size_t samples = count / 2;
      for (size_t i = 0; i < samples; ++i) {
        int16_t s;
        std::memcpy(&s, src + 2 * i, 2);
        dst[i] = static_cast<unsigned char>((s + 32768) >> 8);
      }
      count = samples;
    } else {
      for (size_t i = 0; i < count; ++i) {
        int16_t s = static_cast<int16_t>((src[i] - 128) * 256);
        std::memcpy(dst + 2 * i, &s, 2);
      }
      count *= 2;
    }
    bits = job_.bitsPerSample;
    std::swap(src, dst);
    if (gain_ != 1.0 && !gain_first) ApplyGain(src, count, bits, gain_);
  }

  if (resample_ && hq_.open()) {
    if (bits == 8) {
      for (size_t i = 0; i < count; ++i) {
        int16_t s = static_cast<int16_t>((src[i] - 128) * 256);
        std::memcpy(dst + 2 * i, &s, 2);
      }
      count *= 2;
      std::swap(src, dst);
    }
    std::string why;
    const size_t frames = count / (2 * static_cast<size_t>(channels));
    if (!hq_.Process(
            reinterpret_cast<const int16_t*>(src), frames,
            [this](int16_t* f, size_t n) { return WriteResampled(f, n); }, &why)) {
      return reason_.empty() ? Fail(why) : false;
    }
    return true;
  }

  if (resample_) {
    const size_t frame = static_cast<size_t>(bits / 8 * channels);
    const size_t m = count / frame;
    const double rate = job_.sampleRate;
    const size_t k = static_cast<size_t>(rate / source_rate_ * static_cast<double>(m));
    std::vector<uint32_t>& index = Driver().resample_index;
    if (index.size() < k) index.resize(k);
    for (size_t i = 0; i < k; ++i) {
      size_t from = static_cast<size_t>(static_cast<double>(i) * (1 / rate) * source_rate_);
      index[i] = static_cast<uint32_t>(from < m ? from : m - 1);
    }
    for (size_t i = 0; i < k; ++i) std::memcpy(dst + i * frame, src + index[i] * frame, frame);
    count = k * frame;
    std::swap(src, dst);
  }

  return Emit(src, count);
}

bool WavConversion::WriteResampled(int16_t* frames, size_t count) {
  size_t bytes = count * job_.channels * 2;
  if (job_.bitsPerSample == 8) {
    // Narrowed in place, as the nearest-neighbour path narrows: the high byte, offset to unsigned.
    unsigned char* out = reinterpret_cast<unsigned char*>(frames);
    for (size_t i = 0; i < count * job_.channels; ++i) {
      out[i] = static_cast<unsigned char>((frames[i] + 32768) >> 8);
    }
    bytes /= 2;
  }
  return Emit(frames, bytes);
}

bool WavConversion::FinishWriter() {
  std::string why;
  if (hq_.open() &&
      !hq_.Flush([this](int16_t* f, size_t n) { return WriteResampled(f, n); }, &why)) {
    return reason_.empty() ? Fail(why) : false;
  }
  if (measure_) {
    GateLoudness result;
    if (!meter_.Finish(&result, &why)) return Fail(why);
    Driver().measured = result;
    Driver().has_measured = true;
    return true;
  }
  bool ok = Driver().header_template.Complete(out_, &why) && AppendInfo(&why) && out_.Commit(&why);
  a_.clear();
  a_.shrink_to_fit();
  b_.clear();
  b_.shrink_to_fit();
  if (!ok) return Fail(why);
  return true;
}

bool WavConversion::AppendInfo(std::string* why) {
  const std::vector<unsigned char> info = RiffInfoChunk(JobTagPairs(job_));
  if (info.empty()) return true;
  const int64_t length = out_.Size();
  // Chunks start at even offsets: odd data (8-bit mono) gets a pad byte first.
  std::vector<unsigned char> tail(static_cast<size_t>(length & 1), 0);
  tail.insert(tail.end(), info.begin(), info.end());
  if (length + static_cast<int64_t>(tail.size()) - 8 > 0xFFFFFFFFll) {
    *why = "the WAV output would exceed the 4 GiB a WAV file can describe";
    return false;
  }
  const uint32_t riff = static_cast<uint32_t>(length + static_cast<int64_t>(tail.size()) - 8);
  const unsigned char riff_le[4] = {
      static_cast<unsigned char>(riff), static_cast<unsigned char>(riff >> 8),
      static_cast<unsigned char>(riff >> 16), static_cast<unsigned char>(riff >> 24)};
  if (!out_.Write(tail.data(), tail.size()) || !out_.WriteAt(4, riff_le, sizeof riff_le)) {
    *why = out_.error();
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Conversion> MakeWavConversion(const ConvertJob& job, std::string* reason) {
  auto conversion = std::make_unique<WavConversion>(job);
  if (!conversion->ok()) {
    *reason = "no decoder plug-in is registered for the extension of " + std::string(job.inputPath);
    return nullptr;
  }
  return conversion;
}

}  // namespace pellmill::server
