/*
 * Reads, edits and writes INI text as a list of raw lines, so that lines nobody edits go back out
 * byte for byte. Load resets the object and gives the text to Parse, which fills sections_ in file
 * order, with the lines before the first header in slot 0, and index_, which maps folded section
 * names to positions in that list. Edits change lines in memory and set modified_; the disk
 * changes only when Save serializes the lines and replaces the file. The free functions at the end
 * load the file anew for one call.
 */
#include "pellmill/platform/profile.h"

#include "pellmill/platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "pellmill/platform/files.h"
#include "pellmill/platform/paths.h"

namespace pellmill::platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view StripCr(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, so the bytes of multi-byte UTF-8 characters pass unchanged. index_ is
// filled and searched with names in this form.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// The value part of a key line as the Windows reader returns it.
std::string ValueOf(std::string_view raw) {
  // The first '=' splits the line, so a=b=c gives b=c. Quotes come off after the trimming, which
  // is how a value keeps blanks at its ends.
  std::string_view v = Trim(StripCr(raw.substr(raw.find('=') + 1)));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// One write may take only part of the data, so the loop goes on from where it stopped. A result of
// 0 counts as failure, since retrying it could loop forever.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int ParseProfileInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The cap is one above INT_MAX so that INT_MIN can still be reached, and it keeps the next
    // step far inside 64 bits. For 99999999999 the value stays at 2147483648, which the clamp
    // below turns into 2147483647, or with a minus sign into -2147483648. Text without leading
    // digits gives 0.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT_MAX} + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// A value read into a buffer of size bytes keeps size - 1 of them for the terminating zero.
static std::string CutToBuffer(std::string_view text, size_t size) {
  // A size of 0 is handled apart because size - 1 would wrap to a huge limit. With size 5, abcdef
  // becomes abcd.
  return size == 0 ? std::string() : CutUtf8(text, size - 1);
}

// ---- ProfileFile ----

bool ProfileFile::Load(const std::string& path) {
  path_ = path;
  Reset();
  modified_ = false;
  // O_NONBLOCK: opening a FIFO put in the file's place must not hang the program.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A missing file counts as loaded and empty, so that a later Save can create it; any other error
  // is a failure.
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string text;
  text.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  bool ok = true;
  for (;;) {
    // A read of zero bytes would look like the end of the file, so there must be room before each
    // call. A 100-byte file fills its buffer, which grows to 4196; the next read returns 0 and the
    // text is cut back to 100.
    if (done == text.size()) text.resize(text.size() + 4096);  // the file may have grown
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  text.resize(done);
  Parse(text);
  return true;
}

void ProfileFile::Reset(std::string_view leading_text) {
  // Slot 0 has no name and is not in index_, so lookups by section never reach it. Parse needs it
  // to exist, as it appends to the last section even before any header.
  sections_.assign(1, Section{});
  index_.clear();
  crlf_ = true;
  final_newline_ = true;
  modified_ = true;
  while (!leading_text.empty()) {
    const size_t nl = leading_text.find('\n');
    sections_[0].lines.push_back(Line{NewLine(StripCr(leading_text.substr(0, nl))), false, {}});
    leading_text = nl == std::string_view::npos ? std::string_view() : leading_text.substr(nl + 1);
  }
}

void ProfileFile::Parse(std::string_view text) {
  const size_t first_nl = text.find('\n');
  // The first line break decides the ending of lines added later; text without a break gets CR LF.
  // Existing lines keep their own '\r' inside raw, so mixed endings survive.
  crlf_ = first_nl == std::string_view::npos || (first_nl > 0 && text[first_nl - 1] == '\r');
  final_newline_ = text.empty() || text.back() == '\n';
  bool first = true;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view body = StripCr(raw);
    if (first && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);  // UTF-8 mark
    first = false;
    body = Trim(body);
    if (!body.empty() && body.front() == '[') {
      // The last bracket closes the name, so [a]b] names the section a]b, and text after it is
      // ignored. Without a closing bracket the line is treated like any other.
      const size_t close = body.rfind(']');
      if (close != std::string_view::npos) {
        AddSection(std::string(Trim(body.substr(1, close - 1))), std::string(raw));
        continue;
      }
    }
    // Comments, blank lines and lines without a key are kept too, with is_key false, so that
    // Serialize can write them back in place.
    Line line{std::string(raw), false, {}};
    if (!body.empty() && body.front() != ';' && body.front() != '#') {
      const size_t eq = body.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view key = Trim(body.substr(0, eq));
        if (!key.empty()) {
          line.is_key = true;
          line.key = std::string(key);
        }
      }
    }
    sections_.back().lines.push_back(std::move(line));
  }
}

void ProfileFile::AddSection(std::string name, std::string header_raw) {
  index_[Fold(name)].push_back(sections_.size());
  Section s;
  s.name = std::move(name);
  s.lines.push_back(Line{std::move(header_raw), false, {}});
  sections_.push_back(std::move(s));
}

// When a name occurs in several headers, the first one answers. The pointer refers into sections_,
// so adding a section can invalidate it.
const ProfileFile::Section* ProfileFile::Find(std::string_view section) const {
  auto it = index_.find(Fold(Trim(section)));
  return it == index_.end() || it->second.empty() ? nullptr : &sections_[it->second.front()];
}

ProfileFile::Section* ProfileFile::Find(std::string_view section) {
  return const_cast<Section*>(std::as_const(*this).Find(section));
}

const ProfileFile::Line* ProfileFile::FindKey(const Section& s, std::string_view key) {
  key = Trim(key);
  for (const Line& line : s.lines) {
    if (line.is_key && EqualsIgnoreCase(line.key, key)) return &line;
  }
  return nullptr;
}

std::string ProfileFile::NewLine(std::string_view text) const {
  std::string line(text);
  if (crlf_) line += '\r';
  return line;
}

std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  const Line* line = s ? FindKey(*s, key) : nullptr;
  if (!line) return std::nullopt;
  return ValueOf(line->raw);
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view default_value, size_t size) const {
  std::optional<std::string> value = Get(section, key);
  return CutToBuffer(value ? std::string_view(*value) : default_value, size);
}

// The default stands in only for a missing key; a key whose value is empty or not a number gives
// 0.
int ProfileFile::GetInt(std::string_view section, std::string_view key, int default_value) const {
  std::optional<std::string> value = Get(section, key);
  return value ? ParseProfileInt(*value) : default_value;
}

bool ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // Refuse names that this reader would not read back as the same section and key.
  if (HasLineBreak(section) || key.empty() || HasLineBreak(key) ||
      key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
      key.front() == '#') {
    return false;
  }
  // A line break in a value would end the line and let the rest of the value be read as further
  // keys or sections of the file.
  std::string clean(value);
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');

  Section* s = Find(section);
  if (!s) {
    AddSection(std::string(section), NewLine("[" + std::string(section) + "]"));
    // Taken after AddSection, because the push may move the whole vector.
    s = &sections_.back();
  }
  // A new key goes right after the last key line, ahead of trailing blanks or comments. With a
  // header, a key, a comment, a key and a blank line at 0 to 4, insert_at ends at 4 and the blank
  // line still separates the next section.
  size_t insert_at = 1;  // after the header
  for (size_t i = 0; i < s->lines.size(); ++i) {
    Line& line = s->lines[i];
    if (!line.is_key) continue;
    if (EqualsIgnoreCase(line.key, key)) {
      // The key keeps its spelling from the file and the line keeps its own ending. Comparing with
      // the old text leaves modified_ alone when nothing changes, which spares WriteProfileString
      // a save.
      std::string raw = line.key + "=" + clean;
      if (!line.raw.empty() && line.raw.back() == '\r') raw += '\r';
      if (raw != line.raw) {
        line.raw = std::move(raw);
        modified_ = true;
      }
      return true;
    }
    insert_at = i + 1;
  }
  s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(insert_at),
                  Line{NewLine(std::string(key) + "=" + clean), true, std::string(key)});
  final_newline_ = true;
  modified_ = true;
  return true;
}

bool ProfileFile::SetInt(std::string_view section, std::string_view key, int value) {
  return Set(section, key, std::to_string(value));
}

bool ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = Find(section);
  if (!s) return false;
  key = Trim(key);
  // Removes each duplicate in the section, not just the first; otherwise the next one would become
  // the value that Get returns.
  const size_t removed = std::erase_if(
      s->lines, [key](const Line& line) { return line.is_key && EqualsIgnoreCase(line.key, key); });
  if (removed) modified_ = true;
  return removed > 0;
}

bool ProfileFile::DeleteSection(std::string_view section) {
  auto it = index_.find(Fold(Trim(section)));
  if (it == index_.end()) return false;
  // Sections are emptied and marked, not erased, since index_ holds positions that erasing would
  // shift. All sections of this name go, or a later duplicate would remain in the file.
  for (size_t i : it->second) {
    sections_[i].deleted = true;
    std::vector<Line>().swap(sections_[i].lines);
  }
  index_.erase(it);
  final_newline_ = true;
  modified_ = true;
  return true;
}

bool ProfileFile::HasSection(std::string_view section) const {
  return Find(section) != nullptr;
}

std::vector<std::string> ProfileFile::SectionNames() const {
  std::vector<std::string> names;
  for (size_t i = 1; i < sections_.size(); ++i) {
    if (!sections_[i].deleted) names.push_back(sections_[i].name);
  }
  return names;
}

std::vector<std::string> ProfileFile::KeyNames(std::string_view section) const {
  std::vector<std::string> keys;
  const Section* s = Find(section);
  if (!s) return keys;
  std::unordered_set<std::string> seen;
  for (const Line& line : s->lines) {
    // Keys that differ only in ASCII case are listed once, in the spelling that comes first.
    if (line.is_key && seen.insert(Fold(line.key)).second) keys.push_back(line.key);
  }
  return keys;
}

std::string ProfileFile::Serialize() const {
  size_t total = 0;
  for (const Section& s : sections_) {
    for (const Line& line : s.lines) total += line.raw.size() + 1;
  }
  std::string out;
  out.reserve(total);
  for (const Section& s : sections_) {
    for (const Line& line : s.lines) {
      out += line.raw;
      out += '\n';
    }
  }
  // The loop ends each line with '\n', so a file that came without a final one gets it taken off
  // again: a, '\n', b is written back as those three bytes.
  if (!final_newline_ && !out.empty()) out.pop_back();
  return out;
}

bool ProfileFile::SaveAs(const std::string& path) {
  path_ = path;
  return Save();
}

bool ProfileFile::Save() {
  if (path_.empty()) return false;
  std::string target = path_;
  struct stat st;
  // A symbolic link is followed so that the file behind it is replaced and the link stays. If
  // realpath fails, as for a dangling link, the path is used as it is.
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return false;

  // A new file gets the usual mode less the umask (0666 on open); a rewritten one keeps its own.
  static std::atomic<unsigned> counter{0};
  // The temporary file lies in the target's folder because a rename cannot cross file systems.
  const std::string folder(FolderOf(target));
  const std::string name = target.substr(folder.size());
  std::string temp;
  int fd = -1;
  // The process id and the counter keep processes and threads apart, and O_EXCL refuses a name
  // that is already there, such as one left by a crash. Only that case tries the next number.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "." + name + "." + std::to_string(getpid()) + "." +
           std::to_string(counter.fetch_add(1)) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  const std::string text = Serialize();
  bool ok = WriteAll(fd, text.data(), text.size());
  // The umask may have narrowed the mode given to open, so the old permission bits are set
  // explicitly; the mask drops the file type bits from st_mode.
  if (ok && exists) ok = fchmod(fd, st.st_mode & 07777) == 0;
  // The data must be on disk before the name points to it, or a crash could leave the target empty
  // or cut short.
  if (ok) ok = fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = PublishFile(temp, target, PublishMode::kReplace);
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself survives a crash only once the folder is synced too.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  modified_ = false;
  return true;
}

// ---- One-call forms ----

std::string GetProfileString(const std::string& file, std::string_view section,
                             std::string_view key, std::string_view default_value, size_t size) {
  ProfileFile profile;
  profile.Load(file);  // an unreadable file reads as empty, as with the Windows functions
  return profile.GetString(section, key, default_value, size);
}

int GetProfileInt(const std::string& file, std::string_view section, std::string_view key,
                  int default_value) {
  ProfileFile profile;
  profile.Load(file);
  return profile.GetInt(section, key, default_value);
}

bool WriteProfileString(const std::string& file, std::string_view section, const char* key,
                        const char* value) {
  // Two threads writing keys of one file at once must not lose either write.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  ProfileFile profile;
  // Never save over a file whose content could not be read: it would be lost.
  if (!profile.Load(file)) return false;
  if (key == nullptr) {
    profile.DeleteSection(section);
  } else if (value == nullptr) {
    profile.DeleteKey(section, key);
  } else if (!profile.Set(section, key, value)) {
    return false;
  }
  // Deleting something that is not there succeeds without writing, and so does setting a value the
  // line already holds.
  return !profile.modified() || profile.Save();
}

std::vector<std::string> GetProfileSectionNames(const std::string& file) {
  ProfileFile profile;
  profile.Load(file);
  return profile.SectionNames();
}

std::vector<std::string> GetProfileKeyNames(const std::string& file, std::string_view section) {
  ProfileFile profile;
  profile.Load(file);
  return profile.KeyNames(section);
}

}  // namespace pellmill::platform
