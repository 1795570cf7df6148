// Planning one batch: the settings, the output type, the song list's rows and the user's
// overrides give the jobs with their queue, the rows that cannot be queued with the reason, and the
// estimate of the confirm dialog. The one planning function of the suite: the window's convert
// buttons and `pellmill-cli convert` both call it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pellmill/convert_job.h"
#include "pellmill/core/planning.h"
#include "pellmill/core/settings.h"
#include "pellmill/core/song_list.h"

namespace pellmill::platform {
class MountTable;
}

namespace pellmill::core {

// What the user chose for this batch instead of the settings.
struct PlanOverrides {
  // An index into the type's format list (FormatList); out of range makes the plan fail.
  std::optional<int> formatIndex;
  // A folder named by the user: created when missing, used as given or the plan fails (no silent
  // fallback, unlike the folder settings).
  std::optional<std::string> outputFolder;
  // Local workers, 1 to 5 (otherwise "MULTHREADNUM").
  std::optional<int> jobs;
  // Output names from a pattern and the folder tree kept below a root (output_names.h);
  // otherwise "OUTNAMEPATTERN" and "OUTTREEROOT". An empty text turns each off.
  std::optional<std::string> namePattern;
  std::optional<std::string> treeRoot;
  // A resumable batch: songs whose output the folder's journal shows complete are skipped
  // (batch_journal.h); otherwise "ISSKIPCOMPLETE".
  std::optional<bool> skipComplete;
  // A file in the way of an output that the batch did not write; otherwise "EXISTINGOUTPUT".
  std::optional<ExistingOutput> existing;
  // The high-quality resampler instead of the nearest-neighbour rate change; otherwise
  // "RESAMPLER".
  std::optional<bool> highQualityRate;
  // ReplayGain tags, and normalising (0 off, 1 by the song's gain, 2 by its album's); otherwise
  // "REPLAYGAIN" and "NORMALISE".
  std::optional<bool> replayGain;
  std::optional<int> normalise;
  // The mount table that decides the queues; null: this process's table, read once per plan.
  const platform::MountTable* mounts = nullptr;
};

struct PlannedJob {
  ConvertJob job;
  QueueChoice queue = QueueChoice::kLocal;  // kLocal or kRemote
  size_t row = 0;                           // index into the rows planned
  std::string input, output;
  // A song in BatchPlan::skipped because a file it did not write holds its output's name
  // (ExistingOutput::kSkip): it was not converted and output names that file. False for a
  // resumed batch's complete songs.
  bool keptExisting = false;
};

// A row that cannot be queued, and why (an output path that does not fit, no place to convert).
struct RefusedRow {
  size_t row = 0;
  std::string input;
  std::string reason;
};

// The figures of the confirm dialog ("Confirm information"). Computed from the facts each row kept
// when it was added (SongEntry::durationMs, sampleRate, channels): no decoder is opened, so
// planning a long list does not block the window.
struct BatchEstimate {
  bool multiThread = true;        // "ISMULTHREAD": the window shows its mode text from it
  size_t songs = 0;               // "Song(s) ready to convert:"
  float originalMegabytes = 0;    // sum of the rows' sizes in megabytes
  std::string originalSizeText;   // "%.2fMB" or "%.2fGB"
  std::string outputPathSetting;  // the type's folder setting as stored
  // "Output path:": the folder the outputs will really go to (the setting, or the fallback
  // "My Musilc/" folder when it is empty or cannot be used); absolute, without a trailing '/'.
  std::string outputFolder;
  std::string typeText;    // "Convert to type:"
  std::string formatText;  // "Output Quality:": the entry chosen
  // What the output really is, when the entry's text says otherwise (RealAudio is always
  // 8000 Hz 16-bit mono 14.4K); else empty.
  std::string actualFormatText;
  double audioSeconds = 0;     // the songs' length, of those whose length is known
  size_t unknownLength = 0;    // songs whose length is not known: they add nothing
  float totalBytes = 0;        // the expected size of every output together
  std::string finalSizeText;   // "Final size:", "%.2f MB"
  double expectedSeconds = 0;  // what the batch is expected to take, unrounded
  long long seconds = 0;       // the remaining seconds the clock counts down
  std::string timeText;        // "Time Evaluation:", "%02d:%02d:%02d   h:m:s"
  // Songs whose output name is held by a file no batch of theirs wrote, and what happens to them.
  size_t existingOutputs = 0;
  ExistingOutput existingRule = kDefaultExistingOutput;
};

struct BatchPlan {
  OutputType type = OutputType::kWav;
  int formatIndex = 0;  // the entry used (EffectiveFormatIndex)
  JobFormat format;
  std::string outputFolder;  // absolute, without a trailing '/'
  int localWorkers = 5;
  std::vector<PlannedJob> jobs;     // in row order
  std::vector<RefusedRow> refused;  // in row order
  // A resumable batch: its journal (JournalPathFor the output folder), which the batch writes,
  // and the songs whose output is complete already, in row order (not in jobs). Empty otherwise.
  std::string journal;
  std::vector<PlannedJob> skipped;
  BatchEstimate estimate;
  // Set when the batch cannot be planned at all (bad override, no usable output folder); jobs and
  // refused are then empty.
  std::string error;

  bool ok() const { return error.empty(); }
  size_t localJobs() const;
  size_t remoteJobs() const;
};

// The type's folder and format settings.
const std::string& FolderSetting(const Settings& settings, OutputType type);
int FormatSetting(const Settings& settings, OutputType type);

// Plans a batch over rows (the song list's rows, in order). Touches the file system only to make
// and check the output folder, to keep outputs off inputs and to find the mounts: safe on any
// thread, and quick (no decoder calls).
BatchPlan PlanBatch(const Settings& settings, OutputType type, const std::vector<SongEntry>& rows,
                    const PlanOverrides& overrides = {});

// The estimate alone (the confirm dialog before the user says OK): no decoder is opened and
// nothing is made; the output folder and the names in it are only looked at. The time comes from
// the speed record beside the settings file (conversion_speed.h).
BatchEstimate EstimateBatch(const Settings& settings, OutputType type,
                            const std::vector<SongEntry>& rows, int formatIndex);

}  // namespace pellmill::core
