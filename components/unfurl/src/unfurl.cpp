// The album unpacker. Usage: an album runs as a program (unpack, play, clean up); "--list" prints
// its entries, "--extract DIR" unpacks them into the new folder DIR and ends.
//
// Every entry is checked before the first byte is written: names are plain file names, unique,
// and every offset and size lies inside the album. Files are created exclusively and never
// through a link, in a folder of our own with mode 0700.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pellmill/album_format.h"

namespace {

using pellmill::album::AlbumIndex;
using pellmill::album::AlbumItem;

// Opens its own running executable, has ReadAlbumItems list the entries and parses the last one as
// the index; a failure of either ends the run before anything is written. Unpack then makes the
// folder and copies the entries into it, noting in an Unpacked what RemoveUnpacked has to delete.
// To play, RunPlayer starts the Chorale entry as a child and its exit code becomes the program's.
// The signal handler and RunPlayer share g_child, so an interrupt reaches the player while this
// process stays alive to clean up.
constexpr char kPlayerName[] = "Chorale";
volatile sig_atomic_t g_child = 0;

// The test for a positive pid matters: kill with pid 0 would signal the whole process group, this
// process included.
void ForwardSignal(int signo) {
  if (g_child > 0) kill(g_child, signo);
}

// Reads at an explicit offset, so the descriptor's file position plays no part. The file ending
// before size bytes are read counts as failure.
bool PreadFull(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

// write may accept only part of the data, so the loop goes on with the rest.
bool WriteFull(int fd, const unsigned char* p, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Copies size bytes from offset of the album into out: in the kernel when it can.
bool CopyRange(int album, uint64_t offset, uint32_t size, int out,
               std::vector<unsigned char>* buf) {
  // The kernel advances in_offset by what it copied, and out's own position moves with it because
  // no output offset is passed.
  loff_t in_offset = loff_t(offset);
  size_t left = size;
  while (left > 0) {
    ssize_t n = copy_file_range(album, &in_offset, out, nullptr, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // not supported here, or end: finish by reading
    left -= size_t(n);
  }
  // Goes on exactly where the kernel stopped. If it copied 1,000,000 of 3,000,000 bytes, the 1 MiB
  // buffer carries the rest in pieces of 1,048,576 and 951,424.
  uint64_t at = uint64_t(in_offset);
  while (left > 0) {
    size_t n = left < buf->size() ? left : buf->size();
    if (!PreadFull(album, buf->data(), n, at) || !WriteFull(out, buf->data(), n)) return false;
    at += n;
    left -= n;
  }
  return true;
}

// Only what Unpack itself created is recorded here: path stays empty until the folder is made, and
// dir is -1 while no descriptor is open.
struct Unpacked {
  int dir = -1;
  std::string path;
  std::vector<std::string> names;
};

void RemoveUnpacked(Unpacked* u) {
  if (u->dir >= 0) {
    for (const std::string& name : u->names) unlinkat(u->dir, name.c_str(), 0);
    close(u->dir);
    u->dir = -1;
  }
  // rmdir removes only an empty folder, so if the player left other files there, they and the
  // folder stay.
  if (!u->path.empty()) rmdir(u->path.c_str());
}

// On failure the partial result stays in u, and the caller must hand it to RemoveUnpacked.
bool Unpack(int album, const std::vector<AlbumItem>& items, const std::string& folder,
            Unpacked* u) {
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/unfurl-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable copy with its own
    // terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
      std::fprintf(stderr, "Unfurl: cannot make a temporary folder: %s\n", std::strerror(errno));
      return false;
    }
    u->path = buffer.data();
  } else {
    // mkdir fails on an existing folder, and path is still empty then, so cleanup cannot touch a
    // folder that was there before.
    if (mkdir(folder.c_str(), 0700) != 0) {
      std::fprintf(stderr, "Unfurl: cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
      return false;
    }
    u->path = folder;
  }
  // Later creates and deletes go through this descriptor, so they reach the same folder even if
  // its path is renamed.
  u->dir = open(u->path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (u->dir < 0) {
    std::fprintf(stderr, "Unfurl: cannot open %s: %s\n", u->path.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<unsigned char> buffer(1 << 20);
  for (const AlbumItem& item : items) {
    const mode_t mode = item.name == kPlayerName ? 0700 : 0600;
    int out = openat(u->dir, item.name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
      std::fprintf(stderr, "Unfurl: cannot create %s: %s\n", item.name.c_str(),
                   std::strerror(errno));
      return false;
    }
    // Recorded before the copy, so that a half-written file is removed too.
    u->names.push_back(item.name);
    bool ok = CopyRange(album, item.offset, item.size, out, &buffer);
    // Some file systems report a failed write only at close.
    if (close(out) != 0) ok = false;
    if (!ok) {
      std::fprintf(stderr, "Unfurl: cannot write %s\n", item.name.c_str());
      return false;
    }
  }
  return true;
}

int RunPlayer(const Unpacked& u) {
  const std::string player = u.path + "/" + kPlayerName;
  pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "Unfurl: cannot start the player: %s\n", std::strerror(errno));
    return 1;
  }
  if (pid == 0) {
    // execl returns only on failure. _exit then keeps the child from flushing stdio buffers copied
    // from the parent.
    execl(player.c_str(), kPlayerName, u.path.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "Unfurl: cannot start the player: %s\n", std::strerror(errno));
    _exit(127);
  }
  g_child = pid;
  int status = 0;
  // A forwarded signal also interrupts this wait; it must resume, or the files would be deleted
  // while the player still runs.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  // Once the child is reaped its pid can be reused, so signals must no longer go to it.
  g_child = 0;
  // A player that exits with 3 yields 3; one killed by a signal yields 1.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string extractTo;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") {
      list = true;
    } else if (a == "--extract" && i + 1 < argc) {
      // Without a DIR after it, "--extract" falls through to the unknown-argument branch.
      extractTo = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::printf(
          "usage: %s [--list | --extract DIR]\n"
          "  plays the album's songs; --list shows its files, --extract DIR unpacks them into the\n"
          "  new folder DIR\n",
          argv[0]);
      return 0;
    } else {
      std::fprintf(stderr, "Unfurl: unknown argument %s (try --help)\n", a.c_str());
      return 2;
    }
  }

  // This link leads to the running binary whatever argv[0] or the working directory says.
  int album = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (album < 0 || fstat(album, &st) != 0) {
    std::fprintf(stderr, "Unfurl: cannot read the album: %s\n", std::strerror(errno));
    return 1;
  }
  std::vector<AlbumItem> items;
  std::string reason;
  const bool valid = pellmill::album::ReadAlbumItems(
      uint64_t(st.st_size),
      [album](uint64_t offset, void* buffer, size_t size) {
        return PreadFull(album, buffer, size, offset);
      },
      &items, &reason);
  AlbumIndex index;
  if (valid) {
    const AlbumItem& last = items.back();
    std::string text(last.size, '\0');
    if (!PreadFull(album, text.data(), text.size(), last.offset) ||
        !pellmill::album::ParseAlbumIndex(text, &index, &reason)) {
      std::fprintf(stderr, "Unfurl: the album's index is damaged: %s\n", reason.c_str());
      return 1;
    }
  } else {
    std::fprintf(stderr, "Unfurl: not a playable album: %s\n", reason.c_str());
    return 1;
  }
  bool hasPlayer = false;
  for (const AlbumItem& item : items) hasPlayer = hasPlayer || item.name == kPlayerName;
  if (list) {
    for (const AlbumItem& item : items)
      std::printf("%10u %10u %s\n", item.offset, item.size, item.name.c_str());
    return 0;
  }
  if (!hasPlayer && extractTo.empty()) {
    std::fprintf(stderr, "Unfurl: the album holds no player\n");
    return 1;
  }

  // Installed before unpacking, so that an interrupt does not end the process with files left
  // behind. SA_RESTART is not set, which is why the read, write and wait loops retry on EINTR.
  struct sigaction sa {};
  sa.sa_handler = ForwardSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);

  Unpacked unpacked;
  if (!Unpack(album, items, extractTo, &unpacked)) {
    RemoveUnpacked(&unpacked);
    return 1;
  }
  close(album);
  // An extracted folder is the result and is kept; only the descriptor is closed.
  if (!extractTo.empty()) {
    close(unpacked.dir);
    return 0;
  }
  int code = RunPlayer(unpacked);
  RemoveUnpacked(&unpacked);
  return code;
}
