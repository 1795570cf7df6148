// Profile files: what is read, what a save keeps, and how saving fails.
#include <gtest/gtest.h>
#include <pellmill/platform/profile.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace pellmill::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, named after the process and the test, so that parallel runs do
// not meet. SetUp() also clears what an earlier run with the same process number may have left.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("profile-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
    return PathOf(name);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names in the folder other than the given file: leftovers of a save.
  std::vector<std::string> Others(const std::string& keep) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(ProfileTest, SaveKeepsEverythingItDidNotChange) {
  const std::string path = Write("pellmill.ini",
                                 "!SGL\r\n"
                                 "; settings\r\n"
                                 "[CONFIG_INFO]\r\n"
                                 "LANGUAGE=1\r\n"
                                 "a line the program does not know\r\n"
                                 "\r\n"
                                 "[Preference]\r\n"
                                 "  OutWavPath =  /music/wav  \r\n"
                                 "# kept\r\n"
                                 "ISMULTHREAD=1\r\n"
                                 "\r\n"
                                 "[Last]\r\n"
                                 "A=1\r\n");
  ProfileFile f;
  ASSERT_TRUE(f.Load(path));
  EXPECT_FALSE(f.modified());
  // Found in spite of the different letter case. The line keeps the file's spelling of the key but
  // loses its blanks, so "  OutWavPath =  /music/wav  " becomes "OutWavPath=/x".
  EXPECT_TRUE(f.Set("PREFERENCE", "OUTWAVPATH", "/x"));
  // A new key goes after the last line of its section that is not blank, here after ISMULTHREAD
  // and before the empty line that sets off [Last].
  EXPECT_TRUE(f.Set("preference", "MULTHREADNUM", "5"));
  EXPECT_TRUE(f.Set("NEW", "K", "v"));
  EXPECT_TRUE(f.DeleteKey("config_info", "language"));
  EXPECT_TRUE(f.Set("Last", "a", "1"));
  ASSERT_TRUE(f.Save());
  EXPECT_EQ(Read(path),
            "!SGL\r\n"
            "; settings\r\n"
            "[CONFIG_INFO]\r\n"
            "a line the program does not know\r\n"
            "\r\n"
            "[Preference]\r\n"
            "OutWavPath=/x\r\n"
            "# kept\r\n"
            "ISMULTHREAD=1\r\n"
            "MULTHREADNUM=5\r\n"
            "\r\n"
            "[Last]\r\n"
            "A=1\r\n"
            "[NEW]\r\n"
            "K=v\r\n");
  EXPECT_TRUE(Others("pellmill.ini").empty());
}

TEST_F(ProfileTest, LineEndingsAsFoundAndCrLfForNewFiles) {
  // The last line has no line end. The save adds one, in the LF style of the rest.
  const std::string lf = Write("lf.ini", "[a]\nk=1\n[b]\nx=2");
  ASSERT_TRUE(WriteProfileString(lf, "a", "j", "2"));
  EXPECT_EQ(Read(lf), "[a]\nk=1\nj=2\n[b]\nx=2\n");

  const std::string fresh = PathOf("new.ini");
  ASSERT_TRUE(WriteProfileString(fresh, "S", "K", "V"));
  // An empty value is stored as "K2="; it is a null value that deletes the key.
  ASSERT_TRUE(WriteProfileString(fresh, "S", "K2", ""));
  EXPECT_EQ(Read(fresh), "[S]\r\nK=V\r\nK2=\r\n");

  ProfileFile list;
  // The text given to Reset() becomes the first line, ahead of any section.
  list.Reset("!SGL");
  list.Set("Song0", "NAME", "/m/a.mp3");
  ASSERT_TRUE(list.SaveAs(PathOf("list.sgl")));
  EXPECT_EQ(Read(PathOf("list.sgl")), "!SGL\r\n[Song0]\r\nNAME=/m/a.mp3\r\n");
}

TEST_F(ProfileTest, ReadsLikeTheWindowsReader) {
  ProfileFile f;
  // The input starts with a UTF-8 byte order mark. It also holds a duplicate key and a duplicate
  // section, the latter written with blanks inside its brackets, to show which of them the reader
  // finds.
  ASSERT_TRUE(f.Load(Write("read.ini",
                           "\xEF\xBB\xBFK=before any section\r\n"
                           "[Song0]\r\n"
                           "NAME = /a b/c.mp3 \r\n"
                           "Title=  \"  quoted  \"\r\n"
                           "Half=\"open\r\n"
                           "Empty=\r\n"
                           "Dup=first\r\n"
                           "dup=second\r\n"
                           ";Hidden=1\r\n"
                           "NoEquals\r\n"
                           "[ song0 ]\r\n"
                           "Other=x\r\n"
                           "[Spaced Name]\r\n"
                           "\tk\t=\tv w\t\r\n")));
  // One enclosing pair of quotes is removed and the blanks inside it stay, while a lone opening
  // quote is part of the value. Blanks around section and key names are ignored both in the file
  // and in the names asked for.
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"", "K", std::nullopt},  // lines before the first section are no keys
      {"SONG0", "name", "/a b/c.mp3"},
      {"song0", "TITLE", "  quoted  "},
      {"Song0", "Half", "\"open"},
      {"Song0", "Empty", ""},
      {"Song0", "DUP", "first"},
      {"Song0", ";Hidden", std::nullopt},
      {"Song0", "NoEquals", std::nullopt},
      {"Song0", "Other", std::nullopt},  // only the first of duplicate sections is read
      {" spaced NAME ", " K ", "v w"},
      {"Missing", "k", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(f.Get(c.section, c.key), c.value);
  }
  // Both spellings of the duplicate section are listed although only the first can be read, so a
  // caller that walks this list may meet the same section twice. Duplicate keys, in contrast, are
  // listed once.
  EXPECT_EQ(f.SectionNames(), (std::vector<std::string>{"Song0", "song0", "Spaced Name"}));
  EXPECT_EQ(f.KeyNames("SONG0"),
            (std::vector<std::string>{"NAME", "Title", "Half", "Empty", "Dup"}));
  EXPECT_TRUE(f.KeyNames("Missing").empty());
  EXPECT_EQ(f.GetString("Song0", "Missing", "fallback"), "fallback");
}

// The size counts a terminating byte, as with a C buffer, so at most size - 1 bytes are kept, and
// a character that does not fit whole is dropped. Size 6 leaves room for 5 bytes, but the euro
// sign ends at byte 6, so 3 remain. Size 10 leaves room for 9, the emoji ends at byte 10, and 6
// remain.
TEST_F(ProfileTest, StringsAreCutToTheSizeAtCharacterBoundaries) {
  // a (1 byte), e acute (2), euro sign (3), an emoji (4), b (1): 11 bytes.
  const std::string value =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
      "b";
  const std::string path = PathOf("cut.ini");
  ASSERT_TRUE(WriteProfileString(path, "S", "K", value.c_str()));
  const struct {
    size_t size;
    size_t bytes;  // of value kept
  } cases[] = {{0, 0}, {1, 0},  {2, 1},   {3, 1},   {4, 3},        {6, 3},
               {7, 6}, {10, 6}, {11, 10}, {12, 11}, {SIZE_MAX, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(GetProfileString(path, "S", "K", "", c.size), value.substr(0, c.bytes));
  }
  // The default is cut by the same rule as a stored value.
  EXPECT_EQ(GetProfileString(path, "S", "Missing", "xyz", 3), "xy");
  EXPECT_EQ(GetProfileString(PathOf("absent.ini"), "S", "K", "dflt", 260), "dflt");
}

// Leading blanks and one sign are accepted, then digits up to the first other character: "42abc"
// gives 42 and "0x10" gives 0. Numbers out of range stop at INT_MAX or INT_MIN instead of
// wrapping.
TEST_F(ProfileTest, IntegerReader) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"42", 42},
      {"  42abc", 42},
      {"\t-7", -7},
      {"+5", 5},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"0x10", 0},
      {"\"12\"", 12},
      {"007", 7},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"-2147483648", INT_MIN},
      {"123456789012345678901234567890", INT_MAX},
  };
  const std::string path = PathOf("int.ini");
  ProfileFile f;
  f.set_path(path);
  // The text is made part of the key so that each case has a line of its own in the one file.
  for (const auto& c : cases) f.Set("I", std::string("k") + c.text, c.text);
  ASSERT_TRUE(f.Save());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetProfileInt(path, "i", std::string("K") + c.text, 77), c.value);
  }
  // Only a missing key or file yields the default; text without digits, even an empty value,
  // counts as 0.
  EXPECT_EQ(GetProfileInt(path, "I", "missing", 77), 77);
  EXPECT_EQ(GetProfileInt(PathOf("absent.ini"), "I", "k42", -1), -1);
}

TEST_F(ProfileTest, WritesCreateAndDelete) {
  const std::string path = Write("w.ini",
                                 "[Keep]\r\nA=1\r\n"
                                 "[Gone]\r\nB=2\r\n"
                                 "[Keep2]\r\nC=3\r\nc=4\r\nD=5\r\n"
                                 "[gone]\r\nE=6\r\n");
  EXPECT_TRUE(WriteProfileString(path, "keep2", "c", nullptr));  // every line of the key
  // Both [Gone] and [gone] must go. If only the first were deleted, the second would become the
  // one that is read and the section would seem to come back with E=6.
  EXPECT_TRUE(WriteProfileString(path, "GONE", nullptr, nullptr));
  EXPECT_TRUE(WriteProfileString(path, "Keep", "A", "10"));
  EXPECT_EQ(Read(path), "[Keep]\r\nA=10\r\n[Keep2]\r\nD=5\r\n");
  EXPECT_EQ(GetProfileSectionNames(path), (std::vector<std::string>{"Keep", "Keep2"}));
  EXPECT_EQ(GetProfileKeyNames(path, "keep2"), (std::vector<std::string>{"D"}));

  // Deleting from a file that is not there creates nothing.
  EXPECT_TRUE(WriteProfileString(PathOf("none.ini"), "S", "K", nullptr));
  EXPECT_TRUE(WriteProfileString(PathOf("none.ini"), "S", nullptr, nullptr));
  EXPECT_FALSE(fs::exists(PathOf("none.ini")));

  // Names the reader could not give back are refused without touching the file.
  const std::string before = Read(path);
  // Written out, "a=b" would be read as key "a", "[x]" as a section, and ";c" or "#c" as a
  // comment.
  for (const char* key : {"", "  ", "a=b", "a\nb", "[x]", ";c", "#c"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(WriteProfileString(path, "Keep", key, "v"));
  }
  EXPECT_FALSE(WriteProfileString(path, "Ke\r\nep", "K", "v"));
  EXPECT_EQ(Read(path), before);
}

TEST_F(ProfileTest, ALineBreakInAValueCannotAddKeysOrSections) {
  const std::string path = PathOf("list.sgl");
  ASSERT_TRUE(WriteProfileString(path, "Song0", "NAME", "/m/a.mp3"));
  // Each CR and each LF becomes a blank, so the text stays on the one COMMENT line and "[Song1]"
  // never starts a line. That is why two blanks stand in place of each line break in the value
  // read below.
  ASSERT_TRUE(WriteProfileString(path, "Song0", "COMMENT", "x\r\n[Song1]\r\nNAME=/etc/passwd"));
  EXPECT_EQ(GetProfileString(path, "Song1", "NAME", "", 260), "");
  EXPECT_EQ(GetProfileString(path, "Song0", "COMMENT", "", 512), "x  [Song1]  NAME=/etc/passwd");
  EXPECT_EQ(GetProfileSectionNames(path), std::vector<std::string>{"Song0"});
}

TEST_F(ProfileTest, SaveReplacesTheFileWhole) {
  const std::string path = Write("mode.ini", "[S]\r\nK=1\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteProfileString(path, "S", "K", "2"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The new contents must not change who may read the file: the permission bits set above survive
  // the save.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Through a symbolic link the named file changes and the link stays.
  const std::string link = PathOf("link.ini");
  fs::create_symlink(path, link);
  ASSERT_TRUE(WriteProfileString(link, "S", "K", "3"));
  EXPECT_TRUE(fs::is_symlink(link));
  // Read through the real path: had the save replaced the link with a file of its own, this would
  // still be 2.
  EXPECT_EQ(GetProfileString(path, "S", "K", "", 10), "3");
  // Each extra file is removed once it has served, because the last check of this test expects
  // nothing beside mode.ini.
  fs::remove(link);

  // Something that cannot be read is never saved over; a missing folder fails.
  fs::create_directory(PathOf("dir.ini"));
  EXPECT_FALSE(WriteProfileString(PathOf("dir.ini"), "S", "K", "v"));
  EXPECT_TRUE(fs::is_directory(PathOf("dir.ini")));
  fs::remove(PathOf("dir.ini"));
  if (geteuid() != 0) {  // root reads any file
    // The folder stays writable, so replacing the file would be possible even though its contents
    // cannot be read. The save has to refuse, or the existing key K would be lost.
    const std::string locked = Write("locked.ini", "[S]\r\nK=1\r\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_FALSE(WriteProfileString(locked, "S", "K2", "v"));
    chmod(locked.c_str(), 0600);
    EXPECT_EQ(Read(locked), "[S]\r\nK=1\r\n");
    fs::remove(locked);
  }
  EXPECT_FALSE(WriteProfileString(PathOf("no/such/folder.ini"), "S", "K", "v"));

  // A write that fails halfway (file size limit) leaves the old file and no temporary file.
  ProfileFile big;
  ASSERT_TRUE(big.Load(path));
  // Each line takes at least 55 bytes with its line end, so the thousand keys need over 50,000
  // bytes, far above the 4096 allowed below.
  for (int i = 0; i < 1000; ++i) big.Set("Big", "K" + std::to_string(i), std::string(50, 'v'));
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that Save()
  // can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
  // without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = big.Save();
  // The limit is lifted before any check, since it holds for the whole process and would also hit
  // a report that the test program writes to a file.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  // The changes still count as unsaved after the failure, so the caller can try again.
  EXPECT_TRUE(big.modified());
  EXPECT_EQ(Read(path), "[S]\r\nK=3\r\n");
  EXPECT_TRUE(Others("mode.ini").empty());
}

// Writes 10,000 sections of 9 keys, 90,000 values in all, then loads the file and changes one
// title in each section. A lookup that walked the whole file for each call would make this very
// slow.
TEST_F(ProfileTest, SongListOfTenThousandRows) {
  const char* keys[] = {"NAME",    "TITLE", "ARTIST",   "ALBUM", "GENRE", "ACQUISITION_TIME",
                        "COMMENT", "URL",   "COPYRIGHT"};
  const auto start = std::chrono::steady_clock::now();
  ProfileFile list;
  list.Reset("!SGL");
  for (int row = 0; row < 10000; ++row) {
    const std::string section = "Song" + std::to_string(row);
    for (const char* key : keys) {
      ASSERT_TRUE(list.Set(section, key, std::string(key) + " of " + std::to_string(row)));
    }
  }
  const std::string path = PathOf("big.sgl");
  ASSERT_TRUE(list.SaveAs(path));

  ProfileFile again;
  ASSERT_TRUE(again.Load(path));
  for (int row = 0; row < 10000; ++row) {
    // The names are in lower case on purpose, so each lookup has to match "Song" and "TITLE"
    // without regard to case. A miss would add a section or key and upset the counts checked
    // below.
    ASSERT_TRUE(again.Set("song" + std::to_string(row), "title", "new " + std::to_string(row)));
  }
  ASSERT_TRUE(again.Save());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The time goes into the test report only; no limit is checked, so a slow machine does not fail
  // the test.
  RecordProperty("seconds", std::to_string(seconds));

  ProfileFile check;
  ASSERT_TRUE(check.Load(path));
  EXPECT_EQ(check.SectionNames().size(), 10000u);
  EXPECT_EQ(check.Get("Song9999", "COPYRIGHT"), "COPYRIGHT of 9999");
  EXPECT_EQ(check.Get("Song5000", "TITLE"), "new 5000");
  EXPECT_EQ(check.KeyNames("Song0").size(), 9u);
  // The 36 bytes are 6 for the first line, 9 for the section, 16 for NAME and 5 for the word
  // TITLE, which still has its original spelling after the change made in lower case.
  EXPECT_EQ(Read(path).substr(0, 36), "!SGL\r\n[Song0]\r\nNAME=NAME of 0\r\nTITLE");
}

}  // namespace
}  // namespace pellmill::platform
