// The writer for each output kind, and what writers share of the job's extra text.
#include <algorithm>

#include "conversion.h"

namespace pellmill::server {

// FLAC, Ogg Vorbis, Opus and M4A: one writer over the Quartz encoder (encoded_conversion.cpp).
std::unique_ptr<Conversion> MakeEncodedConversion(const ConvertJob& job, std::string* reason);

std::unique_ptr<Conversion> MakeConversion(const ConvertJob& job, std::string* reason) {
  switch (job.outputKind) {
    case OUTPUT_KIND_WAV:
      return MakeWavConversion(job, reason);
    case OUTPUT_KIND_MP3:
      return MakeMp3Conversion(job, reason);
    case OUTPUT_KIND_WMA:
      return MakeWmaConversion(job, reason);
    case OUTPUT_KIND_RA:
      return MakeRaConversion(job, reason);
    case OUTPUT_KIND_DAC:
      return MakeDacConversion(job, reason);
    case OUTPUT_KIND_FLAC:
    case OUTPUT_KIND_OGG:
    case OUTPUT_KIND_OPUS:
    case OUTPUT_KIND_M4A:
      return MakeEncodedConversion(job, reason);
    default:
      *reason = "unknown output kind " + std::to_string(job.outputKind);
      return nullptr;
  }
}

namespace {

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::string Cut(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::vector<std::string> ExtraFields(const ConvertJob& job, const std::vector<size_t>& max_bytes) {
  // The field is not always terminated inside its 500 bytes when a client fills it completely.
  const char* extra = job.extra;
  const size_t length = std::find(extra, extra + sizeof job.extra, '\0') - extra;
  const std::string text(extra, length);
  std::vector<std::string> fields(max_bytes.size());
  size_t start = 0;
  for (size_t i = 0; i < fields.size() && start <= text.size(); ++i) {
    size_t end = text.find(static_cast<char>(CONVERT_JOB_EXTRA_SEPARATOR), start);
    if (end == std::string::npos) end = text.size();
    fields[i] = Cut(text.substr(start, end - start), max_bytes[i]);
    start = end + 1;
  }
  return fields;
}

}  // namespace pellmill::server
