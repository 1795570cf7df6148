// The gains of a batch from its songs' loudness (ReplayGain 2.0: -18 LUFS reference). An album is
// gated over all blocks of its songs, as EBU R128 gates one programme: the songs' block
// histograms are added, then the absolute gate (-70 LUFS) and the relative gate (-10 LU below the
// mean of what passed) apply to the sum. Pure arithmetic: no files, no threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pellmill/convert_job.h"
#include "pellmill/gate_protocol.h"

namespace pellmill::core {

inline constexpr double kReferenceLufs = -18.0;

// The gated loudness (LUFS) of the blocks of all the given measurements together; below -70 (it
// returns -HUGE_VAL) when no block passes the gates.
double GatedLoudness(const std::vector<const GateLoudness*>& songs);

// A measurement that a server handed back: its magic, format and histogram make sense.
bool ValidLoudness(const GateLoudness& loudness);

// How a batch uses its songs' loudness (the job's option bits say which of them are on).
struct LoudnessJob {
  ConvertJob* job = nullptr;
  bool measured = false;  // loudness holds the song's measurement
  GateLoudness loudness{};
  std::string failure{};  // why it was not measured
  std::string note{};     // filled: what the song's result says about its gain
};

// Fills the gain block of every job: track gain and peak, album gain and peak over the songs
// with the same album tag (songs without one form one album), and for a normalising job the gain
// applied to its PCM (its album's with CONVERT_JOB_OPTION_NORMALISE_ALBUM, else its own), limited
// so that its peak stays at or under full scale. A song that was not measured, or is silent,
// gets no gain and a note saying so; it still counts for nothing in its album.
void AssignGains(std::vector<LoudnessJob>& songs);

// The album a song's gains are shared within: its album tag without surrounding blanks ("" for the
// songs without one, which form one album).
std::string AlbumKey(const ConvertJob& job);

// True when a job asks for loudness (ReplayGain tags or normalising).
inline bool WantsLoudness(const ConvertJob& job) {
  return (job.reserved & (CONVERT_JOB_OPTION_REPLAYGAIN | CONVERT_JOB_OPTION_NORMALISE)) != 0;
}

}  // namespace pellmill::core
