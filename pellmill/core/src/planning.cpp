#include "pellmill/core/planning.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pellmill/core/wma_profiles.h"
#include "pellmill/platform/mounts.h"
#include "pellmill/platform/paths.h"
#include "pellmill/platform/text.h"

namespace pellmill::core {

namespace {

constexpr OutputTypeInfo kTypes[] = {
    {OutputType::kWav, 50056, "wav", "wav", "OUTWAVPATH", "OUTWAVFORMAT", "Wave"},
    {OutputType::kMp3, 50057, "mp3", "mp3", "OUTMP3PATH", "OUTMP3FORMAT", "Mp3"},
    {OutputType::kRa, 50058, "ra", "ra", "OUTRAPATH", "OUTRAFORMAT", "Ra"},
    {OutputType::kWma, 50059, "wma", "wma", "OUTWMAPATH", "OUTWMAFORMAT", "Wma"},
    {OutputType::kDac, 50060, "dac", "dac", "OUTDACPATH", "OUTDACFORMAT", "Dac"},
    {OutputType::kFlac, kConvertFlacCommand, "flac", "flac", "OUTFLACPATH", "OUTFLACFORMAT",
     "Flac"},
    {OutputType::kOgg, kConvertOggCommand, "ogg", "ogg", "OUTOGGPATH", "OUTOGGFORMAT", "Ogg"},
    {OutputType::kOpus, kConvertOpusCommand, "opus", "opus", "OUTOPUSPATH", "OUTOPUSFORMAT",
     "Opus"},
    {OutputType::kM4a, kConvertM4aCommand, "m4a", "m4a", "OUTM4APATH", "OUTM4AFORMAT", "M4a"},
};

constexpr const char* kWavList[] = {
    "187K  bit/s (48000Hz, 16bit, Stereo)",         "93.7K bit/s (48000Hz, 16bit, Mono)",
    "93.7K bit/s (48000Hz, 8bit,  Stereo)",         "46.8K bit/s (48000Hz, 8bit,  Mono)",
    "172K  bit/s (44100Hz, 16bit, Stereo) CD Qlty", "86.1K bit/s (44100Hz, 16bit, Mono)",
    "86.1K bit/s (44100Hz, 8bit,  Stereo)",         "43K   bit/s (44100Hz, 8bit,  Mono)",
    "86.1K bit/s (22050Hz, 16bit, Stereo)",         "43K   bit/s (22050Hz, 16bit, Mono)",
    "43K   bit/s (22050Hz, 8bit,  Stereo)",         "21.5K bit/s (22050Hz, 8bit,  Mono)",
    "43K   bit/s (11025Hz, 16bit, Stereo)",         "21.5K bit/s (11025Hz, 16bit, Mono)",
    "21.5K bit/s (11025Hz, 8bit,  Stereo)",         "10.7K bit/s (11025Hz, 8bit,  Mono)",
};

// Used by RA and WMA alike.
constexpr const char* kSampleFormatList[] = {
    "48000Hz, 16bit, Stereo", "48000Hz, 16bit, Mono",   "48000Hz, 8bit,  Stereo",
    "48000Hz, 8bit,  Mono",   "44100Hz, 16bit, Stereo", "44100Hz, 16bit, Mono",
    "44100Hz, 8bit,  Stereo", "44100Hz, 8bit,  Mono",   "22050Hz, 16bit, Stereo",
    "22050Hz, 16bit, Mono",   "22050Hz, 8bit,  Stereo", "22050Hz, 8bit,  Mono",
    "11025Hz, 16bit, Stereo", "11025Hz, 16bit, Mono",   "11025Hz, 8bit,  Stereo",
    "11025Hz, 8bit,  Mono",
};

constexpr const char* kMp3List[] = {
    "48000Hz, 128 kbps, Stereo", "48000Hz, 128 kbps, Mono",   "48000Hz, 160 kbps, Stereo",
    "48000Hz, 160 kbps, Mono",   "44100Hz, 128 kbps, Stereo", "44100Hz, 128 kbps, Mono",
    "44100Hz, 160 kbps, Stereo", "44100Hz, 160 kbps, Mono",   "32000Hz, 128 kbps, Stereo",
    "32000Hz, 128 kbps, Mono",   "32000Hz, 160 kbps, Stereo", "32000Hz, 160 kbps, Mono",
    "24000Hz, 128 kbps, Stereo", "24000Hz, 128 kbps, Mono",   "24000Hz, 160 kbps, Stereo",
    "24000Hz, 160 kbps, Mono",   "22050Hz, 128 kbps, Stereo", "22050Hz, 128 kbps, Mono",
    "22050Hz, 160 kbps, Stereo", "22050Hz, 160 kbps, Mono",   "11025Hz, 128 kbps, Stereo",
    "11025Hz, 128 kbps, Mono",   "11025Hz, 160 kbps, Stereo", "11025Hz, 160 kbps, Mono",
};

constexpr const char* kDacList[] = {
    "48000Hz, 75k  per channel, Stereo", "48000Hz, 100k per channel, Stereo",
    "48000Hz, 116k per channel, Stereo", "48000Hz, 140k per channel, Stereo",
    "44100Hz, 75k  per channel, Stereo", "44100Hz, 100k per channel, Stereo",
    "44100Hz, 116k per channel, Stereo", "44100Hz, 140k per channel, Stereo",
};

constexpr const char* kSourceFormat = "Source rate and channels, 16bit";

constexpr const char* kFlacList[] = {
    kSourceFormat,          "96000Hz, 16bit, Stereo",
    "96000Hz, 16bit, Mono", "88200Hz, 16bit, Stereo",
    "88200Hz, 16bit, Mono", "48000Hz, 16bit, Stereo",
    "48000Hz, 16bit, Mono", "44100Hz, 16bit, Stereo",
    "44100Hz, 16bit, Mono", "32000Hz, 16bit, Stereo",
    "32000Hz, 16bit, Mono", "22050Hz, 16bit, Stereo",
    "22050Hz, 16bit, Mono", "16000Hz, 16bit, Stereo",
    "16000Hz, 16bit, Mono", "11025Hz, 16bit, Stereo",
    "11025Hz, 16bit, Mono", "8000Hz, 16bit, Stereo",
    "8000Hz, 16bit, Mono",
};

// Vorbis is quality-based: the bit rates are what the quality gives music on average.
constexpr const char* kOggList[] = {
    "48000Hz, Quality 3 (~112 kbps), Stereo", "48000Hz, Quality 3 (~80 kbps), Mono",
    "48000Hz, Quality 5 (~160 kbps), Stereo", "48000Hz, Quality 5 (~96 kbps), Mono",
    "48000Hz, Quality 7 (~224 kbps), Stereo", "48000Hz, Quality 7 (~112 kbps), Mono",
    "44100Hz, Quality 3 (~112 kbps), Stereo", "44100Hz, Quality 3 (~80 kbps), Mono",
    "44100Hz, Quality 5 (~160 kbps), Stereo", "44100Hz, Quality 5 (~96 kbps), Mono",
    "44100Hz, Quality 7 (~224 kbps), Stereo", "44100Hz, Quality 7 (~112 kbps), Mono",
};

constexpr const char* kOpusList[] = {
    "48000Hz, 64 kbps, Stereo",  "48000Hz, 64 kbps, Mono",    "48000Hz, 96 kbps, Stereo",
    "48000Hz, 96 kbps, Mono",    "48000Hz, 128 kbps, Stereo", "48000Hz, 128 kbps, Mono",
    "48000Hz, 160 kbps, Stereo", "48000Hz, 160 kbps, Mono",   "48000Hz, 192 kbps, Stereo",
    "48000Hz, 192 kbps, Mono",
};

constexpr const char* kM4aList[] = {
    "48000Hz, 96 kbps, Stereo",  "48000Hz, 96 kbps, Mono",    "48000Hz, 128 kbps, Stereo",
    "48000Hz, 128 kbps, Mono",   "48000Hz, 192 kbps, Stereo", "48000Hz, 192 kbps, Mono",
    "48000Hz, 256 kbps, Stereo", "48000Hz, 256 kbps, Mono",   "44100Hz, 96 kbps, Stereo",
    "44100Hz, 96 kbps, Mono",    "44100Hz, 128 kbps, Stereo", "44100Hz, 128 kbps, Mono",
    "44100Hz, 192 kbps, Stereo", "44100Hz, 192 kbps, Mono",   "44100Hz, 256 kbps, Stereo",
    "44100Hz, 256 kbps, Mono",
};

// Output sizes. Rates the entries state are taken as they are; the rest was measured with
// bench/estimate/measure_estimates.sh, which converts music-like songs (chords of several tones
// with noise, 5 to 60 s, made with sox) with pellmill-cli and fits bytes per second and bytes per
// file to the outputs; run it again when an encoder changes and keep these in step.
constexpr double kWavHeaderBytes = 44;
// The ID3v2 tag with the song's texts and LAME's Xing frame.
constexpr double kMp3FileBytes = 830;
// The 14.4K coder in its RealMedia packets, with the headers and index.
constexpr double kRaBytesPerSecond = 1600;
constexpr double kRaFileBytes = 300;
// The WMA encoder runs 8 % over its profile's rate (128000 gives 17280 bytes/s, 64000 8640).
constexpr double kWmaRateShare = 1.08;
constexpr double kWmaFileBytes = 660;
constexpr double kDacFileBytes = 250;
// FLAC of the music-like songs keeps 78 % of their 16-bit PCM (138398 of 176400 bytes/s);
// recorded music, quieter and less noisy, keeps less, so sizes are rather over than under. The
// file adds its seek table and padding.
constexpr double kFlacShareOfPcm = 0.785;
constexpr double kFlacFileBytes = 23600;
// Vorbis gives 95 to 99 % of the kbps the entries state; the stream headers add 4 KB.
constexpr double kOggFileBytes = 4000;
// The Opus and AAC encoders stay within 1 % of the rate they are asked for.
constexpr double kOpusAacRateShare = 1.01;
constexpr double kOpusFileBytes = 550;
constexpr double kM4aFileBytes = 530;

// Measured bytes per second of a DAC output (always stereo) by the entry's per-channel rate (75,
// 100, 116 or 140); other rates are taken as per-channel kbit/s.
double DacBytesPerSecond(uint32_t per_channel) {
  switch (per_channel) {
    case 75:
      return 18813;
    case 100:
      return 25062;
    case 116:
      return 29063;
    case 140:
      return 35062;
    default:
      return per_channel * 2 * 1000.0 / 8;
  }
}

// A stored index outside its list (the DAC setting defaults to 10, beyond its 8 entries) still
// needs an entry. Each type falls back to its usual default: for WAV, MP3, RA and WMA that is
// index 4, the 44100 Hz stereo CD-quality entry, so DAC takes its 44100 Hz stereo entry at the
// moderate 100k per channel (index 5) rather than the first entry, which would silently switch
// the user to 48000 Hz at the lowest rate.
int DefaultFormatIndex(OutputType type) {
  switch (type) {
    case OutputType::kDac:
      return 5;
    case OutputType::kFlac:
      return 0;  // the source's own rate and channels
    case OutputType::kOgg:
      return 8;  // 44100 Hz stereo, quality 5
    case OutputType::kOpus:
      return 4;  // 128 kbps stereo
    case OutputType::kM4a:
      return 10;  // 44100 Hz, 128 kbps stereo
    default:
      return 4;
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The number at the start of text after blanks; what follows the digits ("Hz", "K", "bit") ends it.
std::optional<uint32_t> LeadingNumber(std::string_view text) {
  text = Trim(text);
  uint32_t value = 0;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (value > 100000000u) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

// The 8-bit entries align their columns with two blanks before "Stereo"; comparing the piece
// with " Stereo" exactly would turn every 8-bit stereo choice into mono, so the word decides.
std::optional<uint16_t> ChannelsOf(std::string_view piece) {
  piece = Trim(piece);
  if (piece == "Stereo") return 2;
  if (piece == "Mono") return 1;
  return std::nullopt;
}

// Replaces the field separator (and NUL, which would end the field early) inside a text that
// comes from tags or settings, so that a title can never shift the fields after it.
std::string Field(std::string_view text, size_t max_bytes) {
  std::string field = max_bytes ? platform::CutUtf8(text, max_bytes) : std::string(text);
  for (char& c : field) {
    if (c == CONVERT_JOB_EXTRA_SEPARATOR || c == '\0') c = ' ';
  }
  if (field.empty()) field = " ";
  return field;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return WithoutTrailingSlashes(ec ? path : absolute.string());
}

std::string NormalPath(const std::string& path) {
  return WithoutTrailingSlashes(std::filesystem::path(path).lexically_normal().string());
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::span<const OutputTypeInfo> OutputTypes() {
  return kTypes;
}

const OutputTypeInfo& InfoOf(OutputType type) {
  for (const OutputTypeInfo& info : kTypes) {
    if (info.type == type) return info;
  }
  return kTypes[0];  // unreachable for a valid enumerator
}

const OutputTypeInfo* FindOutputType(int code) {
  for (const OutputTypeInfo& info : kTypes) {
    if (static_cast<int>(info.type) == code) return &info;
  }
  return nullptr;
}

const OutputTypeInfo* FindOutputTypeByCommand(int command) {
  for (const OutputTypeInfo& info : kTypes) {
    if (info.command == command) return &info;
  }
  return nullptr;
}

const OutputTypeInfo* FindOutputTypeByName(std::string_view name) {
  for (const OutputTypeInfo& info : kTypes) {
    if (platform::EqualsIgnoreCase(info.name, name)) return &info;
  }
  return nullptr;
}

std::span<const char* const> FormatList(OutputType type) {
  switch (type) {
    case OutputType::kWav:
      return kWavList;
    case OutputType::kMp3:
      return kMp3List;
    case OutputType::kRa:
    case OutputType::kWma:
      return kSampleFormatList;
    case OutputType::kDac:
      return kDacList;
    case OutputType::kFlac:
      return kFlacList;
    case OutputType::kOgg:
      return kOggList;
    case OutputType::kOpus:
      return kOpusList;
    case OutputType::kM4a:
      return kM4aList;
  }
  return {};
}

int EffectiveFormatIndex(OutputType type, int stored) {
  const int size = static_cast<int>(FormatList(type).size());
  return stored >= 0 && stored < size ? stored : DefaultFormatIndex(type);
}

const char* FormatText(OutputType type, int stored) {
  return FormatList(type)[static_cast<size_t>(EffectiveFormatIndex(type, stored))];
}

std::optional<JobFormat> ParseFormat(OutputType type, std::string_view text) {
  JobFormat format;
  if (type == OutputType::kFlac && text == kSourceFormat) {
    format.sample_rate = 0;
    format.channels = 0;
    return format;
  }
  if (type == OutputType::kOgg) {
    // "44100Hz, Quality 5 (~160 kbps), Stereo": the quality is the job's rate code.
    const size_t quality = text.find(", Quality ");
    if (quality == std::string_view::npos) return std::nullopt;
    auto level = LeadingNumber(text.substr(quality + 10));
    const size_t comma = text.rfind(',');
    auto rate = LeadingNumber(text);
    auto channels = ChannelsOf(text.substr(comma + 1));
    if (!level || *level > 10 || !rate || !channels) return std::nullopt;
    format.sample_rate = static_cast<int32_t>(*rate);
    format.rate_code = *level;
    format.channels = *channels;
    return format;
  }
  if (type == OutputType::kWav) {
    // "172K  bit/s (44100Hz, 16bit, Stereo) CD Qlty": the numbers are inside the parentheses.
    size_t open = text.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    text.remove_prefix(open + 1);
    size_t close = text.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    text = text.substr(0, close);
  }
  std::vector<std::string_view> pieces = SplitCommas(text);
  if (pieces.size() != 3) return std::nullopt;
  auto rate = LeadingNumber(pieces[0]);
  auto second = LeadingNumber(pieces[1]);
  auto channels = ChannelsOf(pieces[2]);
  if (!rate || !second || !channels) return std::nullopt;
  format.sample_rate = static_cast<int32_t>(*rate);
  switch (type) {
    case OutputType::kWav:
    case OutputType::kRa:
    case OutputType::kWma:
    case OutputType::kFlac:
      format.bits_per_sample = static_cast<uint16_t>(*second);
      format.channels = *channels;
      break;
    case OutputType::kMp3:
    case OutputType::kOpus:
    case OutputType::kM4a:
    case OutputType::kOgg:
      format.rate_code = *second;
      format.channels = *channels;
      break;
    case OutputType::kDac:
      // DAC streams are always stereo 16-bit.
      format.rate_code = *second;
      break;
  }
  return format;
}

JobFormat FormatFor(OutputType type, int stored) {
  return ParseFormat(type, FormatText(type, stored)).value_or(JobFormat{});
}

bool ResolveOutputFolder(const std::string& setting, const std::string& program_folder,
                         std::string* used) {
  used->clear();
  // The folder is checked without entering it: the current directory is process-wide, and the
  // open-files dialog and relative paths elsewhere must not depend on the last batch.
  if (!setting.empty()) {
    std::string folder = Absolute(setting);
    if (platform::EnsureEnterableFolder(folder)) {
      *used = folder;
      return true;
    }
  }
  std::string fallback = Absolute(program_folder + "My Musilc/");
  if (!platform::EnsureEnterableFolder(fallback)) return false;
  *used = fallback;
  return true;
}

std::optional<ExistingOutput> ParseExistingOutput(std::string_view name) {
  for (ExistingOutput rule :
       {ExistingOutput::kRename, ExistingOutput::kSkip, ExistingOutput::kReplace}) {
    if (name == ExistingOutputName(rule)) return rule;
  }
  return std::nullopt;
}

const char* ExistingOutputName(ExistingOutput rule) {
  switch (rule) {
    case ExistingOutput::kRename:
      return "rename";
    case ExistingOutput::kSkip:
      return "skip";
    case ExistingOutput::kReplace:
      return "replace";
  }
  return "rename";
}

ExistingOutput ExistingOutputFromSetting(int value) {
  return value >= 0 && value <= 2 ? static_cast<ExistingOutput>(value) : kDefaultExistingOutput;
}

OutputNamer::OutputNamer(std::string folder, std::string extension,
                         const std::vector<std::string>& inputs, ExistingOutput existing)
    : folder_(WithoutTrailingSlashes(std::move(folder))),
      extension_(std::move(extension)),
      existing_(existing) {
  for (const std::string& input : inputs) {
    inputs_.insert(NormalPath(input));
    if (auto id = platform::FileIdentity(input)) input_ids_.insert(*id);
  }
}

bool OutputNamer::Taken(const std::string& candidate) const {
  if (given_.count(candidate)) return true;
  if (inputs_.count(NormalPath(candidate))) return true;
  // Another spelling of an input (a link, "..", a hard link) is caught by the file's identity.
  auto id = platform::FileIdentity(candidate);
  return id && input_ids_.count(*id);
}

bool OutputNamer::HeldByOther(const std::string& candidate) const {
  // Anything at the name counts, a dangling link or a folder too: none of it is ours to replace.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return false;
  return !(own_ && own_(candidate));
}

OutputName OutputNamer::Next(const std::string& input) {
  return NextAt(input, std::string(platform::BaseName(input)));
}

OutputName OutputNamer::NextAt(const std::string& input, const std::string& base) {
  OutputName result;
  // The input itself is protected even when the caller did not list it up front.
  inputs_.insert(NormalPath(input));
  if (auto id = platform::FileIdentity(input)) input_ids_.insert(*id);
  if (base.empty()) {
    result.error = "no file name in \"" + input + "\"";
    return result;
  }
  // A folder of "/" must not give "//name".
  const std::string stem = (folder_ == "/" ? std::string() : folder_) + "/" + base;
  const std::string dot_ext = "." + extension_;
  for (int n = 1; n < 100000; ++n) {
    std::string candidate =
        stem + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + dot_ext;
    if (candidate.size() > kMaxJobPath) {
      result.error =
          "the output path is longer than " + std::to_string(kMaxJobPath) + " bytes: " + candidate;
      return result;
    }
    if (Taken(candidate)) continue;
    if (HeldByOther(candidate)) {
      result.existed = true;
      if (existing_ == ExistingOutput::kRename) continue;
      result.skip = existing_ == ExistingOutput::kSkip;
    }
    given_.insert(candidate);
    result.path = std::move(candidate);
    return result;
  }
  result.error = "no free output name for \"" + input + "\"";
  return result;
}

std::vector<OutputName> PlanOutputNames(const std::string& folder, const std::string& extension,
                                        const std::vector<std::string>& inputs,
                                        ExistingOutput existing) {
  OutputNamer namer(folder, extension, inputs, existing);
  std::vector<OutputName> names;
  names.reserve(inputs.size());
  for (const std::string& input : inputs) names.push_back(namer.Next(input));
  return names;
}

std::string BuildExtra(OutputType type, const ExtraInput& input) {
  if (type != OutputType::kRa && type != OutputType::kWma) return {};
  const char sep = CONVERT_JOB_EXTRA_SEPARATOR;
  std::string text;
  if (type == OutputType::kRa) {
    text = std::to_string(input.ra_audiences) + sep + std::to_string(input.ra_content);
  } else {
    text = Field(input.wma_profile, 0);
  }
  text += sep + Field(input.title, kMaxExtraName);
  text += sep + Field(input.artist, kMaxExtraName);
  if (input.note) {
    text += sep + Field(input.note->copyright, kMaxExtraName);
    text += sep + Field(input.note->comment, 0);
  }
  return platform::CutUtf8(text, kMaxExtra);
}

bool FillJob(OutputType type, const JobFormat& format, const std::string& input,
             const std::string& output, const std::string& extra, ConvertJob* job,
             std::string* error) {
  std::memset(job, 0, sizeof *job);
  auto fits = [&](const std::string& text, size_t max, const char* what) {
    if (text.size() <= max && text.find('\0') == std::string::npos) return true;
    *error = std::string(what) + " does not fit the job record (" + std::to_string(max) +
             " bytes at most): " + text;
    return false;
  };
  if (!fits(input, kMaxJobPath, "the input path") ||
      !fits(output, kMaxJobPath, "the output path") ||
      !fits(extra, kMaxExtra, "the metadata text")) {
    return false;
  }
  job->rateCode = format.rate_code;
  job->sampleRate = format.sample_rate;
  job->channels = format.channels;
  job->bitsPerSample = format.bits_per_sample;
  job->outputKind = static_cast<uint16_t>(type);
  job->hostValue = 1;
  std::memcpy(job->inputPath, input.data(), input.size());
  std::memcpy(job->outputPath, output.data(), output.size());
  std::memcpy(job->extra, extra.data(), extra.size());
  return true;
}

QueueChoice QueueFor(const std::string& input_path, const platform::MountTable& mounts) {
  if (input_path.empty() || input_path[0] != '/') return QueueChoice::kNotQueued;
  platform::DriveKind kind = mounts.DriveType(input_path);
  return kind == platform::DriveKind::kRemote || kind == platform::DriveKind::kCdRom
             ? QueueChoice::kRemote
             : QueueChoice::kLocal;
}

QueueChoice QueueFor(const std::string& input_path) {
  if (input_path.empty() || input_path[0] != '/') return QueueChoice::kNotQueued;
  platform::DriveKind kind = platform::DriveType(input_path);
  return kind == platform::DriveKind::kRemote || kind == platform::DriveKind::kCdRom
             ? QueueChoice::kRemote
             : QueueChoice::kLocal;
}

std::string OriginalSizeText(float megabytes) {
  if (std::trunc(megabytes) > 1024.0f) return Format("%.2fGB", megabytes / 1024.0f);
  return Format("%.2fMB", megabytes);
}

OutputSizeModel SizeModelFor(OutputType type, int stored, int source_rate, int source_channels,
                             std::string_view wma_profile) {
  const int index = EffectiveFormatIndex(type, stored);
  const JobFormat format = FormatFor(type, index);
  OutputSizeModel model;
  switch (type) {
    case OutputType::kWav:
      model.bytesPerSecond =
          static_cast<double>(format.sample_rate) * format.channels * format.bits_per_sample / 8;
      model.bytesPerFile = kWavHeaderBytes;
      break;
    case OutputType::kMp3:
      model.bytesPerSecond = format.rate_code * 1000.0 / 8;
      model.bytesPerFile = kMp3FileBytes;
      break;
    case OutputType::kRa:
      model.bytesPerSecond = kRaBytesPerSecond;
      model.bytesPerFile = kRaFileBytes;
      break;
    case OutputType::kWma: {
      const std::string profile(wma_profile);
      const WmaProfile* p = FindWmaProfile(profile.c_str());
      const int32_t bit_rate = p                      ? p->bit_rate
                               : format.channels == 1 ? kWmaDefaultMonoBitRate
                                                      : kWmaDefaultStereoBitRate;
      model.bytesPerSecond = bit_rate / 8.0 * kWmaRateShare;
      model.bytesPerFile = kWmaFileBytes;
      break;
    }
    case OutputType::kDac:
      model.bytesPerSecond = DacBytesPerSecond(format.rate_code);
      model.bytesPerFile = kDacFileBytes;
      break;
    case OutputType::kFlac: {
      const double rate = format.sample_rate > 0 ? format.sample_rate
                          : source_rate > 0      ? source_rate
                                                 : 44100;
      const double channels = format.channels > 0   ? format.channels
                              : source_channels > 0 ? std::min(source_channels, 2)
                                                    : 2;
      model.bytesPerSecond = rate * channels * 2 * kFlacShareOfPcm;
      model.bytesPerFile = kFlacFileBytes;
      break;
    }
    case OutputType::kOgg: {
      // The kbps figure in the entry's text: what the quality gives music on average.
      const std::string_view text = FormatText(type, index);
      const double kbps = LeadingNumber(text.substr(text.find('~') + 1)).value_or(128);
      model.bytesPerSecond = kbps * 1000 / 8;
      model.bytesPerFile = kOggFileBytes;
      break;
    }
    case OutputType::kOpus:
      model.bytesPerSecond = format.rate_code * 1000.0 / 8 * kOpusAacRateShare;
      model.bytesPerFile = kOpusFileBytes;
      break;
    case OutputType::kM4a:
      model.bytesPerSecond = format.rate_code * 1000.0 / 8 * kOpusAacRateShare;
      model.bytesPerFile = kM4aFileBytes;
      break;
  }
  return model;
}

std::string ActualFormatText(OutputType type) {
  return type == OutputType::kRa ? "8000Hz, 16bit, Mono (14.4K)" : std::string();
}

std::string FinalSizeText(float total) {
  return Format("%.2f MB", total / 1048576.0f);
}

std::string TimeText(long long seconds) {
  if (seconds < 0) seconds = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld   h:m:s", seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace pellmill::core
