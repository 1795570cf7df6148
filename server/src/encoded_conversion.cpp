// The FLAC, Ogg Vorbis, Opus and M4A writers: the decoded PCM goes to the Quartz encoder, which
// converts it to the job's rate and channels itself, with the song's tags as the file's metadata.
#include "conversion.h"
#include "job_tags.h"
#include "quartz/quartz.h"

namespace pellmill::server {

namespace {

struct EncodedKind {
  uint16_t output_kind;
  int32_t codec;
  const char* name;
};

constexpr EncodedKind kKinds[] = {{OUTPUT_KIND_FLAC, QUARTZ_FLAC, "FLAC"},
                                  {OUTPUT_KIND_OGG, QUARTZ_VORBIS, "Ogg Vorbis"},
                                  {OUTPUT_KIND_OPUS, QUARTZ_OPUS, "Opus"},
                                  {OUTPUT_KIND_M4A, QUARTZ_AAC, "M4A"}};

class EncodedConversion final : public Conversion {
 public:
  EncodedConversion(const ConvertJob& job, const EncodedKind& kind)
      : Conversion(job), kind_(kind) {}
  // An unfinished output: dropped, and its temporary file goes with out_.
  ~EncodedConversion() override { QuartzFree(encoder_); }

  bool OpenWriter() override {
    if (!OpenDecoderSide()) return false;
    // 0 keeps the source's rate or channels (FLAC's first entry).
    if (job_.sampleRate < 0 || job_.sampleRate > 384000 || job_.channels > 2) {
      return Fail(std::string("the job asks for an unsupported ") + kind_.name + " format (" +
                  std::to_string(job_.sampleRate) + " Hz, " + std::to_string(job_.channels) +
                  " channels)");
    }
    std::string why;
    if (!out_.Create(job_.outputPath, report_path_, &why)) return Fail(why);

    const auto tags = JobTagPairs(job_);
    std::vector<const char*> list;
    for (const auto& [key, value] : tags) {
      list.push_back(key.c_str());
      list.push_back(value.c_str());
    }
    list.push_back(nullptr);
    QuartzSettings settings{};
    settings.codec = kind_.codec;
    settings.source_rate = static_cast<int32_t>(source_rate_);
    settings.source_channels = source_channels_;
    settings.source_bits = static_cast<int32_t>(source_bits_);
    settings.rate = job_.sampleRate;
    settings.channels = job_.channels;
    settings.bit_rate = static_cast<int32_t>(job_.rateCode) * 1000;
    settings.quality = static_cast<int32_t>(job_.rateCode);
    settings.tags = list.data();
    encoder_ = QuartzOpen(out_.temp_path().c_str(), &settings);
    if (!encoder_) return Fail(QuartzLastError());
    return true;
  }

  bool WriteBlock(int n) override {
    if (!encoder_ || n < 0 || static_cast<size_t>(n) > kPcmBufferSize) return false;
    if (!QuartzWrite(encoder_, pcm_.data(), n)) return Fail(QuartzLastError());
    return true;
  }

  bool FinishWriter() override {
    if (!encoder_) return Fail(std::string("the ") + kind_.name + " output is not open");
    const bool ok = QuartzClose(encoder_) != 0;
    encoder_ = nullptr;
    if (!ok) return Fail(QuartzLastError());
    std::string why;
    // The MP4 muxer keeps only the tags it knows: the gains go in as free-form atoms.
    if (kind_.output_kind == OUTPUT_KIND_M4A &&
        !AddMp4FreeformTags(out_.temp_path(), JobGainPairs(job_), &why)) {
      return Fail(why);
    }
    if (!out_.Commit(&why)) return Fail(why);
    return true;
  }

 private:
  const EncodedKind& kind_;
  QuartzEncoder* encoder_ = nullptr;
  OutputFile out_;
};

}  // namespace

std::unique_ptr<Conversion> MakeEncodedConversion(const ConvertJob& job, std::string* reason) {
  for (const EncodedKind& kind : kKinds) {
    if (kind.output_kind != job.outputKind) continue;
    auto conversion = std::make_unique<EncodedConversion>(job, kind);
    if (!conversion->ok()) {
      *reason =
          "no decoder plug-in is registered for the extension of " + std::string(job.inputPath);
      return nullptr;
    }
    return conversion;
  }
  *reason = "unknown output kind " + std::to_string(job.outputKind);
  return nullptr;
}

}  // namespace pellmill::server
