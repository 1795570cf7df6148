// Planning texts: a format entry text parsed into the numbers of a job, and the metadata field of
// a job built from tag texts (titles, artists, notes), which must keep its field count whatever
// the tags hold.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "pellmill/core/planning.h"

using namespace pellmill::core;
using pellmill::fuzz::ByteReader;

namespace {

// The input after the control bytes: fields separated by line breaks.
std::vector<std::string> Lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(data[i]));
    }
  }
  lines.resize(std::max<size_t>(lines.size(), 7));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader control(data, size);
  const uint8_t mode = control.Byte();
  const int stored = static_cast<int16_t>(control.U16());
  const auto types = OutputTypes();
  const OutputType type = types[mode % types.size()].type;
  const std::vector<std::string> lines = Lines(control.rest(), control.rest_size());

  if (const auto format = ParseFormat(type, lines[0])) {
    // 0 channels (and rate): FLAC's entry that keeps the source's own.
    FUZZ_CHECK(format->channels == 1 || format->channels == 2 ||
               (type == OutputType::kFlac && format->channels == 0 && format->sample_rate == 0));
    FUZZ_CHECK(format->sample_rate >= 0);
  }
  const int index = EffectiveFormatIndex(type, stored);
  FUZZ_CHECK(index >= 0 && static_cast<size_t>(index) < FormatList(type).size());
  FormatFor(type, stored);

  ExtraInput extra;
  extra.title = lines[1];
  extra.artist = lines[2];
  extra.wma_profile = lines[3];
  extra.ra_audiences = stored;
  if (mode & 0x80) extra.note = NoteTexts{lines[4], lines[5], lines[6]};
  const std::string text = BuildExtra(type, extra);
  FUZZ_CHECK(text.size() <= kMaxExtra);
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  if (type == OutputType::kRa || type == OutputType::kWma) {
    // Fields: RA audiences, content; WMA profile; then title, artist[, copyright, comment].
    const size_t fields = (type == OutputType::kRa ? 4u : 3u) + (extra.note ? 2u : 0u);
    const auto separators =
        static_cast<size_t>(std::count(text.begin(), text.end(), CONVERT_JOB_EXTRA_SEPARATOR));
    // A text cut at the limit loses trailing fields, never gains any; a text that cannot reach the
    // limit keeps them all.
    FUZZ_CHECK(separators <= fields - 1);
    auto most = [](const std::string& field, size_t limit) {
      return std::max<size_t>(1, std::min(field.size(), limit));
    };
    size_t longest = fields - 1 + most(extra.title, kMaxExtraName) +
                     most(extra.artist, kMaxExtraName) +
                     (type == OutputType::kRa ? 2 * 11 : most(extra.wma_profile, SIZE_MAX));
    if (extra.note) {
      longest += most(extra.note->copyright, kMaxExtraName) + most(extra.note->comment, SIZE_MAX);
    }
    if (longest <= kMaxExtra) FUZZ_CHECK(separators == fields - 1);
  } else {
    FUZZ_CHECK(text.empty());
  }

  ConvertJob job;
  std::string error;
  if (FillJob(type, FormatFor(type, stored), lines[1], lines[2], text, &job, &error)) {
    FUZZ_CHECK(job.inputPath[sizeof job.inputPath - 1] == '\0');
    FUZZ_CHECK(job.extra[sizeof job.extra - 1] == '\0');
  } else {
    FUZZ_CHECK(!error.empty());
  }
  return 0;
}
