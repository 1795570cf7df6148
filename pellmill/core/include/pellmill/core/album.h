// The album builder: after a batch, packs the files the batch wrote, the album player and the
// playback plug-ins its format needs behind a copy of the unpacker (layout: album_format.h).
//
// Threads. BuildAlbumFile runs on any thread and touches no UI. AlbumBuilder runs one build at a
// time on a thread of its own; its owner (the window's timer tick, or pellmill-cli) starts it and
// collects the result on its own thread. The progress callback of a request is called on the
// builder's thread and must only post.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/core/batch.h"
#include "pellmill/core/settings.h"

namespace pellmill::core {

// The player files of a format, as paths relative to the program folder, in packing order; empty
// for an extension that is not one of the five output formats.
std::vector<std::string> AlbumPlayerFiles(const std::string& extension);

// One row of the list the batch converted, in list order.
struct AlbumRow {
  std::string name;     // the row's file name column; empty rows give no song
  std::string written;  // the file the batch wrote for it; empty when the song failed
  std::string reason;   // why it failed, for the note
};

// The row of a finished job: the output it wrote when it converted and the file is there.
AlbumRow AlbumRowFromOutcome(const JobOutcome& outcome);

struct AlbumRequest {
  std::string albumPath;               // the album to write; an existing file is never replaced
  std::string extension;               // output format: "wav", "mp3", "ra", "wma" or "dac"
  std::vector<AlbumRow> rows;          // every row of the list, also those that gave no song
  std::string programFolder;           // holds Unfurl, Chorale and the plug-ins, ending in '/'
  uint64_t sizeLimit = 0xFFFFFFFFull;  // offsets and sizes are 32-bit
  // Called on the builder's thread with each note (a song left out, the album written).
  std::function<void(const std::string&)> progress;
};

struct AlbumResult {
  bool ok = false;
  std::string path;                // the album written (when ok)
  std::string error;               // why no album was written
  std::vector<std::string> notes;  // songs left out, names changed to stay unique
  int songs = 0;                   // songs packed
  uint64_t bytes = 0;              // album size
};

// Writes the album under a temporary name in its folder and moves it into place only when every
// byte is written; on failure nothing is left behind. No album when no song converted.
AlbumResult BuildAlbumFile(const AlbumRequest& request);

enum class AlbumPathChoice {
  kAsk,      // style 0: the face asks for a path (a save dialog or a command-line argument)
  kChosen,   // *path holds the album to build
  kNone,     // an unknown style: nothing is built
  kRefused,  // a name setting is unsafe, or the fixed name exists: *error says which
};

// The album's path from "OUTEXESTYLE", "FIXEDNAME", "AUTOPREFINAME" and "OUTPUTPATH" (a folder
// when it has at least 3 characters and no extension, else documentsFolder). Automatic names
// take the next number from *counter whose file does not exist and move the counter past it.
AlbumPathChoice ChooseAlbumPath(const Settings& settings, const std::string& documentsFolder,
                                int* counter, std::string* path, std::string* error);

// Starts a built album as its own process (autoplay). False with a reason when the result is not
// a built album or the process cannot start.
bool StartAlbum(const AlbumResult& result, std::string* error);

// One build at a time on a thread of its own.
class AlbumBuilder {
 public:
  AlbumBuilder() = default;
  ~AlbumBuilder();  // waits for a build still running
  AlbumBuilder(const AlbumBuilder&) = delete;
  AlbumBuilder& operator=(const AlbumBuilder&) = delete;

  // Starts building. False with "Compress Executable File Failed!" in *error while a build runs
  // or has ended without being collected.
  bool Start(AlbumRequest request, std::string* error);
  // True from Start until Collect has returned the result.
  bool held() const;
  // Waits up to waitMs for the build to end; its result once it has ended (the builder is then
  // free again), nothing while it runs or when none was started.
  std::optional<AlbumResult> Collect(int waitMs);
  // The album being built (kept for opening it afterwards).
  std::string albumPath() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::thread thread_;
  bool held_ = false;
  bool done_ = false;
  std::string path_;
  AlbumResult result_;
};

}  // namespace pellmill::core
