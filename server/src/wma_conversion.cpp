// The WMA writer: it gets no PCM. It makes sure the input is a 16-bit WAV at the job's rate and
// channels (through the reformat step when it is not) and has the WMA encoder encode that file
// into the output while the driver waits for the encoder's end.
#include <algorithm>
#include <cstdio>

#include "conversion.h"
#include "pellmill/platform/paths.h"
#include "wmaenc/wmaenc.h"

namespace pellmill::server {

namespace {

constexpr const char* kRating = "Content rating.";
// A profile name this short is what the main program sends when no profile is set.
constexpr size_t kShortestProfileName = 6;

class WmaConversion final : public Conversion {
 public:
  explicit WmaConversion(const ConvertJob& job) : Conversion(job) {}
  // A running encoder is stopped; its unfinished output goes with out_.
  ~WmaConversion() override { WmaEncDestroy(encoder_); }

  bool EncodesFromFile() const override { return true; }

  bool OpenWriter() override {
    if (!OpenDecoderSide()) return false;
    if (job_.sampleRate <= 0 || job_.sampleRate > 48000 ||
        (job_.channels != 1 && job_.channels != 2)) {
      return Fail("the job asks for an unsupported WMA format");
    }
    // The encoder takes 16-bit samples; an 8-bit entry would only throw resolution away first.
    job_.bitsPerSample = 16;
    CompareFormats();
    if ((!platform::EqualsIgnoreCase(platform::Extension(job_.inputPath), "wav") || convert_ ||
         Normalises()) &&
        !Reformat()) {
      return false;
    }
    std::string why;
    if (!out_.Create(job_.outputPath, report_path_, &why)) return Fail(why);

    // Profile name, then title, author, copyright and description.
    const std::vector<std::string> fields = ExtraFields(job_, {255, 127, 127, 127, 255});
    encoder_ = WmaEncCreate();
    if (!encoder_) return Fail("the WMA encoder cannot be made");
    if (WmaEncSetSourceFile(encoder_, job_.inputPath) < 0) return FailEncoder();
    const std::string& profile = fields[0];
    bool matched = false;
    if (profile.size() >= kShortestProfileName) {
      const int32_t count = WmaEncProfileCount(encoder_);
      for (int32_t i = 0; i < count && !matched; ++i) {
        const char* name = WmaEncProfileName(encoder_, i);
        if (name && profile == name) {
          if (WmaEncSetProfile(encoder_, i) < 0) return FailEncoder();
          matched = true;
        }
      }
    }
    const struct {
      int32_t which;
      const std::string& text;
    } display[] = {{WMAENC_AUTHOR, fields[2]},
                   {WMAENC_COPYRIGHT, fields[3]},
                   {WMAENC_DESCRIPTION, fields[4]},
                   {WMAENC_RATING, kRatingText},
                   {WMAENC_TITLE, fields[1]}};
    for (const auto& d : display) {
      if (WmaEncSetDisplay(encoder_, d.which, d.text.c_str()) < 0) return FailEncoder();
    }
    if (WmaEncSetOutputFile(encoder_, out_.temp_path().c_str()) < 0) return FailEncoder();
    if (WmaEncStart(encoder_) < 0) return FailEncoder();
    if (!matched) {
      // The job still converts; say which bit rate it got instead of the named profile.
      std::fprintf(stderr, "HiveConSvr: %s%s%s: %d Hz, %d channel(s) at the default %d bit/s\n",
                   profile.find_first_not_of(' ') == std::string::npos
                       ? "no WMA profile is set"
                       : "no WMA profile is named \"",
                   profile.find_first_not_of(' ') == std::string::npos ? "" : profile.c_str(),
                   profile.find_first_not_of(' ') == std::string::npos ? "" : "\"", job_.sampleRate,
                   job_.channels, WmaEncBitRate(encoder_));
    }
    return true;
  }

  // The encoder reads the file itself.
  bool WriteBlock(int) override { return true; }

  int EncoderRunState() override {
    if (!encoder_) return kEncoderFailed;
    const int32_t state = WmaEncRunState(encoder_);
    if (state == WMAENC_ENDED) return kEncoderEnded;
    if (state == WMAENC_FAILED) return kEncoderFailed;
    return state;
  }

  int EncoderPercent() override {
    if (!encoder_) return 0;
    const int64_t total = WmaEncFramesTotal(encoder_);
    if (total <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(100, WmaEncFramesDone(encoder_) * 100 / total));
  }

  int64_t EncoderWork() override { return encoder_ ? WmaEncFramesDone(encoder_) : 0; }
  int64_t EncoderTotal() override { return encoder_ ? WmaEncFramesTotal(encoder_) : 0; }

  void StopEncoder() override {
    if (encoder_) WmaEncStop(encoder_);
  }

  bool FinishWriter() override {
    if (!encoder_) return Fail("the WMA output is not open");
    // Waits for the encoder's thread; the run state is final by now.
    const int32_t state = WmaEncRunState(encoder_);
    const std::string error = WmaEncError(encoder_);
    WmaEncDestroy(encoder_);
    encoder_ = nullptr;
    if (state != WMAENC_ENDED) {
      return Fail(error.empty() ? std::string("the WMA encoder stopped before the end") : error);
    }
    std::string why;
    if (!out_.Commit(&why)) return Fail(why);
    return true;
  }

 private:
  bool FailEncoder() {
    std::string why = WmaEncError(encoder_);
    WmaEncDestroy(encoder_);
    encoder_ = nullptr;
    return Fail(why.empty() ? "the WMA encoder refused its settings" : why);
  }

  const std::string kRatingText = kRating;
  WmaEncoder* encoder_ = nullptr;
  OutputFile out_;
};

}  // namespace

std::unique_ptr<Conversion> MakeWmaConversion(const ConvertJob& job, std::string* reason) {
  auto conversion = std::make_unique<WmaConversion>(job);
  if (!conversion->ok()) {
    *reason = "no decoder plug-in is registered for the extension of " + std::string(job.inputPath);
    return nullptr;
  }
  return conversion;
}

}  // namespace pellmill::server
