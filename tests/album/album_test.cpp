// The album builder and reader over a program folder of small fixture files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pellmill/album_format.h"
#include "pellmill/core/album.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

using album::AlbumIndex;
using album::AlbumItem;
using album::EncodeAlbumEntry;
using album::kAlbumMarker;
using album::kAlbumMarkerSize;
using album::ParseAlbumIndex;
using album::ReadAlbumItems;

// Does no bounds check: offset and size must come from items the reader accepted for these same
// bytes.
std::string Text(const std::vector<unsigned char>& v, size_t offset, size_t size) {
  return std::string(v.begin() + long(offset), v.begin() + long(offset + size));
}

// Two scratch folders keep the sides apart: songs and albums go into dir, the program's own files
// into program. Checks that list dir therefore see only what the songs and the builder put there.
class AlbumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(program / "DllFile");
    std::filesystem::create_directories(program / "album");
    // Each file's content names its own path, so a packed copy shows which file, and which
    // subfolder, it came from.
    for (const char* f : {"Unfurl", "Chorale", "DllFile/scoria.so", "album/marl.so",
                          "album/loess.so", "libbasalt.so"}) {
      const std::string content = std::string("<") + f + " bytes>";
      test::WriteFile(program / f, content.data(), content.size());
    }
  }
  // Writing the same name again changes the song's content under an unchanged path, which the
  // no-replace test relies on.
  std::string Song(const std::string& name, const std::string& content) {
    test::WriteFile(dir / name, content.data(), content.size());
    return dir / name;
  }
  AlbumRequest Request(const std::string& ext, std::vector<AlbumRow> rows) {
    AlbumRequest r;
    r.albumPath = dir / "out.run";
    r.extension = ext;
    r.rows = std::move(rows);
    // Joining with an empty name leaves a slash at the end of the folder, the form the "nowhere/"
    // case below uses too.
    r.programFolder = program / "";
    return r;
  }
  // Items hold only offsets and sizes, so the album's bytes are handed back as well for the caller
  // to cut the contents out. A refusal is recorded but does not stop the test, so callers assert
  // the item count before they index.
  std::vector<AlbumItem> Read(const std::string& path, std::vector<unsigned char>* bytes) {
    *bytes = test::ReadFile(path);
    std::vector<AlbumItem> items;
    std::string reason;
    EXPECT_TRUE(ReadAlbumItems(bytes->data(), bytes->size(), &items, &reason)) << reason;
    return items;
  }

  test::ScratchDir dir, program;
};

TEST_F(AlbumTest, LayoutHoldsWrittenFilesPlayersIndexCountAndMarker) {
  // Row 1 has no file name and row 2 failed: both count, neither is packed.
  AlbumResult result =
      BuildAlbumFile(Request("dac", {{"/music/a.wav", Song("a.dac", "AAAA"), ""},
                                     {"", "", ""},
                                     {"/music/b.wav", "", "the server failed"},
                                     {"/music/a (2).wav", Song("a (2).dac", "CC"), ""}}));
  ASSERT_TRUE(result.ok) << result.error;
  // Only packed rows count as songs; the two rows left out give one note each.
  EXPECT_EQ(result.songs, 2);
  ASSERT_EQ(result.notes.size(), 2u);
  EXPECT_NE(result.notes[0].find("the server failed"), std::string::npos);

  std::vector<unsigned char> bytes;
  auto items = Read(dir / "out.run", &bytes);
  ASSERT_EQ(items.size(), 7u);  // songs + four player files + index
  // The stored names are bare file names: DllFile/scoria.so and album/marl.so lose their folders,
  // and the contents below prove that the right files were taken. Songs come first in row order,
  // then the player files, then the index.
  const std::vector<std::string> names = {"a.dac",   "a (2).dac",    "Chorale",     "scoria.so",
                                          "marl.so", "libbasalt.so", "_Chorale_.qz"};
  const std::vector<std::string> contents = {"AAAA",
                                             "CC",
                                             "<Chorale bytes>",
                                             "<DllFile/scoria.so bytes>",
                                             "<album/marl.so bytes>",
                                             "<libbasalt.so bytes>"};
  // The album starts with the unpacker itself, so the first song begins right after its 14 bytes.
  EXPECT_EQ(items[0].offset, std::string("<Unfurl bytes>").size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].name, names[i]);
    if (i < contents.size()) {
      EXPECT_EQ(Text(bytes, items[i].offset, items[i].size), contents[i]);
    }
  }
  // Count is the number of rows, not of packed songs, and the sections keep their row numbers.
  // With rows 1 and 2 left out, Song0 is followed directly by Song3 while Count stays 4.
  EXPECT_EQ(Text(bytes, items[6].offset, items[6].size),
            "!QZ\r\n[Info]\r\nType=dac\r\nCount=4\r\n[Song0]\r\nName=a.dac\r\n"
            "[Song3]\r\nName=a (2).dac\r\n");
  // The last 18 bytes are a 4-byte little-endian item count and the 14-byte marker. The count
  // covers the player files and the index as well as the songs.
  EXPECT_EQ(test::Le32(&bytes[bytes.size() - 18]), 7u);
  EXPECT_EQ(Text(bytes, bytes.size() - 14, 14), "!VELTAUDIO_SFX");
  // The album is run directly as a program, so it needs the owner's execute bit.
  EXPECT_NE(
      std::filesystem::status(dir / "out.run").permissions() & std::filesystem::perms::owner_exec,
      std::filesystem::perms::none);
  // Nothing but the album and the songs is left in the folder.
  EXPECT_EQ(dir.Entries().size(), 3u);
}

TEST_F(AlbumTest, LongNamesAreCutTo32BytesAndKeptApart) {
  // Both names are 45 bytes long and differ only at byte 41, so a plain cut to 32 would make them
  // equal.
  const std::string a = std::string(40, 'x') + "1.mp3", b = std::string(40, 'x') + "2.mp3";
  // The third song is stored as Chorale.mp3, close to the player file Chorale. Whole names are
  // compared, so it keeps its name.
  AlbumResult result = BuildAlbumFile(Request(
      "mp3",
      {{a, Song(a, "1"), ""}, {b, Song(b, "2"), ""}, {"c.mp3", Song("Chorale.mp3", "3"), ""}}));
  ASSERT_TRUE(result.ok) << result.error;
  std::vector<unsigned char> bytes;
  auto items = Read(dir / "out.run", &bytes);
  ASSERT_EQ(items.size(), 5u);
  // The first name is simply cut, and its extension is lost with the rest.
  EXPECT_EQ(items[0].name, std::string(32, 'x'));
  // The stored field has no terminator.
  EXPECT_EQ(bytes[items[0].offset + items[0].size + 31], 'x');
  // The second name would collide, so its end is rewritten to tell it apart; it still fills
  // exactly 32 bytes and keeps its extension.
  EXPECT_EQ(items[1].name.size(), 32u);
  EXPECT_NE(items[1].name, items[0].name);
  EXPECT_EQ(items[1].name.substr(items[1].name.size() - 6), "~2.mp3");
  // The index names the songs as they are packed, so the player finds them.
  AlbumIndex index;
  std::string reason;
  ASSERT_TRUE(ParseAlbumIndex(Text(bytes, items[4].offset, items[4].size), &index, &reason));
  EXPECT_EQ(index.songs, (std::vector<std::string>{items[0].name, items[1].name, "Chorale.mp3"}));
}

TEST_F(AlbumTest, RefusalsLeaveNoFile) {
  struct Case {
    const char* what;
    AlbumRequest request;
  };
  AlbumRequest noSong = Request("mp3", {{"a.wav", "", "failed"}, {"", "", ""}});
  // The song file exists here, so the extension is the only ground for refusal.
  AlbumRequest badFormat = Request("flac", {{"a.wav", Song("a.flac", "1"), ""}});
  AlbumRequest tooBig = Request("mp3", {{"a.wav", Song("a.mp3", std::string(4000, 'a')), ""}});
  // A lowered limit spares the test a huge file. The 4000 song bytes alone would fit in 4096, but
  // three 40-byte entries, the 18-byte tail, the unpacker and the player already bring the album
  // to 4167 before the index text, so the overhead has to be counted too.
  tooBig.sizeLimit = 4096;
  AlbumRequest noPlayer = Request("ra", {{"a.wav", Song("a.ra", "1"), ""}});
  // Requests only hold paths; nothing is built until the loop, so removing the file here is early
  // enough for the "ra" case.
  std::filesystem::remove(program / "album/loess.so");
  AlbumRequest noUnfurl = Request("wav", {{"a.wav", Song("a.wav", "1"), ""}});
  noUnfurl.programFolder = dir / "nowhere/";
  for (Case& c : std::vector<Case>{{"no song", noSong},
                                   {"format", badFormat},
                                   {"4 GiB", tooBig},
                                   {"player file", noPlayer},
                                   {"unpacker", noUnfurl}}) {
    AlbumResult r = BuildAlbumFile(c.request);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
    // The songs rightly stay in dir, so the check looks for ".run" anywhere in a name, which also
    // catches an album name with something appended.
    for (const std::string& e : dir.Entries())
      EXPECT_EQ(e.find(".run"), std::string::npos) << c.what << ": " << e;
  }
}

TEST_F(AlbumTest, AnExistingAlbumIsNeverReplaced) {
  AlbumRequest first = Request("mp3", {{"a.wav", Song("a.mp3", "one"), ""}});
  ASSERT_TRUE(BuildAlbumFile(first).ok);
  const auto before = test::ReadFile(dir / "out.run");
  // The new content has the same length as the old, so only a comparison of bytes could reveal a
  // replaced album.
  Song("a.mp3", "two");
  AlbumResult again = BuildAlbumFile(first);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(test::ReadFile(dir / "out.run"), before);

  // Automatic names go on to the next free number instead.
  Settings s;
  s.outExeStyle = 2;
  s.autoPrefixName = "Album";
  s.outputPath = dir.path();
  int counter = 0;
  std::string path, error;
  ASSERT_EQ(ChooseAlbumPath(s, "/docs", &counter, &path, &error), AlbumPathChoice::kChosen);
  EXPECT_EQ(path, dir / "Album  0.run");
  first.albumPath = path;
  // Building the album puts number 0 on disk, which the next choice has to step over.
  ASSERT_TRUE(BuildAlbumFile(first).ok);
  int restarted = 0;  // a new run of the program starts at 0 again
  // The counter is back at 0, so only the file on disk can move the choice on to 1.
  ASSERT_EQ(ChooseAlbumPath(s, "/docs", &restarted, &path, &error), AlbumPathChoice::kChosen);
  EXPECT_EQ(path, dir / "Album  1.run");
}

TEST_F(AlbumTest, PathChoiceFollowsTheSettings) {
  struct Case {
    int style;
    std::string fixed, prefix, outputPath;
    AlbumPathChoice choice;
    std::string path;
  };
  const std::string d = dir.path();
  // Style 0 asks, 1 uses the fixed name, 2 the prefix with a number, and 3 makes no album. An
  // output path that is empty, "ab" or a file name that does not exist gives way to the documents
  // folder, and a trailing slash is not doubled. Names with a slash or ".." are refused rather
  // than cleaned up.
  for (const Case& c : std::vector<Case>{
           {0, "x", "y", d, AlbumPathChoice::kAsk, ""},
           {1, "Mine", "", d, AlbumPathChoice::kChosen, d + "/Mine.run"},
           {1, "Mine", "", d + "/", AlbumPathChoice::kChosen, d + "/Mine.run"},
           {1, "Mine", "", "", AlbumPathChoice::kChosen, "/docs/Mine.run"},
           {1, "Mine", "", "ab", AlbumPathChoice::kChosen, "/docs/Mine.run"},
           {1, "Mine", "", d + "/x.run", AlbumPathChoice::kChosen, "/docs/Mine.run"},
           {2, "", "Take", d, AlbumPathChoice::kChosen, d + "/Take  0.run"},
           {1, "../up", "", d, AlbumPathChoice::kRefused, ""},
           {1, "a/b", "", d, AlbumPathChoice::kRefused, ""},
           {2, "", "..", d, AlbumPathChoice::kRefused, ""},
           {3, "x", "y", d, AlbumPathChoice::kNone, ""},
       }) {
    Settings s;
    s.outExeStyle = c.style;
    s.fixedName = c.fixed;
    s.autoPrefixName = c.prefix;
    s.outputPath = c.outputPath;
    // A fresh counter for each case makes the numbered name start at 0 whatever ran before.
    int counter = 0;
    std::string path, error;
    EXPECT_EQ(ChooseAlbumPath(s, "/docs", &counter, &path, &error), c.choice)
        << c.style << " " << c.fixed << c.prefix;
    if (c.choice == AlbumPathChoice::kChosen) {
      EXPECT_EQ(path, c.path);
    }
    if (c.choice == AlbumPathChoice::kRefused) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST_F(AlbumTest, TheBuilderRunsOneBuildAndHandsItsResultToTheOwner) {
  AlbumBuilder builder;
  std::vector<std::string> notes;
  AlbumRequest r = Request("wav", {{"a.wav", Song("a.wav", "1"), ""}, {"b.wav", "", "failed"}});
  // The progress callback may run on the builder's thread, so it takes a lock to add a note.
  std::mutex m;
  r.progress = [&](const std::string& note) {
    std::lock_guard lock(m);
    notes.push_back(note);
  };
  std::string error;
  ASSERT_TRUE(builder.Start(r, &error));
  EXPECT_EQ(builder.albumPath(), dir / "out.run");
  // So small a build may already be over at this point. The refusal must therefore last until the
  // result is collected, not just while the build runs.
  EXPECT_FALSE(builder.Start(r, &error));
  EXPECT_EQ(error, "Compress Executable File Failed!");
  std::optional<AlbumResult> result;
  // Collect returns nothing until the build has ended. The bounded loop turns a build that never
  // ends into a failed assertion below.
  for (int i = 0; i < 100 && !result; ++i) result = builder.Collect(100);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok) << result->error;
  EXPECT_FALSE(builder.held());
  // The result is handed out once; a second call finds nothing.
  EXPECT_FALSE(builder.Collect(0));
  EXPECT_EQ(notes.size(), 2u);

  // Autoplay opens only an album that was built.
  AlbumResult failed;
  // The path names the album just built, so the file exists; the refusal has to come from the
  // result, whose ok was never set.
  failed.path = dir / "out.run";
  EXPECT_FALSE(StartAlbum(failed, &error));
}

// Albums edited by hand: the reader refuses every one of them.
TEST(AlbumReaderTest, RefusesDamagedAndHostileAlbums) {
  // Lays out an album by hand: a 3-byte stub in place of the unpacker, then each file's bytes
  // followed by its entry, then the count and the marker. Names are not checked here, which lets
  // the cases below store bad ones.
  auto album = [](std::vector<std::pair<std::string, std::string>> files) {
    std::vector<unsigned char> v = {'E', 'L', 'F'};
    for (auto& [name, content] : files) {
      const uint32_t offset = uint32_t(v.size());
      v.insert(v.end(), content.begin(), content.end());
      // An entry is 40 bytes: the name in the first 32, the offset at 32 and the size at 36. The
      // edits below rely on these positions.
      unsigned char e[40];
      EncodeAlbumEntry(name, offset, uint32_t(content.size()), e);
      v.insert(v.end(), e, e + 40);
    }
    test::PutLe32(v, uint32_t(files.size()));
    v.insert(v.end(), kAlbumMarker, kAlbumMarker + kAlbumMarkerSize);
    return v;
  };
  const std::string idx = "!QZ\r\n[Info]\r\nType=mp3\r\nCount=1\r\n[Song0]\r\nName=a.mp3\r\n";
  std::vector<unsigned char> good = album({{"a.mp3", "xyz"}, {"_Chorale_.qz", idx}});
  std::vector<AlbumItem> items;
  std::string reason;
  // The unedited album must pass, or the refusals below would prove nothing about the edits.
  ASSERT_TRUE(ReadAlbumItems(good.data(), good.size(), &items, &reason)) << reason;

  // Takes the album by value, so each case edits its own copy and good stays intact. The number is
  // written low byte first.
  auto set32 = [](std::vector<unsigned char> v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
    return v;
  };
  const size_t lastEntry = good.size() - 18 - 40;
  // The stub and "xyz" take 3 bytes each, so the first entry starts at 6. A size of 4 would make
  // the song run from 3 to 7, one byte into its own entry.
  const size_t firstEntry = 3 + 3;
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // The last two cases damage the ends: one drops the marker's final byte, the other keeps the
  // whole 18-byte tail but leaves only 2 bytes before it, too few for an entry.
  for (const Case& c : std::vector<Case>{
           {"climbing name", album({{"../../x", "xyz"}, {"_Chorale_.qz", idx}})},
           {"absolute name", album({{"/tmp/x", "xyz"}, {"_Chorale_.qz", idx}})},
           {"backslash", album({{"..\\x", "xyz"}, {"_Chorale_.qz", idx}})},
           {"dot dot", album({{"..", "xyz"}, {"_Chorale_.qz", idx}})},
           {"empty name", album({{"", "xyz"}, {"_Chorale_.qz", idx}})},
           {"same name twice", album({{"a.mp3", "x"}, {"a.mp3", "y"}, {"_Chorale_.qz", idx}})},
           {"no index last", album({{"_Chorale_.qz", idx}, {"a.mp3", "xyz"}})},
           {"offset past end", set32(good, lastEntry + 32, 0xFFFFFF00u)},
           {"size past end", set32(good, lastEntry + 36, 0x7FFFFFFFu)},
           {"first size too big", set32(good, firstEntry + 36, 4)},
           {"count too big", set32(good, good.size() - 18, 1000)},
           {"count zero", set32(good, good.size() - 18, 0)},
           {"no marker", std::vector<unsigned char>(good.begin(), good.end() - 1)},
           {"too short", std::vector<unsigned char>(good.end() - 20, good.end())},
       }) {
    EXPECT_FALSE(ReadAlbumItems(c.bytes.data(), c.bytes.size(), &items, &reason)) << c.what;
  }
  AlbumIndex index;
  // The index parser is called directly here, so it has to refuse these texts without the reader's
  // checks before it.
  for (const char* text : {"", "QZ\r\n[Info]\r\nType=mp3\r\n", "!QZ\r\n[Info]\r\nType=exe\r\n",
                           "!QZ\r\n[Info]\r\nType=mp3\r\n[Song0]\r\nName=../a.mp3\r\n"})
    EXPECT_FALSE(ParseAlbumIndex(text, &index, &reason)) << text;
}

}  // namespace
}  // namespace pellmill::core
