// Output names from patterns of tags and folder trees kept below a root, alone and as the batch
// planning uses them.
#include "pellmill/core/output_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pellmill/core/batch_plan.h"
#include "pellmill/core/tags.h"
#include "pellmill/platform/mounts.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

// A slash in the pattern opens a folder, a slash in a tag's value becomes an underscore:
// "{artist}/{album}" with AC/DC gives AC_DC/Live_. The result has neither the output folder nor an
// extension.
TEST(RelativeOutputStem, FieldsStandInsAndUnsafeCharacters) {
  SongTags full;
  full.title = "Intro: Part 1/2";
  full.artist = "AC/DC";
  full.album = "Live?";
  // Only the number before the slash is used: {track:02} gives 03 and {track} gives 3. An empty
  // track gives 00.
  full.track = "3/12";
  full.year = "1999-05-01";
  SongTags empty;
  struct Case {
    const char* pattern;
    const char* root;
    const char* input;
    // Points at one of the two songs above, so rows share them; an empty title falls back to the
    // input's own name, x for /m/x.mp3.
    const SongTags* tags;
    const char* stem;
  } cases[] = {
      {"{artist}/{album}/{track:02} {title}", "", "/m/x.mp3", &full,
       "AC_DC/Live_/03 Intro_ Part 1_2"},
      {"{artist}/{album}/{track:02} {title}", "", "/m/x.mp3", &empty,
       "Unknown Artist/Unknown Album/00 x"},
      {"{year} - {name}", "", "/m/song.b.flac", &full, "1999 - song.b"},
      {"{{{track}}}", "", "/m/x.mp3", &full, "{3}"},
      // Literal folders cannot climb out or hide: "..", leading dots and empty parts go.
      {"../{artist}//.{title}. ", "", "/m/x.mp3", &full, "__/AC_DC/_Intro_ Part 1_2"},
      {"/{name}", "", "/m/x.mp3", &empty, "x"},
      // A kept tree: the folders below the root, then the pattern or the file's own name.
      {"", "/music", "/music/a/b/x y.mp3", &empty, "a/b/x y"},
      {"{track:03}", "/music/", "/music/a/x.mp3", &full, "a/003"},
      {"", "/music", "/elsewhere/x.mp3", &empty, "x"},
      {"", "/music", "/music2/x.mp3", &empty, "x"},
      {"", "/music", "/music/x.mp3", &empty, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " | " + c.root + " | " + c.input);
    // Checked first, so that a pattern refused by mistake shows up as such and not as a wrong
    // stem. The empty pattern is valid too. In "{{{track}}}" the doubled braces are literal ones
    // around the field, hence {3}.
    ASSERT_EQ(CheckNamePattern(c.pattern), "");
    EXPECT_EQ(RelativeOutputStem({c.pattern, c.root}, c.input, *c.tags), c.stem);
  }
}

// The two-byte é starts at the last byte the limit allows. A cut at exactly kMaxNameComponent
// bytes would leave half of it and so invalid UTF-8; the whole character has to go, which makes
// the stem one byte shorter than the limit.
TEST(RelativeOutputStem, ALongTagIsCutToOneNameAtACharacterBoundary) {
  SongTags tags;
  tags.title = std::string(kMaxNameComponent - 1, 'a') + "\xc3\xa9" + "tail";
  const std::string stem = RelativeOutputStem({"{title}", ""}, "/m/x.wav", tags);
  EXPECT_EQ(stem, std::string(kMaxNameComponent - 1, 'a'));
}

// In order: a field never closed, one never opened, an unknown name, a width on a text field, a
// width that is no number, a width of three digits, and a field without a name. Only the presence
// of a reason is checked, not its wording.
TEST(CheckNamePattern, MalformedPatternsSayWhy) {
  for (const char* bad :
       {"{artist", "artist}", "{bogus}", "{title:02}", "{track:x}", "{track:123}", "{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(CheckNamePattern(bad), "");
  }
}

// Plans batches over real WAV files in a scratch folder. The mount table is a single fixed root,
// so the plans do not depend on the drives of the machine that runs the tests.
class PatternPlanTest : public ::testing::Test {
 protected:
  // The tags are set on the entry only and are not written into the WAV, so what a plan names
  // comes from the row.
  SongEntry Row(const std::string& path, const char* artist, const char* album, const char* track,
                const char* title) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::WriteWav(path, 8000, 1, 16, test::TonePcm16(10, 1));
    SongEntry row;
    row.path = path;
    row.artist = artist;
    row.album = album;
    row.track = track;
    row.title = title;
    return row;
  }
  BatchPlan Plan(const std::vector<SongEntry>& rows, const char* pattern, const char* root) {
    Settings settings;
    // The fallback lies in the scratch folder as well, so no plan can place files outside it.
    settings.fallbackFolder = dir / "My Musilc/";
    PlanOverrides o;
    o.outputFolder = dir / "out";
    o.namePattern = pattern;
    o.treeRoot = root;
    // The plan gets a pointer to the fixture's table, which lives as long as the test.
    o.mounts = &mounts;
    return PlanBatch(settings, OutputType::kWav, rows, o);
  }
  test::ScratchDir dir;
  platform::MountTable mounts =
      platform::MountTable::FromText("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
};

// The first of two equal names keeps it and the second gets " (2)" before the extension. The third
// row has no tags, so its title is the file name c and its track 00.
TEST_F(PatternPlanTest, OutputsGoWhereThePatternSaysAndTwinsAreKeptApart) {
  const std::vector<SongEntry> rows = {
      Row(dir / "in/a/one.wav", "AC/DC", "Live: 1991", "1", "Thunder"),
      Row(dir / "in/b/one.wav", "AC/DC", "Live: 1991", "1", "Thunder"),  // the same tags
      Row(dir / "in/c.wav", "", "", "", ""),
  };
  const BatchPlan plan = Plan(rows, "{artist}/{album}/{track:02} {title}", "");
  ASSERT_TRUE(plan.ok()) << plan.error;
  ASSERT_EQ(plan.jobs.size(), 3u);
  const std::string out = dir / "out";
  EXPECT_EQ(plan.jobs[0].output, out + "/AC_DC/Live_ 1991/01 Thunder.wav");
  EXPECT_EQ(plan.jobs[1].output, out + "/AC_DC/Live_ 1991/01 Thunder (2).wav");
  EXPECT_EQ(plan.jobs[2].output, out + "/Unknown Artist/Unknown Album/00 c.wav");
  // The job's own C string has to carry the numbered name too, not the one from before the clash
  // was settled.
  EXPECT_STREQ(plan.jobs[1].job.outputPath, plan.jobs[1].output.c_str());
  // The planning made the folders: a job run anywhere finds them.
  EXPECT_TRUE(std::filesystem::is_directory(out + "/AC_DC/Live_ 1991"));
  EXPECT_TRUE(std::filesystem::is_directory(out + "/Unknown Artist/Unknown Album"));
}

TEST_F(PatternPlanTest, TheTreeBelowTheRootIsKept) {
  const std::vector<SongEntry> rows = {
      Row(dir / "in/a/b/x.wav", "", "", "", ""), Row(dir / "in/x.wav", "", "", "", ""),
      Row(dir / "other/x.wav", "", "", "", ""),  // outside the root: named as without one
  };
  const BatchPlan plan = Plan(rows, "", (dir / "in").c_str());
  ASSERT_TRUE(plan.ok()) << plan.error;
  ASSERT_EQ(plan.jobs.size(), 3u);
  const std::string out = dir / "out";
  EXPECT_EQ(plan.jobs[0].output, out + "/a/b/x.wav");
  EXPECT_EQ(plan.jobs[1].output, out + "/x.wav");
  // The file outside the root loses its folders and becomes x.wav, which the second row already
  // holds, hence the number.
  EXPECT_EQ(plan.jobs[2].output, out + "/x (2).wav");
}

// Only a fragment of each message is compared. The root must be an existing folder, and a plan
// refused for it has no jobs that could be run by accident.
TEST_F(PatternPlanTest, ABadPatternOrRootFailsThePlanWithTheReason) {
  const std::vector<SongEntry> rows = {Row(dir / "in/x.wav", "", "", "", "")};
  BatchPlan bad_pattern = Plan(rows, "{artist", "");
  EXPECT_FALSE(bad_pattern.ok());
  EXPECT_NE(bad_pattern.error.find("name pattern"), std::string::npos) << bad_pattern.error;
  BatchPlan bad_root = Plan(rows, "", (dir / "missing").c_str());
  EXPECT_FALSE(bad_root.ok());
  EXPECT_NE(bad_root.error.find("not a folder"), std::string::npos) << bad_root.error;
  EXPECT_TRUE(bad_root.jobs.empty());
}

}  // namespace
}  // namespace pellmill::core
