#include <gtest/gtest.h>

#include "pellmill/plugin_registry.h"

namespace pellmill {
namespace {

using Extensions = std::vector<std::string>;

TEST(PluginFilter, ExtensionsComeFromPatternFieldsWholeUpToEightCharacters) {
  struct Case {
    const char* filter;
    Extensions extensions;
  } cases[] = {
      {"AC3 File(*.AC3)@*.AC3@DVD File(*.VOB)@*.VOB#", {"AC3", "VOB"}},
      {"Windows Media Files(*.asf;*.wm;*.wma;*.wmv)@*.asf;*.wm;*.wma;*.wmv#",
       {"asf", "wm", "wma", "wmv"}},
      {"Real(*.ra;*.rm)@*.ra;*.rm#", {"ra", "rm"}},
      {"MPEG(*.mpeg)@*.mpeg#ignored@*.abc", {"mpeg"}},
      {"Free(*.flac;*.opus)@*.flac;*.opus#", {"flac", "opus"}},
      // Longer than eight characters: not registered (a cut one would claim other files).
      {"Odd@*.abcdefgh;*.abcdefghi;*.ok#", {"abcdefgh", "ok"}},
      {"Description only#", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePluginFilter(c.filter), c.extensions) << c.filter;
}

TEST(PluginFilter, HoldsAtMostTwentyExtensions) {
  std::string filter = "Many@";
  for (int i = 0; i < 25; ++i) filter += "*.e" + std::to_string(i) + (i < 24 ? ";" : "#");
  Extensions extensions = ParsePluginFilter(filter.c_str());
  ASSERT_EQ(extensions.size(), 20u);
  EXPECT_EQ(extensions.front(), "e0");
  EXPECT_EQ(extensions.back(), "e19");
}

TEST(PluginFilter, PairsForOpenFileDialogs) {
  auto pairs = PluginFilterPairs("AC3 File(*.AC3)@*.AC3@DVD File(*.VOB)@*.VOB#rest");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, "DVD File(*.VOB)");
  EXPECT_EQ(pairs[1].second, "*.VOB");
}

TEST(PluginRegistry, ScanRegistersDecodersInFileNameOrder) {
  PluginRegistry registry;
  EXPECT_EQ(registry.Scan(FAKE_PLUGIN_DIR), 2u);
  ASSERT_EQ(registry.entries().size(), 2u);
  EXPECT_STREQ(registry.entries()[0].descriptor->name, "A mpeg");
  EXPECT_STREQ(registry.entries()[1].descriptor->name, "B mpeg");

  struct Case {
    const char* path;
    const char* decoder;  // null: none
  } cases[] = {
      {"/music/song.mpg", "A mpeg"},  // registered first wins
      {"/music/SONG.MPG", "A mpeg"},  // case is ignored
      {"/music/film.mpeg", "A mpeg"},
      {"/music/film.MPEG", "A mpeg"},
      {"/music/film.mpe", nullptr},  // compared whole: no prefix matches
      {"/music/film.mpegx", nullptr},
      {"/music/x.xyz", "B mpeg"},
      {"/music/sound.snd", nullptr},  // not a decoder
      {"/music/none.non", nullptr},   // no entry point
      {"/music/null.nul", nullptr},   // null record
      {"/music/short.m", nullptr},    // one letter finds nothing
      {"/music/no-extension", nullptr},
      {"/music.mpg/no-extension", nullptr},  // a dot in a folder name is no extension
  };
  for (const Case& c : cases) {
    const PluginEntry* entry = registry.Find(c.path);
    if (!c.decoder) {
      EXPECT_EQ(entry, nullptr) << c.path;
    } else {
      ASSERT_NE(entry, nullptr) << c.path;
      EXPECT_STREQ(entry->descriptor->name, c.decoder) << c.path;
    }
  }
  EXPECT_EQ(ReadCapacity(registry.entries()[0].descriptor), 16384);
  EXPECT_EQ(ReadCapacity(registry.entries()[1].descriptor), 32768);

  registry.UnloadAll();
  EXPECT_EQ(registry.Find("/music/song.mpg"), nullptr);
}

TEST(PluginRegistry, HoldsAtMostTwentyPlugins) {
  PluginRegistry registry;
  for (int i = 0; i < 12; ++i) registry.Scan(FAKE_PLUGIN_DIR);
  EXPECT_EQ(registry.entries().size(), kMaxPlugins);
  EXPECT_FALSE(registry.warnings().empty());
}

}  // namespace
}  // namespace pellmill
