/*
 * Tests an audio encoder, the stream writer around it and the matching decoder by running
 * synthetic music through all three. EncodeFile feeds PCM to a writer whose callback appends to a
 * byte vector, DecodeFile walks that vector round by round, and SnrDb compares the result with the
 * input. A round is one block per channel; a header precedes every sixteenth, and the first round
 * yields no sound. Other tests call the encoder directly to check block lengths, header bytes and
 * buffer limits, or make the callback fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "basalt/basalt.h"
#include "music_signal.h"
#include "shale/shale.h"

namespace {

// The writer's output callback, with the target vector as its context. Returning 1 reports the
// bytes as taken; a 0 makes the writer fail, as the Sink further down shows.
int32_t AppendTo(void* context, const void* data, int32_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return 1;
}

// Encodes interleaved 16-bit PCM, fed in the given piece sizes (bytes, cycled), into a file.
std::vector<uint8_t> EncodeFile(const std::vector<int16_t>& pcm, int rate, int channels,
                                int quality, std::vector<int32_t> pieces = {}) {
  std::vector<uint8_t> file;
  DacStreamParams params{rate, channels, quality, 0, 40};
  DacStreamWriter* w = DacStreamWriterCreate(&params, AppendTo, &file);
  EXPECT_NE(w, nullptr);
  if (!w) return file;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const int32_t total = static_cast<int32_t>(pcm.size() * 2);
  // With no sizes given, everything goes in one call. Empty PCM gives a total of 0, so the loop is
  // skipped and only the finish call writes. Sizes passed in must be positive, or the position
  // would not advance.
  if (pieces.empty()) pieces.push_back(total);
  int32_t at = 0;
  for (size_t i = 0; at < total; ++i) {
    // The last piece is clipped to what is left. Sizes of 3 and 1021 alternate until then, so
    // calls may end in the middle of a sample.
    const int32_t n = std::min(pieces[i % pieces.size()], total - at);
    EXPECT_EQ(DacStreamWriterFeed(w, bytes + at, n), 1);
    at += n;
  }
  // Finishing codes the remaining frames as a padded block and adds a closing round, which the
  // decoder needs to give out the last block.
  EXPECT_EQ(DacStreamWriterFinish(w), 1);
  DacStreamWriterDestroy(w);
  return file;
}

// What one pass over a file yields. rounds includes the dropped one, so pcm holds rounds - 1
// blocks per channel, and info comes from the first header alone.
struct Decoded {
  std::vector<int16_t> pcm;  // interleaved, the priming round dropped
  int rounds = 0;
  int headers = 0;
  std::vector<int32_t> textLengths;
  std::string firstText;
  DacStreamInfo info{};
};

// Reads the file as a player does: a header before rounds 0, 16, 32, ..., until the input ends.
Decoded DecodeFile(const std::vector<uint8_t>& file) {
  Decoded d;
  DacDecoder* dec = DacCreateDecoder();
  dec->ops->SetInput(dec, file.data(), static_cast<int32_t>(file.size()));
  // 256 samples is the longest block length that the configuration test below expects.
  std::vector<int32_t> block(256);
  std::vector<int16_t> column(256);
  bool more = true;
  while (more) {
    if (d.rounds % SHALE_HEADER_INTERVAL == 0) {
      DacStreamInfo info{};
      // On a missing header the loop ends with what was decoded so far. In round 0 this also keeps
      // the code below from using an info that was not filled.
      if (!dec->ops->ReadHeader(dec, &info)) {
        ADD_FAILURE() << "no header before round " << d.rounds;
        break;
      }
      if (d.headers == 0) {
        d.info = info;
        // The extra character keeps the buffer non-empty even for a text of length 0. The string
        // is then assigned by length, so a NUL inside the text is kept and can be compared.
        std::vector<char> text(static_cast<size_t>(info.textLength) + 1, 0);
        dec->ops->ReadText(dec, text.data(), info.textLength);
        d.firstText.assign(text.data(), static_cast<size_t>(info.textLength));
      } else {
        // Later headers get the same call without a destination, so that header and text are read
        // as a pair each time.
        dec->ops->ReadText(dec, nullptr, 0);
      }
      d.textLengths.push_back(info.textLength);
      ++d.headers;
    }
    const int h = d.info.blockLength;
    const int channels = d.info.channelCount;
    const size_t base = d.pcm.size();
    if (d.rounds > 0) d.pcm.resize(base + static_cast<size_t>(h * channels));
    for (int c = 0; c < channels; ++c) {
      // The return value says whether input remains after this block; the block itself is valid
      // even when it is 0, so it is still stored. Within a round only the last channel may return
      // 0.
      const int32_t r = dec->ops->DecodeBlock(dec, block.data());
      if (c + 1 < channels) {
        EXPECT_EQ(r, 1) << "the file ends inside a round";
      }
      more = r != 0;
      DacClipToPcm16(block.data(), column.data(), h);
      if (d.rounds > 0)
        for (int i = 0; i < h; ++i) d.pcm[base + static_cast<size_t>(i * channels + c)] = column[i];
    }
    ++d.rounds;
  }
  DacDestroyDecoder(dec);
  return d;
}

// got must be at least as long as ref. The floor under the error avoids a division by zero for
// identical signals. An error with a tenth of the signal's energy gives 10 dB.
double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double signal = 0, error = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const double e = static_cast<double>(got[i]) - ref[i];
    signal += static_cast<double>(ref[i]) * ref[i];
    error += e * e;
  }
  return 10 * std::log10(signal / std::max(error, 1e-9));
}

// First in the file: under CTest every test runs in a process of its own, so the transform
// tables for this length are built while several threads ask for them at once.
TEST(ShaleRoundTrip, DecodersOnSeveralThreadsAgree) {
  const std::vector<int16_t> pcm = dactest::MusicSignal(8000, 2, 2.0);
  const std::vector<uint8_t> file = EncodeFile(pcm, 8000, 2, 1);
  std::vector<std::thread> threads;
  std::vector<std::vector<int16_t>> results(4);
  // The results vector has its final size before the threads start and each thread assigns its own
  // element, so no lock is needed. The file is only read.
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = DecodeFile(file).pcm; });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_GT(SnrDb(pcm, results[0]), 12.0);
}

// ---- encoder object ----------------------------------------------------------------------------

TEST(ShaleEncoder, ConfigureGivesBlockLengthOrRefuses) {
  ShaleEncoder* e = ShaleCreateEncoder();
  ASSERT_NE(e, nullptr);
  // The block length grows with the rate: 64 up to 11025 Hz, 128 from 22050 to 37800 Hz and 256
  // from 44100 Hz. A result of 0 is a refusal. The last row must stay a refusal, because the
  // checks after the loop need an encoder left unconfigured even though earlier rows succeeded.
  struct Case {
    int rate, channels, want;
  } cases[] = {{44100, 2, 256}, {48000, 1, 256}, {32000, 2, 128}, {22050, 2, 128},
               {11025, 1, 64},  {8000, 2, 64},   {37800, 2, 128}, {96000, 2, 256},
               {0, 2, 0},       {44100, 0, 0},   {44100, 16, 0},  {1000003, 2, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(e->ops->Configure(e, c.rate, c.channels, 0, 0, 0, 1, 0, 40, 0, 1), c.want)
        << c.rate << " Hz, " << c.channels << " channels";
  uint8_t out[SHALE_BUFFER_SIZE];
  std::vector<int32_t> samples(256, 0);
  EXPECT_EQ(e->ops->Header(e, nullptr, 0, out), 0) << "not configured after a refusal";
  EXPECT_EQ(e->ops->Encode(e, 0, samples.data(), out), 0);
  ShaleReleaseEncoder(e);
  ShaleReleaseEncoder(nullptr);
}

TEST(ShaleEncoder, HeaderBytesAndIdentificationText) {
  ShaleEncoder* e = ShaleCreateEncoder();
  ASSERT_EQ(e->ops->Configure(e, 44100, 2, 0, 0, 0, 3, 0, 40, 0, 1), 256);
  uint8_t out[SHALE_BUFFER_SIZE];
  // Six fixed bytes, one length byte and the 46 bytes of text.
  ASSERT_EQ(e->ops->Header(e, SHALE_ID_TEXT, SHALE_ID_TEXT_SIZE, out), 6 + 1 + 46);
  // 44100 Hz = 11025 * 4, two channels, layout 0, text size code 1, three refinement layers,
  // gain 0, bandwidth 40.
  const uint8_t fixed[6] = {0xDA,    0xC0 | 1 << 2 | 3 >> 2, (3 & 3) << 6 | 2 << 2, 1 << 2 | 3,
                            40 >> 2, (40 & 3) << 6};
  // Worked out, the six bytes are DA C4 C8 07 0A 00. Values that cross a byte border are split:
  // bandwidth 40 puts 40 >> 2 = 10 into byte 4 and its low two bits, here 0, at the top of byte 5.
  EXPECT_EQ(std::memcmp(out, fixed, 6), 0);
  EXPECT_EQ(out[6], 46);
  EXPECT_EQ(std::memcmp(out + 7, SHALE_ID_TEXT, 46), 0);
  ASSERT_EQ(e->ops->Header(e, nullptr, 0, out), 6);
  EXPECT_EQ(out[3], 3) << "no text: text size code 0";
  // Qualities 0 and 1 code a narrower band and no gain, whatever the settings.
  ASSERT_EQ(e->ops->Configure(e, 44100, 2, 0, 0, 0, 0, 5, 40, 0, 1), 256);
  ASSERT_EQ(e->ops->Header(e, nullptr, 0, out), 6);
  EXPECT_EQ(out[3] & 3, 0);
  // The requested bandwidth of 40 comes out as 10: byte 4 holds 2 and byte 5 holds 2 << 6 = 0x80.
  // The requested gain of 5 leaves no trace in byte 5.
  EXPECT_EQ(out[4], 10 >> 2);
  EXPECT_EQ(out[5], (10 & 3) << 6);
  ShaleReleaseEncoder(e);
}

TEST(ShaleEncoder, FullScaleNoiseStaysInsideTheBuffer) {
  ShaleEncoder* e = ShaleCreateEncoder();
  std::mt19937 rng(3);
  std::vector<int32_t> block(256);
  // The 16 bytes behind the allowed size are filled with a pattern before each rate; a changed
  // byte there reveals a write past the limit that the returned size would not show.
  uint8_t out[SHALE_BUFFER_SIZE + 16];
  for (int rate : {8000, 44100, 192000}) {
    const int h = e->ops->Configure(e, rate, 1, 0, 0, 0, 3, 0, 127, 0, 1);
    ASSERT_GT(h, 0);
    std::memset(out, 0xCC, sizeof out);
    for (int b = 0; b < 50; ++b) {
      // Covers the whole 16-bit range, -32768 to 32767. Noise offers the encoder nothing to
      // predict, which makes its blocks large.
      for (int i = 0; i < h; ++i) block[i] = static_cast<int32_t>(rng() % 65536) - 32768;
      const int32_t n = e->ops->Encode(e, 0, block.data(), out);
      ASSERT_GT(n, 0);
      ASSERT_LE(n, SHALE_BUFFER_SIZE);
    }
    for (int i = SHALE_BUFFER_SIZE; i < SHALE_BUFFER_SIZE + 16; ++i) ASSERT_EQ(out[i], 0xCC);
  }
  ShaleReleaseEncoder(e);
}

// ---- round trips -------------------------------------------------------------------------------

TEST(ShaleRoundTrip, TimingRateAndQualityPerIndex) {
  const int rate = 44100, channels = 2;
  const double seconds = 6.0;
  const std::vector<int16_t> pcm = dactest::MusicSignal(rate, channels, seconds);
  // Both tables are in bits per second per channel. aimed is compared with the size of the file,
  // nominal with what the decoder reports; qualities 1 and 2 share a nominal rate but not a
  // measured one.
  const double aimed[4] = {75000, 100000, 116000, 140000};
  const int32_t nominal[4] = {88000, 116000, 116000, 140000};
  double lastSnr = -100;
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    const std::vector<uint8_t> file = EncodeFile(pcm, rate, channels, q);
    const Decoded d = DecodeFile(file);
    EXPECT_EQ(d.info.sampleRate, rate);
    EXPECT_EQ(d.info.nominalBitRate, nominal[q]);
    // Same length up to the padded last block: frames rounded up to whole blocks.
    const size_t frames = pcm.size() / channels;
    // 6 s at 44100 Hz are 264600 frames, or 1033.6 blocks, so 1034 are expected.
    const size_t blocks = (frames + 255) / 256;
    ASSERT_EQ(d.pcm.size(), blocks * 256 * channels);
    // Cuts off the padding. No shift is needed, since dropping the first round already lines the
    // output up with the input.
    const std::vector<int16_t> head(d.pcm.begin(), d.pcm.begin() + static_cast<long>(pcm.size()));
    const double snr = SnrDb(pcm, head);
    // Counts the whole file, headers included. At quality 3 the aim of 140000 means about 210000
    // bytes for 6 s of stereo.
    const double perChannel = file.size() * 8.0 / seconds / channels;
    std::cout << "quality " << q << ": " << perChannel / 1000 << " kbit/s per channel (aimed "
              << aimed[q] / 1000 << "), SNR " << snr << " dB\n";
    EXPECT_NEAR(perChannel, aimed[q], aimed[q] * 0.10);
    EXPECT_GT(snr, lastSnr + 0.5) << "quality rises with the index";
    lastSnr = snr;
  }
  EXPECT_GT(lastSnr, 15.0);
}

TEST(ShaleRoundTrip, OtherRatesAndMono) {
  struct Case {
    int rate, channels, block;
  } cases[] = {{22050, 1, 128}, {48000, 2, 256}, {8000, 1, 64}, {37800, 2, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::vector<int16_t> pcm = dactest::MusicSignal(c.rate, c.channels, 1.3, 7);
    const Decoded d = DecodeFile(EncodeFile(pcm, c.rate, c.channels, 2));
    EXPECT_EQ(d.info.sampleRate, c.rate);
    EXPECT_EQ(d.info.blockLength, c.block);
    const size_t frames = pcm.size() / c.channels;
    // Integer division rounds up to whole blocks: 1.3 s at 8000 Hz are 10400 frames, (10400 + 63)
    // / 64 = 163 blocks, or 10432 frames.
    ASSERT_EQ(d.pcm.size(), (frames + c.block - 1) / c.block * c.block * c.channels);
    EXPECT_GT(SnrDb(pcm, std::vector<int16_t>(d.pcm.begin(),
                                              d.pcm.begin() + static_cast<long>(pcm.size()))),
              12.0);
  }
}

// ---- stream writer -----------------------------------------------------------------------------

TEST(DacStreamWriter, HeaderEvery16RoundsTextOnFirstOnly) {
  // 40 blocks of 256 frames and a rest: rounds 0..40 plus the closing round = 42 rounds.
  const std::vector<int16_t> pcm = dactest::MusicSignal(44100, 2, (40 * 256 + 100) / 44100.0);
  // A stereo round is 256 * 2 * 2 = 1024 bytes, so 4608 is four and a half rounds and the calls do
  // not line up with the blocks. Of 42 rounds, numbers 0, 16 and 32 carry a header.
  const Decoded d = DecodeFile(EncodeFile(pcm, 44100, 2, 1, {4608, 18432, 1000}));
  EXPECT_EQ(d.rounds, 42);
  EXPECT_EQ(d.headers, 3);
  EXPECT_EQ(d.textLengths, (std::vector<int32_t>{46, 0, 0}));
  EXPECT_EQ(d.firstText, std::string(SHALE_ID_TEXT) + '\0');
}

TEST(DacStreamWriter, PiecesGiveTheSameFileAsOneCall) {
  const std::vector<int16_t> pcm = dactest::MusicSignal(44100, 2, 2.0);
  const std::vector<uint8_t> whole = EncodeFile(pcm, 44100, 2, 2);
  EXPECT_EQ(EncodeFile(pcm, 44100, 2, 2, {4608, 18432, 1000}), whole);
  EXPECT_EQ(EncodeFile(pcm, 44100, 2, 2, {16384}), whole);
  // A call of 3 bytes ends inside the second sample, so the writer has to keep the odd byte until
  // the next call.
  EXPECT_EQ(EncodeFile(pcm, 44100, 2, 2, {3, 1021}), whole) << "pieces that split samples";
  const std::vector<int16_t> mono = dactest::MusicSignal(22050, 1, 1.0);
  EXPECT_EQ(EncodeFile(mono, 22050, 1, 0, {4608, 18432, 1000}), EncodeFile(mono, 22050, 1, 0));
}

TEST(DacStreamWriter, FailedWriteIsReportedAndStops) {
  struct Sink {
    int calls = 0;
    static int32_t Write(void* context, const void*, int32_t) {
      auto* s = static_cast<Sink*>(context);
      // Takes four writes and refuses the fifth. The count goes on rising with further calls,
      // which is how the test sees whether the writer still calls after the failure.
      return ++s->calls < 5 ? 1 : 0;
    }
  } sink;
  DacStreamParams params{44100, 2, 1, 0, 40};
  DacStreamWriter* w = DacStreamWriterCreate(&params, Sink::Write, &sink);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(DacStreamWriterBlockLength(w), 256);
  // Eight stereo blocks, enough to bring the failing fifth write within the first call.
  std::vector<int16_t> pcm(256 * 2 * 8, 100);
  EXPECT_EQ(DacStreamWriterFeed(w, pcm.data(), static_cast<int32_t>(pcm.size() * 2)), 0);
  const int calls = sink.calls;
  // The failure sticks: later feeding and finishing also return 0 without reaching the sink. The
  // writer still has to be destroyed by its owner.
  EXPECT_EQ(DacStreamWriterFeed(w, pcm.data(), 1024), 0);
  EXPECT_EQ(DacStreamWriterFinish(w), 0);
  EXPECT_EQ(sink.calls, calls) << "nothing is written after a failure";
  DacStreamWriterDestroy(w);

  // A rate of 0 and a missing callback are both refused at creation with a null pointer, so there
  // is nothing to destroy.
  DacStreamParams bad{0, 2, 1, 0, 40};
  EXPECT_EQ(DacStreamWriterCreate(&bad, Sink::Write, &sink), nullptr);
  EXPECT_EQ(DacStreamWriterCreate(&params, nullptr, nullptr), nullptr);
}

TEST(DacStreamWriter, EmptyInputStillMakesAReadableFile) {
  // The one header and the absence of sound mean that decoding ended within the first, dropped
  // round.
  const Decoded d = DecodeFile(EncodeFile({}, 44100, 2, 0));
  EXPECT_EQ(d.headers, 1);
  EXPECT_TRUE(d.pcm.empty());
}

}  // namespace
