#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "pellmill/plugin_registry.h"
#include "test_support.h"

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

// A copy of the fake plug-in folder with a cache of its own, so the test owns every file's
// identity.
class PluginCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "DllFile");
    for (const auto& e : std::filesystem::directory_iterator(FAKE_PLUGIN_DIR)) {
      std::filesystem::copy_file(e.path(), folder() + e.path().filename().string());
    }
  }
  std::string folder() const { return dir_ / "DllFile/"; }
  std::string cache() const { return dir_ / "plugins.cache"; }
  // Whether the process has this copy mapped now.
  bool Loaded(const std::string& name) const {
    void* handle = dlopen((folder() + name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  }
  std::vector<PluginCacheEntry> Cached() const {
    std::ifstream in(cache());
    return ParsePluginCache(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  test::ScratchDir dir_;
};

TEST_F(PluginCacheTest, LoadsOnlyTheDecodersOfTheWantedExtensionsOnceTheCacheKnowsThem) {
  {
    // Nothing known yet: the libraries before the claimant are loaded to learn them, the ones
    // after it are left alone.
    PluginRegistry registry;
    EXPECT_EQ(registry.ScanFor(folder(), {"XYZ"}, cache()), 1u);
    ASSERT_EQ(registry.entries().size(), 1u);
    EXPECT_STREQ(registry.Find("/m/x.xyz")->descriptor->name, "B mpeg");
    EXPECT_FALSE(Loaded("c_output.so"));
    const auto cached = Cached();
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached[0].name, "a_mpeg.so");
    EXPECT_EQ(cached[0].extensions, (Extensions{"mpg", "mpeg"}));
    EXPECT_EQ(cached[1].extensions, (Extensions{"mpg", "xyz"}));
  }
  {
    PluginRegistry registry;
    EXPECT_EQ(registry.ScanFor(folder(), {"xyz"}, cache()), 1u);
    EXPECT_FALSE(Loaded("a_mpeg.so"));
    EXPECT_TRUE(Loaded("b_mpeg.so"));
  }
  {
    // Each extension gets the decoder a whole scan would give it: mpg the first that lists it.
    PluginRegistry registry;
    EXPECT_EQ(registry.ScanFor(folder(), {"xyz", "mpg", "mpg", "q", "snd"}, cache()), 2u);
    EXPECT_STREQ(registry.Find("/m/x.MPG")->descriptor->name, "A mpeg");
    EXPECT_STREQ(registry.Find("/m/x.xyz")->descriptor->name, "B mpeg");
    EXPECT_EQ(registry.Find("/m/x.snd"), nullptr);
    // The search for snd learnt the rest: an output, no entry point, a null record.
    const auto cached = Cached();
    ASSERT_EQ(cached.size(), 5u);
    for (size_t i = 2; i < 5; ++i) EXPECT_FALSE(cached[i].decoder) << cached[i].name;
  }
  {
    PluginRegistry registry;
    EXPECT_EQ(registry.ScanFor(folder(), {"snd", "non"}, cache()), 0u);
    for (const char* name : {"a_mpeg.so", "b_mpeg.so", "c_output.so", "d_noentry.so"}) {
      EXPECT_FALSE(Loaded(name)) << name;
    }
  }
}

TEST_F(PluginCacheTest, TheLibraryItselfOutranksAWrongOrStaleLine) {
  PluginRegistry registry;
  registry.ScanFor(folder(), {"mpg", "xyz", "snd"}, cache());
  registry.UnloadAll();
  std::vector<PluginCacheEntry> lines = Cached();
  ASSERT_EQ(lines.size(), 5u);
  // a_mpeg "serves" xyz by its (matching) line; a_mpeg's real filter does not list it.
  lines[0].extensions = {"xyz"};
  // b_mpeg's line belongs to an older build of the file: a wrong size.
  lines[1].decoder = false;
  lines[1].extensions.clear();
  lines[1].size += 1;
  {
    std::ofstream out(cache(), std::ios::trunc);
    out << FormatPluginCache(lines);
  }
  PluginRegistry again;
  EXPECT_EQ(again.ScanFor(folder(), {"xyz"}, cache()), 1u);
  EXPECT_STREQ(again.Find("/m/x.xyz")->descriptor->name, "B mpeg");
  const auto fixed = Cached();
  ASSERT_GE(fixed.size(), 2u);
  EXPECT_EQ(fixed[0].extensions, (Extensions{"mpg", "mpeg"}));
  EXPECT_TRUE(fixed[1].decoder);
}

TEST(PluginCache, TextRoundTripsAndBadLinesAreLeftOut) {
  const std::vector<PluginCacheEntry> entries = {
      {"a.so", 10, 7, 1700000000123456789, 1700000000123456790, true, {"mp3", "MPEG"}},
      {"out.so", 5, 8, 1, 2, false, {}},
  };
  const std::string text = FormatPluginCache(entries);
  EXPECT_EQ(ParsePluginCache(text), entries);

  const std::string header = "pellmill plug-in cache 1\n";
  const char* bad[] = {
      "a.so\t1\t2\t3\t4\td",             // a field missing
      "a.so\t1\t2\t3\t4\tx\tmp3",        // neither decoder nor output
      "a.so\t-1\t2\t3\t4\td\tmp3",       // a negative size
      "a.so\t1x\t2\t3\t4\td\tmp3",       // not a number
      "a.so\t1\t2\t3\t4\td\tmp3;;aac",   // an empty extension
      "a.so\t1\t2\t3\t4\td\tabcdefghi",  // longer than a filter keeps
      "../a.so\t1\t2\t3\t4\td\tmp3",     // not a name within the folder
      "out.so\t1\t2\t3\t4\to\tmp3",      // an output with extensions
      "a.so\t1\t2\t3\t4\td\t1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21",
  };
  for (const char* line : bad) {
    EXPECT_TRUE(ParsePluginCache(header + line + "\n").empty()) << line;
  }
  // Without the header nothing is believed.
  EXPECT_TRUE(ParsePluginCache(text.substr(header.size())).empty());
  // A good line after a bad one still counts.
  EXPECT_EQ(ParsePluginCache(header + bad[0] + "\n" + text.substr(header.size())), entries);
}

}  // namespace
}  // namespace pellmill
