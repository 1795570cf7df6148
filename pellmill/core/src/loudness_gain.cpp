/*
 * Turns measured loudness histograms into the gain fields of conversion jobs. AssignGains groups
 * the songs by AlbumKey, runs each group through GatedLoudness to get one album loudness, and
 * writes the track, album and optional normalising gain into each job. Gains are whole hundredths
 * of a dB, peaks whole millionths of full scale. ValidLoudness stands apart: it checks a single
 * record, and AssignGains does not call it.
 */
#include "pellmill/core/loudness_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace pellmill::core {

namespace {

// The representative energy of each histogram bin (its centre, 0.05 LU above its lower edge) and
// the lower edges: the values libebur128 gates its own histogram with.
struct Bins {
  double energy[GATE_LOUDNESS_BINS];
  double edge[GATE_LOUDNESS_BINS + 1];
  Bins() {
    for (int i = 0; i < GATE_LOUDNESS_BINS; ++i) {
      energy[i] = std::pow(10.0, (static_cast<double>(i) / 10.0 - 69.95 + 0.691) / 10.0);
    }
    for (int i = 0; i <= GATE_LOUDNESS_BINS; ++i) {
      edge[i] = std::pow(10.0, (static_cast<double>(i) / 10.0 - 70.0 + 0.691) / 10.0);
    }
  }
};
// Built on the first call and then shared; a local static is initialised once even when several
// threads arrive together.
const Bins& TheBins() {
  static const Bins bins;
  return bins;
}

// strnlen stops at size, so a field filled to its last byte without a NUL is still read whole and
// no further. An all-blank field gives an empty string.
std::string Trimmed(const char* field, size_t size) {
  std::string text(field, strnlen(field, size));
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// Rounds to hundredths, 6.204 dB to 620; the clamp keeps the result within -9900 to 9900.
int32_t CentiDb(double db) {
  return static_cast<int32_t>(std::lround(std::clamp(db, -99.0, 99.0) * 100.0));
}

// The cap keeps the largest result, 4000 * 1e6 = 4,000,000,000, below the uint32_t limit of
// 4,294,967,295.
uint32_t Millionths(double peak) {
  return static_cast<uint32_t>(std::lround(std::clamp(peak, 0.0, 4000.0) * 1e6));
}

std::string Db(int32_t centi) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f dB", centi / 100.0);
  return text;
}

// ValidLoudness lets an integrated loudness of minus infinity pass; this test keeps such a song
// out of the gain arithmetic.
bool Audible(const GateLoudness& l) {
  return l.blocks > 0 && std::isfinite(l.integrated) && l.integrated >= -70.0;
}

}  // namespace

bool ValidLoudness(const GateLoudness& l) {
  if (l.magic != GATE_LOUDNESS_MAGIC || l.channels < 1 || l.channels > 2 || l.rate == 0 ||
      !std::isfinite(l.samplePeak) || l.samplePeak < 0 || std::isnan(l.integrated)) {
    return false;
  }
  // 64 bits wide, so the sum of the 32-bit counts cannot wrap round to a matching value.
  uint64_t sum = 0;
  for (uint32_t count : l.histogram) sum += count;
  return sum == l.blocks;
}

// Two passes: the first finds the mean that sets the gate, the second averages only the bins from
// the gate up. Ten blocks at -19.95 LUFS and ten at -39.95 average about -22.92, so the gate is
// about -32.92 and the quiet ten drop out, leaving -19.95. Without any block the result is
// -HUGE_VAL, which callers must test for.
double GatedLoudness(const std::vector<const GateLoudness*>& songs) {
  const Bins& bins = TheBins();
  double energy = 0;
  uint64_t blocks = 0;
  for (const GateLoudness* song : songs) {
    for (int i = 0; i < GATE_LOUDNESS_BINS; ++i) {
      energy += song->histogram[i] * bins.energy[i];
      blocks += song->histogram[i];
    }
  }
  if (blocks == 0) return -HUGE_VAL;
  // The relative gate: 10 LU below the mean energy of the blocks above the absolute gate. A bin
  // counts when its representative energy reaches the gate.
  const double gate = energy / static_cast<double>(blocks) * 0.1;
  int start = 0;
  if (gate >= bins.edge[0]) {
    // The first edge above the gate, less one, is the bin that holds the gate. In the example that
    // is the bin from -33.0 to -32.9; its centre, -32.95, lies below the gate, so counting starts
    // one bin higher.
    start = static_cast<int>(std::upper_bound(bins.edge, bins.edge + GATE_LOUDNESS_BINS, gate) -
                             bins.edge) -
            1;
    if (gate > bins.energy[start]) ++start;
  }
  energy = 0;
  blocks = 0;
  for (const GateLoudness* song : songs) {
    for (int i = start; i < GATE_LOUDNESS_BINS; ++i) {
      energy += song->histogram[i] * bins.energy[i];
      blocks += song->histogram[i];
    }
  }
  if (blocks == 0) return -HUGE_VAL;
  return 10.0 * std::log10(energy / static_cast<double>(blocks)) - 0.691;
}

std::string AlbumKey(const ConvertJob& job) {
  return Trimmed(job.tags.album, sizeof job.tags.album);
}

void AssignGains(std::vector<LoudnessJob>& songs) {
  // The albums: by album tag; the songs without one form one album of their own.
  std::map<std::string, std::vector<LoudnessJob*>> albums;
  for (LoudnessJob& song : songs) {
    song.job->gain = ConvertJobGain{};
    song.note.clear();
    if (!song.measured) {
      song.note = "loudness not measured (" + song.failure + "): converted without gain";
      continue;
    }
    if (!Audible(song.loudness)) {
      song.note = "too quiet to measure its loudness: converted without gain";
      continue;
    }
    // The map holds pointers into songs, so the vector must not grow or shrink while it is in use.
    albums[AlbumKey(*song.job)].push_back(&song);
  }
  for (auto& [name, members] : albums) {
    std::vector<const GateLoudness*> measured;
    double album_peak = 0;
    for (const LoudnessJob* song : members) {
      measured.push_back(&song->loudness);
      album_peak = std::max(album_peak, song->loudness.samplePeak);
    }
    const double album_loudness = GatedLoudness(measured);
    for (LoudnessJob* song : members) {
      ConvertJobGain& g = song->job->gain;
      g.trackGain = CentiDb(kReferenceLufs - song->loudness.integrated);
      g.trackPeak = Millionths(song->loudness.samplePeak);
      g.flags |= CONVERT_JOB_GAIN_TRACK;
      // Otherwise the album fields keep their reset values, and a song asking for album
      // normalising falls back to its track gain below.
      if (std::isfinite(album_loudness)) {
        g.albumGain = CentiDb(kReferenceLufs - album_loudness);
        g.albumPeak = Millionths(album_peak);
        g.flags |= CONVERT_JOB_GAIN_ALBUM;
      }
      if (!(song->job->reserved & CONVERT_JOB_OPTION_NORMALISE)) continue;
      const bool album = (song->job->reserved & CONVERT_JOB_OPTION_NORMALISE_ALBUM) &&
                         (g.flags & CONVERT_JOB_GAIN_ALBUM);
      int32_t wanted = album ? g.albumGain : g.trackGain;
      // This song's own peak decides what it can take without clipping.
      const double peak = song->loudness.samplePeak;
      // A peak of 0 has no logarithm, and silence sets no limit.
      if (peak > 0) {
        // The gain that brings the peak to full scale, rounded down so it never passes it. A peak
        // of 0.5 allows 602 (+6.02 dB), so a wanted 900 is cut to 602; a peak of 1.25 gives -194,
        // which forces the song down.
        const auto most = static_cast<int32_t>(std::floor(-2000.0 * std::log10(peak)));
        if (wanted > most) {
          song->note = "normalised by " + Db(most) + " instead of " + Db(wanted) +
                       ": its peak would otherwise clip";
          wanted = most;
        }
      }
      g.normaliseGain = wanted;
      g.flags |= CONVERT_JOB_GAIN_NORMALISE;
    }
  }
}

}  // namespace pellmill::core
