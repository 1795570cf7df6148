// Profile files ("pellmill.ini", song lists, "SKIN.ini", the key store): sections in square
// brackets, "key=value" lines, read and written with the semantics of the Windows private-profile
// functions that these files were designed around:
//  - section names and keys compare ignoring ASCII case; blanks around names and values are
//    trimmed; a value wholly in double quotes loses the quotes on reading;
//  - the first of duplicate sections or keys is the one read;
//  - lines before the first section (a file marker such as "!SGL"), lines starting with ';' or
//    '#' and lines without '=' are not keys, and are kept as they are when the file is saved;
//  - a write creates the file, the section and the key in place and keeps everything else of the
//    file, its order and its line endings (CR LF or LF as found; CR LF for a new file).
//
// Texts are UTF-8 bytes. A ProfileFile is not shared between threads without a lock of the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellmill::platform {

// One profile file held in memory: load once, query and edit, save once. This is the form for
// batches (a song list of thousands of sections): every lookup and edit costs about the size of
// one section, never the size of the file.
class ProfileFile {
 public:
  ProfileFile() = default;

  // Reads path and makes it the file Save writes. A missing file gives an empty profile and true;
  // a file that exists but cannot be read gives an empty profile and false (a caller must then
  // not save over it).
  bool Load(const std::string& path);
  // Forgets the content; the file starts over with leading_text (for example a marker line) in
  // front of the first section. Keeps path().
  void Reset(std::string_view leading_text = {});

  // Writes the whole file to path() (or path) through a temporary file in the same folder that
  // is renamed into place, so the file is never seen half-written; an existing file keeps its
  // permission bits, and a symbolic link keeps pointing to the file it names. False when any
  // step fails; the old file is then unchanged.
  bool Save();
  bool SaveAs(const std::string& path);

  const std::string& path() const { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }
  // True after an edit that Save has not written yet.
  bool modified() const { return modified_; }

  // The value as the Windows reader returns it, or nothing when the section or key is missing.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // GetProfileString semantics: the value (default_value when missing) cut to at most size - 1
  // bytes at a UTF-8 character boundary; size 0 gives an empty text.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view default_value = {}, size_t size = SIZE_MAX) const;
  // GetProfileInt semantics, see ParseProfileInt; a missing key gives default_value.
  int GetInt(std::string_view section, std::string_view key, int default_value) const;

  // Sets the value, adding the section at the end of the file and the key after the last key of
  // its section when missing. Line breaks in value become blanks (a value is one line). False,
  // and no change, for a section name with a line break or a key that is empty or holds '=' or
  // a line break.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  bool SetInt(std::string_view section, std::string_view key, int value);
  // Remove every line of the key in its section / every section of that name. True when
  // something was removed.
  bool DeleteKey(std::string_view section, std::string_view key);
  bool DeleteSection(std::string_view section);

  bool HasSection(std::string_view section) const;
  // Section names in file order (as written in the file, trimmed).
  std::vector<std::string> SectionNames() const;
  // Keys of a section in file order (each once, as first written); empty when it is missing.
  std::vector<std::string> KeyNames(std::string_view section) const;

 private:
  struct Line {
    std::string raw;  // as in the file, without '\n' (ends in '\r' in a CR LF file)
    bool is_key = false;
    std::string key;  // trimmed, for key lines
  };
  struct Section {
    std::string name;  // trimmed; unused for the leading lines
    std::vector<Line> lines;
    bool deleted = false;
  };

  void Parse(std::string_view text);
  void AddSection(std::string name, std::string header_raw);
  const Section* Find(std::string_view section) const;
  Section* Find(std::string_view section);
  static const Line* FindKey(const Section& s, std::string_view key);
  std::string NewLine(std::string_view text) const;
  std::string Serialize() const;

  std::string path_;
  // sections_[0] holds the lines before the first section header; every other entry starts with
  // its header line. Deleted sections stay as tombstones so that indices remain valid.
  std::vector<Section> sections_{1};
  // Folded (lower-case) name -> indices of the live sections of that name, in file order.
  std::unordered_map<std::string, std::vector<size_t>> index_;
  bool crlf_ = true;           // line ending of lines this object adds
  bool final_newline_ = true;  // whether the last line ends with a line break
  bool modified_ = false;
};

// The Windows integer reader: leading blanks skipped, an optional sign, then decimal digits up to
// the first non-digit. A text without digits gives 0; values beyond the int range saturate.
int ParseProfileInt(std::string_view text);

// One-call forms over a file path, each loading the file (and saving it for writes). For many
// reads or writes of one file use ProfileFile.
std::string GetProfileString(const std::string& file, std::string_view section,
                             std::string_view key, std::string_view default_value, size_t size);
int GetProfileInt(const std::string& file, std::string_view section, std::string_view key,
                  int default_value);
// key null: delete the section; value null: delete the key; otherwise set the value, creating
// file, section and key as needed. False when the file cannot be read or written, or the name is
// not storable (see ProfileFile::Set).
bool WriteProfileString(const std::string& file, std::string_view section, const char* key,
                        const char* value);
std::vector<std::string> GetProfileSectionNames(const std::string& file);
std::vector<std::string> GetProfileKeyNames(const std::string& file, std::string_view section);

}  // namespace pellmill::platform
