// Loudness records as a batch receives them from its servers (any bytes, or records whose
// histograms come from the input), their gating into an album, the gains given to the jobs and
// the tags written from them. Damaged records are refused; a normalise gain never lets a song's
// peak pass full scale; every gain tag reads back as the job's gain.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "job_tags.h"
#include "pellmill/core/loudness_gain.h"

using namespace pellmill;

namespace {

double Double(fuzz::ByteReader& in) {
  uint64_t bits = uint64_t{in.U32()} | (uint64_t{in.U32()} << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  const size_t count = 1 + in.Byte() % 4;
  std::vector<ConvertJob> jobs(count);
  std::vector<core::LoudnessJob> songs(count);
  static const uint16_t kKinds[] = {OUTPUT_KIND_MP3,  OUTPUT_KIND_FLAC, OUTPUT_KIND_OGG,
                                    OUTPUT_KIND_OPUS, OUTPUT_KIND_WAV,  OUTPUT_KIND_M4A};
  for (size_t i = 0; i < count; ++i) {
    ConvertJob& job = jobs[i];
    std::memset(&job, 0, sizeof job);
    job.reserved = in.U16();
    job.outputKind = kKinds[in.Byte() % 6];
    job.tags.album[0] = static_cast<char>('A' + in.Byte() % 3);
    if (job.tags.album[0] == 'C') job.tags.album[0] = ' ';  // no album
    GateLoudness& l = songs[i].loudness;
    const uint8_t form = in.Byte();
    if (form & 1) {
      // Raw bytes, as a damaged or hostile answer would bring them.
      for (size_t b = 0; b < sizeof l; ++b) reinterpret_cast<uint8_t*>(&l)[b] = in.Byte();
    } else {
      std::memset(&l, 0, sizeof l);
      l.magic = GATE_LOUDNESS_MAGIC;
      l.channels = 1 + in.Byte() % 2;
      l.rate = 8000 + in.U16();
      for (int bins = in.Byte() % 16; bins > 0; --bins) {
        const uint16_t bin = in.U16() % GATE_LOUDNESS_BINS;
        l.histogram[bin] += in.Byte();
      }
      for (uint32_t c : l.histogram) l.blocks += c;
      l.integrated = (form & 2) ? Double(in) : -70.0 + in.U16() / 600.0;
      l.samplePeak = (form & 4) ? Double(in) : in.U16() / 65535.0;
    }
    songs[i].job = &job;
    songs[i].measured = core::ValidLoudness(l);
    if (songs[i].measured) {
      uint64_t sum = 0;
      for (uint32_t c : l.histogram) sum += c;
      FUZZ_CHECK(sum == l.blocks);
      const double gated = core::GatedLoudness({&l});
      FUZZ_CHECK(!std::isnan(gated));
      FUZZ_CHECK(std::isinf(gated) || (gated > -71 && gated < 31));
    } else {
      songs[i].failure = "damaged";
    }
  }
  core::AssignGains(songs);
  for (size_t i = 0; i < count; ++i) {
    const ConvertJob& job = jobs[i];
    const ConvertJobGain& g = job.gain;
    if (!songs[i].measured) FUZZ_CHECK(g.flags == 0 && !songs[i].note.empty());
    if (g.flags & CONVERT_JOB_GAIN_NORMALISE) {
      FUZZ_CHECK(job.reserved & CONVERT_JOB_OPTION_NORMALISE);
      const double peak = songs[i].loudness.samplePeak;
      FUZZ_CHECK(peak * std::pow(10.0, g.normaliseGain / 2000.0) <= 1.0 + 1e-9);
    }
    for (const auto& [key, value] : server::JobGainPairs(job)) {
      FUZZ_CHECK(job.reserved & CONVERT_JOB_OPTION_REPLAYGAIN);
      const double number = std::strtod(value.c_str(), nullptr);
      if (key == "REPLAYGAIN_TRACK_GAIN") FUZZ_CHECK(std::lround(number * 100) == g.trackGain);
      if (key == "REPLAYGAIN_ALBUM_GAIN") FUZZ_CHECK(std::lround(number * 100) == g.albumGain);
      if (key == "REPLAYGAIN_TRACK_PEAK") FUZZ_CHECK(std::llround(number * 1e6) == g.trackPeak);
      if (key == "R128_TRACK_GAIN") {
        FUZZ_CHECK(std::fabs(number / 256.0 - (g.trackGain / 100.0 - 5)) <= 0.5 / 256 + 1e-9);
      }
    }
  }
  return 0;
}
