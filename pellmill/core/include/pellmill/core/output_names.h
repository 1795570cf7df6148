// Output names from the songs' tags and folder trees kept below a root.
//
// A name pattern is literal text with fields in braces: {title}, {artist}, {album}, {genre},
// {year}, {track} and {name} (the input's file name without its extension); a number field may
// ask for a width, {track:02} gives "03". '/' in the literal text makes folders. "{{" and "}}"
// stand for a brace. A tag can never make a folder or leave the output folder: '/', '\\' and the
// characters other systems refuse in names (: * ? " < > |) become '_', and every folder or file
// name is made safe (no leading dot, so never "." or "..", no blanks or dots at its end, at most
// kMaxNameComponent bytes). An empty tag gives a stand-in ("Unknown Artist", the file's own name
// for the title, 0 for numbers).
//
// Keeping the tree: with a root, a song below it keeps its folders below the root inside the
// output folder (root/a/b/song.mp3 -> out/a/b/song.wav, or out/a/b/<pattern>.wav); a song
// elsewhere is named as if there were no root.
#pragma once

#include <string>
#include <string_view>

namespace pellmill::core {

struct SongTags;

inline constexpr size_t kMaxNameComponent = 200;

struct OutputNameRule {
  std::string pattern;   // empty: the input's file name
  std::string treeRoot;  // empty: no tree is kept
  bool empty() const { return pattern.empty() && treeRoot.empty(); }
};

// Empty when the pattern can be used, otherwise what is wrong with it.
std::string CheckNamePattern(std::string_view pattern);

// One folder or file name from a text: see above. Never empty ("_" for a text with nothing left).
std::string SafeNameComponent(std::string_view text);

// The output's path below the output folder, without extension: the kept tree, then the
// pattern's name (or the input's file name). The pattern must have passed CheckNamePattern.
std::string RelativeOutputStem(const OutputNameRule& rule, const std::string& input,
                               const SongTags& tags);

}  // namespace pellmill::core
