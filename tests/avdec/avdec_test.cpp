// The general decoder plug-in over files that ffmpeg made, compared with ffmpeg's own decode of
// them; and the map from every shipped extension to the plug-in that serves it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"
#include "plugin_loader.h"
#include "test_support.h"

namespace pellmill {
namespace {

// File names are appended to this without a separator, so the macro has to end in a slash.
const std::string kFixtures = PELLMILL_AV_FIXTURES;

// The plug-in is loaded once for the suite, and the tests share it through a static pointer. A
// test therefore has to close what it opened, or the next one starts with a file still open. SetUp
// ends a test before its body when loading failed, so d() is not null inside a test.
class AvdecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = new test::LoadedPlugin("avdec"); }
  static void TearDownTestSuite() {
    delete plugin_;
    plugin_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(plugin_->get()) << plugin_->error(); }
  const PluginDescriptor* d() const { return plugin_->get(); }

  static test::LoadedPlugin* plugin_;
};
test::LoadedPlugin* AvdecTest::plugin_ = nullptr;

// One fixture and what the plug-in has to announce for it. The expected samples lie beside the
// fixture, under the same name with .s16 added.
struct Format {
  const char* file;
  int rate;
  int channels;
  bool exact;  // PCM or lossless: sample for sample what ffmpeg decodes
};

// A new row needs both the media file and its .s16 companion. The rows also feed the damage test,
// which cuts and overwrites copies of the same files.
const Format kFormats[] = {
    {"tone.flac", 44100, 2, true}, {"mono.flac", 22050, 1, true},
    {"tone.aiff", 44100, 2, true}, {"tone.au", 44100, 2, true},
    {"tone.wv", 44100, 2, true},   {"film_pcm.avi", 44100, 2, true},
    {"tone.ogg", 44100, 2, false}, {"tone.opus", 48000, 2, false},
    {"tone.m4a", 44100, 2, false}, {"surround.m4a", 48000, 2, false},
    {"tone.mka", 44100, 2, false}, {"film_mp3.avi", 44100, 2, false},
    {"speech.rm", 8000, 1, false},
};

TEST_F(AvdecTest, EveryFormatDecodesAsFfmpegDoesWithTheAnnouncedFormatAndLength) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.file);
    const std::string path = kFixtures + f.file;
    ASSERT_NE(d()->Open(path.c_str()), 0);
    // The conversion's order of calls.
    const int32_t length = d()->Seek(0, PLUGIN_SEEK_END);
    // Asking for the length moved the position to the end. Without this rewind the read below
    // would not begin at the first frame.
    EXPECT_EQ(d()->Seek(0, PLUGIN_SEEK_SET), 0);
    EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_BITS), 16);
    EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_SAMPLE_RATE), f.rate);
    EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_CHANNELS), f.channels);
    EXPECT_GT(d()->GetInfo(PLUGIN_INFO_BIT_RATE), 0);
    d()->Start();
    const auto pcm = test::ReadAll(d(), PLUGIN_READ_SIZE_LARGE);
    const int32_t end = d()->Seek(0, PLUGIN_SEEK_CUR);
    d()->Stop();
    d()->Close();

    const auto reference = test::ReadFile(path + ".s16");
    // A frame is one 16-bit sample per channel: 2 bytes for mono, 4 for stereo. The remainder
    // check catches output that stops inside a frame.
    const size_t frame = 2u * static_cast<size_t>(f.channels);
    ASSERT_EQ(pcm.size() % frame, 0u);
    const int64_t frames = static_cast<int64_t>(pcm.size() / frame);
    // That is 882 frames at 44100 Hz, 960 at 48000 Hz and 160 at 8000 Hz.
    const int64_t tolerance = f.rate / 50;  // 20 ms
    EXPECT_NEAR(frames, static_cast<int64_t>(reference.size() / frame), tolerance);
    // Positions count frames in these short files; the length announced up front is within 20 ms
    // of what is delivered, and positions never pass it.
    EXPECT_NEAR(length, frames, tolerance);
    // If 1000 frames came out and 990 were announced, the position has to stop at 990; if 1010
    // were announced, it has to stop at 1000.
    EXPECT_EQ(end, std::min<int64_t>(frames, length));
    if (f.exact) {
      EXPECT_TRUE(pcm == reference) << "PCM differs from ffmpeg's decode";
    }
  }
}

TEST_F(AvdecTest, SeekingLandsOnTheExactFrameOfALosslessFile) {
  const std::string path = kFixtures + "tone.flac";
  const auto reference = test::ReadFile(path + ".s16");
  ASSERT_NE(d()->Open(path.c_str()), 0);
  // The order matters: a jump forward, one backward, one to the very start and a long one forward
  // again, all on the same open file.
  for (int32_t target : {70000, 12345, 0, 100001}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(d()->Seek(target, PLUGIN_SEEK_SET), target);
    std::vector<unsigned char> block(4000);
    // 4000 bytes are 1000 stereo frames of 4 bytes, hence target * 4 as the offset into the
    // reference and target + 1000 as the position afterwards. Target 12345 compares from byte
    // 49380.
    ASSERT_EQ(d()->Read(block.data(), 4000), 4000);
    EXPECT_EQ(0, std::memcmp(block.data(), reference.data() + target * 4, 4000));
    EXPECT_EQ(d()->Seek(0, PLUGIN_SEEK_CUR), target + 1000);
  }
  d()->Close();
}

TEST_F(AvdecTest, PositionsOfAFileOfManyHoursNeverOverflow) {
  // An AU header over a sparse file of 11 GB of silence: 16 hours of 48 kHz stereo, more frames
  // than a 32-bit position can count.
  test::ScratchDir dir;
  const std::string path = dir / "long.au";
  // 11 GB is 11,811,160,064 bytes, or 2,952,790,016 frames of 4 bytes, against a 32-bit maximum of
  // 2,147,483,647.
  const uint64_t data = 11ull << 30;
  unsigned char header[24] = {'.', 's', 'n', 'd', 0, 0, 0, 24};
  // AU header fields are big-endian: 48000 is 0xBB80 and goes out as the bytes 00 00 BB 80.
  auto be32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  be32(8, 0xFFFFFFFFu);  // size not given: the file's own size tells
  be32(12, 3);           // 16-bit linear
  be32(16, 48000);
  be32(20, 2);
  test::WriteFile(path, header, sizeof header);
  // Extending the file this way leaves a hole that reads back as zeros, so the disk hardly has to
  // hold more than the header.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(24 + data)), 0);

  ASSERT_NE(d()->Open(path.c_str()), 0);
  const int32_t length = d()->Seek(0, PLUGIN_SEEK_END);
  ASSERT_GT(length, 0);
  // Dividing first keeps the product within 32 bits; length * 9 could overflow. The target near
  // the end still leaves more than a full block to read.
  const int32_t target = length / 10 * 9;
  const int32_t landed = d()->Seek(target, PLUGIN_SEEK_SET);
  EXPECT_NEAR(landed, target, 2);
  std::vector<unsigned char> block(PLUGIN_READ_SIZE_LARGE);
  EXPECT_EQ(d()->Read(block.data(), PLUGIN_READ_SIZE_LARGE), PLUGIN_READ_SIZE_LARGE);
  const int32_t after = d()->Seek(0, PLUGIN_SEEK_CUR);
  // A position that wrapped around would come out negative or behind the landing point; these two
  // bounds catch both.
  EXPECT_GE(after, landed);
  EXPECT_LE(after, length);
  d()->Close();
}

TEST_F(AvdecTest, DamagedAndTruncatedFilesFailOrDeliverWhatIsDecodable) {
  test::ScratchDir dir;
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.file);
    const auto bytes = test::ReadFile(kFixtures + f.file);
    std::vector<unsigned char> truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
    std::vector<unsigned char> damaged = bytes;
    uint32_t seed = 12345;
    // Overwriting starts one eighth into the file and hits every 97th byte, so the beginning stays
    // intact and the damage reaches the decoding stage. The fixed seed gives the same damage on
    // each run.
    for (size_t i = bytes.size() / 8; i < bytes.size(); i += 97) {
      seed = seed * 1103515245u + 12345u;
      damaged[i] = static_cast<unsigned char>(seed >> 16);
    }
    std::vector<unsigned char> header_only(bytes.begin(),
                                           bytes.begin() + std::min<size_t>(bytes.size(), 64));
    for (const auto* variant : {&truncated, &damaged, &header_only}) {
      const std::string path =
          dir / (std::string("bad.") + std::string(platform::Extension(f.file)));
      test::WriteFile(path, variant->data(), variant->size());
      const auto start = std::chrono::steady_clock::now();
      // Either outcome of Open is accepted. Once a file opens, though, the channel count has to be
      // usable and the output has to consist of whole frames.
      if (d()->Open(path.c_str())) {
        const int channels = d()->GetInfo(PLUGIN_INFO_CHANNELS);
        EXPECT_TRUE(channels == 1 || channels == 2);
        const auto pcm = test::ReadAll(d());
        EXPECT_EQ(pcm.size() % (2u * static_cast<size_t>(channels)), 0u);
        d()->Close();
      }
      // The limit covers opening, reading and closing together, so a decoder that crawls through
      // damaged data fails here.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
  }
}

TEST_F(AvdecTest, WhatIsNotAReadableMediaFileDoesNotOpen) {
  test::ScratchDir dir;
  const std::string text = dir / "notes.flac";
  test::WriteFile(text, "just some words", 15);
  // Opening a pipe that has no writer blocks a plain reader, so a plug-in that opened the path
  // without looking at its kind first could hang here.
  const std::string fifo = dir / "pipe.ogg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {text, fifo, dir / "missing.m4a", dir.path()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(d()->Open(path.c_str()), 0);
    // After a failed Open the plug-in has to answer as if nothing were open: a rate of 0, and no
    // bytes even for a null buffer of size 0.
    EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 0);
    EXPECT_EQ(d()->Read(nullptr, 0), 0);
  }
  EXPECT_EQ(d()->Open(""), 0);
}

// Every extension a plug-in of the program folder lists, and the plug-in that must serve it.
TEST(ExtensionMap, EveryShippedExtensionIsServedByItsOwnPluginAndByNoOther) {
  // Program streams go to jasper, not to the general decoder: its own parser keeps the table of
  // sound streams and the choice between them, and decodes DVD LPCM.
  const std::map<std::string, std::string> expected = {
      {"wav", "wavdec"}, {"mp1", "mpadec"},  {"mp2", "mpadec"}, {"mp3", "mpadec"},
      {"mpa", "mpadec"}, {"dac", "dacdec"},  {"asf", "cobalt"}, {"wm", "cobalt"},
      {"wma", "cobalt"}, {"wmv", "cobalt"},  {"flac", "avdec"}, {"wv", "avdec"},
      {"ape", "avdec"},  {"tta", "avdec"},   {"ogg", "avdec"},  {"oga", "avdec"},
      {"opus", "avdec"}, {"m4a", "avdec"},   {"mp4", "avdec"},  {"aac", "avdec"},
      {"aiff", "avdec"}, {"aif", "avdec"},   {"au", "avdec"},   {"snd", "avdec"},
      {"caf", "avdec"},  {"mka", "avdec"},   {"webm", "avdec"}, {"avi", "avdec"},
      {"ra", "avdec"},   {"rm", "avdec"},    {"ac3", "jasper"}, {"vob", "jasper"},
      {"mpg", "jasper"}, {"mpeg", "jasper"},
  };
  PluginRegistry registry;
  registry.Scan(std::string(PELLMILL_BIN_DIR) + "DllFile/");
  std::map<std::string, std::string> listed;
  for (const PluginEntry& e : registry.entries()) {
    std::string name(platform::BaseName(e.path));
    for (std::string ext : e.extensions) {
      // Plug-ins may list extensions in either case. Lower-casing makes them comparable with the
      // map and lets FLAC and flac count as a duplicate.
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      // emplace keeps the first owner when the extension is already there, so it->second names the
      // earlier plug-in in the message.
      auto [it, fresh] = listed.emplace(ext, name);
      EXPECT_TRUE(fresh) << ext << " is listed by " << it->second << " and " << name;
    }
  }
  // The first loop finds extensions that were listed without being expected; the second finds
  // expected ones that nothing serves or the wrong plug-in serves.
  for (const auto& [ext, plugin] : listed) {
    EXPECT_TRUE(expected.count(ext)) << plugin << " lists ." << ext << ", which is not in the map";
  }
  for (const auto& [ext, plugin] : expected) {
    SCOPED_TRACE(ext);
    const PluginEntry* entry = registry.Find("/music/Song." + ext);
    ASSERT_TRUE(entry) << "nothing serves ." << ext;
    EXPECT_EQ(platform::BaseName(entry->path), plugin);
    std::string shouting = ext;
    std::transform(shouting.begin(), shouting.end(), shouting.begin(), ::toupper);
    // This compares pointers: the upper-case name has to lead to the very same registry entry, not
    // just to an equal one.
    EXPECT_EQ(registry.Find("/music/SONG." + shouting), entry);
  }
}

}  // namespace
}  // namespace pellmill
