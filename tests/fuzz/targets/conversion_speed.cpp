// The conversion speed record as the estimate reads it from beside the settings: whatever the file
// holds, every figure read is a usable number, what is written reads back the same, and a finished
// batch folded in keeps it so.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "pellmill/core/conversion_speed.h"

using namespace pellmill::core;

namespace {

void CheckFigures(const ConversionSpeed& speed) {
  for (const OutputTypeInfo& info : OutputTypes()) {
    const double work = speed.WorkPerAudioSecond(info.type);
    FUZZ_CHECK(std::isfinite(work) && work >= 0 && work <= 1000);
    const double seconds = speed.EstimateSeconds(info.type, 3600, 10, 5);
    FUZZ_CHECK(std::isfinite(seconds) && seconds >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto speed = ConversionSpeed::Parse(text);
  if (!speed) return 0;
  CheckFigures(*speed);
  const auto again = ConversionSpeed::Parse(speed->Serialize());
  FUZZ_CHECK(again.has_value());
  for (const OutputTypeInfo& info : OutputTypes()) {
    FUZZ_CHECK(std::fabs(again->WorkPerAudioSecond(info.type) -
                         speed->WorkPerAudioSecond(info.type)) < 1e-5);
  }
  speed->Add(OutputType::kMp3, 120, 30, 3, 2);
  CheckFigures(*speed);
  return 0;
}
