// Output names from patterns and tags, and the journal of a resumable batch as a resumed batch
// reads it. A name made from any pattern and tags stays below the output folder; a journal of any
// content never makes a missing output complete.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pellmill/core/batch_journal.h"
#include "pellmill/core/output_names.h"
#include "pellmill/core/tags.h"

using namespace pellmill::core;
using pellmill::fuzz::ByteReader;

namespace {

std::vector<std::string> Lines(const uint8_t* data, size_t size, size_t at_least) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (lines.size() < at_least) lines.resize(at_least);
  return lines;
}

void CheckNames(const std::vector<std::string>& lines) {
  SongTags tags;
  tags.title = lines[3];
  tags.artist = lines[4];
  tags.album = lines[5];
  tags.genre = lines[6];
  tags.year = lines[7];
  tags.track = lines[8];
  const OutputNameRule rule{lines[0], lines[1]};
  if (!CheckNamePattern(rule.pattern).empty()) return;
  // A path from the file system never holds a NUL byte.
  std::string input = "/" + lines[2];
  std::erase(input, '\0');
  const std::string stem = RelativeOutputStem(rule, input, tags);
  FUZZ_CHECK(!stem.empty() && stem.front() != '/' && stem.back() != '/');
  size_t start = 0;
  while (start <= stem.size()) {
    size_t end = stem.find('/', start);
    if (end == std::string::npos) end = stem.size();
    const std::string part = stem.substr(start, end - start);
    // Folders are real names; the last part gets the output's extension ("." becomes "..wav").
    FUZZ_CHECK(!part.empty());
    if (end < stem.size()) FUZZ_CHECK(part != "." && part != "..");
    FUZZ_CHECK(part.find('\0') == std::string::npos);
    start = end + 1;
  }
}

void CheckJournal(const uint8_t* data, size_t size) {
  static const std::string folder = pellmill::fuzz::ScratchFolder("journal");
  const std::string path = JournalPathFor(folder);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  BatchJournal journal;
  std::string error;
  FUZZ_CHECK(journal.Open(path, false, &error));
  ConvertJob job;
  std::memset(&job, 0, sizeof job);
  std::snprintf(job.inputPath, sizeof job.inputPath, "%s/in.wav", folder.c_str());
  std::snprintf(job.outputPath, sizeof job.outputPath, "%s/missing.wav", folder.c_str());
  FUZZ_CHECK(!journal.IsComplete(job));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader control(data, size);
  if (control.Byte() & 1) {
    CheckJournal(control.rest(), control.rest_size());
  } else {
    CheckNames(Lines(control.rest(), control.rest_size(), 9));
  }
  return 0;
}
