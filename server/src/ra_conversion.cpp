// The RealAudio writer: PCM in the job's format (reformatted through a temporary WAV when the
// decoder delivers another one) goes to the RealAudio encoder, with the extra text's title, author,
// copyright and description as the file's metadata.
#include <cstdlib>

#include "conversion.h"
#include "schist/schist.h"

namespace pellmill::server {

namespace {

class RaConversion final : public Conversion {
 public:
  explicit RaConversion(const ConvertJob& job) : Conversion(job) {}
  ~RaConversion() override {
    // An unfinished output: the encoder closes it and the temporary file goes with out_.
    if (encoder_) SchistClose(encoder_);
  }

  bool LooksAtInputFirst() const override { return true; }

  bool OpenWriter() override {
    if (!OpenDecoderSide()) return false;
    // Audiences, content kind, then title, author, copyright and description.
    const std::vector<std::string> fields = ExtraFields(job_, {15, 15, 127, 127, 127, 255});
    if ((job_.bitsPerSample != 8 && job_.bitsPerSample != 16) || job_.sampleRate <= 0 ||
        (job_.channels != 1 && job_.channels != 2)) {
      return Fail("the job asks for an unsupported RealAudio source format");
    }
    std::string why;
    if (!out_.Create(job_.outputPath, report_path_, &why)) return Fail(why);

    SchistFormat format{};
    format.format_tag = 1;
    format.channels = job_.channels;
    format.sample_rate = static_cast<uint32_t>(job_.sampleRate);
    format.block_align = static_cast<uint16_t>(job_.channels * (job_.bitsPerSample / 8));
    format.bytes_per_second = format.sample_rate * format.block_align;
    format.bits_per_sample = job_.bitsPerSample;
    format.extra_size = 18;
    SchistSettings settings{};
    auto text = [&](size_t i) { return fields[i].empty() ? nullptr : fields[i].c_str(); };
    settings.title = text(2);
    settings.author = text(3);
    settings.copyright = text(4);
    settings.description = text(5);
    settings.audiences = std::atoi(fields[0].c_str());
    settings.version = 1;
    settings.content = std::atoi(fields[1].c_str());
    settings.format = &format;
    encoder_ = SchistOpen(out_.temp_path().c_str(), &settings);
    if (!encoder_) return Fail(SchistLastError());

    CompareFormats();
    if ((convert_ || Normalises()) && !Reformat()) {
      SchistClose(encoder_);
      encoder_ = nullptr;
      return false;
    }
    return true;
  }

  bool WriteBlock(int n) override {
    if (!encoder_ || n < 0 || static_cast<size_t>(n) > kPcmBufferSize) return false;
    if (!SchistWrite(encoder_, pcm_.data(), n)) return Fail(SchistLastError());
    return true;
  }

  bool FinishWriter() override {
    if (!encoder_) return Fail("the RealAudio output is not open");
    const bool ok = SchistClose(encoder_) != 0;
    encoder_ = nullptr;
    if (!ok) return Fail(SchistLastError());
    std::string why;
    if (!out_.Commit(&why)) return Fail(why);
    return true;
  }

 private:
  SchistEncoder* encoder_ = nullptr;
  OutputFile out_;
};

}  // namespace

std::unique_ptr<Conversion> MakeRaConversion(const ConvertJob& job, std::string* reason) {
  auto conversion = std::make_unique<RaConversion>(job);
  if (!conversion->ok()) {
    *reason = "no decoder plug-in is registered for the extension of " + std::string(job.inputPath);
    return nullptr;
  }
  return conversion;
}

}  // namespace pellmill::server
