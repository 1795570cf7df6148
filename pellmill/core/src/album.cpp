/*
 * Packs converted songs into one runnable album file and manages the background thread that does
 * it. AlbumWriter writes to a temporary file in a fixed order: the Unfurl program, the songs, the
 * player files and the index, with an entry record after each item but Unfurl, then a tail with
 * the entry count and the marker. Only a complete file is moved to the album's name.
 * ChooseAlbumPath picks that name from the settings, and AlbumBuilder runs one build at a time,
 * from Start until Collect hands over the result.
 */
#include "pellmill/core/album.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "pellmill/album_format.h"
#include "pellmill/platform/fdio.h"
#include "pellmill/platform/paths.h"
#include "pellmill/platform/process.h"

namespace pellmill::core {

namespace {

using album::AlbumEntry;
using album::EncodeAlbumEntry;
using album::kAlbumEntryNameSize;
using album::kAlbumIndexName;
using album::kAlbumMarker;
using album::kAlbumMarkerSize;
using album::kAlbumTailSize;
using album::MakeAlbumIndex;

// Given both when a build is still held and when the thread cannot be started.
constexpr char kBuilderBusy[] = "Compress Executable File Failed!";

std::string FileNamePart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name setting that would leave the album folder.
bool UnsafeNameSetting(const std::string& name) {
  // The ".." test matches anywhere in the name, so "a..b" is refused too.
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
         name.find("..") != std::string::npos;
}

// An entry name unique within its 32 stored bytes: a name whose cut form is taken gets "~n"
// before its end.
std::string UniqueEntryName(const std::string& wanted, std::set<std::string>* taken) {
  // The loop condition inserts the name, so the one returned is already reserved in taken. If
  // "song.mp3" is taken, the next try is "song~2.mp3".
  std::string name = wanted.substr(0, std::min(wanted.size(), kAlbumEntryNameSize));
  for (int n = 2; !taken->insert(name).second; ++n) {
    std::string suffix = "~" + std::to_string(n);
    std::string ext;
    size_t dot = wanted.find_last_of('.');
    // An ending counts as an extension only up to 8 bytes with its dot, and not when the dot comes
    // first; otherwise it is part of the stem. This bounds ext, so the room computed below stays
    // positive.
    if (dot != std::string::npos && dot > 0 && wanted.size() - dot <= 8) ext = wanted.substr(dot);
    std::string stem =
        wanted.substr(0, dot == std::string::npos || ext.empty() ? wanted.size() : dot);
    // The stem gives way, not the number or the extension: for "~2" and ".mp3" it keeps at most 32
    // - 2 - 4 = 26 bytes.
    size_t room = kAlbumEntryNameSize - suffix.size() - ext.size();
    name = stem.substr(0, std::min(stem.size(), room)) + suffix + ext;
  }
  return name;
}

class AlbumWriter {
 public:
  AlbumWriter(const AlbumRequest& request, AlbumResult* result)
      : request_(request), result_(result) {}
  // Cleans up after a failure at any step: a temp_ that is still set names an unfinished file,
  // which is removed. Run clears temp_ once the album is in place.
  ~AlbumWriter() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
  }

  bool Run();

 private:
  // Returns false so that a failing step can be written as "return Fail(...)".
  bool Fail(std::string why) {
    result_->error = std::move(why);
    return false;
  }
  void Note(std::string text) {
    // Progress sees the text first, because the next line moves it away.
    if (request_.progress) request_.progress(text);
    result_->notes.push_back(std::move(text));
  }
  // Appends the file's bytes (at most its size when it was opened); *copied gets their number.
  bool Append(const std::string& path, uint32_t* copied, bool* missing);
  bool AppendEntry(const std::string& name, uint64_t offset, uint32_t size);
  bool Write(const void* data, size_t size) {
    // Checked before writing, so position_ does not pass the limit and advances only by bytes that
    // were written in full.
    if (position_ + size > request_.sizeLimit)
      return Fail("The album would pass 4 GiB, the most its 32-bit offsets can address.");
    if (!platform::WriteFull(fd_, data, size))
      return Fail("Cannot write " + temp_ + ": " + std::strerror(errno));
    position_ += size;
    return true;
  }

  // Held by reference: the request must outlive the writer.
  const AlbumRequest& request_;
  AlbumResult* result_;
  std::vector<unsigned char> buffer_;
  int fd_ = -1;
  // Empty means there is no temporary file for the destructor to remove.
  std::string temp_;
  // Bytes written so far, which is also the offset of the next item.
  uint64_t position_ = 0;
  // Entry records written so far; the tail stores this number.
  uint32_t entries_ = 0;
};

bool AlbumWriter::Append(const std::string& path, uint32_t* copied, bool* missing) {
  *copied = 0;
  *missing = false;
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *missing = errno == ENOENT;
    // Callers may go on after a missing file but not after other errors, hence the separate flag.
    return Fail("Cannot open " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return Fail(path + " is not a regular file.");
  }
  // Also reserves room for the item's own entry and the tail, so a file that cannot fit is refused
  // before its bytes are copied.
  if (position_ + uint64_t(st.st_size) + sizeof(AlbumEntry) + kAlbumTailSize > request_.sizeLimit) {
    close(in);
    return Fail("The album would pass 4 GiB, the most its 32-bit offsets can address.");
  }
  uint64_t done = 0;
  if (!platform::CopyBytes(in, fd_, uint64_t(st.st_size), &done, &buffer_)) {
    // The text is built before close, which could change errno.
    std::string why = "Cannot copy " + path + " into " + temp_ + ": " + std::strerror(errno);
    close(in);
    return Fail(why);
  }
  close(in);
  // A file that shrank meanwhile: the entry holds what was there.
  position_ += done;
  *copied = uint32_t(done);
  return true;
}

// The offset is cut to 32 bits here; it relies on sizeLimit keeping positions within that range.
bool AlbumWriter::AppendEntry(const std::string& name, uint64_t offset, uint32_t size) {
  unsigned char raw[sizeof(AlbumEntry)];
  EncodeAlbumEntry(name, uint32_t(offset), size, raw);
  if (!Write(raw, sizeof raw)) return false;
  ++entries_;
  return true;
}

// Does the whole build, from the checks that need no file on disk to the final move. Any return
// before temp_ is cleared leaves the clean-up to the destructor.
bool AlbumWriter::Run() {
  const std::vector<std::string> players = AlbumPlayerFiles(request_.extension);
  if (players.empty()) return Fail("\"" + request_.extension + "\" is not an album format.");
  if (request_.albumPath.empty() || request_.albumPath.back() == '/')
    return Fail("No album file name was given.");
  if (platform::FileExists(request_.albumPath))
    return Fail(request_.albumPath + " exists already; it is not replaced.");

  // Songs first: the failed ones are left out with a note, and nothing is built without any.
  std::set<std::string> taken = {kAlbumIndexName};
  // The player names are reserved before the songs get theirs, so a song stored as "Chorale"
  // becomes "Chorale~2" and does not clash with the player's entry.
  for (const std::string& p : players) taken.insert(FileNamePart(p));
  bool anySong = false;
  for (size_t i = 0; i < request_.rows.size(); ++i) {
    const AlbumRow& row = request_.rows[i];
    if (!platform::BaseName(row.name).empty() && !row.written.empty()) anySong = true;
  }
  if (!anySong) return Fail("No song was converted, so no album was built.");

  temp_ = platform::PartialOutputPath(request_.albumPath, getpid(), 0);
  // O_EXCL refuses a file that is already there. The mode makes the album executable, since
  // StartAlbum runs it as a program.
  fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd_ < 0) {
    std::string why = "Cannot create " + temp_ + ": " + std::strerror(errno);
    // Cleared so that the destructor does not remove a file this writer did not create.
    temp_.clear();
    return Fail(why);
  }
  uint32_t copied = 0;
  bool missing = false;
  const std::string unfurl = request_.programFolder + "Unfurl";
  // Unfurl goes first, at offset 0, so that the album itself runs as that program. It gets no
  // entry.
  if (!Append(unfurl, &copied, &missing)) return Fail("The unpacker: " + result_->error);

  std::vector<std::pair<int, std::string>> indexSongs;
  for (size_t i = 0; i < request_.rows.size(); ++i) {
    const AlbumRow& row = request_.rows[i];
    if (platform::BaseName(row.name).empty()) continue;  // counted, but no song
    if (row.written.empty()) {
      Note("Song " + std::to_string(i + 1) + " (" + row.name + ") is not in the album: " +
           (row.reason.empty() ? std::string("it did not convert") : row.reason));
      continue;
    }
    // Taken before the copy: the entry that follows the song points back to where its bytes begin.
    const uint64_t offset = position_;
    if (!Append(row.written, &copied, &missing)) {
      if (!missing) return false;
      // The output went away after the batch: leave the song out rather than the album.
      if (ftruncate(fd_, off_t(offset)) != 0 || lseek(fd_, off_t(offset), SEEK_SET) < 0)
        return Fail("Cannot write " + temp_ + ": " + std::strerror(errno));
      // The open failed before anything was copied, so the file and position_ both stand at the
      // old offset and the next song can use it.
      position_ = offset;
      Note("Song " + std::to_string(i + 1) + " (" + row.name +
           ") is not in the album: Music file not found!");
      continue;
    }
    const std::string wanted = FileNamePart(row.written);
    const std::string name = UniqueEntryName(wanted, &taken);
    // Compared with the cut form, so a name that was merely shortened gives no note; only an added
    // "~n" does.
    if (name != wanted.substr(0, std::min(wanted.size(), kAlbumEntryNameSize)))
      Note("\"" + wanted + "\" is packed as \"" + name + "\" to keep the names apart.");
    if (!AppendEntry(name, offset, copied)) return false;
    // The row number is kept, not a running count: if row 1 is left out, the index holds rows 0
    // and 2.
    indexSongs.emplace_back(int(i), name);
    ++result_->songs;
  }
  // Possible although the first check passed, when the outputs were gone by the time they were
  // opened.
  if (result_->songs == 0) return Fail("No converted song could be read, so no album was built.");

  for (const std::string& player : players) {
    const uint64_t offset = position_;
    // Unlike a song, a player file that is missing ends the build. Its entry stores only the last
    // part of the path, so "DllFile/scoria.so" becomes "scoria.so".
    if (!Append(request_.programFolder + player, &copied, &missing))
      return Fail("File don't found: " + result_->error);
    if (!AppendEntry(FileNamePart(player), offset, copied)) return false;
  }

  // Built after the songs because it needs their final names. The row count includes the rows that
  // were left out.
  const std::string index =
      MakeAlbumIndex(request_.extension, int(request_.rows.size()), indexSongs);
  const uint64_t indexOffset = position_;
  if (!Write(index.data(), index.size())) return false;
  if (!AppendEntry(kAlbumIndexName, indexOffset, uint32_t(index.size()))) return false;
  unsigned char tail[kAlbumTailSize];
  // Read after the index entry was added, so it covers songs, player files and index: two "ra"
  // songs give 2 + 3 + 1 = 6.
  const uint32_t count = entries_;
  // Lowest byte first, whatever the machine's byte order: 6 is stored as 06 00 00 00.
  for (int b = 0; b < 4; ++b) tail[b] = static_cast<unsigned char>(count >> (8 * b));
  std::memcpy(tail + 4, kAlbumMarker, kAlbumMarkerSize);
  if (!Write(tail, sizeof tail)) return false;
  // Not synced to the disk, like the converted songs it packs: they are as durable as each other.
  // A crash may leave a cut album under its name; Unfurl checks the marker and every entry, so it
  // refuses such an album rather than unpacking part of it, and nothing existing was replaced.
  if (close(fd_) != 0) {
    // The descriptor is given up even when close reports an error, so the destructor must not
    // close it again.
    fd_ = -1;
    return Fail("Cannot write " + temp_ + ": " + std::strerror(errno));
  }
  fd_ = -1;
  // Into place without replacing anything that appeared meanwhile.
  if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, request_.albumPath.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (errno == EEXIST) return Fail(request_.albumPath + " exists already; it is not replaced.");
    if (errno != EINVAL && errno != ENOSYS)
      return Fail("Cannot move the album into place: " + std::string(std::strerror(errno)));
    // For systems or file systems without RENAME_NOREPLACE. link also fails when the target
    // exists, so nothing is replaced here either; the temporary name is then dropped.
    if (link(temp_.c_str(), request_.albumPath.c_str()) != 0)
      return Fail("Cannot move the album into place: " + std::string(std::strerror(errno)));
    unlink(temp_.c_str());
  }
  temp_.clear();
  result_->bytes = position_;
  result_->path = request_.albumPath;
  result_->ok = true;
  Note("Album written: " + request_.albumPath);
  return true;
}

}  // namespace

// Paths relative to the program folder. An empty list means that the extension is no album format,
// and Run refuses it.
std::vector<std::string> AlbumPlayerFiles(const std::string& extension) {
  if (extension == "mp3" || extension == "wav" || extension == "wma") return {"Chorale"};
  if (extension == "ra") return {"Chorale", "DllFile/scoria.so", "album/loess.so"};
  if (extension == "dac") return {"Chorale", "DllFile/scoria.so", "album/marl.so", "libbasalt.so"};
  return {};
}

AlbumRow AlbumRowFromOutcome(const JobOutcome& outcome) {
  AlbumRow row;
  // strnlen bounds the read for a path that fills its field without a terminating zero.
  row.name = std::string(outcome.job.inputPath,
                         strnlen(outcome.job.inputPath, sizeof outcome.job.inputPath));
  if (outcome.state == JobOutcome::State::kConverted) {
    row.written = std::string(outcome.job.outputPath,
                              strnlen(outcome.job.outputPath, sizeof outcome.job.outputPath));
  } else {
    // written stays empty here; that is how the writer knows to leave the song out and give this
    // reason.
    row.reason = outcome.reason.empty()
                     ? (outcome.state == JobOutcome::State::kCancelled ? "cancelled" : "failed")
                     : outcome.reason;
  }
  return row;
}

AlbumResult BuildAlbumFile(const AlbumRequest& request) {
  AlbumResult result;
  AlbumWriter writer(request, &result);
  if (!writer.Run()) {
    result.ok = false;
    result.path.clear();
  }
  return result;
}

// outExeStyle 0 asks the user, 1 uses the fixed name, 2 uses a prefix with a number, and other
// values build no album. Only kChosen comes with a path to use; kRefused comes with an error.
AlbumPathChoice ChooseAlbumPath(const Settings& settings, const std::string& documentsFolder,
                                int* counter, std::string* path, std::string* error) {
  if (settings.outExeStyle == 0) return AlbumPathChoice::kAsk;
  if (settings.outExeStyle != 1 && settings.outExeStyle != 2) return AlbumPathChoice::kNone;
  const std::string& name =
      settings.outExeStyle == 1 ? settings.fixedName : settings.autoPrefixName;
  if (UnsafeNameSetting(name)) {
    *error = "The album name \"" + name + "\" may not hold '/', '\\' or \"..\".";
    return AlbumPathChoice::kRefused;
  }
  std::string folder = settings.outputPath;
  // A setting shorter than 3 bytes, or one with an extension and so looking like a file, is
  // replaced by the documents folder.
  if (folder.size() < 3 || !platform::Extension(folder).empty()) folder = documentsFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (settings.outExeStyle == 1) {
    if (name.empty()) {
      *error = "No fixed album name is set.";
      return AlbumPathChoice::kRefused;
    }
    *path = folder + name + ".run";
    if (platform::FileExists(*path)) {
      *error = *path + " exists already; it is not replaced.";
      return AlbumPathChoice::kRefused;
    }
    return AlbumPathChoice::kChosen;
  }
  for (int tries = 0; tries < 100000; ++tries) {
    char number[16];
    // "%3d" pads with blanks: prefix "Mix" and counter 7 give "Mix  7.run". The counter belongs to
    // the caller and moves past taken names too, so the next call goes on from there.
    std::snprintf(number, sizeof number, "%3d", (*counter)++);
    *path = folder + name + number + ".run";
    if (!platform::FileExists(*path)) return AlbumPathChoice::kChosen;
  }
  *error = "No free album name in " + folder;
  return AlbumPathChoice::kRefused;
}

bool StartAlbum(const AlbumResult& result, std::string* error) {
  if (!result.ok || result.path.empty()) {
    *error = "No album was built.";
    return false;
  }
  return platform::StartProcess(result.path, {}, -1, error) > 0;
}

// Waits for a running build to end; there is no way to stop one early.
AlbumBuilder::~AlbumBuilder() {
  if (thread_.joinable()) thread_.join();
}

bool AlbumBuilder::Start(AlbumRequest request, std::string* error) {
  std::lock_guard lock(mutex_);
  // held_ lasts until Collect takes the result, so a finished build that nobody collected still
  // blocks a new one.
  if (held_) {
    *error = kBuilderBusy;
    return false;
  }
  if (thread_.joinable()) thread_.join();
  held_ = true;
  done_ = false;
  path_ = request.albumPath;
  result_ = AlbumResult{};
  try {
    // The thread owns the request, which the writer refers to throughout the build. The lock is
    // taken only to publish the result, so held and albumPath do not wait for the build.
    thread_ = std::thread([this, request = std::move(request)] {
      AlbumResult result = BuildAlbumFile(request);
      std::lock_guard lock(mutex_);
      result_ = std::move(result);
      done_ = true;
      ended_.notify_all();
    });
  } catch (const std::system_error&) {
    held_ = false;
    *error = kBuilderBusy;
    return false;
  }
  return true;
}

bool AlbumBuilder::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

// nullopt means either that no build is held or that it did not end within waitMs; a wait of 0
// just polls. A result is handed out once.
std::optional<AlbumResult> AlbumBuilder::Collect(int waitMs) {
  std::unique_lock lock(mutex_);
  if (!held_) return std::nullopt;
  if (!ended_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return done_; }))
    return std::nullopt;
  held_ = false;
  AlbumResult result = std::move(result_);
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return result;
}

// The path that was asked for, kept after Collect and after a failed build until the next Start.
std::string AlbumBuilder::albumPath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace pellmill::core
