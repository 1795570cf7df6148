// The extra text of a job as the RealAudio and WMA writers split it: any 500 bytes, terminated or
// not, and any field limits. No field may hold a separator or exceed its limit, and the fields
// together never hold more than the text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "conversion.h"
#include "fuzz_support.h"

using namespace pellmill;
using namespace pellmill::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t count = data[0] % 8;
  std::vector<size_t> limits;
  size_t used = 1;
  for (size_t i = 0; i < count && used < size; ++i) limits.push_back(data[used++]);
  ConvertJob job;
  std::memset(&job, 0, sizeof job);
  std::memcpy(job.extra, data + used, std::min(size - used, sizeof job.extra));
  const std::vector<std::string> fields = ExtraFields(job, limits);
  FUZZ_CHECK(fields.size() == limits.size());
  size_t total = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    FUZZ_CHECK(fields[i].size() <= limits[i]);
    FUZZ_CHECK(fields[i].find(static_cast<char>(CONVERT_JOB_EXTRA_SEPARATOR)) == std::string::npos);
    FUZZ_CHECK(fields[i].find('\0') == std::string::npos);
    total += fields[i].size();
  }
  FUZZ_CHECK(total <= sizeof job.extra);
  return 0;
}
