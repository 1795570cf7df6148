// The MP3 writer: hands the decoded PCM to the MP3 encoder, which resamples and mixes down to the
// job's rate and channels and encodes at the job's bit rate.
#include "conversion.h"
#include "flint/flint.h"
#include "job_tags.h"
#include "resampler.h"

namespace pellmill::server {

namespace {

class Mp3Conversion final : public Conversion {
 public:
  explicit Mp3Conversion(const ConvertJob& job) : Conversion(job) {}
  ~Mp3Conversion() override {
    if (encoding_) FlintClose();
  }

  bool OpenWriter() override {
    if (!OpenDecoderSide()) return false;
    if (job_.sampleRate <= 0 || (job_.channels != 1 && job_.channels != 2)) {
      return Fail("the job asks for an unsupported MP3 format");
    }
    std::string why;
    if (!out_.Create(job_.outputPath, job_.inputPath, &why)) return Fail(why);
    // The high-quality rate change runs before the encoder, which then sees the job's rate.
    uint32_t encoder_source_rate = source_rate_;
    if ((job_.reserved & CONVERT_JOB_OPTION_HQ_RESAMPLE) && source_bits_ == 16 &&
        source_rate_ != static_cast<uint32_t>(job_.sampleRate)) {
      if (!hq_.Open(source_rate_, static_cast<uint32_t>(job_.sampleRate), source_channels_, &why)) {
        return Fail(why);
      }
      encoder_source_rate = static_cast<uint32_t>(job_.sampleRate);
    }
    FlintSetSourceRate(static_cast<int32_t>(encoder_source_rate));
    FlintSetSourceBits(static_cast<int32_t>(source_bits_));
    FlintSetSourceChannels(source_channels_);
    // The format entry's channel count and bit rate are the user's choice: encode with them.
    FlintSetOutputChannels(job_.channels);
    FlintSetOutputRate(job_.sampleRate);
    FlintSetBitRate(static_cast<int32_t>(job_.rateCode));
    if (!FlintOpen(out_.temp_path().c_str())) return Fail(FlintLastError());
    encoding_ = true;
    return true;
  }

  bool WriteBlock(int n) override {
    if (n < 0 || static_cast<size_t>(n) > kPcmBufferSize) return false;
    if (hq_.open()) {
      std::string why;
      const size_t frames = static_cast<size_t>(n) / (2 * static_cast<size_t>(source_channels_));
      if (!hq_.Process(reinterpret_cast<const int16_t*>(pcm_.data()), frames, Encode(), &why)) {
        return reason_.empty() ? Fail(why) : false;
      }
      return true;
    }
    if (!FlintEncode(pcm_.data(), n)) return Fail(FlintLastError());
    return true;
  }

  bool FinishWriter() override {
    std::string tail_why;
    if (hq_.open() && !hq_.Flush(Encode(), &tail_why)) {
      return reason_.empty() ? Fail(tail_why) : false;
    }
    encoding_ = false;
    if (!FlintClose()) return Fail(FlintLastError());
    std::string why;
    // The encoder writes the stream (and its length tag in the first frame); the song's tags go
    // in front of it as an ID3v2.4 tag, which players skip to find the first frame.
    if (!PrependToFile(out_.temp_path(), Id3v24Tag(JobTagPairs(job_)), &why)) return Fail(why);
    if (!out_.Commit(&why)) return Fail(why);
    return true;
  }

 private:
  // Hands resampled frames to the encoder.
  HqResampler::Sink Encode() {
    return [this](int16_t* frames, size_t count) {
      const size_t bytes = count * static_cast<size_t>(source_channels_) * 2;
      if (!FlintEncode(frames, static_cast<int32_t>(bytes))) return Fail(FlintLastError());
      return true;
    };
  }

  OutputFile out_;
  bool encoding_ = false;
  HqResampler hq_;
};

}  // namespace

std::unique_ptr<Conversion> MakeMp3Conversion(const ConvertJob& job, std::string* reason) {
  auto conversion = std::make_unique<Mp3Conversion>(job);
  if (!conversion->ok()) {
    *reason = "no decoder plug-in is registered for the extension of " + std::string(job.inputPath);
    return nullptr;
  }
  return conversion;
}

}  // namespace pellmill::server
