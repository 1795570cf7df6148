// Tags: read from the sources when a song is added, carried by the planning in the job's tag
// block without being cut, and the ID3v2.4 and RIFF INFO blocks the server writes itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job_tags.h"
#include "pellmill/core/batch_plan.h"
#include "pellmill/core/tags.h"
#include "test_support.h"

namespace pellmill {
namespace {

using core::SongTags;

// Returns the status of std::system, which is 0 when the command succeeded. Callers put file names
// and tag values in single quotes because the whole text passes through the shell.
int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

class TagReadingTest : public ::testing::Test {
 protected:
  // Runs once for the suite, since encoding the fixtures is slow compared with reading them. It
  // needs ffmpeg and lame on the path, and an ASSERT that fails leaves this function at once, so
  // later fixtures are not made.
  static void SetUpTestSuite() {
    dir_ = new test::ScratchDir;
    const test::ScratchDir& d = *dir_;
    // One second of stereo sine. in.wav is made without any -metadata option, so it is both the
    // source of the other files and the untagged case.
    const std::string tone = "-f lavfi -i sine=f=440:d=1 -ar 44100 -ac 2";
    const std::string full =
        " -metadata 'title=中文标题 Café' -metadata 'artist=Zoë 歌手' -metadata album=Älbum"
        " -metadata date=2024 -metadata track=3/12 -metadata genre=Rock -metadata comment=Notes ";
    ASSERT_EQ(Shell("ffmpeg -y " + tone + " '" + (d / "in.wav") + "'"), 0);
    // The options stand between the input and the output file, so ffmpeg applies them to the
    // output. The title of long.flac is 900 bytes after a leading blank and tab, to exercise both
    // trimming and cutting.
    struct Make {
      const char* name;
      std::string options;
    } makes[] = {
        {"v24.mp3", "-c:a libmp3lame -id3v2_version 4" + full},
        {"v23.mp3", "-c:a libmp3lame -id3v2_version 3" + full},
        {"info.wav", "-c:a pcm_s16le" + full},
        {"vorbis.ogg", "-c:a libvorbis" + full},
        {"lossless.flac", "-c:a flac" + full},
        {"aac.m4a", "-c:a aac" + full},
        {"asf.wma", "-c:a wmav2 -metadata 'title=中文标题 Café' -metadata 'artist=Zoë 歌手'"},
        {"real.rm",
         "-c:a ra_144 -ar 8000 -ac 1 -metadata 'title=中文标题 Café' -metadata 'author=Zoë 歌手'"},
        // WavPack carries APEv2 tags.
        {"ape.wv",
         "-c:a wavpack -metadata 'title=APE 标题' -metadata 'artist=APE Künstler' -metadata "
         "date=2010"},
        {"long.flac", "-c:a flac -metadata 'title=" + std::string(" \t") + Repeat("长", 300) + "'"},
    };
    for (const Make& m : makes) {
      ASSERT_EQ(
          Shell("ffmpeg -y -i '" + (d / "in.wav") + "' " + m.options + " '" + (d / m.name) + "'"),
          0)
          << m.name;
    }
    // With ID3v1 alone in the file, the values read from v1.mp3 cannot come from an ID3v2 block.
    ASSERT_EQ(Shell("lame --silent --id3v1-only --tt 'V1 Title' --ta 'V1 Artist' --tl 'V1 Album' "
                    "--ty 1999 --tn 7 --tg Jazz '" +
                    (d / "in.wav") + "' '" + (d / "v1.mp3") + "'"),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Repeats a whole string, because a character such as 长 takes three bytes and the fill
  // constructor of std::string repeats only a single char.
  static std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }
  // Static because the suite's set-up and tear-down are static. Deleting it removes the folder
  // with all fixtures.
  static test::ScratchDir* dir_;
};
test::ScratchDir* TagReadingTest::dir_ = nullptr;

TEST_F(TagReadingTest, EveryTagFormatGivesTitleArtistAndWhatElseItHolds) {
  // The values go by position: title, artist, album, genre, year, track, comment and an empty last
  // field, which the loop below does not compare.
  const SongTags full{"中文标题 Café", "Zoë 歌手", "Älbum", "Rock", "2024", "3/12", "Notes", ""};
  // For the formats that were given only a title and an artist. The other fields must come back
  // empty.
  SongTags two;
  two.title = full.title;
  two.artist = full.artist;
  SongTags v1{"V1 Title", "V1 Artist", "V1 Album", "Jazz", "1999", "7", "", ""};
  SongTags ape;
  ape.title = "APE 标题";
  ape.artist = "APE Künstler";
  ape.year = "2010";
  const struct {
    const char* file;
    SongTags want;
  } cases[] = {{"v24.mp3", full},       {"v23.mp3", full}, {"info.wav", full}, {"vorbis.ogg", full},
               {"lossless.flac", full}, {"aac.m4a", full}, {"asf.wma", two},   {"real.rm", two},
               {"v1.mp3", v1},          {"ape.wv", ape}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SongTags got = core::ReadSongTags(*dir_ / c.file);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.artist, c.want.artist);
    EXPECT_EQ(got.album, c.want.album);
    EXPECT_EQ(got.genre, c.want.genre);
    EXPECT_EQ(got.year, c.want.year);
    EXPECT_EQ(got.track, c.want.track);
    EXPECT_EQ(got.comment, c.want.comment);
  }
  // A file without tags, and no file at all, give empty texts.
  EXPECT_EQ(core::ReadSongTags(*dir_ / "in.wav"), SongTags{});
  EXPECT_EQ(core::ReadSongTags(*dir_ / "missing.mp3"), SongTags{});
}

TEST_F(TagReadingTest, ALongTitleIsCutToTheListsWidthAtACharacterWithoutControlCharacters) {
  // 86 characters take 258 bytes. Filling the 259th would leave the first byte of a broken
  // character, so the cut falls one byte short of the limit.
  const std::string title = core::ReadSongTags(*dir_ / "long.flac").title;
  // 86 three-byte characters fit 259 bytes; the leading blank and tab are gone.
  EXPECT_EQ(title, Repeat("长", 86));
}

TEST(JobTagsTest, TheBlockHoldsTheListsWidthsWholeAndRefusesMore) {
  ConvertJobTags block;
  std::string error;
  SongTags tags;
  // Texts of exactly the greatest length. Reading them back through std::string also shows that a
  // terminating NUL still fits behind them.
  tags.title = std::string(core::kMaxTagText, 't');
  tags.comment = std::string(core::kMaxTagComment, 'c');
  tags.copyright = "© 2024";
  ASSERT_TRUE(core::FillJobTags(tags, &block, &error)) << error;
  EXPECT_EQ(std::string(block.title), tags.title);
  EXPECT_EQ(std::string(block.comment), tags.comment);
  EXPECT_EQ(std::string(block.copyright), tags.copyright);

  // One byte over the limit must refuse the whole block. The title still fits, so finding it empty
  // afterwards shows that the values of the earlier successful call were cleared too.
  tags.artist = std::string(core::kMaxTagText + 1, 'a');
  EXPECT_FALSE(core::FillJobTags(tags, &block, &error));
  EXPECT_NE(error.find("artist"), std::string::npos) << error;
  EXPECT_EQ(block.title[0], '\0');  // left zeroed
}

TEST(JobTagsTest, PlanningCarriesTheRowsTagsIntoEveryJob) {
  test::ScratchDir dir;
  test::WriteWav(dir / "a.wav", 44100, 2, 16, test::TonePcm16(100, 2));
  core::SongEntry row;
  row.path = dir / "a.wav";
  row.title = std::string(200, 'T');  // beyond the 127 bytes of the RealAudio text
  row.artist = "Artist 歌手";
  row.album = "Album";
  // This field of the row arrives as the year of the job's tags.
  row.acquisitionTime = "2001";
  row.track = "4";
  row.genre = "Jazz";
  row.note = core::SongNote{"A comment", "", "A copyright"};
  core::Settings settings;
  settings.fallbackFolder = dir / "My Musilc/";
  core::PlanOverrides overrides;
  overrides.outputFolder = dir / "out";
  // Planned once for each output type, so that no type can shorten or drop a tag on its own.
  for (const core::OutputTypeInfo& type : core::OutputTypes()) {
    SCOPED_TRACE(type.name);
    const core::BatchPlan plan = core::PlanBatch(settings, type.type, {row}, overrides);
    ASSERT_TRUE(plan.ok()) << plan.error;
    ASSERT_EQ(plan.jobs.size(), 1u);
    const ConvertJob& job = plan.jobs[0].job;
    EXPECT_EQ(std::string(job.tags.title), row.title);
    EXPECT_EQ(std::string(job.tags.artist), row.artist);
    EXPECT_EQ(std::string(job.tags.year), "2001");
    EXPECT_EQ(std::string(job.tags.track), "4");
    EXPECT_EQ(std::string(job.tags.comment), "A comment");
    EXPECT_EQ(std::string(job.tags.copyright), "A copyright");
    EXPECT_EQ(server::JobTagPairs(job).size(), 8u);
  }
}

TEST(JobTagsTest, Id3v24AndRiffInfoBlocksHaveTheirShapes) {
  const std::vector<std::pair<std::string, std::string>> tags = {{"title", "标题"},
                                                                 {"comment", "odd"}};
  const std::vector<unsigned char> id3 = server::Id3v24Tag(tags);
  ASSERT_GE(id3.size(), 10u);
  // The explicit length 5 is needed because the literal ends in a NUL byte, where the plain
  // constructor would stop.
  EXPECT_EQ(std::string(id3.begin(), id3.begin() + 5), std::string("ID3\x04\x00", 5));
  // Syncsafe size of everything after the header: TIT2 (10 + 1 + 6) and COMM (10 + 1 + 4 + 3).
  EXPECT_EQ(id3[9], 17 + 18);
  EXPECT_EQ(std::string(id3.begin() + 10, id3.begin() + 14), "TIT2");
  // Index 20 follows the 10-byte tag header and the 10-byte frame header, which makes it the first
  // byte of the TIT2 body, its encoding.
  EXPECT_EQ(id3[20], 3);  // UTF-8
  EXPECT_TRUE(server::Id3v24Tag({}).empty());

  const std::vector<unsigned char> info = server::RiffInfoChunk(tags);
  // LIST, size, INFO; INAM 7 bytes padded to 8; ICMT 4 bytes.
  ASSERT_EQ(info.size(), 12u + 8 + 8 + 8 + 4);
  EXPECT_EQ(std::string(info.begin(), info.begin() + 4), "LIST");
  EXPECT_EQ(test::Le32(info.data() + 4), info.size() - 8);
  EXPECT_EQ(std::string(info.begin() + 12, info.begin() + 16), "INAM");
  // The chunk size counts the 6 bytes of text and the NUL but not the pad byte, while the LIST
  // size of 32 does include the padding.
  EXPECT_EQ(test::Le32(info.data() + 16), 7u);
  EXPECT_EQ(info.size() % 2, 0u);
}

TEST(JobTagsTest, PrependingMovesContentLongerThanOneBlockIntact) {
  test::ScratchDir dir;
  // Not a whole number of mebibytes, so the move also has to handle a partial block.
  std::vector<unsigned char> content(3 * 1024 * 1024 + 12345);
  // i * 7 alone repeats every 256 bytes, and a block put in the wrong place could look right.
  // Adding i / 4099 shifts the pattern along the file.
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<unsigned char>(i * 7 + i / 4099);
  test::WriteFile(dir / "f", content.data(), content.size());
  // 11 bytes, so the content moves by an odd distance much smaller than its length, and the old
  // and new ranges overlap.
  const std::vector<unsigned char> head = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 1, 'x'};
  std::string why;
  ASSERT_TRUE(server::PrependToFile(dir / "f", head, &why)) << why;
  std::vector<unsigned char> want = head;
  want.insert(want.end(), content.begin(), content.end());
  EXPECT_TRUE(test::ReadFile(dir / "f") == want);
  // A file that does not exist is refused, and the message has to name it.
  EXPECT_FALSE(server::PrependToFile(dir / "missing", head, &why));
  EXPECT_NE(why.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace pellmill
