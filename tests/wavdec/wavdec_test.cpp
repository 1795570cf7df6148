// The WAV decoder plug-in as hosts use it: loaded from the program folder and driven through its
// descriptor, over files written byte by byte here.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pellmill/plugin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- WAV bytes ----

std::string Le16(uint32_t v) {
  // The braced list makes a two-character string, so zero bytes survive as data; bits above the
  // low 16 are dropped. Le16(0x1234) gives 34 12.
  return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}
std::string Le24(int32_t v) {
  // Going through unsigned gives the two's complement bits of a negative value: -129 is written as
  // 7F FF FF.
  const uint32_t u = static_cast<uint32_t>(v);
  return {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF)};
}
std::string Le32(uint32_t v) {
  return Le16(v & 0xFFFF) + Le16(v >> 16);
}
std::string F32(float f) {
  uint32_t u;
  // Copies the bit pattern rather than converting the value, so infinities and NaN reach the file
  // as they are; 1.0f becomes 00 00 80 3F.
  std::memcpy(&u, &f, sizeof u);
  return Le32(u);
}

// Encodes the values in order with f and joins the results. The typed helpers below differ only in
// the element type and the encoder they pass.
template <typename T, typename F>
std::string Pack(std::initializer_list<T> values, F f) {
  std::string s;
  for (T v : values) s += f(v);
  return s;
}
std::string S16(std::initializer_list<int> v) {
  // The cast keeps the low 16 bits, so -1 is written as FF FF.
  return Pack(v, [](int x) { return Le16(static_cast<uint16_t>(x)); });
}
std::string S24(std::initializer_list<int32_t> v) {
  return Pack(v, Le24);
}
std::string S32(std::initializer_list<int64_t> v) {
  // 64-bit elements let the list hold both ends of the 32-bit range without narrowing; the cast
  // then reduces each modulo 2^32, turning -0x8001 into 0xFFFF7FFF.
  return Pack(v, [](int64_t x) { return Le32(static_cast<uint32_t>(x)); });
}
std::string Fl(std::initializer_list<float> v) {
  return Pack(v, F32);
}
std::string U8(std::initializer_list<int> v) {
  return Pack(v, [](int x) { return std::string(1, char(x)); });
}

// A format chunk body. block_align < 0 means the consistent value.
std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                int block_align = -1) {
  // Stereo 24-bit gives 2 * 24 / 8 = 6 bytes per frame. An override also changes the byte rate
  // written below, which is always rate * align. Widths that are not whole bytes need the
  // override: 12-bit mono would come out as 1.
  const uint32_t align = block_align < 0 ? channels * bits / 8u : uint32_t(block_align);
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

std::string Extensible(uint16_t sub_tag, uint16_t channels, uint32_t rate, uint16_t bits,
                       uint32_t mask, bool good_guid = true) {
  // The explicit length of 14 is needed because the literal contains zero bytes, and a plain C
  // string conversion would stop at the first one.
  const std::string tail =
      good_guid ? std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14)
                : std::string(14, '\x42');
  // The 16-byte base is followed by the extension size and 22 bytes of extension: 2 for the valid
  // bits, 4 for the mask, 2 for the sub tag and 14 for the tail. Valid bits always equal the
  // container bits here.
  return Fmt(0xFFFE, channels, rate, bits) + Le16(22) + Le16(bits) + Le32(mask) + Le16(sub_tag) +
         tail;
}

// A chunk with its pad byte; declared overrides the size field.
std::string Chunk(const std::string& id, const std::string& body, int64_t declared = -1) {
  // declared is 64 bits wide so that sizes up to 0xFFFFFFFF can be forced while a negative value
  // still means the true size.
  std::string s = id + Le32(declared < 0 ? uint32_t(body.size()) : uint32_t(declared)) + body;
  // The pad byte follows the real body length and is not counted in the size field: "abc" is
  // stored as size 3 and four bytes.
  if (body.size() % 2) s += '\0';
  return s;
}

std::string Wave(const std::string& chunks) {
  // The extra 4 covers the "WAVE" tag. The size comes from the bytes really present, so it stays
  // right even when a chunk inside declares a false size.
  return "RIFF" + Le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

// ---- The plug-in ----

class WavDecTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The functions reached through plugin_ live in the loaded library, so
  // handle_ must stay open until the last test has finished.
  static void SetUpTestSuite() {
    // The macro is joined to a literal, so it must itself be a string literal ending in a slash.
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a test.
    handle_ = dlopen(PELLMILL_BIN_DIR "DllFile/wavdec.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto entry = reinterpret_cast<GetVeltAudioFn>(dlsym(handle_, PLUGIN_ENTRY_NAME));
    ASSERT_NE(entry, nullptr);
    plugin_ = entry();
    ASSERT_NE(plugin_, nullptr);
    // The process id keeps test processes running side by side from overwriting each other's
    // files.
    dir_ = fs::path(::testing::TempDir()) / ("wavdec-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() {
    // With an error code, a failed cleanup does not throw.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (handle_) dlclose(handle_);
  }
  // Also closes the file when an ASSERT leaves a test early. Many tests have closed it already, so
  // Close has to accept being called with nothing open.
  void TearDown() override { plugin_->Close(); }

  static std::string WriteFile(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the caller opens the path.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path.string();
  }

  // length is what the decoder announced before decoding and pcm is what it delivered; Convert
  // compares the two at the end.
  struct Decoded {
    int32_t length = 0, rate = 0, channels = 0, bits = 0, bit_rate = 0;
    std::string pcm;
  };

  // The conversion server's calling order, checking the reported position after every Read.
  static Decoded Convert(const std::string& path, int32_t capacity = PLUGIN_READ_SIZE_LARGE) {
    Decoded d;
    // The ASSERT macros cannot be used in a function that returns a value, so a failed Open is
    // recorded and the run goes on.
    EXPECT_NE(plugin_->Open(path.c_str()), 0) << path;
    // Asking for the length moves the position to the end. Without the rewind that follows, the
    // first Read would return 0.
    d.length = plugin_->Seek(0, PLUGIN_SEEK_END);
    EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_SET), 0);
    d.bits = plugin_->GetInfo(PLUGIN_INFO_BITS);
    d.rate = plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE);
    d.channels = plugin_->GetInfo(PLUGIN_INFO_CHANNELS);
    d.bit_rate = plugin_->GetInfo(PLUGIN_INFO_BIT_RATE);
    plugin_->Start();
    // Sixteen bytes of a known value lie behind the capacity; the first of them is checked after
    // each Read to catch an overrun.
    std::vector<char> buffer(size_t(capacity) + 16, '\x5A');
    // 16-bit stereo gives 2 * 16 / 8 = 4. The minimum of 1 avoids a division by zero in the check
    // below when Open failed and the format reads as 0.
    const int32_t frame = std::max(1, d.channels * d.bits / 8);
    for (;;) {
      const int32_t n = plugin_->Read(buffer.data(), capacity);
      if (n == 0) break;
      EXPECT_GT(n, 0);
      EXPECT_LE(n, capacity);
      EXPECT_EQ(n % frame, 0) << "partial frame";
      EXPECT_EQ(buffer[size_t(capacity)], '\x5A') << "wrote past the capacity";
      d.pcm.append(buffer.data(), size_t(n));
      // A relative seek by 0 only reports the position, which counts delivered bytes and not bytes
      // of the file.
      EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_CUR), int32_t(d.pcm.size()));
      if (d.pcm.size() > (64u << 20)) break;  // a runaway decoder must not hang the test
    }
    plugin_->Stop();
    plugin_->Close();
    EXPECT_EQ(d.length, int32_t(d.pcm.size()));
    return d;
  }

  static void* handle_;
  static const PluginDescriptor* plugin_;
  static fs::path dir_;
};

void* WavDecTest::handle_ = nullptr;
const PluginDescriptor* WavDecTest::plugin_ = nullptr;
fs::path WavDecTest::dir_;

TEST_F(WavDecTest, DescriptorRegistersForWavWithLargeReads) {
  EXPECT_STREQ(plugin_->filter, "Wave Files(*.wav)@*.wav#");
  // The flags are masked before comparing, so further bits in the descriptor do not fail the test.
  EXPECT_EQ(plugin_->flags & PLUGIN_FLAG_DECODER, PLUGIN_FLAG_DECODER);
  EXPECT_EQ(plugin_->flags & PLUGIN_READ_CLASS_MASK, PLUGIN_READ_CLASS_LARGE);
  // The casts to void* let functions of different signatures share one list.
  for (auto op :
       {(void*)plugin_->Open, (void*)plugin_->Seek, (void*)plugin_->Start, (void*)plugin_->Read,
        (void*)plugin_->Stop, (void*)plugin_->Close, (void*)plugin_->GetInfo}) {
    EXPECT_NE(op, nullptr);
  }
  // Nothing open: no answers, no data.
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 0);
  // -1 is also the answer for an open file whose length does not fit, as the test of the huge file
  // shows.
  EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_END), -1);
  char b[8];
  EXPECT_EQ(plugin_->Read(b, sizeof b), 0);
}

// file holds the bytes of the WAV, not a path. rate, channels and bits describe the output, while
// bit_rate describes the stored data: 24-bit stereo at 48000 Hz is delivered as 16 bits but
// reports 48000 * 2 * 24 = 2304000.
struct GoodCase {
  const char* name;
  std::string file;
  int32_t rate, channels, bits, bit_rate;
  std::string pcm;  // exactly what Read must deliver
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 5.1 frames (FL FR FC LFE BL BR) and their stereo mix. Each side's gains are 1, 0.707, 0.707
// scaled by 1 / 2.414: FL alone gives 0.414, FC or a back channel 0.293, LFE nothing, and full
// scale everywhere stays exactly full scale.
const std::string kSurround16 = S16({10000,  0,      0,      0,      0,      0,       //
                                     0,      0,      10000,  0,      0,      0,       //
                                     0,      0,      0,      30000,  0,      0,       //
                                     0,      0,      0,      0,      0,      -10000,  //
                                     32767,  32767,  32767,  32767,  32767,  32767,   //
                                     -32768, -32768, -32768, -32768, -32768, -32768});
// One left and right pair for each input frame: FL alone gives 4142 on the left, FC 2929 on both
// sides, LFE silence, and BR -2929 on the right only.
const std::string kSurround16Mix =
    S16({4142, 0, 2929, 2929, 0, 0, 0, -2929, 32767, 32767, -32768, -32768});

std::vector<GoodCase> GoodCases() {
  // Dropping 8 bits rounds to nearest with halves going up: 0x80 is 0.5 and gives 1, -128 is -0.5
  // and gives 0, -129 gives -1. 0x7FFFFF would round to 32768 and is held at 32767.
  const std::string s24 = S24({0x7FFFFF, -0x800000, 0x80, 0x7F, -129, -128, 0x123456, 0});
  const std::string s24_out = S16({32767, -32768, 1, 0, -1, 0, 0x1234, 0});
  // Samples are scaled by 32768, then rounded and clamped: 0.5 gives 16384, 0.75 / 32768 gives 1,
  // and 1.0 would be 32768 and is held at 32767. Infinities clamp to full scale and NaN becomes 0.
  const std::string fl =
      Fl({1.0f, -1.0f, 0.5f, 2.0f, -3.0f, kNaN, 0.75f / 32768, 0.25f / 32768, kInf, -kInf});
  const std::string fl_out = S16({32767, -32768, 16384, 32767, -32768, 0, 1, 0, 32767, -32768});
  const std::string s16 = S16({0, -1, 32767, -32768, 1234, -1234});
  // 8-bit input stays 8-bit, wider samples come out as 16-bit, and six channels become two. In the
  // 8-bit surround case 255 lies 127 above the midpoint 128, and 127 * 0.414 rounds to 53, hence
  // 181. In the float surround case the LFE sample is infinite: it must be left out of the sum,
  // because multiplying infinity by a gain of 0 gives NaN and the expected 4142 would be lost.
  return {
      {"u8_mono",
       Wave(Chunk("fmt ", Fmt(1, 1, 8000, 8)) + Chunk("data", U8({0, 0x80, 0xFF, 0x7F}))), 8000, 1,
       8, 64000, U8({0, 0x80, 0xFF, 0x7F})},
      {"s16_stereo", Wave(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + Chunk("data", s16)), 44100, 2, 16,
       1411200, s16},
      {"s24_rounds_and_saturates", Wave(Chunk("fmt ", Fmt(1, 2, 48000, 24)) + Chunk("data", s24)),
       48000, 2, 16, 2304000, s24_out},
      {"s32_rounds_and_saturates",
       Wave(Chunk("fmt ", Fmt(1, 1, 96000, 32)) +
            Chunk("data", S32({0x7FFFFFFF, -0x80000000LL, 0x8000, 0x7FFF, -0x8001, 0x12345678}))),
       96000, 1, 16, 3072000, S16({32767, -32768, 1, 0, -1, 0x1234})},
      {"float_rounds_saturates_and_silences_nan",
       Wave(Chunk("fmt ", Fmt(3, 2, 44100, 32)) + Chunk("data", fl)), 44100, 2, 16, 2822400,
       fl_out},
      {"extensible_pcm24", Wave(Chunk("fmt ", Extensible(1, 2, 48000, 24, 3)) + Chunk("data", s24)),
       48000, 2, 16, 2304000, s24_out},
      {"extensible_float", Wave(Chunk("fmt ", Extensible(3, 2, 44100, 32, 3)) + Chunk("data", fl)),
       44100, 2, 16, 2822400, fl_out},
      {"surround_5_1_extensible",
       Wave(Chunk("fmt ", Extensible(1, 6, 48000, 16, 0x3F)) + Chunk("data", kSurround16)), 48000,
       2, 16, 4608000, kSurround16Mix},
      {"surround_6ch_plain_header_default_layout",
       Wave(Chunk("fmt ", Fmt(1, 6, 48000, 16)) + Chunk("data", kSurround16)), 48000, 2, 16,
       4608000, kSurround16Mix},
      {"surround_5_1_float",
       Wave(Chunk("fmt ", Extensible(3, 6, 48000, 32, 0x3F)) +
            Chunk("data", Fl({10000 / 32768.f, 0, 0, kInf, 0, 0, 0, 0, 0, 0, 0, kNaN}))),
       48000, 2, 16, 9216000, S16({4142, 0, 0, 0})},
      {"surround_5_1_u8",
       Wave(Chunk("fmt ", Fmt(1, 6, 22050, 8)) +
            Chunk("data", U8({255, 128, 128, 128, 128, 128, 255, 255, 255, 255, 255, 255,  //
                              0, 0, 0, 0, 0, 0}))),
       22050, 2, 8, 1058400, U8({181, 128, 255, 255, 0, 0})},
      {"odd_chunk_before_data",
       Wave(Chunk("fmt ", Fmt(1, 1, 8000, 16)) + Chunk("LIST", "abc") +
            Chunk("data", S16({7, -7}))),
       8000, 1, 16, 128000, S16({7, -7})},
      {"data_before_fmt",
       Wave(Chunk("data", S16({1, 2, 3, 4})) + Chunk("fmt ", Fmt(1, 2, 32000, 16))), 32000, 2, 16,
       1024000, S16({1, 2, 3, 4})},
      {"odd_data_chunk_stops_at_its_end",
       Wave(Chunk("fmt ", Fmt(1, 1, 11025, 8)) + Chunk("data", U8({1, 2, 3})) +
            Chunk("LIST", "trailing")),
       11025, 1, 8, 88200, U8({1, 2, 3})},
      {"empty_chunk_and_empty_data",
       Wave(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + Chunk("junk", "") + Chunk("data", "")), 44100, 2,
       16, 1411200, ""},
      {"data_size_beyond_file_by_part_of_a_frame_reads_whole_frames",
       Wave(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + "data" + Le32(8) + S16({5, 6, 7})), 44100, 2, 16,
       1411200, S16({5, 6})},
      {"data_size_near_4gib",
       Wave(Chunk("fmt ", Fmt(1, 1, 44100, 16)) + "data" + Le32(0xFFFFFFFF) + S16({9, 8})), 44100,
       1, 16, 705600, S16({9, 8})},
  };
}

TEST_F(WavDecTest, DeliversExactPcm) {
  for (const GoodCase& c : GoodCases()) {
    SCOPED_TRACE(c.name);
    // The case name is also the file name, so names must be unique and valid in a path.
    const Decoded d = Convert(WriteFile(std::string(c.name) + ".wav", c.file));
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.bits, c.bits);
    EXPECT_EQ(d.bit_rate, c.bit_rate);
    EXPECT_EQ(d.pcm, c.pcm);
  }
}

TEST_F(WavDecTest, RefusesWhatItCannotRead) {
  // This chunk and the format below fit each other, one 16-bit stereo frame, so a case that pairs
  // one of them with a bad partner is refused for the partner.
  const std::string data = Chunk("data", S16({1, 2}));
  const std::string fmt = Chunk("fmt ", Fmt(1, 2, 44100, 16));
  std::string zero_chunks;
  // 70000 empty chunks take 560000 bytes. A valid format and data chunk follow them in the file,
  // so the refusal must come from the long run of chunks and not from something absent.
  for (int i = 0; i < 70000; ++i) zero_chunks += Chunk("zero", "");
  // A data chunk that declares 1000 bytes but holds 8 is refused, whereas the accepted cases above
  // fall short by less than a frame or declare 0xFFFFFFFF. The huge sizes check that stepping over
  // a chunk does not wrap in 32 bits and land back inside the file. In data_size_hides_fmt the
  // declared 1000 bytes swallow the format chunk behind it; with an honest size that order is
  // accepted.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"riff_only", "RIFF"},
      {"no_chunks", Wave("")},
      {"text_renamed", std::string(200, 'x') + "\nplain text\n"},
      {"riff_not_wave", "RIFF" + Le32(20) + "AVI " + fmt + data},
      {"no_data", Wave(fmt)},
      {"no_fmt", Wave(data)},
      {"data_cut_short", Wave(fmt + "data" + Le32(1000) + S16({5, 6, 7, 8}))},
      {"zero_channels", Wave(Chunk("fmt ", Fmt(1, 0, 44100, 16)) + data)},
      {"zero_rate", Wave(Chunk("fmt ", Fmt(1, 2, 0, 16)) + data)},
      {"adpcm", Wave(Chunk("fmt ", Fmt(2, 2, 44100, 4, 2048)) + data)},
      {"12_bit", Wave(Chunk("fmt ", Fmt(1, 1, 44100, 12, 2)) + data)},
      {"float_64", Wave(Chunk("fmt ", Fmt(3, 1, 44100, 64)) + data)},
      {"float_16", Wave(Chunk("fmt ", Fmt(3, 1, 44100, 16)) + data)},
      {"block_align_wrong", Wave(Chunk("fmt ", Fmt(1, 2, 44100, 16, 2)) + data)},
      {"extensible_foreign_guid",
       Wave(Chunk("fmt ", Extensible(1, 2, 44100, 16, 3, false)) + data)},
      {"extensible_compressed", Wave(Chunk("fmt ", Extensible(0x92, 2, 44100, 16, 3)) + data)},
      {"extensible_short", Wave(Chunk("fmt ", Fmt(0xFFFE, 2, 44100, 16) + Le16(0)) + data)},
      {"fmt_too_small", Wave(Chunk("fmt ", Fmt(1, 2, 44100, 16).substr(0, 14)) + data)},
      {"fmt_truncated", Wave("fmt " + Le32(16) + Fmt(1, 2, 44100, 16).substr(0, 10))},
      {"header_truncated", Wave(fmt + data).substr(0, 30)},
      {"huge_chunk_before_fmt", Wave(Chunk("junk", "ab", 0xFFFFFFFF) + fmt + data)},
      {"huge_chunk_between", Wave(fmt + Chunk("junk", "ab", 0xFFFFFFFE) + data)},
      {"huge_fmt", Wave(Chunk("fmt ", Fmt(1, 2, 44100, 16), 0xFFFFFFF0) + data)},
      {"data_size_hides_fmt", Wave(Chunk("data", S16({1, 2}), 1000) + fmt)},
      {"endless_zero_chunks", Wave(zero_chunks + fmt + data)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(std::string(c.name) + ".wav", c.bytes);
    EXPECT_EQ(plugin_->Open(path.c_str()), 0);
    char b[64];
    // A refused file must leave nothing readable behind, even before Close.
    EXPECT_EQ(plugin_->Read(b, sizeof b), 0);
    plugin_->Close();
  }
  EXPECT_EQ(plugin_->Open((dir_ / "missing.wav").c_str()), 0);
  // A directory can be opened for reading on POSIX systems, so a successful open alone does not
  // prove there is a file to decode.
  EXPECT_EQ(plugin_->Open(dir_.c_str()), 0);
  const std::string fifo = (dir_ / "fifo.wav").string();
  // Opening a FIFO for reading normally blocks until a writer appears. None does here, so a
  // decoder that waits would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(plugin_->Open(fifo.c_str()), 0) << "must not wait for a writer";
}

// Frame i of a 16-bit stereo file holds (i, -i).
std::string Ramp16(int frames) {
  std::string s;
  for (int i = 0; i < frames; ++i) s += Le16(uint16_t(i)) + Le16(uint16_t(-i));
  return s;
}
int FrameAt(const char* p) {
  int16_t v;
  // Reads a single sample: at the start of a frame it is the left one, which equals the frame
  // number in these files, and 2 bytes further on the right one. memcpy avoids any alignment
  // demand on p.
  std::memcpy(&v, p, 2);
  return v;
}

TEST_F(WavDecTest, SeekCountsDeliveredBytesOnFrameBoundaries) {
  // 24-bit input so that stored and delivered positions differ (6 bytes against 4 per frame).
  std::string data;
  // Multiplying by 256 leaves nothing to round, so frame i is delivered exactly as (i, -i).
  for (int i = 0; i < 1000; ++i) data += Le24(i << 8) + Le24(-i << 8);
  const std::string path =
      WriteFile("seek.wav", Wave(Chunk("fmt ", Fmt(1, 2, 44100, 24)) + Chunk("data", data)));
  ASSERT_NE(plugin_->Open(path.c_str()), 0);
  char b[16];
  // 1000 frames of 4 delivered bytes each, although 6000 bytes are stored.
  EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_END), 4000);
  EXPECT_EQ(plugin_->Read(b, sizeof b), 0) << "Seek(0,2) leaves the position at the end";
  EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_SET), 0);
  EXPECT_EQ(plugin_->Seek(10, PLUGIN_SEEK_SET), 8) << "rounded down to a frame";
  ASSERT_EQ(plugin_->Read(b, 8), 8);
  EXPECT_EQ(FrameAt(b), 2);
  EXPECT_EQ(FrameAt(b + 4), 3);
  EXPECT_EQ(FrameAt(b + 6), -3);
  EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_CUR), 16);
  // 16 - 6 is 10, which is rounded down to the frame at 8.
  EXPECT_EQ(plugin_->Seek(-6, PLUGIN_SEEK_CUR), 8);
  // 408 / 4 is frame 102, the value the next Read must deliver.
  EXPECT_EQ(plugin_->Seek(400, PLUGIN_SEEK_CUR), 408);
  ASSERT_EQ(plugin_->Read(b, 7), 4) << "never a partial frame";
  EXPECT_EQ(FrameAt(b), 102);
  // Three bytes cannot hold a frame, so 0 comes back although data remains; a 0 marks the end only
  // when the capacity fits a frame.
  EXPECT_EQ(plugin_->Read(b, 3), 0);
  // Targets outside the data are clamped to its ends, not refused: past the end gives 4000, before
  // the start gives 0.
  EXPECT_EQ(plugin_->Seek(1 << 30, PLUGIN_SEEK_SET), 4000);
  EXPECT_EQ(plugin_->Seek(-5, PLUGIN_SEEK_SET), 0);
  EXPECT_EQ(plugin_->Seek(-8, PLUGIN_SEEK_CUR), 0);
  EXPECT_EQ(plugin_->Seek(-4, PLUGIN_SEEK_END), 3996);
  ASSERT_EQ(plugin_->Read(b, sizeof b), 4);
  EXPECT_EQ(FrameAt(b), 999);
  EXPECT_EQ(plugin_->Read(b, sizeof b), 0);
}

TEST_F(WavDecTest, LengthBeyondThe32BitRangeIsReportedUnknown) {
  // A sparse file of almost 4 GiB of 16-bit stereo: more delivered bytes than Seek can return.
  const std::string path =
      WriteFile("huge.wav", Wave(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + "data" + Le32(0xFFFFFFF0)));
  // The 44 bytes are the RIFF header (12), the format chunk (8 + 16) and the data chunk's header
  // (8). Growing the file fills the rest with zeros, so the declared size is really there.
  fs::resize_file(path, 44 + 0xFFFFFFF0ull);
  ASSERT_NE(plugin_->Open(path.c_str()), 0);
  EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_END), -1);
  EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_SET), 0);
  // INT32_MAX is 2147483647, and the frame boundary below it is 2147483644.
  EXPECT_EQ(plugin_->Seek(INT32_MAX, PLUGIN_SEEK_SET), INT32_MAX - 3);
  // 2147483644 + 2147483647 passes the end of the data at 4294967280, so the position stops there
  // while the returned number is capped.
  EXPECT_EQ(plugin_->Seek(INT32_MAX, PLUGIN_SEEK_CUR), INT32_MAX) << "capped, not wrapped";
  // The last frames lie beyond 4 GiB of the file: offsets must not wrap.
  EXPECT_EQ(plugin_->Seek(-16, PLUGIN_SEEK_END), INT32_MAX);
  // The first byte starts as 1, so the comparison with zeros below succeeds only if Read really
  // wrote to the buffer.
  char b[32] = {1};
  EXPECT_EQ(plugin_->Read(b, sizeof b), 16);
  EXPECT_EQ(std::string(b, 16), std::string(16, '\0'));
  EXPECT_EQ(plugin_->Read(b, sizeof b), 0);
  plugin_->Close();
  fs::remove(path);
}

TEST_F(WavDecTest, LargeReadsSpanManyInputRefills) {
  // 300000 frames of 24-bit stereo (1.8 MB): one Read of 2 MB crosses many input refills, and the
  // host's 32768-byte reads with an odd capacity give the same bytes.
  const int frames = 300000;
  std::string data, expected;
  for (int i = 0; i < frames; ++i) {
    const int l = (i * 7) % 65536 - 32768, r = 32767 - (i * 13) % 65535;
    // Both offsets must vanish in rounding: l * 256 + 127 lies just under half a step and falls to
    // l, r * 256 - 128 is exactly half and rises to r. r never goes below -32767, which keeps its
    // value inside the 24-bit range.
    data += Le24(l * 256 + 127) + Le24(r * 256 - 128);
    expected += Le16(uint16_t(l)) + Le16(uint16_t(r));
  }
  const std::string path =
      WriteFile("large.wav", Wave(Chunk("fmt ", Fmt(1, 2, 44100, 24)) + Chunk("data", data)));
  // 32767 is not a multiple of the 4-byte frame, so at most 32764 bytes fit in each Read. 2 << 20
  // exceeds the 1200000 bytes of output, so a single Read can deliver everything.
  for (int32_t capacity : {PLUGIN_READ_SIZE_LARGE, 32767, 2 << 20}) {
    SCOPED_TRACE(capacity);
    const std::string pcm = Convert(path, capacity).pcm;
    // Must be an ASSERT: the three-iterator mismatch below walks expected for the full length of
    // pcm and relies on equal sizes.
    ASSERT_EQ(pcm.size(), expected.size());
    const auto diff = std::mismatch(pcm.begin(), pcm.end(), expected.begin());
    EXPECT_TRUE(diff.first == pcm.end()) << "first difference at byte " << diff.first - pcm.begin();
  }
}

TEST_F(WavDecTest, CloseMakesItReadyForTheNextFile) {
  const std::string a =
      WriteFile("a.wav", Wave(Chunk("fmt ", Fmt(1, 1, 8000, 8)) + Chunk("data", U8({1, 2, 3, 4}))));
  // Differs from the first file in rate, channels and width, so any format state left over from
  // a.wav would show.
  const std::string b =
      WriteFile("b.wav", Wave(Chunk("fmt ", Fmt(1, 2, 44100, 16)) + Chunk("data", Ramp16(10))));
  EXPECT_EQ(Convert(a).pcm, U8({1, 2, 3, 4}));
  const Decoded d = Convert(b);
  EXPECT_EQ(d.bits, 16);
  EXPECT_EQ(d.pcm, Ramp16(10));
  // A failed Open after a good one leaves nothing open behind.
  ASSERT_NE(plugin_->Open(a.c_str()), 0);
  // Opens without closing a.wav first: the failed Open must also drop that file, or GetInfo would
  // still answer 8000.
  EXPECT_EQ(plugin_->Open((dir_ / "missing.wav").c_str()), 0);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 0);
  EXPECT_EQ(Convert(b).pcm, Ramp16(10));
}

}  // namespace
