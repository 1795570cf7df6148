/*
 * Records in a text file when the conversion of an output begins and ends, so that a later run can
 * tell which outputs are finished. Open loads the lines into a map keyed by output path; Begin and
 * Done append a line and update that map. IsComplete and Wrote compare the recorded file identity
 * with the present one. Begin must run before the output is replaced and Done once it is in place,
 * because both take the identity at the moment of the call.
 */
#include "pellmill/core/batch_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace pellmill::core {

namespace {

// The output file as it stands: size, modification time and inode; "-" when there is none.
std::string Identity(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return "-";
  char text[96];
  std::snprintf(text, sizeof text, "%lld.%lld.%09ld.%llu", static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<unsigned long long>(st.st_ino));
  return text;
}

// Paths go last on their line; the line break, the carriage return and '%' are escaped.
std::string Escape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must remain after the '%'. In "a%0Ab" the three characters become one line
    // break; a sequence Escape never writes, such as "%41", stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex = text.substr(i + 1, 2);
      if (hex == "25" || hex == "0A" || hex == "0D") {
        out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Takes the running hash as an argument, so JobKey can chain the record and the input's facts into
// one value.
uint64_t Fnv1a(const void* data, size_t size, uint64_t hash) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

std::string JournalPathFor(const std::string& outputFolder) {
  std::string path = outputFolder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + kJournalName;
}

BatchJournal::~BatchJournal() {
  if (fd_ >= 0) close(fd_);
}

// Hashes raw bytes, any padding included, so equal jobs must be filled byte for byte alike. An
// input whose size or modification time changed gets another key.
std::string BatchJournal::JobKey(const ConvertJob& job) {
  // The record without its gain block: a loudness batch fills the gains after planning, when a
  // resumed batch has already looked its songs up (the option bits that ask for them count).
  uint64_t hash = Fnv1a(&job, offsetof(ConvertJob, gain), 0xcbf29ce484222325ull);
  struct stat st;
  if (stat(job.inputPath, &st) == 0) {
    const long long facts[] = {static_cast<long long>(st.st_size),
                               static_cast<long long>(st.st_mtim.tv_sec),
                               static_cast<long long>(st.st_mtim.tv_nsec)};
    hash = Fnv1a(facts, sizeof facts, hash);
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

bool BatchJournal::Open(const std::string& path, bool forWriting, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // "<B|D> <key> <identity> <output>"; a line cut short by a crash has no output or no key.
    if (line.size() < 4 || (line[0] != 'B' && line[0] != 'D') || line[1] != ' ') continue;
    const size_t key_end = line.find(' ', 2);
    // The key starts at column 2 and JobKey prints 16 digits, so the space after it must be at
    // column 18.
    if (key_end == std::string::npos || key_end - 2 != 16) continue;
    const size_t id_end = line.find(' ', key_end + 1);
    if (id_end == std::string::npos || id_end + 1 >= line.size()) continue;
    Entry e;
    e.state = line[0];
    e.key = line.substr(2, 16);
    e.identity = line.substr(key_end + 1, id_end - key_end - 1);
    // A later line for the same path replaces the earlier one, so a 'D' supersedes its 'B'.
    entries_[Unescape(line.substr(id_end + 1))] = std::move(e);
  }
  if (!forWriting) return true;
  if (fd_ >= 0) close(fd_);
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = "cannot write the batch journal " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool BatchJournal::IsComplete(const ConvertJob& job) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(job.outputPath);
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  const std::string now = Identity(job.outputPath);
  if (now == "-" || e.key != JobKey(job)) return false;
  // A 'B' entry holds the identity from before the conversion: if that was "-" and a file exists
  // now, the output was put in place although no 'D' followed. This relies on outputs appearing
  // whole.
  return e.state == 'D' ? now == e.identity : now != e.identity;
}

// Leaves out the key, unlike IsComplete: an output made with other options or from a since changed
// input still counts as written by the batch.
bool BatchJournal::Wrote(const std::string& outputPath) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(outputPath);
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  const std::string now = Identity(outputPath.c_str());
  if (now == "-") return false;
  return e.state == 'D' ? now == e.identity : now != e.identity;
}

void BatchJournal::Append(char state, const ConvertJob& job, const std::string& identity,
                          bool sync) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry e{state, JobKey(job), identity};
  if (fd_ >= 0) {
    // One write per line: lines of several workers never interleave in an O_APPEND file.
    const std::string line =
        std::string(1, state) + " " + e.key + " " + identity + " " + Escape(job.outputPath) + "\n";
    if (write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && sync) {
      fdatasync(fd_);
    }
  }
  // Updated even without an open descriptor or after a failed write, so lookups in this process
  // still see the state.
  entries_[job.outputPath] = std::move(e);
}

void BatchJournal::Begin(const ConvertJob& job) {
  Append('B', job, Identity(job.outputPath), false);
}

void BatchJournal::Done(const ConvertJob& job) {
  Append('D', job, Identity(job.outputPath), true);
}

}  // namespace pellmill::core
