// pellmill-cli album: the album builder of the window, over files given on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "pellmill/core/album.h"
#include "pellmill/platform/paths.h"

namespace pellmill::cli {

// Gathers the arguments into one list whose first entry is the album and whose others are its
// songs, so command-line order becomes row order. Every song's extension is checked before
// BuildAlbumFile is called, so a usage error returns with nothing built. After "--", names that
// start with a dash count as files.
int AlbumCommand(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  bool options = true;
  for (const std::string& a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && !a.empty() && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() < 2) return UsageError("album needs OUT.run and at least one song");
  core::AlbumRequest request;
  request.albumPath = platform::AbsolutePath(files[0]);
  request.programFolder = platform::ProgramFolder();
  for (size_t i = 1; i < files.size(); ++i) {
    std::string ext(platform::Extension(files[i]));
    // Only A to Z are folded, so a.MP3 and b.mp3 count as one format.
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (core::AlbumPlayerFiles(ext).empty())
      return UsageError(files[i] + " is not a wav, mp3, ra, wma or dac file");
    // The first song sets the format: after a.mp3, b.wav fails the next test.
    if (request.extension.empty()) request.extension = ext;
    if (ext != request.extension)
      return UsageError("the songs of an album share one format (" + request.extension + ", " +
                        ext + ")");
    core::AlbumRow row;
    row.name = files[i];
    // A missing song is no usage error: its row keeps its place, with a reason instead of a
    // written path.
    if (platform::FileExists(files[i]))
      row.written = files[i];
    else
      row.reason = "Music file not found!";
    request.rows.push_back(row);
  }
  request.progress = [](const std::string& note) { std::fprintf(stderr, "%s\n", note.c_str()); };
  core::AlbumResult result = core::BuildAlbumFile(request);
  if (!result.ok) {
    std::fprintf(stderr, "pellmill-cli: %s\n", result.error.c_str());
    return kExitFailed;
  }
  std::printf("%s: %d song(s), %llu bytes\n", result.path.c_str(), result.songs,
              static_cast<unsigned long long>(result.bytes));
  return kExitOk;
}

}  // namespace pellmill::cli
