#include "pellmill/core/output_names.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "pellmill/core/tags.h"
#include "pellmill/platform/paths.h"
#include "pellmill/platform/text.h"

namespace pellmill::core {

namespace {

enum class Field { kTitle, kArtist, kAlbum, kGenre, kYear, kTrack, kName };

struct FieldInfo {
  const char* name;
  Field field;
  bool number;
  const char* stand_in;  // for an empty tag; null: the input's file name
};

constexpr FieldInfo kFields[] = {
    {"title", Field::kTitle, false, nullptr},
    {"artist", Field::kArtist, false, "Unknown Artist"},
    {"album", Field::kAlbum, false, "Unknown Album"},
    {"genre", Field::kGenre, false, "Unknown Genre"},
    {"year", Field::kYear, true, "0"},
    {"track", Field::kTrack, true, "0"},
    {"name", Field::kName, false, nullptr},
};

const FieldInfo* FindField(std::string_view name) {
  for (const FieldInfo& f : kFields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// One piece of a pattern: literal text, or a field with its width (0: as it is).
struct Piece {
  std::string literal;
  const FieldInfo* field = nullptr;
  int width = 0;
};

// Splits a pattern into pieces; false, with *error, when it is malformed.
bool ParsePattern(std::string_view pattern, std::vector<Piece>* pieces, std::string* error) {
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) pieces->push_back({std::move(literal), nullptr, 0});
    literal.clear();
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '}') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
        literal += '}';
        ++i;
        continue;
      }
      *error = "a '}' without its '{' (write \"}}\" for the character)";
      return false;
    }
    if (c != '{') {
      literal += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      literal += '{';
      ++i;
      continue;
    }
    const size_t close = pattern.find('}', i);
    if (close == std::string_view::npos) {
      *error = "a '{' without its '}'";
      return false;
    }
    std::string_view inside = pattern.substr(i + 1, close - i - 1);
    std::string_view name = inside.substr(0, inside.find(':'));
    const FieldInfo* field = FindField(name);
    if (!field) {
      *error = "unknown field {" + std::string(inside) +
               "}: the fields are title, artist, album, genre, year, track and name";
      return false;
    }
    int width = 0;
    if (name.size() < inside.size()) {
      std::string widthText(inside.substr(name.size() + 1));
      if (!field->number || widthText.empty() || widthText.size() > 2 ||
          widthText.find_first_not_of("0123456789") != std::string::npos) {
        *error = "{" + std::string(inside) + "}: only year and track take a width, as {track:02}";
        return false;
      }
      width = std::atoi(widthText.c_str());
    }
    flush();
    pieces->push_back({{}, field, width});
    i = close;
  }
  flush();
  return true;
}

// The whole number at the start of a tag ("3/12" -> "3"), without leading zeros.
std::string LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string digits(text.substr(i, end - i));
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  return digits;
}

std::string FieldText(const Piece& piece, const SongTags& tags, const std::string& file_name) {
  std::string value;
  switch (piece.field->field) {
    case Field::kTitle:
      value = tags.title;
      break;
    case Field::kArtist:
      value = tags.artist;
      break;
    case Field::kAlbum:
      value = tags.album;
      break;
    case Field::kGenre:
      value = tags.genre;
      break;
    case Field::kYear:
      value = LeadingNumber(tags.year);
      break;
    case Field::kTrack:
      value = LeadingNumber(tags.track);
      break;
    case Field::kName:
      value = file_name;
      break;
  }
  if (value.find_first_not_of(' ') == std::string::npos) {
    value = piece.field->stand_in ? piece.field->stand_in : file_name;
  }
  if (piece.width > 0 && value.size() < static_cast<size_t>(piece.width)) {
    value.insert(0, static_cast<size_t>(piece.width) - value.size(), '0');
  }
  // A tag is one name: its separators are replaced here, before the pattern's own '/' split.
  std::string safe;
  for (char c : value) safe += (c == '/' || c == '\\') ? '_' : c;
  return safe;
}

}  // namespace

std::string CheckNamePattern(std::string_view pattern) {
  std::vector<Piece> pieces;
  std::string error;
  ParsePattern(pattern, &pieces, &error);
  return error;
}

std::string SafeNameComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool refused = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' ||
                         c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    out += refused ? '_' : static_cast<char>(c);
  }
  // No hidden names, "." or ".."; no blanks around the name nor dots at its end, which some
  // file systems and file managers drop.
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  for (char& c : out) {
    if (c != '.') break;
    c = '_';
  }
  out = platform::CutUtf8(out, kMaxNameComponent);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out.empty() ? "_" : out;
}

std::string RelativeOutputStem(const OutputNameRule& rule, const std::string& input,
                               const SongTags& tags) {
  const std::string file_name(platform::BaseName(input));

  std::string stem;
  if (!rule.treeRoot.empty()) {
    namespace fs = std::filesystem;
    std::string root_text = platform::AbsolutePath(rule.treeRoot);
    while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
    const fs::path root = fs::path(root_text).lexically_normal();
    const fs::path folder = fs::path(input).lexically_normal().parent_path();
    const fs::path below = folder.lexically_relative(root);
    // Only folders inside the root are kept; elsewhere the song is named as without a root.
    if (!below.empty() && *below.begin() != "..") {
      for (const fs::path& part : below) {
        if (part == ".") continue;
        stem += SafeNameComponent(part.string()) + "/";
      }
    }
  }

  // Without a pattern the file keeps its own name, as it does without a root.
  std::vector<Piece> pieces;
  std::string error;
  if (rule.pattern.empty() || !ParsePattern(rule.pattern, &pieces, &error)) {
    return stem + (file_name.empty() ? std::string("_") : file_name);
  }
  std::string named;
  for (const Piece& piece : pieces) {
    named += piece.field ? FieldText(piece, tags, file_name) : piece.literal;
  }
  // The pattern's '/' make folders; every part is made safe and empty parts are dropped.
  std::string parts;
  size_t start = 0;
  while (start <= named.size()) {
    size_t end = named.find('/', start);
    if (end == std::string::npos) end = named.size();
    std::string_view part = std::string_view(named).substr(start, end - start);
    if (part.find_first_not_of(' ') != std::string_view::npos) {
      if (!parts.empty()) parts += '/';
      parts += SafeNameComponent(part);
    }
    start = end + 1;
  }
  if (parts.empty()) parts = SafeNameComponent(file_name);
  return stem + parts;
}

}  // namespace pellmill::core
