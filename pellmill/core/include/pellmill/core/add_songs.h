// Adding what the user hands over (the open-files dialog, a drop, the command line, a second
// start's file list): files are added as songs, folders give the music in them, and what was not
// added is counted by reason, so that a face says it once, grouped, instead of saying nothing or
// once per file.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "pellmill/core/song_list.h"

namespace pellmill::core {

// Why something handed over was not added, grouped as the user is told.
enum class AddRefusal {
  kDuplicate,         // already in the list
  kMissing,           // no such file or folder
  kNoDecoder,         // no decoder plug-in reads its type
  kDamaged,           // its decoder cannot read it, or it is empty
  kPathTooLong,       // longer than a conversion job can hold
  kEmptyFolder,       // a folder with no music file in it
  kUnreadableFolder,  // a folder (or one below it) that could not be read
};
inline constexpr size_t kAddRefusalCount = 7;

// The group a refused AddResult belongs to (kAdded has none: kDuplicate is returned, unused).
AddRefusal RefusalOf(AddResult result);
// English text of a group, as "<count> <text>" reads: "already in the list".
const char* AddRefusalText(AddRefusal refusal);

struct AddReport {
  // A refused path and why; the first kMaxRefusedPaths are kept for a detailed list.
  struct Refused {
    AddRefusal refusal;
    std::string path;
  };
  static constexpr size_t kMaxRefusedPaths = 200;

  size_t added = 0;
  std::array<size_t, kAddRefusalCount> counts{};  // by AddRefusal
  std::vector<Refused> refusedPaths;

  size_t count(AddRefusal refusal) const { return counts[static_cast<size_t>(refusal)]; }
  // Everything not added (folders that gave nothing included).
  size_t refused() const;
  void Refuse(AddRefusal refusal, const std::string& path);
  // Adds another add's figures to these (several adds told as one).
  void Merge(const AddReport& other);
};

// Adds every path in the order given: a folder's music (the types the music search takes, walked
// as it walks: no link to a folder followed, its mount never left, trash skipped), sorted by path,
// every other path as one song. Runs on the list's owning thread (AddSong).
AddReport AddSongs(SongList& songs, const std::vector<std::string>& paths);

// One line for a terminal: "2 of 5 not added: 1 already in the list, 1 no such file"; empty when
// nothing was refused.
std::string DescribeRefusals(const AddReport& report);

}  // namespace pellmill::core
