// The FLAC, Ogg Vorbis, Opus and M4A outputs, and the songs' tags in every output, end to end:
// pellmill-cli converts real files made with ffmpeg and lame, ffprobe and ffmpeg check the result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace pellmill {
namespace {

// Runs the command through the shell and returns its standard output; error output is included
// only when the command itself says 2>&1. The status is the raw one from pclose, which is 0 only
// for a normal exit with code 0. If the pipe cannot be opened, the status is left as it was, which
// is why callers start it at -1.
std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // pclose waits for the command to end, so the output is read to its end first: a command blocked
  // on a full pipe would never finish.
  const int s = pclose(p);
  if (status) *status = s;
  return out;
}

// The folder macro has to end in a slash, as nothing is put between it and the name.
std::string Cli() {
  return std::string(PELLMILL_BIN_DIR) + "pellmill-cli";
}

// Keeps spaces and other shell characters in a path literal. The path must not hold a single quote
// itself.
std::string Quote(const std::string& path) {
  return "'" + path + "'";
}

// One value of ffprobe's report of the audio stream, the format or their tags.
std::string ProbeValue(const std::string& file, const std::string& entry) {
  // The writer options drop section marks and keys, leaving bare values one per line. An entry the
  // file lacks gives an empty string, which the tag lookup further down relies on.
  std::string out = Capture("ffprobe -v error -select_streams a:0 -show_entries " + entry +
                            " -of default=noprint_wrappers=1:nokey=1 " + Quote(file));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Tags may be both the stream's and the format's: the first line is enough.
  return out.substr(0, out.find('\n'));
}

// atof gives 0 for a text that is no number, so a file without a duration shows up as a wrong
// length in the comparisons.
double Seconds(const std::string& file) {
  return std::atof(ProbeValue(file, "format=duration").c_str());
}

// A signal with the density of music: tones with vibrato and tremolo over independent pink noise
// in each channel.
const char kMusic[] =
    "-f lavfi -i 'aevalsrc=0.1*sin(2*PI*220*t)*(1+0.5*sin(2*PI*2*t))+0.08*sin(2*PI*660*t)+"
    "0.05*sin(2*PI*1320*t+3*sin(2*PI*5*t))+0.04*sin(2*PI*2637*t)+0.03*sin(2*PI*3520*t)*sin(2*PI*"
    "0.5*t)|0.1*sin(2*PI*277*t)*(1+0.5*sin(2*PI*3*t))+0.08*sin(2*PI*554*t)+0.05*sin(2*PI*1760*t)+"
    "0.04*sin(2*PI*2217*t)+0.03*sin(2*PI*4186*t)*sin(2*PI*0.7*t):s=44100:d=8' "
    "-f lavfi -i anoisesrc=c=pink:a=0.15:d=8:r=44100:s=7 "
    "-f lavfi -i anoisesrc=c=pink:a=0.15:d=8:r=44100:s=9 -filter_complex "
    "'[1][2]join=inputs=2:channel_layout=stereo[n];[0][n]amix=inputs=2:normalize=0' -ac 2";

// The source files are made once and shared by all tests of the suite. The tests write their
// outputs into the same scratch folder, so each uses folders or names of its own.
class OutputsTest : public ::testing::Test {
 protected:
  // The order matters: short.wav is cut from music.wav, and short.mp3, short.wma and tagged.mp3
  // are made from short.wav. The long source is 44100 Hz stereo for 8 seconds, the short one 22050
  // Hz mono for 4, so conversions meet both layouts.
  static void SetUpTestSuite() {
    dir_ = new test::ScratchDir;
    const test::ScratchDir& d = *dir_;
    // ASSERT_EQ needs a function that returns void, which this lambda is. A failure leaves only
    // the lambda, with the command in the message.
    auto make = [](const std::string& command) {
      ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    };
    make("ffmpeg -y " + std::string(kMusic) + " -c:a pcm_s16le " + Quote(d / "music.wav"));
    make("ffmpeg -y -i " + Quote(d / "music.wav") + " -t 4 -ar 22050 -ac 1 -c:a pcm_s16le " +
         Quote(d / "short.wav"));
    make("lame --silent -b 128 " + Quote(d / "short.wav") + " " + Quote(d / "short.mp3"));
    make("ffmpeg -y -i " + Quote(d / "short.wav") + " -c:a wmav2 " + Quote(d / "short.wma"));
    // The one source that pellmill-cli encodes itself; the others come from ffmpeg and lame.
    make(Cli() + " job --kind dac --rate 44100 --channels 2 --bits 16 --rate-code 100 " +
         Quote(d / "music.wav") + " " + Quote(d / "music.dac"));
    // Titles and artists in Chinese and with accents, and the other tags.
    make("ffmpeg -y -i " + Quote(d / "short.wav") +
         " -metadata 'title=春江花月夜 — Café' -metadata 'artist=Zoë Bäcker 周杰' "
         "-metadata 'album=Études' -metadata date=1998 -metadata track=5 -metadata genre=Jazz "
         "-metadata 'comment=Grüße' -id3v2_version 4 -c:a libmp3lame " +
         Quote(d / "tagged.mp3"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static test::ScratchDir* dir_;
};
test::ScratchDir* OutputsTest::dir_ = nullptr;

// The PCM of a file as ffmpeg decodes it, 16-bit.
std::string Md5OfPcm(const std::string& file) {
  // md5sum reads its standard input and so prints "-" in place of a file name. Two results are
  // therefore equal as text whenever the samples are equal.
  return Capture("ffmpeg -v error -i " + Quote(file) + " -f s16le -c:a pcm_s16le - | md5sum");
}

TEST_F(OutputsTest, WavToFlacDecodesBackSampleExactAndOtherSourcesKeepTheirLength) {
  const test::ScratchDir& d = *dir_;
  int status = -1;
  std::string log = Capture(Cli() + " convert --to flac --out " + Quote(d / "flac") + " " +
                                Quote(d / "music.wav") + " 2>&1",
                            &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(ProbeValue(d / "flac/music.flac", "stream=codec_name"), "flac");
  EXPECT_EQ(ProbeValue(d / "flac/music.flac", "stream=sample_rate"), "44100");
  // FLAC is lossless, so the decoded samples must match exactly. The files themselves differ,
  // which is why PCM is compared and not bytes on disk.
  EXPECT_EQ(Md5OfPcm(d / "flac/music.flac"), Md5OfPcm(d / "music.wav"));

  // Each source against the length its own decoder gives, within one of its frames.
  const struct {
    const char* input;
    // The allowed difference in seconds: about 0.052 for the MP3, 0.093 for the WMA and 0.046 for
    // the DAC file.
    double frame_seconds;
  } cases[] = {
      {"short.mp3", 1152.0 / 22050}, {"short.wma", 2048.0 / 22050}, {"music.dac", 2048.0 / 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The whole input name stays in the new one, giving short.mp3.decoded.wav and
    // short.wma.decoded.wav; with the extension removed the two would overwrite each other.
    const std::string decoded = d / (std::string(c.input) + ".decoded.wav");
    ASSERT_EQ(std::system((Cli() + " decode " + Quote(d / c.input) + " " + Quote(decoded) +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string out = d / (std::string(c.input) + ".flac");
    log = Capture(Cli() + " job --kind flac --rate 0 --channels 0 --bits 16 " + Quote(d / c.input) +
                      " " + Quote(out) + " 2>&1",
                  &status);
    ASSERT_EQ(status, 0) << log;
    // The FLAC is measured against the suite's own decode, not against the 4 or 8 seconds of the
    // source, because lossy codecs may add delay and padding that a conversion passes on.
    EXPECT_NEAR(Seconds(out), Seconds(decoded), c.frame_seconds);
  }
  // A chosen entry: 22050 Hz mono.
  log = Capture(Cli() + " job --kind flac --rate 22050 --channels 1 --bits 16 " +
                    Quote(d / "music.wav") + " " + Quote(d / "chosen.flac") + " 2>&1",
                &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(ProbeValue(d / "chosen.flac", "stream=sample_rate"), "22050");
  EXPECT_EQ(ProbeValue(d / "chosen.flac", "stream=channels"), "1");
  // Halving the sample rate must not change the playing time, so the 8 seconds stay within 10 ms.
  EXPECT_NEAR(Seconds(d / "chosen.flac"), 8.0, 0.01);
}

// Each row picks an entry by its index in the output type's format list and names what the file
// must then report. Opus shows 48000 although the source has 44100 Hz, since that is the rate Opus
// decodes at.
TEST_F(OutputsTest, OggOpusAndM4aHaveTheirCodecFormatLengthAndBitRate) {
  const test::ScratchDir& d = *dir_;
  const struct {
    const char* to;
    int format;
    const char* codec;
    const char* rate;
    const char* channels;
    double kbps;  // the entry's
  } cases[] = {
      {"ogg", 8, "vorbis", "44100", "2", 160}, {"ogg", 11, "vorbis", "44100", "1", 112},
      {"ogg", 6, "vorbis", "44100", "2", 112}, {"opus", 4, "opus", "48000", "2", 128},
      {"opus", 1, "opus", "48000", "1", 64},   {"m4a", 10, "aac", "44100", "2", 128},
      {"m4a", 5, "aac", "48000", "1", 192},
  };
  for (const auto& c : cases) {
    // Type and index make the folder name, such as ogg8, so the three Ogg rows do not share one
    // music.ogg. The name opus4 is used again after the loop.
    const std::string folder = d / (std::string(c.to) + std::to_string(c.format));
    SCOPED_TRACE(folder);
    int status = -1;
    const std::string log =
        Capture(Cli() + " convert --to " + c.to + " --format " + std::to_string(c.format) +
                    " --out " + Quote(folder) + " " + Quote(d / "music.wav") + " 2>&1",
                &status);
    ASSERT_EQ(status, 0) << log;
    const std::string out = folder + "/music." + c.to;
    EXPECT_EQ(ProbeValue(out, "stream=codec_name"), c.codec);
    EXPECT_EQ(ProbeValue(out, "stream=sample_rate"), c.rate);
    EXPECT_EQ(ProbeValue(out, "stream=channels"), c.channels);
    const double seconds = Seconds(out);
    EXPECT_NEAR(seconds, 8.0, 0.1);
    // The whole file's rate: container overhead is part of what the user gets.
    const double kbps = static_cast<double>(std::filesystem::file_size(out)) * 8 / seconds / 1000;
    // Within 15 percent: an entry of 128 may come out between 108.8 and 147.2. A file of 128000
    // bytes over 8 seconds is 128000 * 8 / 8 / 1000 = 128 kbit/s.
    EXPECT_NEAR(kbps, c.kbps, c.kbps * 0.15);
    // Decodes the whole file and throws the sound away. Only errors are printed, and 2>&1 captures
    // them, so an empty string means that ffmpeg had none to report.
    EXPECT_EQ(Capture("ffmpeg -v error -i " + Quote(out) + " -f null - 2>&1"), "");
  }
  // Opus notes the rate the audio came in at.
  const std::vector<unsigned char> opus = test::ReadFile(d / "opus4/music.opus");
  // A string built from iterators keeps the zero bytes, so the search covers the whole binary
  // file.
  const std::string head(opus.begin(), opus.end());
  const size_t at = head.find("OpusHead");
  // Fatal because the offset is used for a read from the buffer right after.
  ASSERT_NE(at, std::string::npos);
  // The input rate follows the 8-byte mark, one byte each for version and channel count, and two
  // for the pre-skip: 8 + 1 + 1 + 2 = 12, stored little-endian.
  EXPECT_EQ(test::Le32(opus.data() + at + 12), 44100u);
}

TEST_F(OutputsTest, ChineseAndAccentedTagsReachEveryOutputThatHoldsThem) {
  const test::ScratchDir& d = *dir_;
  const std::string title = "春江花月夜 — Café", artist = "Zoë Bäcker 周杰";
  const struct {
    const char* to;
    // The name ffprobe gives the artist field: RealAudio has an author instead.
    const char* artist_key;
    bool album;  // also album, year, track, genre, comment
  } cases[] = {{"wav", "artist", true},  {"mp3", "artist", true},  {"flac", "artist", true},
               {"ogg", "artist", true},  {"opus", "artist", true}, {"m4a", "artist", true},
               {"wma", "artist", false}, {"ra", "author", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string folder = d / (std::string("tags-") + c.to);
    int status = -1;
    const std::string log = Capture(Cli() + " convert --to " + c.to + " --out " + Quote(folder) +
                                        " " + Quote(d / "tagged.mp3") + " 2>&1",
                                    &status);
    ASSERT_EQ(status, 0) << log;
    const std::string out = folder + "/tagged." + c.to;
    // Containers differ in where ffprobe shows their tags: for Ogg files they belong to the
    // stream, for others to the format. The format is asked first and the stream only when that
    // gives nothing.
    auto tag = [&](const std::string& key) {
      std::string v = ProbeValue(out, "format_tags=" + key);
      return v.empty() ? ProbeValue(out, "stream_tags=" + key) : v;
    };
    EXPECT_EQ(tag("title"), title);
    EXPECT_EQ(tag(c.artist_key), artist);
    // Checked for each kind, also those whose album flag is false; the flag covers only the four
    // fields below.
    EXPECT_EQ(tag("comment"), "Grüße");
    if (c.album) {
      EXPECT_EQ(tag("album"), "Études");
      EXPECT_EQ(tag("date"), "1998");
      EXPECT_EQ(tag("track"), "5");
      EXPECT_EQ(tag("genre"), "Jazz");
    }
  }
  // MP3 tags are ID3v2.4, in front of the stream, and the stream still decodes cleanly.
  const std::vector<unsigned char> mp3 = test::ReadFile(d / "tags-mp3/tagged.mp3");
  // An ID3v2 header alone takes 10 bytes, and the next check reads the first four.
  ASSERT_GT(mp3.size(), 10u);
  // The byte after "ID3" is the major version, here 4.
  EXPECT_EQ(std::string(mp3.begin(), mp3.begin() + 4), std::string("ID3\x04", 4));
  EXPECT_EQ(Capture("ffmpeg -v error -i " + Quote(d / "tags-mp3/tagged.mp3") + " -f null - 2>&1"),
            "");
  EXPECT_NEAR(Seconds(d / "tags-mp3/tagged.mp3"), Seconds(d / "tagged.mp3"), 0.1);
  // WAV tags follow the data and stay out of it: the data is as long as the source, and our own
  // decoder delivers exactly what ffmpeg does.
  const std::string wav = d / "tags-wav/tagged.wav";
  ASSERT_EQ(std::system((Cli() + " decode " + Quote(d / "tagged.mp3") + " " +
                         Quote(d / "tagged.decoded.wav") + " >/dev/null 2>&1")
                            .c_str()),
            0);
  // One sample of leeway, about 0.000045 seconds. Tag bytes taken for sound would add a sample for
  // every two bytes and break this at once.
  EXPECT_NEAR(Seconds(wav), Seconds(d / "tagged.decoded.wav"), 1.0 / 22050);
  // The raw decode has no header, so its bytes can be compared directly with the headerless PCM
  // that ffmpeg writes.
  ASSERT_EQ(std::system((Cli() + " decode --raw " + Quote(wav) + " " + Quote(d / "tagged.raw") +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  // The file is fed in by redirection and not named as an argument, so that both lines end in "-"
  // and can be compared as text.
  EXPECT_EQ(Capture("md5sum < " + Quote(d / "tagged.raw")), Md5OfPcm(wav));
}

// Both songs go through one command, so the test also shows that each output gets the tags of its
// own source and not those of its neighbour.
TEST_F(OutputsTest, RealAudioFromWavAndMp3CarriesTheSongsTitleAndAuthor) {
  const test::ScratchDir& d = *dir_;
  // A WAV with tags of its own (an INFO chunk) and the tagged MP3, in one batch.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + Quote(d / "short.wav") +
                         " -metadata 'title=Wave 标题' -metadata 'artist=Wave Artist' " +
                         Quote(d / "titled.wav"))
                            .c_str()),
            0);
  int status = -1;
  const std::string log =
      Capture(Cli() + " convert --to ra --out " + Quote(d / "ra") + " " + Quote(d / "titled.wav") +
                  " " + Quote(d / "tagged.mp3") + " 2>&1",
              &status);
  ASSERT_EQ(status, 0) << log;
  // This title comes from the WAV and the one two checks below from the MP3, so both tag readers
  // are exercised with characters outside ASCII.
  EXPECT_EQ(ProbeValue(d / "ra/titled.ra", "format_tags=title"), "Wave 标题");
  EXPECT_EQ(ProbeValue(d / "ra/titled.ra", "format_tags=author"), "Wave Artist");
  EXPECT_EQ(ProbeValue(d / "ra/tagged.ra", "format_tags=title"), "春江花月夜 — Café");
  EXPECT_EQ(ProbeValue(d / "ra/tagged.ra", "format_tags=author"), "Zoë Bäcker 周杰");
}

TEST_F(OutputsTest, AFailingEncoderFailsTheJobWithFFmpegsReasonAndLeavesNothing) {
  const test::ScratchDir& d = *dir_;
  // A folder used by this job alone, so the emptiness check at the end sees only what the job left
  // behind.
  std::filesystem::create_directories(d / "fail");
  int status = -1;
  // The AAC encoder has no 200000 Hz.
  const std::string log =
      Capture(Cli() + " job --kind m4a --rate 200000 --channels 2 --bits 16 " + "--rate-code 128 " +
                  Quote(d / "short.wav") + " " + Quote(d / "fail/x.m4a") + " 2>&1",
              &status);
  EXPECT_NE(status, 0);
  // Three parts of the message are looked for: the program's own words, the rate that was refused,
  // and FFmpeg's text for the error.
  EXPECT_NE(log.find("conversion failed"), std::string::npos) << log;
  EXPECT_NE(log.find("200000 Hz"), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid argument"), std::string::npos) << log;
  // Neither a partly written x.m4a nor a temporary file next to it may remain.
  EXPECT_TRUE(std::filesystem::is_empty(d / "fail"));
}

// Two sources, nine kinds and two channel counts make 36 conversions, so each kind is asked to mix
// stereo down, to spread mono over two channels, and to keep what it gets.
TEST_F(OutputsTest, EveryKindWritesTheChannelsItsEntryNamesFromMonoAndStereoSources) {
  const test::ScratchDir& d = *dir_;
  std::filesystem::create_directories(d / "channels");
  auto make = [](const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  };
  // Two seconds are enough to read a channel count and keep the many conversions short.
  make("ffmpeg -y -i " + Quote(d / "music.wav") + " -t 2 -ac 1 " + Quote(d / "channels/mono.wav"));
  make("ffmpeg -y -i " + Quote(d / "music.wav") + " -t 2 " + Quote(d / "channels/stereo.wav"));
  const struct {
    const char* kind;
    // Put into the command without quotes on purpose of the shell splitting it into separate
    // options. The scale of the rate code depends on the kind: the Ogg row has 5 where the Opus
    // row has 128.
    const char* numbers;  // rate, bits and rate code of an entry of the kind
  } kinds[] = {{"wav", "--rate 44100 --bits 16"},
               {"mp3", "--rate 44100 --bits 16 --rate-code 128"},
               {"wma", "--rate 44100 --bits 16"},
               {"dac", "--rate 44100 --bits 16 --rate-code 100"},
               {"flac", "--rate 44100 --bits 16"},
               {"ogg", "--rate 44100 --bits 16 --rate-code 5"},
               {"opus", "--rate 48000 --bits 16 --rate-code 128"},
               {"m4a", "--rate 44100 --bits 16 --rate-code 128"},
               {"ra", "--rate 8000 --bits 16"}};
  for (const char* source : {"mono", "stereo"}) {
    for (const auto& k : kinds) {
      for (const int channels : {1, 2}) {
        const std::string out =
            d / ("channels/" + std::string(source) + "-" + std::to_string(channels) + "." + k.kind);
        // The name holds source, channel count and kind, such as mono-2.flac, so no two cases
        // write the same file and the trace identifies the failing one.
        SCOPED_TRACE(out);
        int status = -1;
        const std::string log =
            Capture(Cli() + " job --kind " + k.kind + " " + k.numbers + " --channels " +
                        std::to_string(channels) + " " +
                        Quote(d / ("channels/" + std::string(source) + ".wav")) + " " + Quote(out) +
                        " 2>&1",
                    &status);
        ASSERT_EQ(status, 0) << log;
        // DAC is read back by the suite's own decoder, the others by ffprobe. RealAudio is
        // 8000 Hz mono whatever the entry says.
        std::string got;
        if (std::string(k.kind) == "dac") {
          const std::string info = Capture(Cli() + " info " + Quote(out));
          const size_t at = info.find("channels:");
          // The label "channels:" is 9 characters long, so the value starts behind it. After the
          // spaces one character is enough, as only 1 and 2 are asked for.
          got = at == std::string::npos ? info : info.substr(at + 9);
          got = got.substr(got.find_first_not_of(' '), 1);
        } else {
          got = ProbeValue(out, "stream=channels");
        }
        EXPECT_EQ(got, std::string(k.kind) == "ra" ? "1" : std::to_string(channels));
      }
    }
  }
}

}  // namespace
}  // namespace pellmill
