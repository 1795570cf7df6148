/*
 * Checks the steps that turn a song, an output type and an entry of that type's format list into a
 * conversion job: format lookup, output folder, output name, extra text, job record and queue,
 * with size and time estimates beside them. Tests that depend on links, folders or existing files
 * build them in a ScratchDir, and the one that changes the current directory puts it back. Case
 * tables run under SCOPED_TRACE, so a failure names its row. Some tables are walked in order over
 * one folder or one namer, where an earlier result is part of a later expectation.
 */
#include "pellmill/core/planning.h"
#include "pellmill/platform/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pellmill/platform/mounts.h"
#include "test_support.h"

namespace {

using namespace pellmill::core;
using pellmill::test::ScratchDir;

// The content does not matter; one byte is enough to make the name exist as a regular file.
void Touch(const std::string& path) {
  pellmill::test::WriteFile(path, "x", 1);
}

// --- Output types and formats ---

TEST(OutputTypes, LookupByCodeCommandAndName) {
  // One row holds the facts that must agree on a single table entry, whichever key was used to
  // find it.
  struct Case {
    OutputType type;
    int command;
    const char* name;
    const char* folder_key;
    const char* type_text;
  };
  const Case cases[] = {
      {OutputType::kWav, 50056, "wav", "OUTWAVPATH", "Wave"},
      {OutputType::kMp3, 50057, "mp3", "OUTMP3PATH", "Mp3"},
      {OutputType::kRa, 50058, "ra", "OUTRAPATH", "Ra"},
      {OutputType::kWma, 50059, "wma", "OUTWMAPATH", "Wma"},
      {OutputType::kDac, 50060, "dac", "OUTDACPATH", "Dac"},
      {OutputType::kFlac, kConvertFlacCommand, "flac", "OUTFLACPATH", "Flac"},
      {OutputType::kOgg, kConvertOggCommand, "ogg", "OUTOGGPATH", "Ogg"},
      {OutputType::kOpus, kConvertOpusCommand, "opus", "OUTOPUSPATH", "Opus"},
      {OutputType::kM4a, kConvertM4aCommand, "m4a", "OUTM4APATH", "M4a"},
  };
  // Nine rows above, nine entries here: a type added to the library fails this line until it gets
  // a row of its own.
  ASSERT_EQ(OutputTypes().size(), 9u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutputTypeInfo* info = FindOutputType(static_cast<int>(c.type));
    ASSERT_NE(info, nullptr);
    // Pointers are compared, not contents: the lookups by code, by command and by name must land
    // on the same entry object, so a second table with equal values would fail.
    EXPECT_EQ(info, FindOutputTypeByCommand(c.command));
    EXPECT_EQ(info, FindOutputTypeByName(c.name));
    EXPECT_EQ(&InfoOf(c.type), info);
    EXPECT_STREQ(info->extension, c.name);
    EXPECT_STREQ(info->folder_key, c.folder_key);
    // The format key is derived rather than listed: the last four characters of the folder key,
    // PATH, give way to FORMAT, so OUTWAVPATH becomes OUTWAVFORMAT.
    EXPECT_EQ(std::string(info->format_key),
              std::string(c.folder_key).replace(std::strlen(c.folder_key) - 4, 4, "FORMAT"));
    EXPECT_STREQ(info->type_text, c.type_text);
  }
  // Type names are found in upper case too. An unknown name or number yields null instead of a
  // default entry, so a caller has to test the pointer.
  EXPECT_EQ(FindOutputTypeByName("MP3"), &InfoOf(OutputType::kMp3));
  EXPECT_EQ(FindOutputTypeByName("vorbis"), nullptr);
  EXPECT_EQ(FindOutputTypeByName(""), nullptr);
  EXPECT_EQ(FindOutputType(1), nullptr);
  EXPECT_EQ(FindOutputTypeByCommand(50061), nullptr);
}

TEST(Formats, DocumentedJobNumbers) {
  struct Case {
    OutputType type;
    int index;
    JobFormat expected;  // rate code, sample rate, channels, bits
  };
  // An index can be worked out by hand. For WAV entry 7, 7 / 4 = 1 is the second rate, 44100; 7 /
  // 2 = 3 is odd, so 8 bits; 7 is odd, so mono. The first number is 128 throughout the WAV, RA and
  // WMA rows, while MP3 and DAC take it from the entry.
  const Case cases[] = {
      {OutputType::kWav, 4, {128, 44100, 2, 16}},
      {OutputType::kWav, 7, {128, 44100, 1, 8}},
      {OutputType::kWav, 2, {128, 48000, 2, 8}},  // "8bit,  Stereo": two blanks, still stereo
      {OutputType::kMp3, 3, {160, 48000, 1, 16}},
      {OutputType::kMp3, 20, {128, 11025, 2, 16}},
      {OutputType::kRa, 10, {128, 22050, 2, 8}},
      {OutputType::kWma, 13, {128, 11025, 1, 16}},
      {OutputType::kDac, 5, {100, 44100, 2, 16}},
      {OutputType::kDac, 0, {75, 48000, 2, 16}},
      // Out of range: the type's 44100 Hz stereo default entry.
      {OutputType::kDac, 10, {100, 44100, 2, 16}},
      {OutputType::kDac, -1, {100, 44100, 2, 16}},
      {OutputType::kWav, 16, {128, 44100, 2, 16}},
      {OutputType::kMp3, 24, {128, 44100, 2, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(InfoOf(c.type).name + std::string(" ") + std::to_string(c.index));
    EXPECT_EQ(FormatFor(c.type, c.index), c.expected);
  }
  // An index outside the list is mapped to the default entry: DAC has entries 0 to 7, so 10
  // becomes 5 and 7 stays. FormatText follows the same mapping, which keeps the text shown and the
  // numbers used in step for an out-of-range index.
  EXPECT_EQ(EffectiveFormatIndex(OutputType::kDac, 10), 5);
  EXPECT_EQ(EffectiveFormatIndex(OutputType::kDac, 7), 7);
  EXPECT_EQ(EffectiveFormatIndex(OutputType::kWma, 99), 4);
  EXPECT_STREQ(FormatText(OutputType::kDac, 10), "44100Hz, 100k per channel, Stereo");
  EXPECT_STREQ(FormatText(OutputType::kWav, 4), "172K  bit/s (44100Hz, 16bit, Stereo) CD Qlty");
}

// Every entry of every list, against the layout the lists are documented to follow: rates in
// descending order, then 16 before 8 bits (or 128 before 160 kbps), then stereo before mono.
TEST(Formats, EveryEntryParsesToTheNumbersItsTextShows) {
  // A rate covers four consecutive entries, so i / 4 picks it: four rates make the 16 PCM entries,
  // six make the 24 MP3 entries. The order of these vectors is therefore part of the expectation.
  const std::vector<int> pcm_rates = {48000, 44100, 22050, 11025};
  const std::vector<int> mp3_rates = {48000, 44100, 32000, 24000, 22050, 11025};
  for (OutputType type : {OutputType::kWav, OutputType::kRa, OutputType::kWma}) {
    auto list = FormatList(type);
    ASSERT_EQ(list.size(), 16u);
    for (size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(list[i]);
      const int rate = pcm_rates[i / 4];
      // i / 2 moves on after two entries and i % 2 after one. Entry 6 thus has rate 6 / 4 = 1
      // (44100), 6 / 2 = 3, odd, so 8 bits, and an even index, so stereo.
      const uint16_t bits = (i / 2) % 2 == 0 ? 16 : 8;
      const uint16_t channels = i % 2 == 0 ? 2 : 1;
      EXPECT_EQ(ParseFormat(type, list[i]), (JobFormat{128, rate, channels, bits}));
      const std::string text = list[i];
      // Searching for pieces leaves room for what surrounds them, such as the leading rate, a
      // doubled blank or the remark in "172K  bit/s (44100Hz, 16bit, Stereo) CD Qlty".
      EXPECT_NE(text.find(std::to_string(rate) + "Hz, " + std::to_string(bits) + "bit,"),
                std::string::npos);
      EXPECT_NE(text.find(channels == 2 ? "Stereo" : "Mono"), std::string::npos);
    }
  }
  auto mp3 = FormatList(OutputType::kMp3);
  ASSERT_EQ(mp3.size(), 24u);
  for (size_t i = 0; i < mp3.size(); ++i) {
    SCOPED_TRACE(mp3[i]);
    const int rate = mp3_rates[i / 4];
    const uint32_t kbps = (i / 2) % 2 == 0 ? 128 : 160;
    const uint16_t channels = i % 2 == 0 ? 2 : 1;
    EXPECT_EQ(ParseFormat(OutputType::kMp3, mp3[i]), (JobFormat{kbps, rate, channels, 16}));
    // MP3 texts are regular enough to be rebuilt whole; entry 6 must read "44100Hz, 160 kbps,
    // Stereo".
    EXPECT_EQ(std::string(mp3[i]), std::to_string(rate) + "Hz, " + std::to_string(kbps) +
                                       " kbps, " + (channels == 2 ? "Stereo" : "Mono"));
  }
  auto dac = FormatList(OutputType::kDac);
  ASSERT_EQ(dac.size(), 8u);
  const uint32_t dac_rates[] = {75, 100, 116, 140};
  for (size_t i = 0; i < dac.size(); ++i) {
    SCOPED_TRACE(dac[i]);
    const int rate = i < 4 ? 48000 : 44100;
    // The rate code is the figure per channel, not the total: entry 5 carries 100, although its
    // two channels take 200 kbps together.
    EXPECT_EQ(ParseFormat(OutputType::kDac, dac[i]), (JobFormat{dac_rates[i % 4], rate, 2, 16}));
  }
  // RA and WMA offer the same list.
  EXPECT_EQ(FormatList(OutputType::kRa).data(), FormatList(OutputType::kWma).data());
}

TEST(Formats, TextsWithoutTheListShapeAreRefused) {
  EXPECT_FALSE(ParseFormat(OutputType::kWav, "48000Hz, 16bit, Stereo"));  // no parentheses
  EXPECT_FALSE(ParseFormat(OutputType::kWav, "187K (48000Hz, 16bit, Stereo"));
  // A missing channel word or a word in place of the bit rate gives no format at all, rather than
  // one with some fields left at a default.
  EXPECT_FALSE(ParseFormat(OutputType::kMp3, "48000Hz, 128 kbps"));
  EXPECT_FALSE(ParseFormat(OutputType::kMp3, "48000Hz, fast, Stereo"));
  EXPECT_FALSE(ParseFormat(OutputType::kRa, "Hz, 16bit, Stereo"));
  EXPECT_FALSE(ParseFormat(OutputType::kWma, "44100Hz, 16bit, Quad"));
  EXPECT_FALSE(ParseFormat(OutputType::kDac, ""));
}

// --- Output folder ---

class OutputFolder : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so a folder created by one test cannot
  // satisfy another.
  ScratchDir dir;
  // The trailing slash matters to the expectations: the fallback name follows it directly, giving
  // prog/My Musilc.
  std::string program() const { return dir.path() + "/prog/"; }
  // The fallback is created one level below this folder, so the folder has to exist first. A fatal
  // failure here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(mkdir((dir / "prog").c_str(), 0755), 0); }
};

TEST_F(OutputFolder, UsesAnExistingOrCreatableSettingElseMyMusilc) {
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  Touch(dir / "file");
  struct Case {
    std::string setting;
    std::string expected;
  };
  const std::string fallback = dir.path() + "/prog/My Musilc";
  // The rows run in order over one folder. "deep/er" is the first to need the fallback and has it
  // created; the two rows after it find it already there, so creation and reuse are both covered.
  const Case cases[] = {
      {dir / "out", dir / "out"},
      {dir / "out/", dir / "out"},
      {dir / "new", dir / "new"},   // created, one level
      {dir / "deep/er", fallback},  // two levels are not created
      {"", fallback},
      {dir / "file", fallback},  // a file is no folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // No row expects this value, so a call that leaves the out parameter untouched cannot pass.
    std::string used = "stale";
    // The result is true for the fallback as well; a caller learns from the returned path, not
    // from the result, that the setting was passed over.
    EXPECT_TRUE(ResolveOutputFolder(c.setting, program(), &used));
    EXPECT_EQ(used, c.expected);
    EXPECT_TRUE(pellmill::test::Exists(used));
  }
  // The refused two-level setting must not leave its parent behind.
  EXPECT_FALSE(pellmill::test::Exists(dir / "deep"));
}

TEST_F(OutputFolder, RelativeSettingLeavesTheCurrentDirectoryAlone) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  // The current directory belongs to the whole process. It is put back before the result is
  // judged, since a later test using a relative path would otherwise start from this test's
  // folder.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string used;
  const bool ok = ResolveOutputFolder("rel", program(), &used);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  ASSERT_EQ(chdir(before), 0);
  EXPECT_TRUE(ok);
  // The expected path is built on what getcwd reports, because the scratch path may run through a
  // symbolic link and be spelled differently. The canonical form on the next line settles that
  // both are the same folder.
  EXPECT_EQ(std::filesystem::path(used), std::filesystem::path(after) / "rel");
  EXPECT_EQ(std::string(after), std::filesystem::canonical(dir.path()).string());
  EXPECT_TRUE(pellmill::test::Exists(dir / "rel"));
}

TEST_F(OutputFolder, FailsWhenNeitherFolderCanBeUsed) {
  Touch(dir / "notafolder");
  std::string used = "stale";
  // The program folder given here is a regular file, so no folder can be made below it, and the
  // empty setting offers nothing else. The old text must be cleared as well, so that it cannot be
  // taken for a usable path.
  EXPECT_FALSE(ResolveOutputFolder("", dir / "notafolder/", &used));
  EXPECT_EQ(used, "");
}

// --- Output names ---

TEST(OutputNames, DistinctNamesForEqualBaseNamesAndNeverTheInput) {
  ScratchDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  Touch(out + "/own.wav");
  Touch(out + "/old.wav");  // an unrelated earlier result: converted again, it is replaced
  // The three songs named a get their numbers in input order, and just the last extension is
  // dropped, so a.b.mp3 keeps a.b. The name own.wav is barred for both spellings because it is an
  // input: the first gets (2), the second finds that one given out and gets (3).
  const std::vector<std::string> inputs = {
      "/music/one/a.mp3", "/music/two/a.mp3",      "/music/three/a.wma", "/music/a.b.mp3",
      out + "/own.wav",   out + "/../out/own.wav",  // the same file spelled twice
      "/music/old.mp3",
  };
  const std::vector<std::string> expected = {
      out + "/a.wav",       out + "/a (2).wav",   out + "/a (3).wav", out + "/a.b.wav",
      out + "/own (2).wav", out + "/own (3).wav", out + "/old.wav",
  };
  // Called without a rule, planning gives out old.wav although that file exists, as it would under
  // kReplace.
  const auto names = PlanOutputNames(out, "wav", inputs);
  ASSERT_EQ(names.size(), expected.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    EXPECT_TRUE(names[i].ok()) << names[i].error;
    EXPECT_EQ(names[i].path, expected[i]);
  }
}

TEST(OutputNames, AvoidsInputsByIdentityAndLaterInputsOfTheBatch) {
  ScratchDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
  Touch(dir / "src/song.wav");
  // The output folder reached through a link, and a hard link in it: both are the input itself.
  ASSERT_EQ(symlink(out.c_str(), (dir / "alias").c_str()), 0);
  ASSERT_EQ(link((dir / "src/song.wav").c_str(), (out + "/hard.wav").c_str()), 0);
  Touch(out + "/later.wav");
  {
    // The listed input is out/hard.wav, the candidate alias/hard.wav: different texts for one
    // file, so comparing strings would let the song overwrite an input. song.wav stays free
    // because the folder holds that content under the name hard.wav. Returned paths keep the
    // folder as it was given.
    OutputNamer namer(dir / "alias", "wav", {out + "/hard.wav"});
    EXPECT_EQ(namer.Next(dir / "src/hard.mp3").path, dir / "alias/hard (2).wav");
    EXPECT_EQ(namer.Next(dir / "src/song.wav").path, dir / "alias/song.wav");
    // An input not listed up front is still protected from its own output.
    OutputNamer own(out, "wav", {});
    EXPECT_EQ(own.Next(out + "/hard.wav").path, out + "/hard (2).wav");
  }
  {
    // The first song would write over the second song before it is converted.
    const auto names = PlanOutputNames(out, "wav", {"/m/later.mp3", out + "/later.wav"});
    // later.wav is barred for the first song because it is an input further down the list, and for
    // the second because it is that song's own file. The first takes (2), which leaves (3). This
    // works because the full list is known before the first name is chosen.
    EXPECT_EQ(names[0].path, out + "/later (2).wav");
    EXPECT_EQ(names[1].path, out + "/later (3).wav");
  }
}

// Files the batch did not write: kept and the output renamed (the default of batches), kept and
// the song skipped, or replaced; the twin rule of the batch itself goes on around them.
TEST(OutputNames, FilesAlreadyThereAreRenamedAroundSkippedOrReplaced) {
  ScratchDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  Touch(out + "/a.wav");
  Touch(out + "/a (2).wav");
  // A check that follows the link finds nothing at its end, so presence has to be judged by the
  // link itself.
  ASSERT_EQ(symlink("nowhere", (out + "/gone.wav").c_str()), 0);  // a dangling link holds a name
  ASSERT_EQ(mkdir((out + "/dir.wav").c_str(), 0755), 0);
  const std::vector<std::string> inputs = {"/m/a.mp3", "/n/a.mp3", "/m/gone.mp3", "/m/dir.mp3",
                                           "/m/new.mp3"};
  struct Case {
    ExistingOutput rule;
    std::vector<std::string> names;  // "-" before a skipped song's name
  } cases[] = {
      {ExistingOutput::kRename,
       {"a (3).wav", "a (4).wav", "gone (2).wav", "dir (2).wav", "new.wav"}},
      {ExistingOutput::kSkip, {"-a.wav", "-a (2).wav", "-gone.wav", "-dir.wav", "new.wav"}},
      {ExistingOutput::kReplace, {"a.wav", "a (2).wav", "gone.wav", "dir.wav", "new.wav"}},
  };
  // The rules run one after another over the same folder, which also shows that planning creates
  // nothing: had the kRename pass written new.wav, the kSkip pass would skip that song.
  for (const Case& c : cases) {
    SCOPED_TRACE(ExistingOutputName(c.rule));
    // Under kSkip the first song still holds a.wav for the batch, so its twin moves on to a
    // (2).wav, meets a file there and is skipped too. Under kRename both existing files are
    // stepped over, giving (3) and (4).
    const auto names = PlanOutputNames(out, "wav", inputs, c.rule);
    ASSERT_EQ(names.size(), c.names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      // A skipped song is no error: it carries the skip flag and the name that caused the skip.
      ASSERT_TRUE(names[i].ok()) << names[i].error;
      const bool skip = c.names[i][0] == '-';
      EXPECT_EQ(names[i].skip, skip) << i;
      EXPECT_EQ(names[i].path, out + "/" + c.names[i].substr(skip ? 1 : 0)) << i;
    }
  }
  // Names a resumed batch's journal knows are its own: used as if free.
  OutputNamer namer(out, "wav", {}, ExistingOutput::kRename);
  // The predicate claims a.wav alone. The first song may therefore use it despite the file; the
  // second finds it given out by this namer and a (2).wav occupied by a foreign file, and ends at
  // (3).
  namer.SetOwnOutputs([&](const std::string& path) { return path == out + "/a.wav"; });
  EXPECT_EQ(namer.Next("/m/a.mp3").path, out + "/a.wav");
  EXPECT_EQ(namer.Next("/n/a.mp3").path, out + "/a (3).wav");

  for (const char* name : {"rename", "skip", "replace"}) {
    ASSERT_TRUE(ParseExistingOutput(name));
    EXPECT_STREQ(ExistingOutputName(*ParseExistingOutput(name)), name);
  }
  // Rule names are matched with their case, unlike the output type names.
  EXPECT_FALSE(ParseExistingOutput("Replace"));
  // A number that stands for no rule becomes kRename, which keeps existing files and still
  // converts the song.
  EXPECT_EQ(ExistingOutputFromSetting(7), ExistingOutput::kRename);
}

TEST(OutputNames, PathsTooLongForTheJobAreRefusedNotCut) {
  const std::string folder = "/o";
  // folder + "/" + base + ".wav" is exactly 259 bytes for this base.
  const std::string fits(kMaxJobPath - folder.size() - 1 - 4, 'n');
  // The fitting base has 259 - 2 - 1 - 4 = 252 bytes. Its twin needs four more for " (2)", 263 in
  // all, and the third base is one byte longer, 260 in all. A cut name could lose its extension or
  // fall onto another output.
  const auto names = PlanOutputNames(
      folder, "wav",
      {"/in/" + fits + ".mp3", "/in2/" + fits + ".mp3", "/in/" + fits + "x.mp3", "/in/short.mp3"});
  ASSERT_EQ(names.size(), 4u);
  EXPECT_TRUE(names[0].ok());
  EXPECT_EQ(names[0].path.size(), kMaxJobPath);
  EXPECT_FALSE(names[1].ok());  // " (2)" does not fit
  EXPECT_TRUE(names[1].path.empty());
  EXPECT_NE(names[1].error.find("259"), std::string::npos);
  EXPECT_FALSE(names[2].ok());
  // A refused song does not end the plan: results stay in step with the inputs, and later songs
  // still get their names.
  EXPECT_EQ(names[3].path, "/o/short.wav");
}

TEST(OutputNames, RootFolderAndNamesWithoutExtension) {
  const auto names = PlanOutputNames("/", "mp3", {"/a/track", "/a/.hidden", "/a/dir/"});
  // The root folder already ends in a slash, so no second one is added.
  EXPECT_EQ(names[0].path, "/track.mp3");
  EXPECT_FALSE(names[1].ok());  // no name before the extension
  // Nothing follows the last slash, so there is no base name to work with.
  EXPECT_FALSE(names[2].ok());
}

// --- Metadata text ---

std::string Fields(std::initializer_list<std::string> fields) {
  std::string text;
  // No separator is written while the text is still empty, so an empty first field would vanish;
  // the callers pass " " there. An empty last field does leave its separator, which the cutting
  // test uses to build a prefix that ends right before the comment.
  for (const std::string& f : fields) text += (text.empty() ? "" : "\x01") + f;
  return text;
}

TEST(Extra, TextsForRaAndWma) {
  ExtraInput song;
  song.title = "Title";
  song.artist = "Artist";
  song.ra_audiences = 18;
  song.ra_content = 2;
  song.wma_profile = "Voice 16 kbps";
  ExtraInput noted = song;
  // The third text comes out before the first in the expected strings; the second appears in none
  // of them.
  noted.note = NoteTexts{"A comment", "http://x", "(c) 2004"};
  ExtraInput blanks;
  // A note that is present but empty differs from no note: with it the last two fields are written
  // as blanks, without it they are left out.
  blanks.note = NoteTexts{};
  struct Case {
    OutputType type;
    const ExtraInput* input;
    std::string expected;
  };
  // RA starts with two numbers, WMA with the profile. An untouched input gives RA 18 and 1, and an
  // empty text becomes one blank, so two separators do not meet. WAV, MP3 and DAC get no extra
  // text.
  const Case cases[] = {
      {OutputType::kRa, &song, Fields({"18", "2", "Title", "Artist"})},
      {OutputType::kRa, &noted, Fields({"18", "2", "Title", "Artist", "(c) 2004", "A comment"})},
      {OutputType::kWma, &song, Fields({"Voice 16 kbps", "Title", "Artist"})},
      {OutputType::kWma, &noted,
       Fields({"Voice 16 kbps", "Title", "Artist", "(c) 2004", "A comment"})},
      {OutputType::kWma, &blanks, Fields({" ", " ", " ", " ", " "})},
      {OutputType::kRa, &blanks, Fields({"18", "1", " ", " ", " ", " "})},
      {OutputType::kWav, &noted, ""},
      {OutputType::kMp3, &noted, ""},
      {OutputType::kDac, &noted, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(InfoOf(c.type).name);
    EXPECT_EQ(BuildExtra(c.type, *c.input), c.expected);
  }
}

TEST(Extra, CutsAtCharacterBoundariesAndKeepsFieldsApart) {
  ExtraInput song;
  // 126 ASCII bytes and then a 2-byte character: 127 bytes would split it.
  song.title = std::string(126, 't') + "\xc3\xa9" + "tail";
  song.artist = std::string(200, 'a');
  song.note = NoteTexts{std::string(600, 'c'), "", std::string(150, 'r')};
  // Title, artist and the third note text stop at 127 bytes, the title at 126 because its next
  // character would be split. The comment comes last and is not held to 127: it fills what remains
  // of kMaxExtra.
  const std::string text = BuildExtra(OutputType::kWma, song);
  ASSERT_EQ(text.size(), kMaxExtra);
  // The head is 385 bytes long: fields of 1, 126, 127 and 127 bytes plus four separators.
  const std::string head =
      Fields({" ", std::string(126, 't'), std::string(127, 'a'), std::string(127, 'r'), ""});
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(head.size()), std::string(kMaxExtra - head.size(), 'c'));

  // A separator inside a tag would add a field.
  ExtraInput sneaky;
  // The literal is split because a hex escape takes in the hex digits that follow: written
  // together, "\x01b" would be the single value 0x1b. BuildExtra turns the separator into a blank.
  sneaky.title =
      "a\x01"
      "b";
  sneaky.wma_profile = "p";
  EXPECT_EQ(BuildExtra(OutputType::kWma, sneaky), Fields({"p", "a b", " "}));

  // The whole text is cut without splitting a character either.
  ExtraInput wide;
  wide.wma_profile = "p";
  wide.note = NoteTexts{std::string(1000, 'x'), "", ""};
  const std::string prefix = Fields({"p", " ", " ", " ", ""});
  // One byte is left below the limit where the three-byte character starts. It is dropped whole,
  // so the result ends one byte short of kMaxExtra.
  wide.note->comment = std::string(kMaxExtra - prefix.size() - 1, 'x') + "\xe2\x82\xac";
  EXPECT_EQ(BuildExtra(OutputType::kWma, wide),
            prefix + std::string(kMaxExtra - prefix.size() - 1, 'x'));
}

TEST(Extra, CutUtf8) {
  EXPECT_EQ(pellmill::platform::CutUtf8("abc", 3), "abc");
  EXPECT_EQ(pellmill::platform::CutUtf8("abcd", 3), "abc");
  EXPECT_EQ(pellmill::platform::CutUtf8("a\xe2\x82\xac", 3), "a");
  EXPECT_EQ(pellmill::platform::CutUtf8("a\xe2\x82\xac", 4), "a\xe2\x82\xac");
  // The limit counts bytes: of two four-byte characters, 7 bytes hold just the first, and three
  // bytes stay unused.
  EXPECT_EQ(pellmill::platform::CutUtf8("\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5", 7), "\xf0\x9f\x8e\xb5");
}

// --- Job record ---

TEST(Jobs, FillJobWritesTheRecordAndRefusesWhatDoesNotFit) {
  ConvertJob job;
  // Filled with a non-zero pattern, the record shows a field that FillJob leaves out, which could
  // otherwise pass as an accidental zero.
  std::memset(&job, 0xAB, sizeof job);
  std::string error;
  const std::string extra = Fields({"p", "t", "a"});
  ASSERT_TRUE(FillJob(OutputType::kWma, FormatFor(OutputType::kWma, 7), "/in/a.mp3", "/out/a.wma",
                      extra, &job, &error));
  EXPECT_EQ(job.rateCode, 128u);
  EXPECT_EQ(job.sampleRate, 44100);
  EXPECT_EQ(job.channels, 1);
  EXPECT_EQ(job.bitsPerSample, 8);
  EXPECT_EQ(job.outputKind, OUTPUT_KIND_WMA);
  EXPECT_EQ(job.reserved, 0);
  EXPECT_EQ(job.hostValue, 1u);
  EXPECT_STREQ(job.inputPath, "/in/a.mp3");
  EXPECT_STREQ(job.outputPath, "/out/a.wma");
  // The separator is 1, not 0, so the joined fields read back as one C string.
  EXPECT_EQ(std::string(job.extra), extra);
  EXPECT_EQ(job.extra[sizeof job.extra - 1], 0);  // zeroed behind the texts

  const std::string longest(kMaxJobPath, 'p');
  // kMaxJobPath does not count the terminator: the longest path still leaves index kMaxJobPath for
  // the zero.
  EXPECT_TRUE(FillJob(OutputType::kWav, {}, longest, "/o.wav", "", &job, &error));
  EXPECT_EQ(job.inputPath[kMaxJobPath], 0);
  EXPECT_FALSE(FillJob(OutputType::kWav, {}, longest + "p", "/o.wav", "", &job, &error));
  EXPECT_NE(error.find("input path"), std::string::npos);
  // After a refusal outputKind reads 0, and the error names the part that did not fit.
  EXPECT_EQ(job.outputKind, 0);
  EXPECT_FALSE(FillJob(OutputType::kWav, {}, "/i", longest + "p", "", &job, &error));
  EXPECT_FALSE(
      FillJob(OutputType::kRa, {}, "/i", "/o", std::string(kMaxExtra + 1, 'e'), &job, &error));
}

// --- Queue choice ---

TEST(Queues, NetworkAndCdRomInputsGoToTheRemoteQueue) {
  // These lines have the form of Linux mountinfo: the fifth field is the mount point, and the file
  // system type follows the lone dash. A blank in a mount point is written \040 and must be
  // decoded before it can match a path.
  const auto mounts = pellmill::platform::MountTable::FromText(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:40 / /mnt/share rw - cifs //server/music rw\n"
      "3 1 0:41 / /net/nfs rw - nfs4 nas:/music rw\n"
      "4 1 11:0 / /media/cd\\040rom ro - iso9660 /dev/sr0 ro\n"
      "5 1 8:2 / /net/nfs/local rw - ext4 /dev/sda2 rw\n"
      "6 1 0:5 / /proc rw - proc proc rw\n");
  struct Case {
    const char* path;
    QueueChoice queue;
  };
  // The deepest mount covering a path decides, so /net/nfs/local is local although it lies inside
  // an NFS mount. /media/cd/track01.wav belongs to the root mount, not to "/media/cd rom". A
  // relative path cannot be assigned to a mount and is not queued.
  const Case cases[] = {
      {"/home/u/a.mp3", QueueChoice::kLocal},
      {"/mnt/share/a.mp3", QueueChoice::kRemote},
      {"/net/nfs/x/a.mp3", QueueChoice::kRemote},
      {"/media/cd rom/track01.wav", QueueChoice::kRemote},
      {"/media/cd/track01.wav", QueueChoice::kLocal},
      {"/net/nfs/local/a.mp3", QueueChoice::kLocal},
      {"/proc/a.mp3", QueueChoice::kLocal},
      {"music/a.mp3", QueueChoice::kNotQueued},
      {"", QueueChoice::kNotQueued},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(QueueFor(c.path, mounts), c.queue);
  }
  EXPECT_EQ(QueueFor("a.mp3"), QueueChoice::kNotQueued);
}

// --- Estimates ---

TEST(Estimates, SizeAndTimeTexts) {
  // OriginalSizeText takes megabytes: 1025 / 1024 shows as 1.00GB, while 1024.5 is still given in
  // MB. FinalSizeText takes bytes: 1572864 / 1048576 = 1.50.
  EXPECT_EQ(OriginalSizeText(0.0f), "0.00MB");
  EXPECT_EQ(OriginalSizeText(1024.5f), "1024.50MB");
  EXPECT_EQ(OriginalSizeText(1025.0f), "1.00GB");
  EXPECT_EQ(OriginalSizeText(2048.0f), "2.00GB");
  EXPECT_EQ(FinalSizeText(0.0f), "0.00 MB");
  EXPECT_EQ(FinalSizeText(1572864.0f), "1.50 MB");
  // 3725 is 3600 + 2 * 60 + 5. Hours do not wrap into days; the field grows to three digits
  // instead.
  EXPECT_EQ(TimeText(3725), "01:02:05   h:m:s");
  EXPECT_EQ(TimeText(0), "00:00:00   h:m:s");
  EXPECT_EQ(TimeText(360000), "100:00:00   h:m:s");
}

// Sizes follow the output's own rate, never the input's: a 128 kbps MP3 is 16000 bytes a second
// whatever it was made from, RealAudio is 14.4K mono whatever entry is chosen, and an entry that
// keeps the source's format takes the song's rate and channels.
TEST(Estimates, OutputRatePerTypeAndEntry) {
  struct Case {
    OutputType type;
    int index;
    int source_rate, source_channels;
    const char* wma_profile;
    // Equal bounds demand the exact figure, as for WAV and MP3; the other types get a range.
    double low, high;  // bytes per second
  };
  // WAV entry 4 is 44100 * 2 channels * 2 bytes = 176400. DAC entry 7 is 140000 * 2 / 8 = 35000,
  // inside its range. A profile that names a rate overrides the entry: 32 kbit/s gives about 4000
  // although entry 4 means 128.
  const Case cases[] = {
      {OutputType::kWav, 4, 0, 0, "", 176400, 176400},  // CD quality
      {OutputType::kWav, 7, 0, 0, "", 44100, 44100},    // 44100 Hz 8-bit mono
      {OutputType::kWav, 0, 0, 0, "", 192000, 192000},
      {OutputType::kMp3, 4, 0, 0, "", 16000, 16000},  // 128 kbps
      {OutputType::kMp3, 3, 0, 0, "", 20000, 20000},  // 160 kbps mono
      {OutputType::kRa, 0, 0, 0, "", 1000, 2000},     // 48000 Hz stereo chosen, 14.4K written
      {OutputType::kRa, 15, 0, 0, "", 1000, 2000},
      {OutputType::kWma, 4, 0, 0, "", 16000, 18000},  // the default 128 kbit/s stereo
      {OutputType::kWma, 5, 0, 0, "", 8000, 9000},    // 64 kbit/s mono
      {OutputType::kWma, 4, 0, 0, "Speech 32 kbit/s", 4000, 4500},
      {OutputType::kDac, 4, 0, 0, "", 18000, 19500},                       // 75k per channel
      {OutputType::kDac, 7, 0, 0, "", 34500, 36000},                       // 140k per channel
      {OutputType::kDac, 10, 0, 0, "", 24500, 25500},                      // out of the list: 100k
      {OutputType::kFlac, 0, 22050, 1, "", 22050 * 0.5, 22050 * 2 * 0.9},  // the song's format
      {OutputType::kFlac, 0, 0, 0, "", 176400 * 0.5, 176400 * 0.9},        // unknown: CD audio
      {OutputType::kFlac, 8, 48000, 2, "", 88200 * 0.5, 88200 * 0.9},      // 44100 Hz mono entry
      {OutputType::kOgg, 8, 0, 0, "", 19000, 21000},                       // ~160 kbps
      {OutputType::kOpus, 0, 0, 0, "", 7900, 8200},                        // 64 kbps
      {OutputType::kM4a, 14, 0, 0, "", 31900, 32500},                      // 256 kbps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(InfoOf(c.type).name + std::string(" ") + std::to_string(c.index));
    const OutputSizeModel m =
        SizeModelFor(c.type, c.index, c.source_rate, c.source_channels, c.wma_profile);
    EXPECT_GE(m.bytesPerSecond, c.low);
    EXPECT_LE(m.bytesPerSecond, c.high);
    EXPECT_GE(m.bytesPerFile, 0);
    EXPECT_LT(m.bytesPerFile, 30000);
  }
  // No entry index is passed, since the RA format written does not depend on the choice. MP3 gives
  // an empty text.
  EXPECT_EQ(ActualFormatText(OutputType::kRa), "8000Hz, 16bit, Mono (14.4K)");
  EXPECT_EQ(ActualFormatText(OutputType::kMp3), "");
}

}  // namespace
