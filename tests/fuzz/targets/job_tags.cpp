// The job's tag block as the server reads it, and the ID3v2.4 tag and RIFF INFO chunk it builds
// from it: any 1744 bytes, fields terminated or not. No text reaches past its field, the ID3 sizes
// are syncsafe and add up, and the INFO chunk's sizes add up and stay even.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "job_tags.h"

using namespace pellmill;
using namespace pellmill::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ConvertJob job;
  std::memset(&job, 0, sizeof job);
  std::memcpy(&job.tags, data, std::min(size, sizeof job.tags));
  const auto pairs = JobTagPairs(job);
  FUZZ_CHECK(pairs.size() <= 8);
  for (const auto& [key, value] : pairs) {
    // An unterminated field is read to its end, never beyond.
    FUZZ_CHECK(value.size() <= CONVERT_JOB_TAG_COMMENT_SIZE);
    FUZZ_CHECK(value.find('\0') == std::string::npos);
  }

  const std::vector<unsigned char> id3 = Id3v24Tag(pairs);
  if (!id3.empty()) {
    FUZZ_CHECK(std::memcmp(id3.data(), "ID3\x04\x00\x00", 6) == 0);
    uint32_t body = 0;
    for (int i = 6; i < 10; ++i) {
      FUZZ_CHECK(id3[i] < 0x80);
      body = body << 7 | id3[i];
    }
    FUZZ_CHECK(body + 10 == id3.size());
    // Frame by frame to the end.
    size_t at = 10;
    while (at < id3.size()) {
      FUZZ_CHECK(at + 10 <= id3.size());
      uint32_t frame = 0;
      for (size_t i = 4; i < 8; ++i) frame = frame << 7 | id3[at + i];
      at += 10 + frame;
    }
    FUZZ_CHECK(at == id3.size());
  }

  const std::vector<unsigned char> info = RiffInfoChunk(pairs);
  if (!info.empty()) {
    FUZZ_CHECK(std::memcmp(info.data(), "LIST", 4) == 0 && info.size() % 2 == 0);
    uint32_t list = 0;
    std::memcpy(&list, info.data() + 4, 4);
    FUZZ_CHECK(list + 8 == info.size());
    size_t at = 12;
    while (at < info.size()) {
      uint32_t chunk = 0;
      std::memcpy(&chunk, info.data() + at + 4, 4);
      at += 8 + chunk + (chunk & 1u);
    }
    FUZZ_CHECK(at == info.size());
  }
  return 0;
}
