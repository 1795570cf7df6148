/*
 * Tests saving song lists to a text file and opening them again, on real files in a scratch
 * folder. WriteSongListFile turns rows into numbered sections, ReadSongListFile turns them back
 * into plain items, and OpenSongListFile also adds the songs to a SongList and reports what it
 * skipped. The tests compare exact bytes, check that an unusable file leaves the open list as it
 * was, and make saves fail to see that the old file survives.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pellmill/core/song_list.h"
#include "pellmill/core/song_list_file.h"
#include "pellmill/plugin_registry.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

// Returns the bytes unchanged, line ends included, so comparisons see the difference between CR LF
// and a lone LF.
std::string Text(const std::string& path) {
  const std::vector<unsigned char> bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The length is passed along, so a text with NUL bytes in it is written whole.
void Write(const std::string& path, const std::string& text) {
  test::WriteFile(path, text.data(), text.size());
}

class SongListFileTest : public ::testing::Test {
 protected:
  // The lists built in the tests take a pointer to this registry, so it is filled before the first
  // song is added. As a member of the fixture it outlives the lists local to a test body.
  void SetUp() override { registry.Scan(std::string(PELLMILL_BIN_DIR) + "DllFile/"); }
  // Creates a real, short WAV file and returns its full path, since a path without a file behind
  // it would be refused by a list.
  std::string Wav(const std::string& name) {
    test::WriteWav(dir / name, 8000, 1, 16, test::TonePcm16(800, 1));
    return dir / name;
  }
  std::vector<std::string> Paths(const SongList& list) {
    std::vector<std::string> paths;
    for (const SongEntry& e : list.Rows()) paths.push_back(e.path);
    return paths;
  }
  PluginRegistry registry;
  test::ScratchDir dir;
};

TEST_F(SongListFileTest, SavedListHasTheMarkerAndKeysAndOpensAsTheSameList) {
  SongList list(&registry);
  const std::string a = Wav("a.wav"), b = Wav("b.wav"), c = Wav("c.wav");
  for (const std::string& p : {a, b, c}) ASSERT_EQ(list.AddSong(p), AddResult::kAdded);
  // The three rows cover three shapes: row 0 has all tags and a note, row 1 a title only, row 2
  // nothing.
  SongEntry tags;
  tags.title = "Song A";
  tags.artist = "Someone";
  tags.album = "First";
  tags.genre = "Rock";
  tags.acquisitionTime = "1999";
  // A line break in a comment must not start a key of its own.
  tags.note = SongNote{"line one\r\nNAME=/etc/passwd", "http://example.org/a", "(c) me"};
  ASSERT_TRUE(list.SetTags(0, tags));
  SongEntry title_only;
  title_only.title = "B";
  ASSERT_TRUE(list.SetTags(1, title_only));

  const std::string file = dir / "list.sgl";
  std::string error;
  ASSERT_TRUE(WriteSongListFile(file, list.Rows(), &error)) << error;
  EXPECT_EQ(Text(file),
            "!SGL\r\n"
            "[Song0]\r\nNAME=" +
                a +
                "\r\nTITLE=Song A\r\nARTIST=Someone\r\nALBUM=First\r\nGENRE=Rock\r\n"
                "ACQUISITION_TIME=1999\r\nCOMMENT=line one  NAME=/etc/passwd\r\n"
                "URL=http://example.org/a\r\nCOPYRIGHT=(c) me\r\n"
                "[Song1]\r\nNAME=" +
                b +
                "\r\nTITLE=B\r\nARTIST=\r\nALBUM=\r\nGENRE=\r\nACQUISITION_TIME=\r\n"
                "[Song2]\r\nNAME=" +
                c + "\r\nTITLE=\r\nARTIST=\r\nALBUM=\r\nGENRE=\r\nACQUISITION_TIME=\r\n");

  // Opened over another list, the file gives back the same rows with their tags and notes.
  SongList other(&registry);
  // This song must be gone afterwards; if opening appended to the list instead of replacing it,
  // the path comparison below would show four rows.
  ASSERT_EQ(other.AddSong(Wav("other.wav")), AddResult::kAdded);
  const OpenListReport report = OpenSongListFile(file, other);
  EXPECT_TRUE(report.replaced) << report.error;
  EXPECT_EQ(report.added, 3u);
  ASSERT_EQ(Paths(other), (std::vector<std::string>{a, b, c}));
  const SongEntry first = other.Row(0);
  EXPECT_EQ(first.title, "Song A");
  EXPECT_EQ(first.genre, "Rock");
  EXPECT_EQ(first.acquisitionTime, "1999");
  ASSERT_TRUE(first.note);
  EXPECT_EQ(first.note->comment, "line one  NAME=/etc/passwd");
  EXPECT_EQ(first.note->copyright, "(c) me");
  EXPECT_FALSE(other.Row(1).note);
  EXPECT_EQ(other.Row(1).title, "B");
  // The file has no key for the bit rate, so opening has to obtain it from the song again.
  EXPECT_EQ(other.Row(0).bitrateText, list.Row(0).bitrateText);

  // Saving the opened list writes the same bytes.
  const std::string again = dir / "again.sgl";
  ASSERT_TRUE(WriteSongListFile(again, other.Rows(), &error));
  // A second save gives the same bytes, so a list does not drift when it is opened and saved
  // repeatedly.
  EXPECT_EQ(Text(again), Text(file));
}

TEST_F(SongListFileTest, FilesThatAreNoUsableListLeaveTheListAsItWas) {
  const std::string wav = Wav("song.wav");
  const std::string kept = Wav("kept.wav");
  // A valid WAV under a list's name: the content decides, not the extension.
  std::filesystem::copy_file(wav, dir / "wave.sgl");
  Write(dir / "cut-marker.sgl", "!SG");
  // Ends in the middle of a key, so the section exists but names no song.
  Write(dir / "cut-section.sgl", "!SGL\r\n[Song0]\r\nNAM");
  Write(dir / "no-song.sgl", "!SGL\r\n");
  // The form is correct but its only song does not exist. A list from which nothing can be added
  // must not empty the open one.
  Write(dir / "missing-songs.sgl", "!SGL\r\n[Song0]\r\nNAME=" + (dir / "gone.wav") + "\r\n");
  Write(dir / "no-marker.sgl", "[Song0]\r\nNAME=" + wav + "\r\n");
  std::filesystem::create_directory(dir / "folder.sgl");
  // A plain blocking open of a pipe without a writer would wait for one, so this case would hang
  // the test rather than fail it.
  mkfifo((dir / "fifo.sgl").c_str(), 0600);
  const char* cases[] = {"wave.sgl",    "cut-marker.sgl",    "cut-section.sgl",
                         "no-song.sgl", "missing-songs.sgl", "no-marker.sgl",
                         "folder.sgl",  "fifo.sgl",          "absent.sgl"};
  for (const char* name : cases) {
    SongList list(&registry);
    ASSERT_EQ(list.AddSong(kept), AddResult::kAdded);
    SongEntry tags;
    tags.title = "mine";
    // The title is set by hand and stands in none of the files, so finding it later shows that the
    // row itself was kept and not just added again.
    list.SetTags(0, tags);
    const OpenListReport report = OpenSongListFile(dir / name, list);
    EXPECT_FALSE(report.replaced) << name;
    EXPECT_FALSE(report.error.empty()) << name;
    ASSERT_EQ(list.size(), 1u) << name;
    EXPECT_EQ(list.Row(0).path, kept) << name;
    EXPECT_EQ(list.Row(0).title, "mine") << name;
  }
}

TEST_F(SongListFileTest, OpeningSkipsWhatCannotBeAddedAndStopsAtTheFirstGap) {
  const std::string a = Wav("a.wav"), b = Wav("b.wav"), c = Wav("c.wav");
  Write(dir / "list.sgl",
        "!SGL\r\n"
        "[Song0]\r\nNAME=" +
            a +
            "\r\nTITLE=  A  \r\nCOMMENT=\r\nURL=\r\nCOPYRIGHT=\r\n"
            "[Song1]\r\nNAME=" +
            (dir / "deleted.wav") +
            "\r\n"
            "[Song2]\r\nNAME=" +
            a +
            "\r\n"
            "[Song3]\r\nNAME=" +
            (dir / "notes.txt") +
            "\r\n"
            "[song4]\r\nname=" +
            b + "\r\nCOPYRIGHT=" + std::string(200, 'c') +
            "\r\n"
            "[Song5]\r\nTITLE=no name\r\n"
            "[Song6]\r\nNAME=" +
            c + "\r\n");
  SongList list(&registry);
  const OpenListReport report = OpenSongListFile(dir / "list.sgl", list);
  ASSERT_TRUE(report.replaced) << report.error;
  // Sections 0 to 4 are listed. Section 5 has no name and ends the reading, so c in section 6 is
  // not reached although its file exists. Of the five, three are skipped: the deleted file, the
  // second entry for a and notes.txt. Section 4 shows that section names and keys may be in lower
  // case.
  EXPECT_EQ(report.listed, 5u);
  EXPECT_EQ(report.skipped.size(), 3u);
  ASSERT_EQ(Paths(list), (std::vector<std::string>{a, b}));
  // Unquoted blanks at both ends are dropped, so "  A  " is read as "A".
  EXPECT_EQ(list.Row(0).title, "A");
  EXPECT_FALSE(list.Row(0).note) << "three empty note texts give no note";
  ASSERT_TRUE(list.Row(1).note);
  EXPECT_EQ(list.Row(1).note->copyright, std::string(127, 'c'));
}

TEST_F(SongListFileTest, AFailedSaveIsReportedAndKeepsTheOldFile) {
  SongList list(&registry);
  ASSERT_EQ(list.AddSong(Wav("a.wav")), AddResult::kAdded);
  const std::string file = dir / "list.sgl";
  std::string error;
  ASSERT_TRUE(WriteSongListFile(file, list.Rows(), &error));
  const std::string before = Text(file);
  // Two hundred more rows make the new file far larger than the old one, so the limit below is hit
  // during the save.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(list.AddSong(Wav("s" + std::to_string(i) + ".wav")), AddResult::kAdded);

  // A disk that takes no more than the old file's size (the limit holds for root too).
  {
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default this signal ends the process. Ignored, it lets the write past the limit return an
    // error that the save can report.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = before.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    error.clear();
    const bool saved = WriteSongListFile(file, list.Rows(), &error);
    // Limit and handler go back before the checks, so that messages and later files are not cut
    // short by them.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.empty());
    // The old text is intact, which it would not be if the save had written straight over the
    // file.
    EXPECT_EQ(Text(file), before);
  }
  // The target's folder is a file; the target is a folder.
  Write(dir / "plain", "x");
  std::filesystem::create_directory(dir / "taken.sgl");
  for (const std::string& target : {dir / "plain/list.sgl", dir / "taken.sgl"}) {
    error.clear();
    EXPECT_FALSE(WriteSongListFile(target, list.Rows(), &error)) << target;
    EXPECT_FALSE(error.empty()) << target;
  }
  // Folder permissions do not stop root, for whom the save would succeed and the check would fail.
  if (geteuid() != 0) {
    // A folder the user may not write to (root writes anyway).
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    EXPECT_FALSE(WriteSongListFile(file, list.Rows(), &error));
    // The right to write is given back so that the folder can be changed and cleared again.
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(Text(file), before);
  }
  // No temporary file is left behind.
  for (const std::string& name : dir.Entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos);
}

// Whatever a list file holds, what is read from it is written and read back as the same songs
// with the same texts: blanks at either end and quotes around a text survive, and a stray CR
// inside a line is read as the blank the writer would write for it.
TEST_F(SongListFileTest, WhatIsReadIsWrittenAndReadBackUnchanged) {
  // A damaged file whose one song is named by a lone CR followed by a blank.
  static const unsigned char kDamaged[] = {
      0x21, 0x53, 0x47, 0x4c, 0x0a, 0x5b, 0x6f, 0x73, 0x30, 0x6e, 0x67, 0x5d, 0x0a, 0x6e,
      0x61, 0x6d, 0x65, 0xe0, 0xc2, 0xdf, 0xe4, 0x2f, 0x6d, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x91, 0x11, 0x78, 0xc5, 0x5d, 0x0a, 0x6e, 0x61, 0x6d, 0x65, 0x20, 0x3d, 0x78, 0x2e,
      0x77, 0x6d, 0x61, 0x22, 0x20, 0x22, 0x75, 0x75, 0x73, 0x69, 0x63, 0x2f, 0x62, 0x2e,
      0x48, 0x54, 0x3d, 0xff, 0x03, 0xff, 0x00, 0x00, 0x21, 0x53, 0x47, 0x4c, 0x0a, 0x5b,
      0x73, 0x6f, 0x6e, 0x67, 0x30, 0x5d, 0x0a, 0x6e, 0x61, 0x6d, 0x65, 0x20, 0x3d, 0x0d,
      0x20, 0x0a, 0x5b, 0x53, 0x6f, 0x3d, 0x68, 0x74, 0x74, 0x70, 0x45, 0x3d, 0x2f, 0x6d,
      0x2f, 0x69, 0x47, 0x45, 0x28, 0x4e, 0x52, 0x45};
  // The length comes from the array bounds, so the zero bytes inside the data do not cut the file
  // short.
  Write(dir / "damaged.sgl", std::string(std::begin(kDamaged), std::end(kDamaged)));
  // One pair of outer quotes is taken off each text and the rest is kept: \"\"quoted\"\" gives the
  // word with one quote on either side, and four quotes give two. Without the outer pair, the
  // blanks at the ends would be lost.
  Write(dir / "texts.sgl",
        "!SGL\n[Song0]\nNAME=\"/m/ends in a blank.wav \"\nTITLE=\" lead\"\nARTIST=\"\"quoted\"\"\n"
        "ALBUM=a\rb\r\nGENRE=\"\"\"\"\nCOMMENT=\" \"\n"
        "[Song1]\nNAME=/m/b.wav\nTITLE=\"" +
            std::string(258, 'x') + " tail\"\n");
  const struct {
    const char* file;
    std::vector<std::string> paths;
  } cases[] = {
      {"damaged.sgl", {" "}},
      {"texts.sgl", {"/m/ends in a blank.wav ", "/m/b.wav"}},
  };
  for (const auto& c : cases) {
    std::vector<SongListItem> items;
    std::string error;
    // Reads the items without adding them to a list, so the paths need not exist; /m/b.wav is not
    // a real file.
    ASSERT_TRUE(ReadSongListFile(dir / c.file, &items, &error)) << c.file << ": " << error;
    std::vector<SongEntry> rows;
    for (const SongListItem& item : items) {
      SongEntry row;
      row.path = item.path;
      // A missing key and an empty text count as the same here, because the writer puts out empty
      // tag keys and the second reading would find a text where the first found none.
      row.title = item.title.value_or("");
      row.artist = item.artist.value_or("");
      row.album = item.album.value_or("");
      row.genre = item.genre.value_or("");
      row.note = item.note;
      rows.push_back(std::move(row));
    }
    std::vector<std::string> paths;
    for (const SongEntry& row : rows) paths.push_back(row.path);
    EXPECT_EQ(paths, c.paths) << c.file;

    const std::string saved = dir / "saved.sgl";
    // Both cases save to the same name, so the second also replaces an existing file.
    ASSERT_TRUE(WriteSongListFile(saved, rows, &error)) << c.file << ": " << error;
    std::vector<SongListItem> again;
    ASSERT_TRUE(ReadSongListFile(saved, &again, &error)) << c.file;
    ASSERT_EQ(again.size(), items.size()) << c.file;
    for (size_t i = 0; i < items.size(); ++i) {
      // The first reading is the standard, not the raw file: whatever was trimmed, cut or replaced
      // then must not change a second time.
      EXPECT_EQ(again[i].path, items[i].path) << c.file << " row " << i;
      EXPECT_EQ(again[i].title.value_or(""), items[i].title.value_or("")) << c.file;
      EXPECT_EQ(again[i].artist.value_or(""), items[i].artist.value_or("")) << c.file;
      EXPECT_EQ(again[i].album.value_or(""), items[i].album.value_or("")) << c.file;
      EXPECT_EQ(again[i].genre.value_or(""), items[i].genre.value_or("")) << c.file;
      EXPECT_EQ(again[i].note.has_value(), items[i].note.has_value()) << c.file;
      if (again[i].note) {
        EXPECT_EQ(again[i].note->comment, items[i].note->comment) << c.file;
      }
    }
  }
  // The round trip alone would also pass if the reader altered a text the same way both times, so
  // the texts are compared with literal values too.
  std::vector<SongListItem> texts;
  std::string error;
  ASSERT_TRUE(ReadSongListFile(dir / "texts.sgl", &texts, &error));
  EXPECT_EQ(texts[0].title, " lead");
  EXPECT_EQ(texts[0].artist, "\"quoted\"");
  EXPECT_EQ(texts[0].album, "a b");
  EXPECT_EQ(texts[0].genre, "\"\"");
  ASSERT_TRUE(texts[0].note);
  EXPECT_EQ(texts[0].note->comment, " ");
  // The title has 258 + 5 = 263 characters and is cut to 259, which leaves the blank before "tail"
  // as its last character. It must not be trimmed after the cut.
  EXPECT_EQ(texts[1].title, std::string(258, 'x') + " ") << "cut to its field, blank kept";
}

// A path with a line break cannot be held by one line: saving refuses rather than naming another
// file, and the old list stays.
TEST_F(SongListFileTest, APathWithALineBreakIsRefusedAndKeepsTheOldFile) {
  SongList list(&registry);
  ASSERT_EQ(list.AddSong(Wav("a.wav")), AddResult::kAdded);
  const std::string file = dir / "list.sgl";
  std::string error;
  ASSERT_TRUE(WriteSongListFile(file, list.Rows(), &error));
  const std::string before = Text(file);
  // The odd row goes into a copy of the rows, bypassing the checks of AddSong, so the refusal has
  // to come from the writer.
  std::vector<SongEntry> rows = list.Rows();
  SongEntry odd;
  odd.path = dir / "two\nlines.wav";
  rows.push_back(odd);
  EXPECT_FALSE(WriteSongListFile(file, rows, &error));
  // The message shows the line break as a blank, so it names the file and still fits on one line.
  EXPECT_NE(error.find("two lines.wav"), std::string::npos) << error;
  EXPECT_EQ(Text(file), before);
}

// Any extension already there is kept, even a foreign one such as .txt. The last case has a dot
// only in the folder name, which must not count as an extension.
TEST(SongListFileName, TheListExtensionIsAddedOnlyWhenThereIsNone) {
  EXPECT_EQ(WithListExtension("/m/songs"), "/m/songs.sgl");
  EXPECT_EQ(WithListExtension("/m/songs.sgl"), "/m/songs.sgl");
  EXPECT_EQ(WithListExtension("/m/songs.txt"), "/m/songs.txt");
  EXPECT_EQ(WithListExtension("/m.d/songs"), "/m.d/songs.sgl");
}

}  // namespace
}  // namespace pellmill::core
