// The decoder's interface through the shared library: output layouts, stream opening, memory
// blocks, the sync lock, the reservoir at a cut, derived readers and the object form.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "garnet_test_util.h"

namespace {

using garnet_test::DecodeAll;
using garnet_test::MpegData;
using garnet_test::ReadBytes;

using garnet_test::SplitFrames;

// The first test to run in its process builds the shared tables from several threads at once.
TEST(Garnet, ThreadsStartingTogetherDecodeAlike) {
  const auto in = ReadBytes(MpegData("l3-si_block.bit"));
  // Sized before the threads start, so each thread writes its own element without a lock and no
  // element moves.
  std::vector<std::vector<int16_t>> results(4);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      // Each thread spins until all four have arrived, so that their first decoders are created as
      // close together as possible.
      while (ready.load() < 4) {
      }
      results[t] = DecodeAll(in);
    });
  for (auto& th : threads) th.join();
  // Four empty results would also be equal, so the comparison counts only if something was
  // decoded.
  ASSERT_FALSE(results[0].empty());
  for (int t = 1; t < 4; ++t) EXPECT_EQ(results[t], results[0]);
}

// One output layout: the channel and rate codes passed to DecodeAll, and the byte count that each
// Decode call must then return.
struct ModeCase {
  const char* stream;
  int32_t channelCode;
  int32_t rateCode;
  int32_t bytesPerCall;
};

class GarnetOutputMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(GarnetOutputMode, EveryDecodeCallWritesOneFrame) {
  const ModeCase& m = GetParam();
  std::vector<int32_t> calls;
  DecodeAll(ReadBytes(MpegData(m.stream)), m.channelCode, m.rateCode, &calls);
  // Without this check a stream that decodes to nothing would pass, as the loop below would have
  // no counts to compare.
  ASSERT_FALSE(calls.empty());
  for (int32_t n : calls) ASSERT_EQ(n, m.bytesPerCall);
}

// The byte count is samples per frame times two bytes times output channels, halved for rate code
// 1. Layer II has 1152 samples, so stereo gives 1152 * 2 * 2 = 4608, one channel 2304, and one
// channel at half rate 1152. A single-channel stream such as l2-fl13 gives 2304 even with channel
// code 2.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GarnetOutputMode,
    ::testing::Values(ModeCase{"l2-fl10.bit", 2, -1, 4608}, ModeCase{"l2-fl10.bit", 2, 0, 4608},
                      ModeCase{"l2-fl10.bit", 0, -1, 2304}, ModeCase{"l2-fl10.bit", 1, -1, 2304},
                      ModeCase{"l2-fl10.bit", 3, -1, 2304}, ModeCase{"l2-fl10.bit", 2, 1, 2304},
                      ModeCase{"l2-fl10.bit", 3, 1, 1152}, ModeCase{"l2-fl13.bit", 0, -1, 2304},
                      ModeCase{"l2-fl13.bit", 1, -1, 2304}, ModeCase{"l2-fl13.bit", 2, -1, 2304},
                      ModeCase{"l2-fl13.bit", 3, -1, 2304}, ModeCase{"l2-fl13.bit", 2, 1, 1152},
                      ModeCase{"l1-fl1.bit", 2, -1, 1536}, ModeCase{"l1-fl4.bit", 2, -1, 768},
                      ModeCase{"l3-si.bit", 0, 1, 1152},
                      ModeCase{"M2L3_compl24.bit", 2, -1, 1152}));

// Single-channel, mixed and half-rate outputs are exact functions of the stereo output: the same
// filter history runs behind each of them.
TEST(Garnet, OtherOutputsDeriveExactlyFromStereo) {
  for (const char* name : {"l2-fl10.bit", "l1-fl2.bit"}) {
    SCOPED_TRACE(name);
    const auto in = ReadBytes(MpegData(name));
    const auto st = DecodeAll(in);
    // Channel code 0 is the left channel, 1 the right one and 3 the mix; the default code 2
    // interleaves left and right.
    const auto left = DecodeAll(in, 0), right = DecodeAll(in, 1), mix = DecodeAll(in, 3);
    const auto half = DecodeAll(in, 2, 1), halfMix = DecodeAll(in, 3, 1);
    ASSERT_EQ(left.size() * 2, st.size());
    ASSERT_EQ(half.size() * 2, st.size());
    ASSERT_EQ(halfMix.size() * 4, st.size());
    for (size_t i = 0; i < left.size(); ++i) {
      ASSERT_EQ(left[i], st[2 * i]);
      ASSERT_EQ(right[i], st[2 * i + 1]);
      // Each channel is halved before the addition, so the sum always fits 16 bits but the low
      // bits are lost: 3 and 5 give 1 + 2 = 3, not 4.
      ASSERT_EQ(mix[i], int16_t((st[2 * i] >> 1) + (st[2 * i + 1] >> 1)));
    }
    // Half rate keeps the odd-indexed samples of each channel.
    for (size_t i = 0; i < half.size() / 2; ++i) {
      // Stereo pairs 1, 3, 5 and so on survive: for i = 0 this compares half[0] with st[2], for i
      // = 1 half[2] with st[6].
      ASSERT_EQ(half[2 * i], st[2 * (2 * i + 1)]);
      ASSERT_EQ(half[2 * i + 1], st[2 * (2 * i + 1) + 1]);
      ASSERT_EQ(halfMix[i], mix[2 * i + 1]);
    }
  }
}

// A zero from Decode under rate code 2 is not the end of the input: once the rate code is changed
// back, the same buffer decodes from its first frame. Contrast EndOfInputStaysUntilReset, where
// the zero persists.
TEST(Garnet, RateCodeTwoDecodesNothing) {
  const auto in = ReadBytes(MpegData("l2-fl13.bit"));
  MpegAudioDecoder* d = MpgCreate();
  MpegAudioDecoder_Restart(d);
  EXPECT_EQ(MpgSetOutputMode(d, 2, 2), 2);
  MpgSetInputBuffer(d, in.data(), int32_t(in.size()));
  int16_t buf[2304];
  EXPECT_EQ(MpgDecode(d, buf), 0);
  EXPECT_EQ(MpgSetOutputMode(d, 2, -1), -1);  // the input is untouched by the mode change
  EXPECT_EQ(MpgDecode(d, buf), 2304);
  MpgDestroy(d);
}

// OpenStream reads ahead to the first header and reports layer, sampling rate and stereo flag. The
// frame it looked at must not be lost, so the next Decode has to return the very first frame of a
// full decode.
TEST(Garnet, OpenStreamThenDecodeGivesTheFrameItParsed) {
  const auto in = ReadBytes(MpegData("l2-fl10.bit"));
  const auto all = DecodeAll(in);
  MpegAudioDecoder* d = MpgCreate();
  MpegAudioDecoder_Restart(d);
  MpgSetInputBuffer(d, in.data(), int32_t(in.size()));
  int32_t rate = 0, stereo = 0;
  EXPECT_EQ(MpgOpenStream(d, &rate, &stereo), 2);
  EXPECT_EQ(rate, 32000);
  EXPECT_EQ(stereo, 1);
  int16_t buf[2304];
  // Decode counts bytes, while the buffer holds 16-bit values: 4608 bytes are the 2304 values
  // compared below.
  ASSERT_EQ(MpgDecode(d, buf), 4608);
  EXPECT_TRUE(std::equal(buf, buf + 2304, all.begin()));
  MpgDestroy(d);
}

// Only the return value 0 tells that no frame was found. The rate and stereo flag are still
// written, from an all-zero header: sampling index 0 of MPEG-2 is 22050 Hz and mode 0 is stereo.
TEST(Garnet, OpenStreamWithoutSyncReportsTheClearedHeader) {
  const std::vector<uint8_t> zeros(1000, 0);
  MpegAudioDecoder* d = MpgCreate();
  MpegAudioDecoder_Restart(d);
  MpgSetInputBuffer(d, zeros.data(), int32_t(zeros.size()));
  int32_t rate = 0, stereo = 0;
  EXPECT_EQ(MpgOpenStream(d, &rate, &stereo), 0);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(stereo, 1);
  int16_t buf[2304];
  EXPECT_EQ(MpgDecode(d, buf), 0);
  MpgDestroy(d);
}

// The byte count after a decode covers what was skipped to reach the frame as well as the frame
// itself, so 100 leading zeros raise it by exactly 100 while the samples stay the same.
TEST(Garnet, LeadingZerosAreCountedInTheFirstFramesByteCount) {
  const auto clean = ReadBytes(MpegData("l2-fl13.bit"));
  std::vector<uint8_t> padded(100, 0);
  padded.insert(padded.end(), clean.begin(), clean.end());
  int32_t counts[2] = {0, 0};
  std::vector<int16_t> first[2];
  const std::vector<uint8_t>* inputs[2] = {&clean, &padded};
  for (int k = 0; k < 2; ++k) {
    MpegAudioDecoder* d = MpgCreate();
    MpegAudioDecoder_Restart(d);
    MpgSetInputBuffer(d, inputs[k]->data(), int32_t(inputs[k]->size()));
    int16_t buf[2304];
    ASSERT_EQ(MpgDecode(d, buf), 2304);
    // 2304 bytes of single-channel output are 1152 values.
    first[k].assign(buf, buf + 1152);
    EXPECT_EQ(MpgGetStreamInfo(d, nullptr, nullptr, &counts[k]), 2);
    MpgDestroy(d);
  }
  EXPECT_EQ(first[0], first[1]);
  EXPECT_GT(counts[0], 0);
  EXPECT_EQ(counts[1], counts[0] + 100);
}

TEST(Garnet, DecodeBufferEndingMidFrameLosesTheTail) {
  const auto in = ReadBytes(MpegData("l2-fl13.bit"));  // 144-byte frames
  const auto all = DecodeAll(in);
  MpegAudioDecoder* d = MpgCreate();
  MpegAudioDecoder_Restart(d);
  int16_t buf[2304];
  // One whole frame and 100 bytes of the second.
  ASSERT_EQ(MpgDecodeBuffer(d, in.data(), 244, buf), 2304);
  EXPECT_TRUE(std::equal(buf, buf + 1152, all.begin()));
  // The next block starts in the middle of frame 2: its 44-byte tail is skipped and decoding
  // resumes with frame 3.
  ASSERT_EQ(MpgDecodeBuffer(d, in.data() + 244, int32_t(in.size() - 244), buf), 2304);
  // This count holds the 44 skipped bytes plus what was read of frame 3, so it lies above 44 and
  // cannot exceed 44 + 144 = 188.
  int32_t bytes = 0;
  MpgGetStreamInfo(d, nullptr, nullptr, &bytes);
  EXPECT_GT(bytes, 44);
  EXPECT_LE(bytes, 44 + 144);
  // Starts at one for frame 3, which the call above already decoded. Of the stream's 49 frames,
  // the first came from the first block and the second was lost, which leaves 47.
  int32_t frames = 1;
  while (MpgDecode(d, buf) > 0) ++frames;
  EXPECT_EQ(frames, 49 - 2);
  MpgDestroy(d);
}

// Once Decode has run out of input, handing over a new buffer is not enough to go on; only after
// ResetStream does the same second frame decode.
TEST(Garnet, EndOfInputStaysUntilReset) {
  const auto in = ReadBytes(MpegData("l2-fl13.bit"));
  MpegAudioDecoder* d = MpgCreate();
  MpegAudioDecoder_Restart(d);
  MpgSetInputBuffer(d, in.data(), 144);
  int16_t buf[2304];
  EXPECT_EQ(MpgDecode(d, buf), 2304);
  EXPECT_EQ(MpgDecode(d, buf), 0);
  MpgSetInputBuffer(d, in.data() + 144, 144);
  EXPECT_EQ(MpgDecode(d, buf), 0);
  MpgResetStream(d);
  MpgSetInputBuffer(d, in.data() + 144, 144);
  EXPECT_EQ(MpgDecode(d, buf), 2304);
  MpgDestroy(d);
}

// The first frames fix the layer, and frames of another layer are then passed over without ending
// the stream. Three layer II frames, three of layer III and two more of layer II give 3 + 2 = 5
// calls; decoding stops at neither border.
TEST(Garnet, OtherLayerBehindTheSyncLockIsSkipped) {
  const auto l2 = SplitFrames(ReadBytes(MpegData("l2-fl13.bit")));
  const auto l3 = SplitFrames(ReadBytes(MpegData("l3-si_block.bit")));
  std::vector<uint8_t> mixed;
  for (int i = 0; i < 3; ++i) mixed.insert(mixed.end(), l2[i].begin(), l2[i].end());
  for (int i = 0; i < 3; ++i) mixed.insert(mixed.end(), l3[i].begin(), l3[i].end());
  for (int i = 3; i < 5; ++i) mixed.insert(mixed.end(), l2[i].begin(), l2[i].end());
  std::vector<int32_t> calls;
  DecodeAll(mixed, 2, -1, &calls);
  EXPECT_EQ(calls.size(), 5u);
}

// Layer III frames may keep part of their data in earlier frames. A stream cut at a frame border
// therefore starts with frames whose data is gone, and these must yield no output at all rather
// than damaged or partial frames.
TEST(Garnet, StreamEnteredMidwayYieldsOnlyOnceMainDataIsComplete) {
  const auto s = ReadBytes(MpegData("l3-si.bit"));
  std::vector<size_t> starts;
  size_t p = 0;
  for (const auto& f : SplitFrames(s)) {
    // Holds the byte offset of each frame, so that the cuts below fall exactly on a header.
    starts.push_back(p);
    p += f.size();
  }
  ASSERT_EQ(starts.size(), 118u);
  bool sawEmpty = false;
  for (size_t cut : {20u, 40u, 60u}) {
    const std::vector<uint8_t> tail(s.begin() + long(starts[cut]), s.end());
    const size_t frames = starts.size() - cut;
    const auto out = DecodeAll(tail);
    ASSERT_EQ(out.size() % 1152, 0u);
    EXPECT_LE(out.size() / 1152, frames);
    EXPECT_GT(out.size(), 0u);
    // main_data_begin of the first frame tells whether it can be decoded.
    const int mdb = (s[starts[cut] + 4] << 1) | (s[starts[cut] + 5] >> 7);
    // The field has nine bits: the whole byte after the four-byte header and the top bit of the
    // next, so 0x12 and 0x80 give 37. This position holds only for frames without an error-check
    // word. A value above zero points to bytes before the cut, so at least the first frame must be
    // missing.
    if (mdb > 0) {
      EXPECT_LT(out.size() / 1152, frames);
      sawEmpty = true;
    }
  }
  // Makes sure that at least one of the cuts really met a frame that depends on earlier data.
  EXPECT_TRUE(sawEmpty);
}

// A reader in another module that hands out a few bytes at a time.
class TrickleDecoder : public MpegAudioDecoder {
 public:
  // Keeps only a reference, so the vector must outlive the decoder.
  explicit TrickleDecoder(const std::vector<uint8_t>& data) : data_(data) {}
  int32_t ReadInput(void* buffer, int32_t length) override {
    // Seven bytes at most, so headers and frames arrive in pieces: 20 bytes come as 7, 7, 6 and
    // then 0, which marks the end. The position never passes the size, so the subtraction cannot
    // wrap.
    const size_t n = std::min<size_t>({size_t(length), 7, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return int32_t(n);
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
};

TEST(Garnet, DerivedReaderDecodesLikeMemoryInput) {
  for (const char* name : {"l3-si.bit", "l1-fl2.bit"}) {
    const auto in = ReadBytes(MpegData(name));
    TrickleDecoder d(in);
    d.Restart();
    d.ResetStream();
    int32_t rate = 0, stereo = 0;
    EXPECT_GT(d.OpenStream(&rate, &stereo), 0);
    std::vector<int16_t> out;
    int16_t buf[2304];
    int32_t n;
    while ((n = d.Decode(buf)) > 0) out.insert(out.end(), buf, buf + n / 2);
    d.CloseStream();
    // Equality also shows that OpenStream did not swallow the first frame.
    EXPECT_EQ(out, DecodeAll(in)) << name;
  }
}

// The caller provides aligned storage of GARNET_DECODER_SIZE bytes and the decoder is built at its
// very start. It is ended with Destruct, not MpgDestroy, because the storage is static and not the
// library's to free.
TEST(Garnet, ConstructsIntoCallerMemory) {
  alignas(16) static unsigned char room[GARNET_DECODER_SIZE];
  const auto in = ReadBytes(MpegData("l2-fl13.bit"));
  MpegAudioDecoder* d = MpegAudioDecoder_Construct(room);
  ASSERT_EQ(static_cast<void*>(d), static_cast<void*>(room));
  EXPECT_EQ(MpegAudioDecoder_Restart(d), 1);
  MpegAudioDecoder_SetInputBuffer(d, in.data(), int32_t(in.size()));
  int16_t buf[2304];
  uint8_t raw[8];
  EXPECT_EQ(MpegAudioDecoder_ReadInput(d, raw, 8), 8);  // the default reader takes the block
  EXPECT_EQ(std::memcmp(raw, in.data(), 8), 0);
  // The direct read above consumed eight bytes of the block. Setting the buffer again puts the
  // first frame's header back in front of the decoder.
  MpegAudioDecoder_SetInputBuffer(d, in.data(), int32_t(in.size()));
  EXPECT_EQ(MpegAudioDecoder_Decode(d, buf), 2304);
  EXPECT_EQ(MpegAudioDecoder_CloseStream(d), 0);
  MpegAudioDecoder_Destruct(d);
}

// The base must stay the first member: ChunkRead is handed a pointer to it and casts that back to
// the whole struct.
struct ChunkSource {
  StreamSource base;
  const std::vector<uint8_t>* data;
  size_t pos;
};

int32_t ChunkRead(StreamSource* self, void* buffer, int32_t length) {
  ChunkSource* s = reinterpret_cast<ChunkSource*>(self);
  // Hands out at most 333 bytes per call and returns 0 once the data is used up, which ends the
  // decode loop.
  const size_t n = std::min<size_t>({size_t(length), 333, s->data->size() - s->pos});
  std::memcpy(buffer, s->data->data() + s->pos, n);
  s->pos += n;
  return int32_t(n);
}

TEST(Garnet, ObjectReadsFromAttachedSourceAndCountsReferences) {
  const auto in = ReadBytes(MpegData("l3-si_block.bit"));
  // Only the read entry is filled in. The table is reached through a pointer in the source, so it
  // must live as long as the source is attached.
  static const StreamSourceOps ops = {nullptr, nullptr, nullptr, ChunkRead};
  ChunkSource src{{&ops}, &in, 0};
  MpgObject* o = nullptr;
  ASSERT_EQ(MpgCreateObject(&o), 1);
  ASSERT_NE(o, nullptr);
  void* same = nullptr;
  EXPECT_EQ(o->ops->Query(o, "any", &same), 1);
  EXPECT_EQ(same, o);
  EXPECT_EQ(o->ops->AddRef(o), 2);  // the query added none
  EXPECT_EQ(o->ops->Release(o), 1);

  EXPECT_EQ(o->ops->Attach(o, &src.base), 1);
  int32_t rate = 0, stereo = 0;
  EXPECT_EQ(o->ops->OpenStream(o, &rate, &stereo), 3);
  EXPECT_EQ(rate, 44100);
  std::vector<int16_t> out;
  int16_t buf[2304];
  int32_t n;
  while ((n = o->ops->Decode(o, buf)) > 0) out.insert(out.end(), buf, buf + n / 2);
  EXPECT_EQ(out, DecodeAll(in));
  EXPECT_EQ(o->ops->Detach(o), 0);
  // Detached, it reads memory blocks again.
  EXPECT_EQ(o->ops->DecodeBuffer(o, in.data(), int32_t(in.size()), buf), 2304);
  // This gives back the reference from MpgCreateObject, the last one, so the object must not be
  // used afterwards.
  EXPECT_EQ(o->ops->Release(o), 0);
}

TEST(Garnet, CarriesItsIdentificationText) {
  // The quotation marks are part of the text.
  EXPECT_STREQ(MpgIdentification, "\"Quorvale Audio Decoder System\"");
}

}  // namespace
