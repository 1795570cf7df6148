/*
 * Adds dropped or picked paths to the song list and tallies what was turned down. A plain path
 * goes straight to the list's AddSong; a folder is walked first, and its music files are then
 * added one by one. Refusals become one AddReport with a counter per reason and a capped sample of
 * paths, which DescribeRefusals turns into a single line of text.
 */
#include "pellmill/core/add_songs.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "pellmill/core/music_files.h"
#include "pellmill/core/music_search.h"
#include "pellmill/platform/paths.h"

namespace pellmill::core {

// Callers pass only results other than kAdded; that case is listed so the switch names it, and its
// mapping has no meaning of its own.
AddRefusal RefusalOf(AddResult result) {
  switch (result) {
    case AddResult::kAdded:
    case AddResult::kDuplicate:
      return AddRefusal::kDuplicate;
    case AddResult::kMissing:
      return AddRefusal::kMissing;
    case AddResult::kNoDecoder:
      return AddRefusal::kNoDecoder;
    case AddResult::kEmpty:
    case AddResult::kDamaged:
      return AddRefusal::kDamaged;
    case AddResult::kPathTooLong:
      return AddRefusal::kPathTooLong;
    case AddResult::kFolder:
      // Only when a folder appears between the look and the add.
      return AddRefusal::kEmptyFolder;
  }
  // Reached only by a value outside the cases above.
  return AddRefusal::kDamaged;
}

const char* AddRefusalText(AddRefusal refusal) {
  switch (refusal) {
    case AddRefusal::kDuplicate:
      return "already in the list";
    case AddRefusal::kMissing:
      return "not found";
    case AddRefusal::kNoDecoder:
      return "no decoder for the type";
    case AddRefusal::kDamaged:
      return "damaged or empty (the decoder cannot read it)";
    case AddRefusal::kPathTooLong:
      return "path longer than the 259 bytes a conversion job holds";
    case AddRefusal::kEmptyFolder:
      return "folder without music files";
    case AddRefusal::kUnreadableFolder:
      return "folder that could not be read";
  }
  return "";
}

// Sums the counters, not refusedPaths, because that list stops growing at its cap.
size_t AddReport::refused() const {
  size_t n = 0;
  for (size_t c : counts) n += c;
  return n;
}

// The counter grows even when the path is no longer kept, so totals stay exact after
// kMaxRefusedPaths.
void AddReport::Refuse(AddRefusal refusal, const std::string& path) {
  ++counts[static_cast<size_t>(refusal)];
  if (refusedPaths.size() < kMaxRefusedPaths) refusedPaths.push_back({refusal, path});
}

// The paths already held come first; the other report only fills the room that is left, while its
// counters are added in full.
void AddReport::Merge(const AddReport& other) {
  added += other.added;
  for (size_t i = 0; i < kAddRefusalCount; ++i) counts[i] += other.counts[i];
  for (const Refused& r : other.refusedPaths) {
    if (refusedPaths.size() >= kMaxRefusedPaths) break;
    refusedPaths.push_back(r);
  }
}

namespace {

void AddFolder(SongList& songs, const std::string& folder, const MusicTypes& types,
               AddReport* report) {
  const std::atomic<bool> never{false};
  std::vector<std::string> found;
  const WalkStats stats = WalkForMusic({folder}, kDefaultSearchPattern, types, never,
                                       [&](std::string path) { found.push_back(std::move(path)); });
  if (stats.unreadable > 0) {
    // Refuse counts one and records the folder once; the next line adds the rest. With 3
    // unreadable folders that is 1 + 2, under a single recorded path.
    report->Refuse(AddRefusal::kUnreadableFolder, folder);
    report->counts[static_cast<size_t>(AddRefusal::kUnreadableFolder)] += stats.unreadable - 1;
  }
  if (stats.tooLong > 0) {
    report->Refuse(AddRefusal::kPathTooLong, folder);
    report->counts[static_cast<size_t>(AddRefusal::kPathTooLong)] += stats.tooLong - 1;
  }
  if (found.empty()) {
    // Nothing at all in a folder that could be read: say so rather than add nothing silently.
    if (stats.unreadable == 0 && stats.tooLong == 0) {
      report->Refuse(AddRefusal::kEmptyFolder, folder);
    }
    return;
  }
  // The walk's order is the file system's; names in order keep an album's tracks in order.
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) {
    const AddResult r = songs.AddSong(path);
    if (r == AddResult::kAdded) {
      ++report->added;
    } else {
      report->Refuse(RefusalOf(r), path);
    }
  }
}

}  // namespace

AddReport AddSongs(SongList& songs, const std::vector<std::string>& paths) {
  AddReport report;
  std::optional<MusicTypes> types;  // built at the first folder
  for (const std::string& path : paths) {
    // An overlong path skips the folder test and goes to AddSong, whose result then names the
    // refusal.
    if (path.size() <= kMaxSongPath && platform::IsDirectory(path)) {
      // The type table is built once from the list's registry and reused for later folders; a call
      // with files alone does not build it.
      if (!types) types.emplace(songs.registry());
      AddFolder(songs, path, *types, &report);
      continue;
    }
    const AddResult r = songs.AddSong(path);
    if (r == AddResult::kAdded) {
      ++report.added;
    } else {
      report.Refuse(RefusalOf(r), path);
    }
  }
  return report;
}

// Empty when nothing was refused. Two duplicates and five added songs give "not added: 2 already
// in the list (5 added)".
std::string DescribeRefusals(const AddReport& report) {
  if (report.refused() == 0) return {};
  std::string text = "not added:";
  bool first = true;
  for (size_t i = 0; i < kAddRefusalCount; ++i) {
    if (report.counts[i] == 0) continue;
    text += first ? " " : ", ";
    first = false;
    text += std::to_string(report.counts[i]) + " " + AddRefusalText(static_cast<AddRefusal>(i));
  }
  text += " (" + std::to_string(report.added) + " added)";
  return text;
}

}  // namespace pellmill::core
