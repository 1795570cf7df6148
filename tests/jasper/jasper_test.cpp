// jasper against what ffmpeg makes of the same files: AC-3 5.1 mixed to stereo at the decoder's
// level, DVD LPCM of 16 and 24 bits, AC-3 and MPEG audio in program streams, the stream table and
// the choice of stream, damaged inputs, and the pass-through to an inner plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jasper_decoder.h"
#include "pellmill/plugin.h"
#include "pellmill/plugin_registry.h"
#include "plugin_loader.h"
#include "test_support.h"

namespace pellmill::jasper {
namespace {

using test::ReadFile;
using test::ScratchDir;

// The macro and the name are joined without a separator, so the macro has to end in a slash.
std::string Fixture(const std::string& name) {
  return std::string(PELLMILL_JASPER_FIXTURES) + name;
}

// Everything Read delivers, with the given capacity; checks that no call exceeds it.
std::vector<int16_t> Decode(Jasper& j, int32_t capacity = PLUGIN_READ_SIZE_LARGE) {
  // The 16 bytes past the capacity keep the fill value 0xAB, so a Read that overruns its limit
  // shows up as a changed byte.
  std::vector<uint8_t> block(static_cast<size_t>(capacity) + 16, 0xAB);
  std::vector<uint8_t> all;
  // The limit stops a Read that keeps returning data. The smallest capacity used here, 4 bytes,
  // needs about 144000 calls for three seconds of 48 kHz stereo, well below it.
  for (int guard = 0; guard < 1000000; ++guard) {
    const int32_t n = j.Read(block.data(), capacity);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, capacity);
    // A negative count has already failed the check above, but it must also leave the loop, or
    // block.begin() + n would point before the buffer.
    if (n <= 0) break;
    for (size_t i = static_cast<size_t>(capacity); i < block.size(); ++i) {
      EXPECT_EQ(block[i], 0xAB) << "written past the capacity";
    }
    // Bytes are joined first and turned into samples after the loop, so a call that ends inside a
    // sample, as an odd capacity allows, does not shift the samples after it.
    all.insert(all.end(), block.begin(), block.begin() + n);
  }
  std::vector<int16_t> pcm(all.size() / 2);
  std::memcpy(pcm.data(), all.data(), pcm.size() * 2);
  return pcm;
}

// Squares are summed as double because two full-scale 16-bit squares already reach the limit of a
// 32-bit int. An empty vector gives 0 instead of a division by zero.
double Rms(const std::vector<int16_t>& v) {
  double sum = 0;
  for (int16_t s : v) sum += double(s) * s;
  return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

// Samples are copied in the host's byte order, just as Decode does, so the two results can be
// compared directly. An odd last byte is dropped.
std::vector<int16_t> ReadS16(const std::string& path) {
  const auto bytes = ReadFile(path);
  std::vector<int16_t> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

TEST(Ac3File, FiveOneAt448kDeliversStereoAtTheDecodersLevel) {
  Jasper j("");
  ASSERT_EQ(j.Open(Fixture("surround.ac3").c_str()), 1);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SAMPLE_RATE), 48000);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_CHANNELS), 2);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_BITS), 16);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_BIT_RATE), 448000);
  EXPECT_EQ(j.GetInfo(kInfoChannelMode), 9);  // 3/2
  EXPECT_EQ(j.GetInfo(kInfoLfe), 1);
  EXPECT_EQ(j.Seek(0, PLUGIN_SEEK_SET), 0);
  const std::vector<int16_t> pcm = Decode(j);
  const int64_t frames = static_cast<int64_t>(pcm.size()) / 2;
  // Three seconds are 144000 sample pairs; the tolerance of 1536 is one AC-3 frame.
  EXPECT_NEAR(frames, 3 * 48000, 1536);
  // ffmpeg's own stereo downmix of the file: the same level within 1 dB (doubling would add 6).
  const std::vector<int16_t> reference = ReadS16(Fixture("surround.ac3.s16"));
  // An empty reference would have level 0 and make the ratio below meaningless.
  ASSERT_FALSE(reference.empty());
  // A level ratio r is 20*log10(r) dB, so the 1 dB limit accepts ratios from about 0.89 to 1.12.
  const double db = 20 * std::log10(Rms(pcm) / Rms(reference));
  EXPECT_LT(std::fabs(db), 1.0) << db << " dB";
  j.Close();
  // Close also clears the format, so the channel count reads 0 instead of keeping the last file's
  // value.
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_CHANNELS), 0);
}

TEST(Ac3File, EveryCapacityGivesTheSameSoundAndNoCallWritesPastIt) {
  Jasper j("");
  ASSERT_EQ(j.Open(Fixture("surround.ac3").c_str()), 1);
  const std::vector<int16_t> whole = Decode(j);
  ASSERT_FALSE(whole.empty());
  // One AC-3 frame decodes to 1536 * 4 = 6144 bytes. The capacities cover a single sample pair
  // (4), a size that splits a pair (1002 = 250 * 4 + 2), an odd size one byte short of a frame
  // (6143), a size between two and three frames (16384) and exactly three frames (18432).
  for (int32_t capacity : {4, 1002, 6143, 16384, 18432}) {
    SCOPED_TRACE(capacity);
    // The previous pass read the file to its end, so it has to be rewound before the next one.
    ASSERT_EQ(j.Seek(0, PLUGIN_SEEK_SET), 0);
    EXPECT_EQ(Decode(j, capacity), whole);
  }
}

TEST(Ac3File, AJumpLandsOnAFrameAndTheStartComesBackWhole) {
  Jasper j("");
  ASSERT_EQ(j.Open(Fixture("surround.ac3").c_str()), 1);
  const int32_t length = j.Seek(0, PLUGIN_SEEK_END);
  // This decodes straight after the seek to the end, with no rewind. That seek must therefore
  // report the length and leave the read position at the start, or the comparisons below would
  // fail.
  const std::vector<int16_t> whole = Decode(j);
  // At 448 kbit/s and 48 kHz a frame takes 1792 bytes, so the extra 77 bytes move the target off
  // an exact half. Seek returns the position asked for, even if decoding resumes at a frame
  // elsewhere.
  EXPECT_EQ(j.Seek(length / 2 + 77, PLUGIN_SEEK_SET), length / 2 + 77);
  const std::vector<int16_t> half = Decode(j);
  // The file holds about 94 frames, so 0.02 allows a deviation of nearly two frames.
  EXPECT_NEAR(double(half.size()) / double(whole.size()), 0.5, 0.02);
  j.Seek(0, PLUGIN_SEEK_SET);
  EXPECT_EQ(Decode(j), whole);
}

// The selected field is both the stream number reported and the index into the stream table. The
// channels field counts what Read delivers and can differ from the text: lpcm6.vob is listed with
// 6 channels but comes out as stereo.
struct ProgramCase {
  const char* file;
  int32_t rate, channels, selected;
  const char* text;
  double seconds;
};

TEST(ProgramStream, EachKindOfSoundDecodesWithItsFormatAndLength) {
  const ProgramCase cases[] = {
      {"lpcm16.vob", 48000, 2, 0, "LPCM (2 Channel)", 3.0},
      {"lpcm24.vob", 48000, 2, 0, "LPCM (2 Channel)", 3.0},
      {"lpcm6.vob", 48000, 2, 0, "LPCM (6 Channel)", 3.0},
      {"ac3.vob", 48000, 2, 8, "AC3 (2 Channel)", 3.0},
      {"mpa.vob", 48000, 2, 16, "MPA (2 Channel)", 3.0},
      {"mpeg1.mpg", 44100, 1, 16, "MPA (2 Channel)", 3.0},
  };
  // One decoder object opens all the files in turn, so state left over from one format would
  // disturb the next case.
  Jasper j("");
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(j.Open(Fixture(c.file).c_str()), 1);
    EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SAMPLE_RATE), c.rate);
    EXPECT_EQ(j.GetInfo(PLUGIN_INFO_CHANNELS), c.channels);
    EXPECT_EQ(j.GetInfo(PLUGIN_INFO_BITS), 16);
    EXPECT_GT(j.GetInfo(PLUGIN_INFO_BIT_RATE), 0);
    EXPECT_EQ(j.GetInfo(PLUGIN_INFO_STREAM_TABLE), PLUGIN_STREAM_TABLE_SIZE);
    EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SELECTED_STREAM), c.selected);
    EXPECT_NEAR(j.GetInfo(PLUGIN_INFO_DURATION_SECONDS), c.seconds, 1);
    EXPECT_STREQ(j.table()[c.selected].text, c.text);
    EXPECT_EQ(j.Seek(0, PLUGIN_SEEK_SET), 0);
    const std::vector<int16_t> pcm = Decode(j);
    // Dividing by the channel count turns samples into sample times. The 0.05 s tolerance is 2400
    // of them at 48 kHz, more than one padded frame of 1536.
    const double seconds = double(pcm.size()) / c.channels / c.rate;
    // MPEG audio and AC-3 end on a whole frame (at most 1152 or 1536 samples of padding).
    EXPECT_NEAR(seconds, c.seconds, 0.05);
    // Silence of the right length would pass the checks above; the level rules it out.
    EXPECT_GT(Rms(pcm), 1000);
    j.Close();
  }
}

TEST(ProgramStream, LpcmIsExactlyTheUpperSixteenBitsOfWhatFfmpegDecodes) {
  Jasper j("");
  ASSERT_EQ(j.Open(Fixture("lpcm16.vob").c_str()), 1);
  EXPECT_EQ(Decode(j), ReadS16(Fixture("lpcm16.vob.s16")));
  j.Close();

  ASSERT_EQ(j.Open(Fixture("lpcm24.vob").c_str()), 1);
  const std::vector<int16_t> pcm = Decode(j);
  const auto bytes = ReadFile(Fixture("lpcm24.vob.s32"));
  std::vector<int16_t> upper(bytes.size() / 4);
  // The reference keeps each 24-bit sample in the top of a 32-bit word, so the shift leaves its
  // upper 16 bits: 0x12345600 becomes 0x1234. The comparison is exact, so jasper has to cut the
  // low bits off without rounding or dither.
  for (size_t i = 0; i < upper.size(); ++i) {
    int32_t v;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    upper[i] = static_cast<int16_t>(v >> 16);
  }
  EXPECT_EQ(pcm, upper);
}

TEST(ProgramStream, TwoStreamsAreListedAndCommandTwentySwitchesBetweenThem) {
  Jasper j("");
  ASSERT_EQ(j.Open(Fixture("two.vob").c_str()), 1);
  // The lowest number wins: the AC-3 stream (8) before the MPEG audio one (16).
  EXPECT_STREQ(j.table()[8].text, "AC3 (5.1)");
  EXPECT_STREQ(j.table()[16].text, "MPA (2 Channel)");
  EXPECT_GT(j.table()[8].activity, 0);
  EXPECT_GT(j.table()[16].activity, 0);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SELECTED_STREAM), 8);
  EXPECT_EQ(j.GetInfo(kInfoChannelMode), 9);
  const std::vector<int16_t> ac3 = Decode(j);
  EXPECT_NEAR(double(ac3.size()) / 2 / 48000, 3.0, 0.05);

  // Numbers outside the table and streams the file does not have are refused; nothing changes.
  for (intptr_t n : {-1, 48, 1000, 0, 17, 32}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(j.Command(PLUGIN_CMD_SELECT_STREAM, n), -1);
    EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SELECTED_STREAM), 8);
  }
  // Choosing the stream that is already selected is accepted, unlike the numbers above.
  EXPECT_EQ(j.Command(PLUGIN_CMD_SELECT_STREAM, 8), 0);
  EXPECT_EQ(j.Command(PLUGIN_CMD_SELECT_STREAM, 16), 0);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SELECTED_STREAM), 16);
  EXPECT_EQ(j.GetInfo(kInfoDecoderKind), 2);  // MPEG layer II
  // The AC-3 stream was read to its end before the switch, yet the full three seconds are expected
  // here, so selecting another stream must start the file over.
  const std::vector<int16_t> mpa = Decode(j);
  EXPECT_NEAR(double(mpa.size()) / 2 / 48000, 3.0, 0.05);
  EXPECT_NE(mpa, ac3);

  // The command takes the address of the caller's array as an integer, fills it and returns the
  // number of entries. The array needs room for the full table, and memcmp compares whole entries,
  // unused text bytes included.
  PluginStreamEntry copy[PLUGIN_STREAM_TABLE_SIZE];
  EXPECT_EQ(j.Command(PLUGIN_CMD_STREAM_TABLE, reinterpret_cast<intptr_t>(copy)),
            PLUGIN_STREAM_TABLE_SIZE);
  EXPECT_EQ(std::memcmp(copy, j.table(), sizeof copy), 0);
}

// Damaged inputs: a clear failure or the decodable part, never a crash or a hang.
TEST(DamagedInput, RandomBytesFailAndCutFilesGiveTheirDecodablePart) {
  ScratchDir dir;
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(11);
  std::vector<uint8_t> noise(200000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  Jasper j("");
  for (const char* name : {"noise.ac3", "noise.vob", "noise.mpg"}) {
    SCOPED_TRACE(name);
    test::WriteFile(dir / name, noise.data(), noise.size());
    EXPECT_EQ(j.Open((dir / name).c_str()), 0);
    // After a failed Open the object must still answer: no channels, and a Read that returns 0
    // instead of touching an input that is not there.
    EXPECT_EQ(j.GetInfo(PLUGIN_INFO_CHANNELS), 0);
    std::vector<uint8_t> block(32768);
    EXPECT_EQ(j.Read(block.data(), 32768), 0);
  }
  EXPECT_EQ(j.Open((dir / "missing.ac3").c_str()), 0);
  // A directory is a path that exists but is no file to decode, so Open has to refuse it too.
  EXPECT_EQ(j.Open(dir.path().c_str()), 0);

  struct Cut {
    const char* file;
    double keep;  // share of the file kept
  };
  for (const Cut& c : {Cut{"surround.ac3", 0.5}, Cut{"lpcm24.vob", 0.5}, Cut{"ac3.vob", 0.6},
                       Cut{"mpa.vob", 0.5}}) {
    SCOPED_TRACE(c.file);
    auto bytes = ReadFile(Fixture(c.file));
    // Mid-frame and mid-pack: an odd byte count.
    const size_t keep = static_cast<size_t>(double(bytes.size()) * c.keep) | 1;
    const std::string name = dir / (std::string("cut-") + c.file);
    test::WriteFile(name, bytes.data(), keep);
    ASSERT_EQ(j.Open(Fixture(c.file).c_str()), 1);
    const size_t whole = Decode(j).size();
    // The cut file is opened over the whole one without a Close, so Open must replace the earlier
    // input by itself.
    ASSERT_EQ(j.Open(name.c_str()), 1);
    const size_t part = Decode(j).size();
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, whole);
    EXPECT_NEAR(double(part) / double(whole), c.keep, 0.15);
  }
}

// A program stream of packs that each carry one private-stream-1 packet of the given substream.
std::vector<uint8_t> Packs(uint8_t substream, size_t payload, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const uint8_t pack[] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    out.insert(out.end(), pack, pack + sizeof pack);
    // The packet length counts everything after its own two bytes: 3 flag and size bytes, 5 of
    // time stamp, 1 substream number and the payload. A payload of 600 gives 609, stored as 0x02
    // 0x61. The field has 16 bits, so the payload may not exceed 65526 bytes.
    const size_t length = 3 + 5 + 1 + payload;
    const uint8_t pes[] = {0,
                           0,
                           1,
                           0xBD,
                           uint8_t(length >> 8),
                           uint8_t(length),
                           0x81,
                           0x80,
                           0x05,
                           0x21,
                           0x00,
                           0x01,
                           0x00,
                           0x01,
                           substream};
    out.insert(out.end(), pes, pes + sizeof pes);
    // The constant fill also supplies the LPCM header, whose six bytes are the first of the
    // payload.
    out.insert(out.end(), payload, 0x11);
  }
  return out;
}

TEST(ProgramStream, WithoutASoundStreamItCanDecodeOpenFails) {
  ScratchDir dir;
  struct Case {
    const char* name;
    uint8_t substream;
    size_t payload;
  };
  // LPCM packets too short to carry their header; DTS, which has no decoder here; sub-pictures.
  for (const Case& c : {Case{"headerless.vob", 0xA0, 5}, Case{"dts.vob", 0x88, 600},
                        Case{"subpictures.vob", 0x20, 600}}) {
    SCOPED_TRACE(c.name);
    const auto bytes = Packs(c.substream, c.payload, 400);
    test::WriteFile(dir / c.name, bytes.data(), bytes.size());
    Jasper j("");
    EXPECT_EQ(j.Open((dir / c.name).c_str()), 0);
    EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SAMPLE_RATE), 0);
  }
  // The same packs with LPCM long enough for its header (format byte 0x11: 16 bits, 96 kHz,
  // two channels) decode.
  const auto bytes = Packs(0xA0, 600, 400);
  test::WriteFile(dir / "lpcm.vob", bytes.data(), bytes.size());
  Jasper j("");
  ASSERT_EQ(j.Open((dir / "lpcm.vob").c_str()), 1);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SAMPLE_RATE), 96000);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_CHANNELS), 2);
  // After the 6 header bytes a pack holds 594 bytes of sound, which is 148 sample pairs and 2
  // bytes over. The expected total of 237600 bytes is reached only if those 2 bytes are joined to
  // the next pack; dropping them would give 236800.
  EXPECT_EQ(Decode(j).size() * 2, 400u * (600 - 6) / 4 * 4);
}

// LPCM packs whose samples are a known ramp: each group holds two samples of both channels, their
// upper 16 bits first (big-endian), then the low bits, which jasper drops.
TEST(ProgramStream, TwentyBitLpcmKeepsTheUpperSixteenBitsOfEverySample) {
  ScratchDir dir;
  std::vector<uint8_t> file;
  std::vector<int16_t> expected;
  int16_t next = -3000;
  for (int pack = 0; pack < 300; ++pack) {
    std::vector<uint8_t> payload = {0xA0, 1, 0, 4, 0, 0x41, 0x80};  // 20 bits, 48 kHz, stereo
    for (int group = 0; group < 100; ++group) {
      // The ramp adds 7 a total of 120000 times, so it wraps around the 16-bit range several
      // times. Neighbouring samples differ, so a swapped channel or a lost sample breaks the
      // comparison.
      for (int i = 0; i < 4; ++i, next += 7) {
        // The high byte goes first: the initial -3000 is 0xF448 and is stored as 0xF4 0x48.
        payload.push_back(uint8_t(uint16_t(next) >> 8));
        payload.push_back(uint8_t(next));
        expected.push_back(next);
      }
      // All four nibbles are 8 or more, so rounding instead of cutting would raise the samples by
      // one and fail the test.
      payload.push_back(0xAB);  // the low four bits of the four samples
      payload.push_back(0xCD);
    }
    // A pack header is followed by a private-stream-1 packet without a time stamp, so only 3
    // header bytes are added to the payload size: 1007 + 3 = 1010.
    const uint8_t header[] = {0,
                              0,
                              1,
                              0xBA,
                              0x44,
                              0,
                              4,
                              0,
                              4,
                              1,
                              0x01,
                              0x89,
                              0xC3,
                              0xF8,
                              0,
                              0,
                              1,
                              0xBD,
                              uint8_t((payload.size() + 3) >> 8),
                              uint8_t(payload.size() + 3),
                              0x81,
                              0x00,
                              0x00};
    file.insert(file.end(), header, header + sizeof header);
    file.insert(file.end(), payload.begin(), payload.end());
  }
  test::WriteFile(dir / "lpcm20.vob", file.data(), file.size());
  Jasper j("");
  ASSERT_EQ(j.Open((dir / "lpcm20.vob").c_str()), 1);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SAMPLE_RATE), 48000);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_CHANNELS), 2);
  EXPECT_STREQ(j.table()[0].text, "LPCM (2 Channel)");
  // A pack yields 100 groups of 8 bytes, 800 in all, so calls of 1000 bytes regularly run across
  // pack borders.
  EXPECT_EQ(Decode(j, 1000), expected);
}

TEST(PassThrough, AnInnerPluginTakesEveryCallUntilCommandTwentyOneStopsIt) {
  ScratchDir dir;
  const std::vector<unsigned char> pcm = test::TonePcm16(22050, 1);
  test::WriteWav(dir / "tone.wav", 22050, 1, 16, pcm);
  // The WAV plug-in stands in for the inner plug-in.
  Jasper j(std::string(PELLMILL_BIN_DIR) + "DllFile/wavdec.so");
  ASSERT_EQ(j.Open((dir / "tone.wav").c_str()), 1);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SAMPLE_RATE), 22050);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_CHANNELS), 1);
  EXPECT_EQ(Decode(j).size() * 2, pcm.size());
  // The inner plug-in cannot read AC-3, and jasper does not parse it while passing through.
  EXPECT_EQ(j.Open(Fixture("surround.ac3").c_str()), 0);

  // The argument works in reverse of the command's name: 1 stops the pass-through and lets jasper
  // parse files itself, 0 brings the inner plug-in back. Both return 1.
  EXPECT_EQ(j.Command(PLUGIN_CMD_PASS_THROUGH, 1), 1);
  ASSERT_EQ(j.Open(Fixture("surround.ac3").c_str()), 1);
  EXPECT_EQ(j.GetInfo(PLUGIN_INFO_SAMPLE_RATE), 48000);
  j.Close();
  EXPECT_EQ(j.Command(PLUGIN_CMD_PASS_THROUGH, 0), 1);
  EXPECT_EQ(j.Open(Fixture("surround.ac3").c_str()), 0);
}

TEST(Plugin, TheShippedRecordServesItsExtensionsThroughTheHost) {
  test::LoadedPlugin plugin("jasper");
  ASSERT_TRUE(plugin.get()) << plugin.error();
  EXPECT_STREQ(plugin->name, "Ac3Dec");
  EXPECT_EQ(plugin->flags, PLUGIN_FLAG_DECODER | PLUGIN_READ_CLASS_LARGE);
  // The slots have different function types, so they are cast to void* to fit in one list.
  for (auto slot :
       {(void*)plugin->Open, (void*)plugin->Seek, (void*)plugin->Start, (void*)plugin->Read,
        (void*)plugin->Write, (void*)plugin->Auxiliary, (void*)plugin->Stop, (void*)plugin->Close,
        (void*)plugin->GetInfo, (void*)plugin->Command}) {
    EXPECT_NE(slot, nullptr);
  }
  // An AC-3 file opened after a VOB is decoded as AC-3.
  ASSERT_EQ(plugin->Open(Fixture("two.vob").c_str()), 1);
  EXPECT_EQ(plugin->GetInfo(PLUGIN_INFO_SELECTED_STREAM), 8);
  plugin->Close();
  ASSERT_EQ(plugin->Open(Fixture("stereo.ac3").c_str()), 1);
  // The table of the VOB opened before must be gone: a plain AC-3 file reports no stream table.
  EXPECT_EQ(plugin->GetInfo(PLUGIN_INFO_STREAM_TABLE), 0);
  EXPECT_EQ(plugin->GetInfo(PLUGIN_INFO_CHANNELS), 2);
  const auto pcm = test::ReadAll(plugin.get());
  // ReadAll returns bytes here, and a stereo pair of 16-bit samples takes 4 of them.
  EXPECT_NEAR(double(pcm.size()) / 4 / 48000, 3.0, 0.05);
  plugin->Close();
}

}  // namespace
}  // namespace pellmill::jasper
