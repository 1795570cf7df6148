// The MPEG audio plug-in, loaded from the program folder the way the hosts load it, on files made
// by sox and lame at test time.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "../support/test_support.h"
#include "garnet/garnet.h"
#include "pellmill/plugin.h"

namespace {

using pellmill::test::ReadFile;
using pellmill::test::ScratchDir;
using Bytes = std::vector<unsigned char>;

class MpaDec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(PELLMILL_BIN_DIR "DllFile/mpadec.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto entry = reinterpret_cast<GetVeltAudioFn>(dlsym(handle_, PLUGIN_ENTRY_NAME));
    ASSERT_NE(entry, nullptr);
    plugin_ = entry();
    ASSERT_NE(plugin_, nullptr);
    dir_ = new ScratchDir;
    const std::string d = dir_->path();
    const std::string cmd =
        "cd '" + d +
        "' && sox -q -n -r 44100 -c 2 tone.wav synth 3 sine 440 sine 1000 vol 0.6 && "
        "lame --quiet -b 128 tone.wav cbr.mp3 && lame --quiet -V 2 tone.wav vbr.mp3 && "
        "sox -q -n -r 22050 -c 1 mono.wav synth 2 sine 300 vol 0.5 && "
        "lame --quiet -b 32 mono.wav lsf.mp3 && "
        "sox -q -n -r 44100 -c 1 m44.wav synth 1 sine 500 vol 0.5 && "
        "lame --quiet -b 64 m44.wav m44.mp3 && "
        "sox -q -n -r 48000 -c 2 s48.wav synth 1 sine 700 vol 0.5 && "
        "lame --quiet -b 128 s48.wav s48.mp3";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "sox and lame make the fixtures";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string Path(const std::string& name) { return *dir_ / name; }

  // Everything Read delivers, in pieces of `capacity` bytes, checking each piece.
  Bytes ReadAll(int32_t capacity) {
    Bytes out;
    std::vector<unsigned char> buf(size_t(capacity) + 16, 0xEE);
    int32_t n;
    while ((n = plugin_->Read(buf.data(), capacity)) > 0) {
      EXPECT_LE(n, capacity);
      EXPECT_EQ(buf[size_t(capacity)], 0xEE);  // nothing beyond the capacity
      if (capacity % 4 == 0) {
        EXPECT_EQ(n % (2 * plugin_->GetInfo(PLUGIN_INFO_CHANNELS)), 0);
      }
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
  }

  // The library's own decode of a file from byte `from` on, for comparison. lame puts an Info
  // frame (no sound) first; the plug-in starts behind it.
  static Bytes Reference(const Bytes& file, size_t from) {
    MpegAudioDecoder* d = MpgCreate();
    MpegAudioDecoder_Restart(d);
    MpgSetInputBuffer(d, file.data() + from, int32_t(file.size() - from));
    Bytes out;
    unsigned char buf[GARNET_MAX_FRAME_BYTES];
    int32_t n;
    while ((n = MpgDecode(d, buf)) > 0) out.insert(out.end(), buf, buf + n);
    MpgDestroy(d);
    return out;
  }

  // Where the sound starts: behind lame's Info/Xing frame when the file has one (MPEG-1 or
  // MPEG-2 layer III), else at 0.
  static size_t SoundStart(const Bytes& file) {
    static const int kBr[2][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int kRate[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    const int id = (file[1] >> 3) & 1;
    const int br = kBr[id][(file[2] >> 4) % 15], fs = kRate[id][((file[2] >> 2) & 3) % 3];
    const size_t length = size_t((id ? 144000 : 72000) * br / fs + ((file[2] >> 1) & 1));
    const std::string head(file.begin(), file.begin() + long(std::min<size_t>(64, length)));
    const bool info =
        head.find("Info") != std::string::npos || head.find("Xing") != std::string::npos;
    return info ? length : 0;
  }

  static void* handle_;
  static const PluginDescriptor* plugin_;
  static ScratchDir* dir_;
};

void* MpaDec::handle_ = nullptr;
const PluginDescriptor* MpaDec::plugin_ = nullptr;
ScratchDir* MpaDec::dir_ = nullptr;

TEST_F(MpaDec, DescribesItselfAsALargeReadDecoder) {
  EXPECT_STREQ(plugin_->filter, "MPEG Audio(*.mp1;*.mp2;*.mp3;*.mpa)@*.mp1;*.mp2;*.mp3;*.mpa#");
  EXPECT_EQ(plugin_->flags, PLUGIN_FLAG_DECODER | PLUGIN_READ_CLASS_LARGE);
  for (const void* op :
       {(const void*)plugin_->Open, (const void*)plugin_->Seek, (const void*)plugin_->Start,
        (const void*)plugin_->Read, (const void*)plugin_->Stop, (const void*)plugin_->Close,
        (const void*)plugin_->GetInfo})
    EXPECT_NE(op, nullptr);
}

TEST_F(MpaDec, ConversionCallOrderDeliversTheWholeStream) {
  const Bytes file = ReadFile(Path("cbr.mp3"));
  ASSERT_NE(plugin_->Open(Path("cbr.mp3").c_str()), 0);
  EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_END), int32_t(file.size()));
  // Positions start at the first frame with sound, behind lame's Info frame.
  EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_SET), int32_t(SoundStart(file)));
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_BITS), 16);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 44100);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_CHANNELS), 2);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_BIT_RATE), 128000);
  plugin_->Start();
  Bytes pcm;
  std::vector<unsigned char> buf(PLUGIN_READ_SIZE_LARGE);
  int32_t last = 0, n;
  while ((n = plugin_->Read(buf.data(), PLUGIN_READ_SIZE_LARGE)) > 0) {
    pcm.insert(pcm.end(), buf.begin(), buf.begin() + n);
    const int32_t pos = plugin_->Seek(0, PLUGIN_SEEK_CUR);
    EXPECT_GE(pos, last);
    EXPECT_LE(pos, int32_t(file.size()));
    last = pos;
  }
  plugin_->Stop();
  plugin_->Close();
  EXPECT_EQ(pcm, Reference(file, 417));          // 128 kbit/s at 44.1 kHz, no padding
  EXPECT_GT(pcm.size(), size_t(3 * 44100 * 4));  // three seconds and the encoder's delay
}

TEST_F(MpaDec, ReadSizesDoNotChangeTheStream) {
  ASSERT_NE(plugin_->Open(Path("cbr.mp3").c_str()), 0);
  const Bytes whole = ReadAll(PLUGIN_READ_SIZE_SMALL);
  plugin_->Close();
  for (int32_t capacity : {3, 1000, 4609, 32768}) {
    ASSERT_NE(plugin_->Open(Path("cbr.mp3").c_str()), 0);
    EXPECT_EQ(ReadAll(capacity), whole) << capacity;
    plugin_->Close();
  }
}

TEST_F(MpaDec, TagsAtEitherEndAreNotDecoded) {
  const Bytes clean = ReadFile(Path("cbr.mp3"));
  // ID3v2 tag whose body holds frame-like bytes, then an APE tag and an ID3v1 tag at the end.
  Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};  // 128-byte body
  for (int i = 0; i < 128; ++i) tagged.push_back(i % 4 == 0 ? 0xFF : 0xFB);
  tagged.insert(tagged.end(), clean.begin(), clean.end());
  const unsigned char apeFooter[32] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0,
                                       64,  0,   0,   0,   1,   0,   0,   0,   0,    0,    0, 0x80};
  Bytes ape(apeFooter, apeFooter + 32);              // header copy
  for (int i = 0; i < 32; ++i) ape.push_back(0xFF);  // item bytes that look like sync
  ape.insert(ape.end(), apeFooter, apeFooter + 32);
  tagged.insert(tagged.end(), ape.begin(), ape.end());
  Bytes v1(128, 0xFF);
  std::memcpy(v1.data(), "TAG", 3);
  tagged.insert(tagged.end(), v1.begin(), v1.end());
  {
    std::ofstream(Path("tagged.mp3"), std::ios::binary)
        .write(reinterpret_cast<const char*>(tagged.data()), std::streamsize(tagged.size()));
  }
  ASSERT_NE(plugin_->Open(Path("cbr.mp3").c_str()), 0);
  const Bytes expected = ReadAll(PLUGIN_READ_SIZE_LARGE);
  plugin_->Close();
  ASSERT_NE(plugin_->Open(Path("tagged.mp3").c_str()), 0);
  EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_END), int32_t(tagged.size()));
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_BIT_RATE), 128000);
  EXPECT_EQ(ReadAll(PLUGIN_READ_SIZE_LARGE), expected);
  plugin_->Close();
}

TEST_F(MpaDec, VariableBitRateReportsItsAverage) {
  ASSERT_NE(plugin_->Open(Path("vbr.mp3").c_str()), 0);
  const int32_t reported = plugin_->GetInfo(PLUGIN_INFO_BIT_RATE);
  const Bytes pcm = ReadAll(PLUGIN_READ_SIZE_LARGE);
  plugin_->Close();
  const double seconds = double(pcm.size()) / (4 * 44100);
  const double measured = double(ReadFile(Path("vbr.mp3")).size()) * 8 / seconds;
  EXPECT_NEAR(reported, measured, measured * 0.03);
}

TEST_F(MpaDec, LowSamplingFrequencyMonoIsDescribedAsDelivered) {
  const Bytes file = ReadFile(Path("lsf.mp3"));
  ASSERT_NE(plugin_->Open(Path("lsf.mp3").c_str()), 0);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 22050);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_CHANNELS), 1);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_BIT_RATE), 32000);
  EXPECT_EQ(ReadAll(4096), Reference(file, SoundStart(file)));
  plugin_->Close();
}

TEST_F(MpaDec, JumpsLandOnTheNextFrame) {
  const Bytes file = ReadFile(Path("cbr.mp3"));
  ASSERT_NE(plugin_->Open(Path("cbr.mp3").c_str()), 0);
  const int32_t length = plugin_->Seek(0, PLUGIN_SEEK_END);
  plugin_->Start();
  const Bytes all = ReadAll(PLUGIN_READ_SIZE_LARGE);
  for (int32_t tenth : {1, 5, 9}) {
    const int32_t pos = plugin_->Seek(length / 10 * tenth, PLUGIN_SEEK_SET);
    ASSERT_GE(pos, length / 10 * tenth);
    ASSERT_LT(pos, length / 10 * tenth + 1000);
    EXPECT_EQ(file[size_t(pos)], 0xFF);
    EXPECT_EQ(file[size_t(pos) + 1] & 0xF0, 0xF0);
    const Bytes rest = ReadAll(PLUGIN_READ_SIZE_LARGE);
    EXPECT_GT(rest.size(), 0u);
    EXPECT_LT(rest.size(), all.size() * (11 - tenth) / 10);
  }
  // Moving by an offset from the current place, and past the end.
  plugin_->Seek(0, PLUGIN_SEEK_SET);
  const int32_t here = plugin_->Seek(0, PLUGIN_SEEK_CUR);
  EXPECT_GE(plugin_->Seek(length / 10, PLUGIN_SEEK_CUR), here + length / 10);
  EXPECT_LE(plugin_->Seek(2 * length, PLUGIN_SEEK_SET), length);
  EXPECT_EQ(ReadAll(PLUGIN_READ_SIZE_LARGE).size(), 0u);
  plugin_->Stop();
  plugin_->Close();
}

TEST_F(MpaDec, RefusesWhatItCannotPlayAndOpensAgainAfterClose) {
  { std::ofstream(Path("text.mp3")) << std::string(5000, 'x'); }
  EXPECT_EQ(plugin_->Open(Path("text.mp3").c_str()), 0);
  EXPECT_EQ(plugin_->Open(Path("tone.wav").c_str()), 0);
  EXPECT_EQ(plugin_->Open(Path("missing.mp3").c_str()), 0);
  // A FIFO in a song's name is refused at once instead of waiting for a writer.
  ASSERT_EQ(mkfifo(Path("pipe.mp3").c_str(), 0600), 0);
  EXPECT_EQ(plugin_->Open(Path("pipe.mp3").c_str()), 0);
  EXPECT_EQ(plugin_->Read(nullptr, 100), 0);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 0);
  // Song list and estimate orders.
  for (int round = 0; round < 2; ++round) {
    ASSERT_NE(plugin_->Open(Path("cbr.mp3").c_str()), 0);
    EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_BIT_RATE), 128000);
    plugin_->Close();
    ASSERT_NE(plugin_->Open(Path("vbr.mp3").c_str()), 0);
    EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_BITS), 16);
    EXPECT_GT(plugin_->Seek(0, PLUGIN_SEEK_END), 0);
    plugin_->Close();
  }
}

// A stream that changes from two channels to one, and to another sample rate, on the way: Read
// keeps delivering what GetInfo announced (one channel becomes two equal ones, frames at another
// rate are left out).
TEST_F(MpaDec, FormatChangesMidStreamKeepTheAnnouncedFormat) {
  const Bytes stereo = ReadFile(Path("cbr.mp3")), mono = ReadFile(Path("m44.mp3")),
              other = ReadFile(Path("s48.mp3"));
  Bytes joined = stereo;
  joined.insert(joined.end(), mono.begin(), mono.end());
  joined.insert(joined.end(), other.begin(), other.end());
  std::ofstream(Path("joined.mp3"), std::ios::binary)
      .write(reinterpret_cast<const char*>(joined.data()), std::streamsize(joined.size()));
  ASSERT_NE(plugin_->Open(Path("joined.mp3").c_str()), 0);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_CHANNELS), 2);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 44100);
  const Bytes pcm = ReadAll(PLUGIN_READ_SIZE_LARGE);
  plugin_->Close();
  const size_t stereoBytes = Reference(stereo, SoundStart(stereo)).size();
  const size_t monoBytes = Reference(mono, 0).size();
  ASSERT_EQ(pcm.size(), stereoBytes + 2 * monoBytes);
  for (size_t i = stereoBytes; i < pcm.size(); i += 4) {
    ASSERT_EQ(pcm[i], pcm[i + 2]);
    ASSERT_EQ(pcm[i + 1], pcm[i + 3]);
  }
}

// Damaged files: cut, flipped, with tag sizes and stream headers that promise what is not there.
// Opening, reading and jumping must stay safe (run under the sanitizers in CI).
TEST_F(MpaDec, DamagedFilesAreHandledSafely) {
  const Bytes clean = ReadFile(Path("vbr.mp3"));
  std::vector<Bytes> cases;
  for (size_t cut : {size_t(3), size_t(200), size_t(417), clean.size() / 2}) {
    cases.emplace_back(clean.begin(), clean.begin() + long(std::min(cut, clean.size())));
  }
  uint32_t seed = 99;
  for (int v = 0; v < 6; ++v) {
    Bytes b = clean;
    for (int k = 0; k < 20 * (v + 1); ++k) {
      seed = seed * 1664525u + 1013904223u;
      b[seed % b.size()] ^= uint8_t(seed >> 24);
    }
    cases.push_back(b);
  }
  // An ID3v2 size past the end, and a Xing header with absurd counts.
  Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  id3.insert(id3.end(), clean.begin(), clean.end());
  cases.push_back(id3);
  Bytes xing = clean;
  for (size_t i = 0; i + 16 < xing.size() && i < 200; ++i) {
    if (std::memcmp(&xing[i], "Xing", 4) == 0) {
      const unsigned char absurd[12] = {0, 0, 0, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
      std::memcpy(&xing[i + 4], absurd, sizeof(absurd));
    }
  }
  cases.push_back(xing);
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    const std::string path = Path("damaged.mp3");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(cases[n].data()), std::streamsize(cases[n].size()));
    if (!plugin_->Open(path.c_str())) continue;
    EXPECT_GE(plugin_->GetInfo(PLUGIN_INFO_BIT_RATE), 0);
    const int32_t length = plugin_->Seek(0, PLUGIN_SEEK_END);
    plugin_->Start();
    std::vector<unsigned char> buf(PLUGIN_READ_SIZE_LARGE);
    for (int i = 0; i < 100000 && plugin_->Read(buf.data(), int32_t(buf.size())) > 0; ++i) {
    }
    plugin_->Seek(length / 2, PLUGIN_SEEK_SET);
    while (plugin_->Read(buf.data(), int32_t(buf.size())) > 0) {
    }
    plugin_->Stop();
    plugin_->Close();
  }
}

}  // namespace
