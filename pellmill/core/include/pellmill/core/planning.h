// Conversion planning: the output types and their format lists, how a format entry becomes the
// numbers of a job, the output folder and file names, the metadata text for RA and WMA, the queue
// choice and the estimate of the confirm dialog. Pure functions (apart from the file-system
// checks of folders, names and mounts): no widgets, no threads, no settings store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pellmill/convert_job.h"

namespace pellmill::platform {
class MountTable;
}

namespace pellmill::core {

// The job's output kind (OUTPUT_KIND_*) and the window's output mode.
enum class OutputType : uint16_t {
  kMp3 = OUTPUT_KIND_MP3,
  kWav = OUTPUT_KIND_WAV,
  kWma = OUTPUT_KIND_WMA,
  kRa = OUTPUT_KIND_RA,
  kDac = OUTPUT_KIND_DAC,
  kFlac = OUTPUT_KIND_FLAC,
  kOgg = OUTPUT_KIND_OGG,
  kOpus = OUTPUT_KIND_OPUS,
  kM4a = OUTPUT_KIND_M4A,
};

// The commands of the window's "Convert to" menu for the kinds that have no skin button.
inline constexpr int kConvertFlacCommand = 50090;
inline constexpr int kConvertOggCommand = 50091;
inline constexpr int kConvertOpusCommand = 50092;
inline constexpr int kConvertM4aCommand = 50093;

struct OutputTypeInfo {
  OutputType type;
  int command;             // the convert button, 50056..50060, or the menu's kConvert*Command
  const char* name;        // command-line name: "wav", "mp3", "ra", "wma", "dac", "flac", ...
  const char* extension;   // of the output files, without the dot
  const char* folder_key;  // settings key of the output folder ("OUTWAVPATH", ...)
  const char* format_key;  // settings key of the format index ("OUTWAVFORMAT", ...)
  const char* type_text;   // shown in the confirm dialog ("Wave", ...)
};

// All types: the five of the skin's buttons in command order (WAV, MP3, RA, WMA, DAC), then
// FLAC, Ogg Vorbis, Opus and M4A.
std::span<const OutputTypeInfo> OutputTypes();
const OutputTypeInfo& InfoOf(OutputType type);
// Null when nothing matches. Names compare ignoring ASCII case.
const OutputTypeInfo* FindOutputType(int code);
const OutputTypeInfo* FindOutputTypeByCommand(int command);
const OutputTypeInfo* FindOutputTypeByName(std::string_view name);

// The format entries offered for a type, in the order whose indices the settings store (the same
// lists fill the preference pages). RA and WMA share one list.
//
// FLAC entries are 16-bit; its first entry keeps the source's rate and channels (the job then
// carries 0 for both). Ogg Vorbis entries choose a quality (rate_code 0-10, with its usual bit
// rate in the text), Opus and M4A entries a bit rate in kbps; Opus always runs at 48000 Hz.
std::span<const char* const> FormatList(OutputType type);

// The entry that a stored format index selects: the index itself when it lies in the list,
// otherwise the type's default entry (see planning.cpp for the choice).
int EffectiveFormatIndex(OutputType type, int stored);
const char* FormatText(OutputType type, int stored);

// The numbers of a job that a format entry gives.
struct JobFormat {
  uint32_t rate_code = 128;  // MP3, Opus, M4A: kbps; DAC: per-channel rate; Ogg: quality; else 128
  int32_t sample_rate = 44100;
  uint16_t channels = 2;
  uint16_t bits_per_sample = 16;
  bool operator==(const JobFormat&) const = default;
};

// Parses an entry text of the type's list; nullopt when the text does not have the list's shape.
std::optional<JobFormat> ParseFormat(OutputType type, std::string_view text);
// The parsed entry that a stored index selects (EffectiveFormatIndex).
JobFormat FormatFor(OutputType type, int stored);

// The output folder of a batch: the setting when it is a folder that exists or can be created
// (one level), otherwise program_folder + "My Musilc/" (created when missing). A relative setting
// is taken relative to the current directory, which is left unchanged. *used receives the folder
// as an absolute path without a trailing '/' (except "/" itself). Returns false, with *used
// empty, when neither folder can be used.
bool ResolveOutputFolder(const std::string& setting, const std::string& program_folder,
                         std::string* used);

// Longest path that fits a path field of the job record.
constexpr size_t kMaxJobPath = CONVERT_JOB_PATH_SIZE - 1;

// What a batch does where an output's name is held by a file it did not write (an earlier batch's
// output, anything else): "EXISTINGOUTPUT" and `pellmill-cli convert --existing`.
enum class ExistingOutput {
  kRename = 0,   // the new output takes the next free twin name, "x (2).mp3"; the file stays
  kSkip = 1,     // the song is not converted and the file stays
  kReplace = 2,  // the conversion replaces the file once it has succeeded
};
inline constexpr ExistingOutput kDefaultExistingOutput = ExistingOutput::kRename;
// "rename", "skip", "replace"; nullopt for another name.
std::optional<ExistingOutput> ParseExistingOutput(std::string_view name);
const char* ExistingOutputName(ExistingOutput rule);
// A stored setting outside 0-2 counts as the default.
ExistingOutput ExistingOutputFromSetting(int value);

struct OutputName {
  std::string path;   // the output path; empty on error
  std::string error;  // why the input has no output path; empty on success
  // A file the batch did not write held the name the song would have had (renamed or replaced),
  // or holds path itself (skipped: nothing is converted).
  bool existed = false;
  bool skip = false;
  bool ok() const { return error.empty(); }
};

// Output file names for one batch: folder + "/" + base name + "." + extension, where the base name
// is the input's file name without folder and last extension. Within a batch no two inputs get
// the same output, and no output names an input of the batch (its own or another one, compared by
// path and, for existing files, by device and inode): such a name gets " (2)", " (3)", ... before
// the extension. A name held by a file the batch did not write follows the ExistingOutput rule;
// the album builder, which writes into a fresh folder of its own, keeps the default kReplace. A
// path longer than kMaxJobPath bytes is an error for that input; it is never cut.
class OutputNamer {
 public:
  // inputs: every input of the batch, so that no output lands on an input converted later.
  OutputNamer(std::string folder, std::string extension, const std::vector<std::string>& inputs,
              ExistingOutput existing = ExistingOutput::kReplace);
  // Names whose existing file belongs to this batch (a resumed batch's own outputs, which its
  // journal knows): those are used as if free.
  void SetOwnOutputs(std::function<bool(const std::string& path)> own) { own_ = std::move(own); }

  // The output of the next input of the batch, in batch order.
  OutputName Next(const std::string& input);
  // The same, named by a path below the folder without extension ("Artist/Album/01 Title"),
  // whose folders the caller makes.
  OutputName NextAt(const std::string& input, const std::string& relative_stem);

 private:
  bool Taken(const std::string& candidate) const;
  bool HeldByOther(const std::string& candidate) const;

  std::string folder_;
  std::string extension_;
  ExistingOutput existing_;
  std::function<bool(const std::string&)> own_;
  std::unordered_set<std::string> inputs_;             // lexically normal
  std::set<std::pair<uint64_t, uint64_t>> input_ids_;  // device and inode of existing inputs
  std::unordered_set<std::string> given_;
};

// The output of every input of a batch, in order.
std::vector<OutputName> PlanOutputNames(const std::string& folder, const std::string& extension,
                                        const std::vector<std::string>& inputs,
                                        ExistingOutput existing = ExistingOutput::kReplace);

// The texts from which the metadata field of an RA or WMA job is made.
struct NoteTexts {
  std::string comment;
  std::string url;
  std::string copyright;
};
struct ExtraInput {
  std::string title;
  std::string artist;
  std::optional<NoteTexts> note;  // the row's note, when it has one
  int ra_audiences = 18;          // "RATAUDIENCES"
  int ra_content = 1;             // "RAADOCONTENT"
  std::string wma_profile;        // "OUTWMAPROFILE"
};

// Longest text of the job's metadata field.
constexpr size_t kMaxExtra = CONVERT_JOB_EXTRA_SIZE - 1;
// Longest title, artist and copyright.
constexpr size_t kMaxExtraName = 127;

// The metadata text of a job: fields separated by CONVERT_JOB_EXTRA_SEPARATOR, at most kMaxExtra
// bytes. RA: audiences, content, title, artist[, copyright, comment]; WMA: profile, title,
// artist[, copyright, comment]. Empty for the other types.
std::string BuildExtra(OutputType type, const ExtraInput& input);

// Fills a job record (zeroed first; hostValue 1). False, with *error set, when a path does not
// fit its field or the extra text is too long; the record is then left zeroed.
bool FillJob(OutputType type, const JobFormat& format, const std::string& input,
             const std::string& output, const std::string& extra, ConvertJob* job,
             std::string* error);

// Which queue a job goes to: inputs on network and CD-ROM mounts are run one after another by the
// remote worker; a path that is not absolute has no place and is not queued.
enum class QueueChoice { kLocal, kRemote, kNotQueued };
QueueChoice QueueFor(const std::string& input_path);
QueueChoice QueueFor(const std::string& input_path, const platform::MountTable& mounts);

// Estimates of the confirm dialog.

// The original size from the sum S of the Size column (megabytes): "%.2fGB" of S / 1024 when S
// truncated is above 1024, else "%.2fMB" of S.
std::string OriginalSizeText(float megabytes);

// The size of an output: what each second of the song becomes, and what the file adds once
// (headers, tags, index). From the output's real rate: the entry's bit rate for MP3, WMA, Ogg,
// Opus and M4A, the PCM rate for WAV, the measured rate of the DAC qualities and of RealAudio, a
// measured share of the PCM for FLAC (the constants and how they were measured: planning.cpp).
struct OutputSizeModel {
  double bytesPerSecond = 0;
  double bytesPerFile = 0;
};
// source_rate and source_channels: the song's, for entries that keep them (FLAC's first entry);
// 0 counts as CD audio. wma_profile: "OUTWMAPROFILE", whose bit rate WMA encodes at.
OutputSizeModel SizeModelFor(OutputType type, int stored, int source_rate, int source_channels,
                             std::string_view wma_profile = {});

// The format an output really has when the entry's text says otherwise: RealAudio is always
// written at 8000 Hz, 16 bit, mono by the 14.4K coder, whatever entry is chosen. Empty otherwise.
std::string ActualFormatText(OutputType type);

// "%.2f MB" of total / 1048576.
std::string FinalSizeText(float total);

// "%02d:%02d:%02d   h:m:s" of seconds.
std::string TimeText(long long seconds);

}  // namespace pellmill::core
