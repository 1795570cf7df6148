#include "pellmill/core/conversion_speed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "pellmill/platform/paths.h"
#include "pellmill/platform/user_dirs.h"

namespace pellmill::core {

namespace {

constexpr std::string_view kHeader = "pellmill conversion speed 1";

// What one server spends on a kind: seconds of work per second of audio and per song beside it
// (the encoder's set-up, the output's tags and rename). Measured by
// bench/estimate/measure_estimates.sh on the two-core build machine (a music-like song of a minute
// against one of a second, five songs of a second against one; one server, best of three), the
// mean of two runs, each format's default entry; the machine was shared with other work, and
// single runs differed by up to a half. Keep them in step with the script when an encoder changes.
struct KindCost {
  double perAudioSecond;
  double perSong;
};

KindCost MeasuredCost(OutputType type) {
  switch (type) {
    case OutputType::kWav:
      return {0.0005, 0.015};
    case OutputType::kMp3:
      return {0.0125, 0.023};
    case OutputType::kRa:
      return {0.0250, 0.016};
    case OutputType::kWma:
      return {0.0046, 0.045};
    case OutputType::kDac:
      return {0.0042, 0.011};
    case OutputType::kFlac:
      return {0.0018, 0.008};
    case OutputType::kOgg:
      return {0.0110, 0.007};
    case OutputType::kOpus:
      return {0.0083, 0.010};
    case OutputType::kM4a:
      return {0.0145, 0.075};
  }
  return {0.02, 0.05};
}

double MeasuredDefault(OutputType type) {
  return MeasuredCost(type).perAudioSecond;
}

bool Finite(double v) {
  return std::isfinite(v) && v >= 0;
}

std::optional<double> Number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !Finite(value)) return std::nullopt;
  return value;
}

}  // namespace

double DefaultWorkPerAudioSecond(OutputType type) {
  return MeasuredDefault(type);
}

double WorkPerSong(OutputType type) {
  return MeasuredCost(type).perSong;
}

std::string SpeedRecordPathFor(const std::string& settingsFile) {
  const std::string_view folder = platform::FolderOf(settingsFile);
  if (folder.empty()) return kSpeedRecordName;
  std::string path(folder);
  if (path.back() != '/') path += '/';
  return path + kSpeedRecordName;
}

int EffectiveServers(int servers, size_t songs) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t n = std::min<size_t>({static_cast<size_t>(std::max(servers, 1)),
                                     std::max<size_t>(songs, 1), static_cast<size_t>(cores)});
  return static_cast<int>(n);
}

std::optional<ConversionSpeed> ConversionSpeed::Parse(std::string_view text) {
  ConversionSpeed speed;
  bool header = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!header) {
      if (line != kHeader) return std::nullopt;
      header = true;
      continue;
    }
    // "<kind> <work per audio second> <audio seconds>"
    const size_t a = line.find(' ');
    const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos) continue;
    const OutputTypeInfo* kind = FindOutputTypeByName(line.substr(0, a));
    const auto work = Number(line.substr(a + 1, b - a - 1));
    const auto weight = Number(line.substr(b + 1));
    if (!kind || !work || !weight || *work > 1000 || *weight > 1e12) continue;
    speed.figures_[kind->type] = {*work, std::min(*weight, kMemoryAudioSeconds)};
  }
  if (!header) return std::nullopt;
  return speed;
}

std::string ConversionSpeed::Serialize() const {
  std::string text(kHeader);
  text += "\n# kind, seconds of work per second of audio (one server), audio seconds behind it\n";
  for (const auto& [type, figure] : figures_) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %.6f %.1f\n", InfoOf(type).name, figure.workPerAudioSecond,
                  figure.audioSeconds);
    text += line;
  }
  return text;
}

ConversionSpeed ConversionSpeed::Load(const std::string& path, std::string* warning) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // The record is a few lines; anything far larger is not one.
  constexpr std::streamsize kLimit = 64 * 1024;
  std::string buffer(static_cast<size_t>(kLimit) + 1, '\0');
  in.read(buffer.data(), kLimit + 1);
  buffer.resize(static_cast<size_t>(in.gcount()));
  std::optional<ConversionSpeed> speed;
  if (buffer.size() <= static_cast<size_t>(kLimit)) speed = Parse(buffer);
  if (!speed) {
    if (warning) *warning = path + " is not a conversion speed record; the defaults are used";
    return {};
  }
  return *speed;
}

double ConversionSpeed::WorkPerAudioSecond(OutputType type) const {
  auto it = figures_.find(type);
  return it == figures_.end() ? MeasuredDefault(type) : it->second.workPerAudioSecond;
}

double ConversionSpeed::EstimateSeconds(OutputType type, double audioSeconds, size_t songs,
                                        int servers) const {
  if (songs == 0) return 0;
  const double work = std::max(audioSeconds, 0.0) * WorkPerAudioSecond(type) +
                      static_cast<double>(songs) * WorkPerSong(type);
  return kBatchStartSeconds + work / EffectiveServers(servers, songs);
}

void ConversionSpeed::Add(OutputType type, double audioSeconds, double wallSeconds, size_t songs,
                          int servers) {
  if (!Finite(audioSeconds) || !Finite(wallSeconds) || audioSeconds < 1 ||
      wallSeconds < kShortestBatchSeconds || songs == 0) {
    return;
  }
  // A batch that is mostly start and per-song work (many short songs) says little about the
  // speed per second of audio, and a busy machine would inflate it many times over.
  const int parallel = EffectiveServers(servers, songs);
  const double per_song = static_cast<double>(songs) * WorkPerSong(type);
  const double fixed = kBatchStartSeconds + per_song / parallel;
  if (fixed > wallSeconds / 4) return;
  const double work = (wallSeconds - kBatchStartSeconds) * parallel - per_song;
  const double sample = std::max(work, 0.0) / audioSeconds;
  auto it = figures_.find(type);
  // The default stands for a minute of audio, so one odd first batch does not replace it whole.
  Figure old = it != figures_.end() ? it->second : Figure{MeasuredDefault(type), 60};
  const double weight = std::min(old.audioSeconds, kMemoryAudioSeconds);
  Figure next;
  next.workPerAudioSecond =
      (old.workPerAudioSecond * weight + sample * audioSeconds) / (weight + audioSeconds);
  next.audioSeconds = std::min(weight + audioSeconds, kMemoryAudioSeconds);
  figures_[type] = next;
}

bool RecordFinishedBatch(const std::string& path, OutputType type, double audioSeconds,
                         double wallSeconds, size_t songs, int servers, std::string* error) {
  ConversionSpeed speed = ConversionSpeed::Load(path);
  speed.Add(type, audioSeconds, wallSeconds, songs, servers);
  std::string ignored;
  return platform::ReplaceFileContent(path, speed.Serialize(), error ? error : &ignored);
}

long long RemainingSeconds(double elapsedSeconds, double audioSecondsDone, double audioSecondsTotal,
                           long long estimatedSeconds) {
  const double by_estimate =
      std::max(0.0, static_cast<double>(estimatedSeconds) - std::max(elapsedSeconds, 0.0));
  if (!(audioSecondsTotal > 0) || !(audioSecondsDone > 0) || !(elapsedSeconds > 0)) {
    return std::llround(by_estimate);
  }
  const double done = std::min(audioSecondsDone, audioSecondsTotal);
  const double by_rate = elapsedSeconds * (audioSecondsTotal - done) / done;
  const double share = std::min(1.0, done / audioSecondsTotal / 0.1);
  const double remaining = share * by_rate + (1 - share) * by_estimate;
  return std::llround(std::clamp(remaining, 0.0, 9.0e15));
}

}  // namespace pellmill::core
