// The music search: walks folders for music files whose names match a pattern and hands the
// songs it finds, prepared as AddSong prepares them, to its face in batches. The walk uses
// absolute paths (the current directory never changes), never follows a symbolic link to a
// folder, never leaves the mount of the folder it started in, skips trash and recycle folders,
// goes on past folders it cannot read and stops as soon as it is asked to.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pellmill/core/music_files.h"
#include "pellmill/core/song_list.h"

namespace pellmill::core {

// The pattern a search starts with, until the "Search Song" dialog sets another.
inline constexpr char kDefaultSearchPattern[] = "*.*";

// What a walk did.
struct WalkStats {
  size_t folders = 0;       // folders read
  size_t found = 0;         // music files handed on
  size_t unreadable = 0;    // folders (roots included) that could not be read
  size_t skippedRoots = 0;  // roots that were missing, unreadable or not folders
  size_t tooLong = 0;       // files whose path does not fit a job record
  bool stopped = false;     // the stop flag ended the walk
};

// Folders the walk never enters: "RECYCLED" (any case) and the trash folders of the desktop
// (".Trash", ".Trash-<uid>").
bool IsTrashFolderName(std::string_view name);

// Walks every root, folder by folder (no recursion: any depth is fine), and calls found with the
// full path of every regular file (or link to one) whose name matches pattern and has one of the
// types' extensions. Folders are entered when their names match the pattern too, they are on the
// root's mount, and they are not trash folders; "$XDG_DATA_HOME/Trash" is skipped as well. A root
// that is missing or cannot be read is counted and skipped. stop is checked at every entry. Any
// thread; found runs on the calling thread.
WalkStats WalkForMusic(const std::vector<std::string>& roots, std::string_view pattern,
                       const MusicTypes& types, const std::atomic<bool>& stop,
                       const std::function<void(std::string path)>& found);
// The same with the classic music extensions only.
WalkStats WalkForMusic(const std::vector<std::string>& roots, std::string_view pattern,
                       const std::atomic<bool>& stop,
                       const std::function<void(std::string path)>& found);

// Where "Search All" looks: every fixed mount once (the mount table's local file systems), or
// only the favourite folder.
std::vector<std::string> SearchRoots(bool allFixedMounts, const std::string& favouriteFolder);

// One search at a time on a thread of its own.
class MusicSearch {
 public:
  struct Callbacks {
    // Songs found and prepared (decoder asked, texts made), in the order found, on the search
    // thread. The search takes every type a plug-in of the list's registry serves. The face inserts
    // them into the song list on its own thread (InsertPrepared).
    std::function<void(std::vector<SongEntry> songs)> found;
    // Once, after the last found call, on the search thread.
    std::function<void(const WalkStats& stats)> done;
  };

  // songs prepares the rows (its registry and type names); it must outlive the search.
  explicit MusicSearch(const SongList& songs) : songs_(songs) {}
  // Stops a running search and waits for its thread.
  ~MusicSearch();
  MusicSearch(const MusicSearch&) = delete;
  MusicSearch& operator=(const MusicSearch&) = delete;

  // Starts a search of the roots; false (and nothing starts) while one is running.
  bool Start(std::vector<std::string> roots, std::string pattern, Callbacks callbacks);
  // Asks the running search to stop; it ends after the entry or song it is at.
  void Stop();
  // Waits for the search thread (a finished one is joined at once).
  void Wait();
  bool running() const { return running_.load(); }

 private:
  void Run(std::vector<std::string> roots, std::string pattern, Callbacks callbacks);

  const SongList& songs_;
  std::mutex mutex_;  // thread_
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
};

}  // namespace pellmill::core
