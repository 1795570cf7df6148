// The DAC writer: the input in the job's format (reformatted through a temporary WAV when the
// decoder delivers another one) goes through the DAC stream writer, which keeps a header before
// every 16th block of the whole file and pads only the file's last block.
#include "conversion.h"
#include "shale/shale.h"

namespace pellmill::server {

namespace {

// The per-channel rates of the DAC formats, in quality order.
int QualityFor(uint32_t rate_code, int current) {
  switch (rate_code) {
    case 75:
      return 0;
    case 100:
      return 1;
    case 116:
      return 2;
    case 140:
      return 3;
    default:
      return current;
  }
}

class DacConversion final : public Conversion {
 public:
  explicit DacConversion(const ConvertJob& job) : Conversion(job) {}
  ~DacConversion() override { DacStreamWriterDestroy(writer_); }

  bool LooksAtInputFirst() const override { return true; }

  bool OpenWriter() override {
    if (!OpenDecoderSide()) return false;
    if (job_.bitsPerSample != 16 || job_.sampleRate <= 0 || job_.channels < 1 ||
        job_.channels > 2) {
      return Fail("the job asks for an unsupported DAC format");
    }
    CompareFormats();
    if ((convert_ || Normalises()) && !Reformat()) return false;
    quality_ = QualityFor(job_.rateCode, quality_);
    std::string why;
    if (!out_.Create(job_.outputPath, report_path_, &why)) return Fail(why);
    DacStreamParams params{job_.sampleRate, job_.channels, quality_, kGainShift, kBandwidthCode};
    writer_ = DacStreamWriterCreate(&params, &DacConversion::Write, this);
    if (!writer_)
      return Fail("the DAC encoder cannot take " + std::to_string(job_.sampleRate) + " Hz");
    return true;
  }

  bool WriteBlock(int n) override {
    if (!writer_ || n < 0) return false;
    if (!DacStreamWriterFeed(writer_, pcm_.data(), n)) {
      return Fail(out_.error().empty() ? "the DAC encoder failed" : out_.error());
    }
    return true;
  }

  bool FinishWriter() override {
    if (!writer_) return Fail("the DAC output is not open");
    bool ok = DacStreamWriterFinish(writer_) != 0;
    DacStreamWriterDestroy(writer_);
    writer_ = nullptr;
    if (!ok) return Fail(out_.error().empty() ? "the DAC encoder failed" : out_.error());
    std::string why;
    if (!out_.Commit(&why)) return Fail(why);
    return true;
  }

 private:
  static int32_t Write(void* context, const void* data, int32_t size) {
    auto* self = static_cast<DacConversion*>(context);
    return self->out_.Write(data, static_cast<size_t>(size)) ? 1 : 0;
  }

  static constexpr int kGainShift = 0;       // setting A
  static constexpr int kBandwidthCode = 40;  // setting B
  int quality_ = 1;
  DacStreamWriter* writer_ = nullptr;
  OutputFile out_;
};

}  // namespace

std::unique_ptr<Conversion> MakeDacConversion(const ConvertJob& job, std::string* reason) {
  auto conversion = std::make_unique<DacConversion>(job);
  if (!conversion->ok()) {
    *reason = "no decoder plug-in is registered for the extension of " + std::string(job.inputPath);
    return nullptr;
  }
  return conversion;
}

}  // namespace pellmill::server
