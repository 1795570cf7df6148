// How fast batches convert, learnt from the batches that finished: per output kind, the seconds of
// work one server spends on one second of audio. The confirm dialog's time comes from it, and the
// running batch's clock from the batch's own progress (RemainingSeconds).
//
// The record is a small text file beside the settings file ("conversion-speed.txt", format in
// docs/formats/conversion_speed.md). Until a kind has finished a batch, its figure is the default
// measured with bench/estimate/measure_estimates.sh on a two-core machine.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pellmill/core/planning.h"

namespace pellmill::core {

inline constexpr const char* kSpeedRecordName = "conversion-speed.txt";

// The start of a batch (the servers' start and plug-in scan), in seconds: 0.25 to 0.47 s by kind
// with bench/estimate/measure_estimates.sh.
inline constexpr double kBatchStartSeconds = 0.35;

// The measured default of a kind: seconds of work per second of audio.
double DefaultWorkPerAudioSecond(OutputType type);
// Seconds of work per song besides its audio (the encoder's set-up, the output's tags and
// rename), as measured for the kind.
double WorkPerSong(OutputType type);

// The record file beside a settings file (the same folder as pellmill.ini).
std::string SpeedRecordPathFor(const std::string& settingsFile);

// How many servers really work at once: the batch's servers, no more than its songs and the
// processor's cores.
int EffectiveServers(int servers, size_t songs);

class ConversionSpeed {
 public:
  struct Figure {
    double workPerAudioSecond = 0;  // seconds of work per second of audio, one server
    double audioSeconds = 0;        // the weight behind it: audio of the batches folded in
  };

  // Every kind at its default.
  ConversionSpeed() = default;

  // The record in text; nullopt when it is not a record (the caller keeps the defaults). Lines of
  // unknown kinds and malformed lines are ignored, as files of a later version may hold them.
  static std::optional<ConversionSpeed> Parse(std::string_view text);
  std::string Serialize() const;

  // Reads the file at path; a missing file gives the defaults, a broken one too, with *warning.
  static ConversionSpeed Load(const std::string& path, std::string* warning = nullptr);

  double WorkPerAudioSecond(OutputType type) const;

  // Seconds a batch of the kind is expected to take: its start, then its songs' work spread over
  // the servers (EffectiveServers).
  double EstimateSeconds(OutputType type, double audioSeconds, size_t songs, int servers) const;

  // Folds in a finished batch: audio seconds converted, wall-clock seconds it took, its songs and
  // servers. Batches that say little are left out: under a second of audio, under
  // kShortestBatchSeconds, or with more than a quarter of the time in the start and the per-song
  // work. A figure follows the recent batches: older ones weigh at most kMemoryAudioSeconds.
  void Add(OutputType type, double audioSeconds, double wallSeconds, size_t songs, int servers);

  static constexpr double kMemoryAudioSeconds = 3600;
  static constexpr double kShortestBatchSeconds = 3;

 private:
  std::map<OutputType, Figure> figures_;  // kinds that finished a batch
};

// Records a finished batch in the file at path: read, fold in, write through a temporary file.
// False, with *error, when the file cannot be written; the old record then stays as it was.
bool RecordFinishedBatch(const std::string& path, OutputType type, double audioSeconds,
                         double wallSeconds, size_t songs, int servers, std::string* error);

// The remaining seconds of a running batch. From its own progress rate (audio seconds done over
// elapsed seconds) once it has any, blended with the estimate while under a tenth is done, so the
// first reports do not make the clock jump; the estimate counted down before that. Never below 0.
long long RemainingSeconds(double elapsedSeconds, double audioSecondsDone, double audioSecondsTotal,
                           long long estimatedSeconds);

}  // namespace pellmill::core
