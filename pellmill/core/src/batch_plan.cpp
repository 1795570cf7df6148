#include "pellmill/core/batch_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "pellmill/core/batch_journal.h"
#include "pellmill/core/conversion_speed.h"
#include "pellmill/core/output_names.h"
#include "pellmill/core/tags.h"
#include "pellmill/platform/mounts.h"
#include "pellmill/platform/paths.h"
#include "pellmill/platform/user_dirs.h"

namespace pellmill::core {

namespace {

// Decides the queue of an input: links are followed first, so that a link into a network share
// counts as remote; one mount table serves the whole batch.
QueueChoice QueueOf(const std::string& input, const platform::MountTable& mounts) {
  if (input.empty() || input[0] != '/') return QueueChoice::kNotQueued;
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(input, ec);
  return QueueFor(ec ? input : real.string(), mounts);
}

// The folder a user named for this batch: made when missing, and used only when it can be
// written into.
bool UserFolder(const std::string& wanted, std::string* used, std::string* error) {
  std::string folder = platform::AbsolutePath(wanted);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!platform::IsDirectory(folder) || !platform::CanWriteInto(folder)) {
    *error = "cannot write into the folder " + folder;
    return false;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  *used = folder;
  return true;
}

// The folder a batch's outputs go to, found without making anything: the setting when it is a
// folder or could be made (its parent exists), else the fallback "My Musilc/" folder.
std::string OutputFolderFor(const Settings& settings, OutputType type) {
  auto trimmed = [](std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  };
  const std::string& setting = FolderSetting(settings, type);
  if (!setting.empty()) {
    const std::string folder = trimmed(platform::AbsolutePath(setting));
    const std::string parent(platform::FolderOf(folder));
    if (platform::IsDirectory(folder) ||
        (!parent.empty() && platform::IsDirectory(parent) && platform::CanWriteInto(parent))) {
      return folder;
    }
  }
  if (settings.fallbackFolder.empty()) return {};
  return trimmed(platform::AbsolutePath(settings.fallbackFolder));
}

// Makes the namer treat the outputs a resumed batch's journal shows it wrote as its own.
void TakeOwnOutputs(OutputNamer* namer, const std::shared_ptr<BatchJournal>& journal) {
  namer->SetOwnOutputs([journal](const std::string& path) { return journal->Wrote(path); });
}

std::shared_ptr<BatchJournal> ReadJournal(const std::string& outputFolder) {
  auto journal = std::make_shared<BatchJournal>();
  std::string ignored;
  journal->Open(JournalPathFor(outputFolder), false, &ignored);
  return journal;
}

// How many of the rows' outputs would find their name held by a file the batch did not write.
size_t CountExisting(const Settings& settings, OutputType type, const std::vector<SongEntry>& rows,
                     const std::string& folder, ExistingOutput existing) {
  if (!platform::IsDirectory(folder)) return 0;
  std::vector<std::string> inputs;
  inputs.reserve(rows.size());
  for (const SongEntry& row : rows) inputs.push_back(row.path);
  OutputNamer namer(folder, InfoOf(type).extension, inputs, existing);
  if (settings.isSkipComplete != 0) TakeOwnOutputs(&namer, ReadJournal(folder));
  const OutputNameRule rule{settings.outNamePattern, settings.outTreeRoot};
  const bool patterned = !rule.empty() && CheckNamePattern(rule.pattern).empty();
  size_t count = 0;
  for (const SongEntry& row : rows) {
    const OutputName name =
        patterned ? namer.NextAt(row.path, RelativeOutputStem(rule, row.path, TagsOf(row)))
                  : namer.Next(row.path);
    count += name.existed;
  }
  return count;
}

}  // namespace

size_t BatchPlan::localJobs() const {
  size_t n = 0;
  for (const PlannedJob& j : jobs) n += j.queue == QueueChoice::kLocal;
  return n;
}

size_t BatchPlan::remoteJobs() const {
  return jobs.size() - localJobs();
}

const std::string& FolderSetting(const Settings& s, OutputType type) {
  switch (type) {
    case OutputType::kWav:
      return s.outWavPath;
    case OutputType::kMp3:
      return s.outMp3Path;
    case OutputType::kRa:
      return s.outRaPath;
    case OutputType::kWma:
      return s.outWmaPath;
    case OutputType::kDac:
      return s.outDacPath;
    case OutputType::kFlac:
      return s.outFlacPath;
    case OutputType::kOgg:
      return s.outOggPath;
    case OutputType::kOpus:
      return s.outOpusPath;
    case OutputType::kM4a:
      return s.outM4aPath;
  }
  return s.outWavPath;
}

int FormatSetting(const Settings& s, OutputType type) {
  switch (type) {
    case OutputType::kWav:
      return s.outWavFormat;
    case OutputType::kMp3:
      return s.outMp3Format;
    case OutputType::kRa:
      return s.outRaFormat;
    case OutputType::kWma:
      return s.outWmaFormat;
    case OutputType::kDac:
      return s.outDacFormat;
    case OutputType::kFlac:
      return s.outFlacFormat;
    case OutputType::kOgg:
      return s.outOggFormat;
    case OutputType::kOpus:
      return s.outOpusFormat;
    case OutputType::kM4a:
      return s.outM4aFormat;
  }
  return 0;
}

BatchEstimate EstimateBatch(const Settings& settings, OutputType type,
                            const std::vector<SongEntry>& rows, int formatIndex) {
  const OutputTypeInfo& info = InfoOf(type);
  BatchEstimate e;
  e.multiThread = settings.isMultiThread == 1;
  e.songs = rows.size();
  e.outputPathSetting = FolderSetting(settings, type);
  e.outputFolder = OutputFolderFor(settings, type);
  e.typeText = info.type_text;
  e.formatText = FormatText(type, formatIndex);
  e.actualFormatText = ActualFormatText(type);
  size_t converting = 0;
  double bytes = 0;
  for (const SongEntry& row : rows) {
    // The Size column's figure, as the dialog sums it: megabytes with two decimals.
    e.originalMegabytes += std::strtof(row.sizeText.c_str(), nullptr);
    if (!row.decoderOpened) continue;  // fails at once: no output, no time
    ++converting;
    if (row.durationMs == 0) {
      ++e.unknownLength;
      continue;
    }
    const double seconds = row.durationMs / 1000.0;
    const OutputSizeModel model =
        SizeModelFor(type, formatIndex, row.sampleRate, row.channels, settings.outWmaProfile);
    bytes += seconds * model.bytesPerSecond + model.bytesPerFile;
    e.audioSeconds += seconds;
  }
  e.totalBytes = static_cast<float>(bytes);
  e.originalSizeText = OriginalSizeText(e.originalMegabytes);
  e.finalSizeText = FinalSizeText(e.totalBytes);
  const ConversionSpeed speed = ConversionSpeed::Load(SpeedRecordPathFor(settings.file));
  // The local workers the plan starts (a remote queue's single worker is not counted apart).
  const int servers = std::clamp(settings.multiThreadNum, 1, 5);
  e.expectedSeconds = speed.EstimateSeconds(type, e.audioSeconds, converting, servers);
  e.seconds = std::llround(e.expectedSeconds);
  e.timeText = TimeText(e.seconds);

  // The names the outputs would take, only looked at: the plan decides them again.
  e.existingRule = ExistingOutputFromSetting(settings.existingOutput);
  if (!e.outputFolder.empty()) {
    e.existingOutputs = CountExisting(settings, type, rows, e.outputFolder, e.existingRule);
  }
  return e;
}

BatchPlan PlanBatch(const Settings& settings, OutputType type, const std::vector<SongEntry>& rows,
                    const PlanOverrides& overrides) {
  BatchPlan plan;
  plan.type = type;
  const OutputTypeInfo& info = InfoOf(type);
  const size_t list_size = FormatList(type).size();
  if (overrides.formatIndex &&
      (*overrides.formatIndex < 0 || static_cast<size_t>(*overrides.formatIndex) >= list_size)) {
    plan.error = std::string("the format index for ") + info.name + " is 0 to " +
                 std::to_string(list_size - 1);
    return plan;
  }
  if (overrides.jobs && (*overrides.jobs < 1 || *overrides.jobs > 5)) {
    plan.error = "the number of parallel conversions is 1 to 5";
    return plan;
  }
  plan.formatIndex =
      EffectiveFormatIndex(type, overrides.formatIndex.value_or(FormatSetting(settings, type)));
  plan.format = FormatFor(type, plan.formatIndex);
  plan.localWorkers = overrides.jobs.value_or(std::clamp(settings.multiThreadNum, 1, 5));
  {
    // The estimate as the user asked for this batch: its workers and its rule for existing files
    // (the count itself is made while naming, below).
    Settings asked = settings;
    asked.multiThreadNum = plan.localWorkers;
    asked.existingOutput = static_cast<int>(
        overrides.existing.value_or(ExistingOutputFromSetting(settings.existingOutput)));
    plan.estimate = EstimateBatch(asked, type, rows, plan.formatIndex);
    plan.estimate.existingOutputs = 0;
  }

  const OutputNameRule rule{overrides.namePattern.value_or(settings.outNamePattern),
                            overrides.treeRoot.value_or(settings.outTreeRoot)};
  if (std::string problem = CheckNamePattern(rule.pattern); !problem.empty()) {
    plan.error = "the name pattern \"" + rule.pattern + "\" cannot be used: " + problem;
    return plan;
  }
  if (!rule.treeRoot.empty() && !platform::IsDirectory(platform::AbsolutePath(rule.treeRoot))) {
    plan.error = "the root of the kept folder tree is not a folder: " + rule.treeRoot;
    return plan;
  }

  if (overrides.outputFolder) {
    if (!UserFolder(*overrides.outputFolder, &plan.outputFolder, &plan.error)) return plan;
  } else {
    // The fallback folder is "My Musilc/" inside the folder ResolveOutputFolder is given.
    std::string fallback = settings.fallbackFolder;
    while (!fallback.empty() && fallback.back() == '/') fallback.pop_back();
    std::string parent(platform::FolderOf(fallback));
    if (!ResolveOutputFolder(FolderSetting(settings, type), parent, &plan.outputFolder)) {
      plan.error = "no output folder can be used: neither \"" + FolderSetting(settings, type) +
                   "\" nor " + settings.fallbackFolder;
      return plan;
    }
  }

  plan.estimate.outputFolder = plan.outputFolder;
  const bool high_quality_rate = overrides.highQualityRate.value_or(settings.resampler == 1);
  // ReplayGain tags go where the output holds them, normalising where it does not; a batch that
  // would use neither is not measured.
  uint16_t loudness = 0;
  const bool tags_hold_gain = type == OutputType::kMp3 || type == OutputType::kFlac ||
                              type == OutputType::kOgg || type == OutputType::kOpus ||
                              type == OutputType::kM4a;
  const bool pcm_takes_gain = type == OutputType::kWav || type == OutputType::kDac ||
                              type == OutputType::kRa || type == OutputType::kWma;
  if (tags_hold_gain && overrides.replayGain.value_or(settings.replayGain == 1)) {
    loudness |= CONVERT_JOB_OPTION_REPLAYGAIN;
  }
  const int normalise = overrides.normalise.value_or(settings.normalise);
  if (pcm_takes_gain && (normalise == 1 || normalise == 2)) {
    loudness |= CONVERT_JOB_OPTION_NORMALISE;
    if (normalise == 2) loudness |= CONVERT_JOB_OPTION_NORMALISE_ALBUM;
  }
  std::vector<std::string> inputs;
  inputs.reserve(rows.size());
  for (const SongEntry& row : rows) inputs.push_back(row.path);
  const ExistingOutput existing =
      overrides.existing.value_or(ExistingOutputFromSetting(settings.existingOutput));
  const bool resumable = overrides.skipComplete.value_or(settings.isSkipComplete != 0);
  OutputNamer namer(plan.outputFolder, info.extension, inputs, existing);
  // A resumed batch goes on over its own outputs (the journal decides which are complete); only
  // files it did not write follow the rule.
  std::shared_ptr<BatchJournal> journal;
  if (resumable) {
    journal = ReadJournal(plan.outputFolder);
    TakeOwnOutputs(&namer, journal);
  }
  platform::MountTable own_mounts;
  if (!overrides.mounts) own_mounts = platform::MountTable::Load();
  const platform::MountTable& mounts = overrides.mounts ? *overrides.mounts : own_mounts;

  for (size_t i = 0; i < rows.size(); ++i) {
    const SongEntry& row = rows[i];
    auto refuse = [&](std::string reason) {
      plan.refused.push_back({i, row.path, std::move(reason)});
    };
    const QueueChoice queue = QueueOf(row.path, mounts);
    if (queue == QueueChoice::kNotQueued) {
      refuse("the path names no place that can be converted");
      continue;
    }
    OutputName name = rule.empty()
                          ? namer.Next(row.path)
                          : namer.NextAt(row.path, RelativeOutputStem(rule, row.path, TagsOf(row)));
    if (!name.ok()) {
      refuse(name.error);
      continue;
    }
    if (!rule.empty()) {
      // The folders of a pattern or a kept tree are made here, so that every job, wherever it
      // runs, finds its folder.
      const std::string folder(platform::FolderOf(name.path));
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (!platform::IsDirectory(folder)) {
        refuse("cannot make the output folder " + folder);
        continue;
      }
    }
    ExtraInput extra;
    extra.title = row.title;
    extra.artist = row.artist;
    if (row.note) extra.note = NoteTexts{row.note->comment, row.note->url, row.note->copyright};
    extra.ra_audiences = settings.raAudiences;
    extra.ra_content = settings.raAudioContent;
    extra.wma_profile = settings.outWmaProfile;
    PlannedJob job;
    std::string error;
    if (!FillJob(type, plan.format, row.path, name.path, BuildExtra(type, extra), &job.job,
                 &error) ||
        !FillJobTags(TagsOf(row), &job.job.tags, &error)) {
      refuse(error);
      continue;
    }
    if (high_quality_rate) job.job.reserved |= CONVERT_JOB_OPTION_HQ_RESAMPLE;
    job.job.reserved |= loudness;
    job.queue = queue;
    job.row = i;
    job.input = row.path;
    job.output = std::move(name.path);
    plan.estimate.existingOutputs += name.existed;
    if (name.skip) {
      job.keptExisting = true;
      plan.skipped.push_back(std::move(job));
      continue;
    }
    plan.jobs.push_back(std::move(job));
  }

  if (resumable) {
    plan.journal = JournalPathFor(plan.outputFolder);
    std::vector<PlannedJob> to_run;
    std::vector<PlannedJob> complete;
    for (PlannedJob& job : plan.jobs) {
      (journal->IsComplete(job.job) ? complete : to_run).push_back(std::move(job));
    }
    plan.jobs = std::move(to_run);
    // Both kinds of skipped songs in row order.
    plan.skipped.insert(plan.skipped.end(), std::make_move_iterator(complete.begin()),
                        std::make_move_iterator(complete.end()));
    std::stable_sort(plan.skipped.begin(), plan.skipped.end(),
                     [](const PlannedJob& a, const PlannedJob& b) { return a.row < b.row; });
  }
  return plan;
}

}  // namespace pellmill::core
