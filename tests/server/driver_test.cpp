// The driver and the WAV writer inside this process, fed by a decoder that hands over PCM we
// choose, in blocks of the size we choose.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "conversion.h"
#include "pellmill/platform/endpoint.h"
#include "server_state.h"
#include "test_support.h"

namespace pellmill::server {
namespace {

using test::Le16;
using test::Le32;
using test::ScratchDir;

// The plug-in interface is made of plain function pointers with no context argument, so the fake
// decoder keeps its sound, format and position in this one global. Tests fill it before a run, and
// SetUp replaces it with a fresh one.
struct FakeSource {
  std::vector<unsigned char> pcm;
  int32_t rate = 44100, channels = 2, bits = 16;
  size_t pos = 0;
  // The most bytes one Read hands over. The rate conversion restarts with each block, so this size
  // affects the expected output as well as the number of reads.
  size_t block = 16384;
  int reads = 0;
  std::function<void(int)> on_read;  // called with the number of the Read
} g_source;

// Ignores the path and rewinds, so the sound comes from g_source whatever the input file holds.
// Clearing the counter makes reads count from the latest open.
int32_t FakeOpen(const void*) {
  g_source.pos = 0;
  g_source.reads = 0;
  return 1;
}
int32_t FakeSeek(int32_t offset, int32_t origin) {
  // Asking for the end reports the length in bytes without moving the position. An origin that is
  // neither end nor start only reports where the source stands.
  if (origin == PLUGIN_SEEK_END) return static_cast<int32_t>(g_source.pcm.size());
  if (origin == PLUGIN_SEEK_SET) g_source.pos = static_cast<size_t>(offset);
  return static_cast<int32_t>(g_source.pos);
}
void FakeNothing() {}
int32_t FakeRead(void* buffer, int32_t capacity) {
  // The hook runs before the count goes up and before data is copied, so the first Read is number
  // 0 and a cancel set here still lets this block be delivered.
  if (g_source.on_read) g_source.on_read(g_source.reads);
  ++g_source.reads;
  // A block is limited by the chosen size, the caller's buffer and what is left, so the last one
  // may be short. At the end n is 0, which tells the driver that the input is over.
  size_t n =
      std::min({g_source.block, static_cast<size_t>(capacity), g_source.pcm.size() - g_source.pos});
  std::memcpy(buffer, g_source.pcm.data() + g_source.pos, n);
  g_source.pos += n;
  return static_cast<int32_t>(n);
}
int32_t FakeInfo(int32_t question) {
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return g_source.rate;
    case PLUGIN_INFO_CHANNELS:
      return g_source.channels;
    case PLUGIN_INFO_BITS:
      return g_source.bits;
    case PLUGIN_INFO_BIT_RATE:
      // Bits per second: 44100 Hz in stereo at 16 bits gives 1411200.
      return g_source.rate * g_source.channels * g_source.bits;
    default:
      return 0;
  }
}

// The fake decoder's record under a name, a filter and flags of the test's choice.
constexpr PluginDescriptor FakeDescriptor(const char* name, const char* filter, uint32_t flags) {
  // The values are positional and must follow the member order of PluginDescriptor. The entries
  // the fake does not offer are null, and those with nothing to do share FakeNothing.
  return {sizeof(PluginDescriptor),
          name,
          filter,
          flags,
          FakeOpen,
          FakeSeek,
          FakeNothing,
          FakeRead,
          nullptr,
          nullptr,
          FakeNothing,
          FakeNothing,
          FakeInfo,
          nullptr};
}

// The plug-in that stands for the AVI extension: linked-decoder inputs need one registered too.
PluginDescriptor g_avi = FakeDescriptor("Fake AVI", "AVI(*.avi)@*.avi#", 0x100);
// The driver picks a plug-in by the input's extension, so naming the input .fak or .fkl is how a
// test chooses between this record and the next.
PluginDescriptor g_small = FakeDescriptor("Fake", "Fake(*.fak)@*.fak#", 0x100);
// The same decoder with read-size class 5: blocks of up to 32768 bytes.
PluginDescriptor g_large = FakeDescriptor("Fake large", "Fake(*.fkl)@*.fkl#", 0x105);

// Runs conversions in the test process. The registry, the driver's flags and g_source are shared
// by all tests here, so whatever a test changes must be put back, either by SetUp or by the test
// itself.
class DriverTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so each plug-in is registered a single time. The registry is given
  // the addresses of globals, which outlive every test.
  static void SetUpTestSuite() {
    State().registry.Add(&g_small);
    State().registry.Add(&g_large);
    State().registry.Add(&g_avi);
  }
  void SetUp() override {
    // Also drops an on_read hook left by an earlier test, which could otherwise cancel a later
    // run.
    g_source = FakeSource{};
    Driver().cancel = 0;
    Driver().abandoned = 0;
    // These two files are always in the folder, so the tests that count entries expect two after a
    // failure and three after a success.
    WriteInput("in.fak");
    WriteInput("in.fkl");
  }
  // One byte is enough: the fake decoder takes its sound from g_source, so the file only has to
  // exist.
  void WriteInput(const std::string& name) { test::WriteFile(dir / name, "x", 1); }

  ConvertJob Job(const std::string& input, const std::string& output, int rate, int channels,
                 int bits) {
    // Zeroed first, so fields that are not set below, such as the tags, are empty.
    ConvertJob job{};
    job.rateCode = 128;
    job.sampleRate = rate;
    job.channels = static_cast<uint16_t>(channels);
    job.bitsPerSample = static_cast<uint16_t>(bits);
    job.outputKind = OUTPUT_KIND_WAV;
    job.hostValue = 1;
    std::snprintf(job.inputPath, sizeof job.inputPath, "%s", (dir / input).c_str());
    std::snprintf(job.outputPath, sizeof job.outputPath, "%s", (dir / output).c_str());
    return job;
  }

  // Runs a WAV job; returns the output's PCM after checking its header.
  std::vector<unsigned char> RunWav(const ConvertJob& job) {
    std::string why;
    auto conversion = MakeWavConversion(job, &why);
    EXPECT_TRUE(conversion) << why;
    // The expectation above does not stop the function, and ASSERT cannot be used in one that
    // returns a value, so the null case leaves by hand.
    if (!conversion) return {};
    EXPECT_TRUE(conversion->Run()) << conversion->reason();
    auto bytes = test::ReadFile(job.outputPath);
    EXPECT_GE(bytes.size(), 44u);
    // Keeps the header checks below from reading past the end of a short file.
    if (bytes.size() < 44) return {};
    const unsigned char* h = bytes.data();
    EXPECT_EQ(0, std::memcmp(h, "RIFF", 4));
    // The RIFF size leaves out its own 8-byte chunk head, and the data size at offset 40 leaves
    // out the whole 44-byte header. Both are only known once the sound has been written.
    EXPECT_EQ(Le32(h + 4), bytes.size() - 8);
    EXPECT_EQ(0, std::memcmp(h + 8, "WAVEfmt ", 8));
    EXPECT_EQ(Le32(h + 16), 16u);
    EXPECT_EQ(Le16(h + 20), 1);
    EXPECT_EQ(Le16(h + 22), job.channels);
    EXPECT_EQ(Le32(h + 24), static_cast<uint32_t>(job.sampleRate));
    // Bytes per frame over all channels: 16 bits in stereo gives 16 / 8 * 2 = 4, and times 44100
    // that is the byte rate of 176400.
    const uint16_t align = static_cast<uint16_t>(job.bitsPerSample / 8 * job.channels);
    EXPECT_EQ(Le32(h + 28), align * static_cast<uint32_t>(job.sampleRate));
    EXPECT_EQ(Le16(h + 32), align);
    EXPECT_EQ(Le16(h + 34), job.bitsPerSample);
    EXPECT_EQ(0, std::memcmp(h + 36, "data", 4));
    EXPECT_EQ(Le32(h + 40), bytes.size() - 44);
    return std::vector<unsigned char>(bytes.begin() + 44, bytes.end());
  }

  ScratchDir dir;
};

TEST_F(DriverTest, SameFormatCopiesThePcmBehindACanonicalHeader) {
  // 22057 frames are 88228 bytes: five full blocks of 16384 and a last one of 6308.
  g_source.pcm = test::TonePcm16(44100 / 2 + 7, 2);  // not a whole number of blocks
  auto out = RunWav(Job("in.fak", "out.wav", 44100, 2, 16));
  EXPECT_EQ(out, g_source.pcm);
  auto h = test::ReadFile(dir / "out.wav");
  EXPECT_EQ(Le32(h.data() + 28), 176400u);
  EXPECT_EQ(Le16(h.data() + 32), 4);
  // Nothing but the output is left in its folder.
  EXPECT_EQ(dir.Entries().size(), 3u);
}

TEST_F(DriverTest, StereoSixteenToMonoEightKeepsTheLeftSample) {
  g_source.pcm = test::TonePcm16(10000, 2);
  auto out = RunWav(Job("in.fak", "out.wav", 44100, 1, 8));
  ASSERT_EQ(out.size(), 10000u);
  for (size_t i = 0; i < out.size(); ++i) {
    // A stereo frame takes 4 bytes with the left sample first, so the right one at i * 4 + 2 plays
    // no part.
    int16_t left;
    std::memcpy(&left, &g_source.pcm[i * 4], 2);
    // Shifts the signed range to unsigned and keeps the high byte: -32768 becomes 0, 0 becomes 128
    // and 32767 becomes 255.
    ASSERT_EQ(out[i], static_cast<unsigned char>((left + 32768) >> 8)) << "frame " << i;
  }
}

TEST_F(DriverTest, MonoEightToStereoSixteenDoublesEverySample) {
  g_source.bits = 8;
  g_source.channels = 1;
  // The product wraps at 256, and as 7 is odd, the 5000 samples pass through every byte value.
  for (int i = 0; i < 5000; ++i) g_source.pcm.push_back(static_cast<unsigned char>(i * 7));
  auto out = RunWav(Job("in.fak", "out.wav", 44100, 2, 16));
  ASSERT_EQ(out.size(), 5000u * 4);
  for (size_t i = 0; i < 5000; ++i) {
    int16_t l, r;
    std::memcpy(&l, &out[i * 4], 2);
    std::memcpy(&r, &out[i * 4 + 2], 2);
    // 8-bit WAV samples are unsigned with silence at 128, so 0 becomes -32768, 128 becomes 0 and
    // 255 becomes 32512.
    const int expected = (g_source.pcm[i] - 128) * 256;
    ASSERT_EQ(l, expected) << i;
    ASSERT_EQ(r, expected) << i;
  }
}

TEST_F(DriverTest, HalvingTheRateTakesNearestFramesInDoublePrecision) {
  // 16-bit mono whose sample value is its frame number within the block.
  g_source.channels = 1;
  g_source.block = 8192;  // 4096 frames per block
  for (int block = 0; block < 2; ++block) {
    for (int i = 0; i < 4096; ++i) {
      // Low byte first, as 16-bit PCM is stored. Both blocks carry the same numbers from 0 to
      // 4095.
      g_source.pcm.push_back(static_cast<unsigned char>(i));
      g_source.pcm.push_back(static_cast<unsigned char>(i >> 8));
    }
  }
  auto out = RunWav(Job("in.fak", "out.wav", 22050, 1, 16));
  // Each block of 4096 frames gives 2048, and a frame takes 2 bytes.
  ASSERT_EQ(out.size(), 2u * 2048 * 2);
  // As every source sample holds its own frame number, the value read here tells which source
  // frame was taken.
  auto frame = [&](size_t i) { return Le16(&out[i * 2]); };
  EXPECT_EQ(frame(0), 0);
  // The source position is cut down to a whole number and not rounded, so a product that lands
  // just below an even number gives the frame before it.
  EXPECT_EQ(frame(356), 712);
  // 357 * (1 / 22050.0) * 44100 falls just below 714.
  EXPECT_EQ(frame(357), 713);
  EXPECT_EQ(frame(358), 716);
  // Each block starts again at its own first frame.
  EXPECT_EQ(frame(2048), 0);
}

TEST_F(DriverTest, LargeBlockWithAllThreeChangesStaysInItsBuffers) {
  // Class 5 hands over 32768 bytes at once; 8-bit mono at 11025 Hz grows 4 x 4.35 times.
  g_source.bits = 8;
  g_source.channels = 1;
  g_source.rate = 11025;
  g_source.block = 32768;
  // 98304 bytes, three full blocks of 32768 frames each.
  g_source.pcm.assign(32768 * 3, 0);
  for (size_t i = 0; i < g_source.pcm.size(); ++i) g_source.pcm[i] = static_cast<unsigned char>(i);
  auto out = RunWav(Job("in.fkl", "out.wav", 48000, 2, 16));
  // Each block is converted by itself, so the fraction is cut off per block: 4.3537 * 32768 gives
  // 142663 frames, and at 4 bytes a frame 570652 bytes.
  const size_t per_block = static_cast<size_t>(48000.0 / 11025 * 32768);
  EXPECT_EQ(out.size(), 3 * per_block * 4);
}

TEST_F(DriverTest, ProgressRisesForTheInputPathAndEndsAtTheEnd) {
  // Guards the reports, which the listener's callback fills while the test looks at them.
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::string>> reports;
  platform::EndpointListener listener;
  // The process id keeps test processes running at the same time from receiving each other's
  // reports.
  std::string name = "pellmill-driver-test-" + std::to_string(getpid());
  std::string error;
  ASSERT_TRUE(listener.Start(
      name,
      [&](uint32_t kind, uint32_t value, const std::string& data) {
        std::lock_guard<std::mutex> lock(mutex);
        if (kind == platform::kMessageProgress) reports.emplace_back(value, data);
      },
      &error))
      << error;
  // Sends the driver's reports to this listener. The reporter is shared, so the default name is
  // put back below.
  State().reporter.SetName(name);
  g_source.pcm = test::TonePcm16(44100 * 2, 2);
  ConvertJob job = Job("in.fak", "out.wav", 44100, 2, 16);
  RunWav(job);
  // Reports may arrive after the run has returned, so this waits up to 2 s for the final 100. The
  // lock is released before each sleep, or the callback could not add anything.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!reports.empty() && reports.back().first == 100) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stopped before the checks below, which read the reports without the lock.
  listener.Stop();
  State().reporter.SetName(kDefaultReportEndpoint);
  // One report for every percent the blocks reach, rising.
  const size_t blocks = (g_source.pcm.size() + 16383) / 16384;
  ASSERT_GE(reports.size(), 2u);
  ASSERT_LE(reports.size(), blocks);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, job.inputPath);
    if (i) {
      EXPECT_GT(reports[i].first, reports[i - 1].first);
    }
  }
  // The first block is 16384 of 352800 bytes, under 5 percent.
  EXPECT_LT(reports.front().first, 10u);
  EXPECT_EQ(reports.back().first, 100u);
}

TEST_F(DriverTest, ACancelledRunFailsLeavingNoPartialOutputAndLaterRunsStopAtOnce) {
  g_source.pcm = test::TonePcm16(16384, 2);  // four blocks of 16384 bytes
  // Reads are numbered from 0, so the cancel comes during the third Read, with a fourth block
  // still to go.
  g_source.on_read = [](int read) {
    if (read == 2) Driver().cancel.exchange(1);
  };
  struct Case {
    const char* output;
    int reads;  // Read calls before the run stopped
  } cases[] = {{"out.wav", 3}, {"again.wav", 1}};
  // The flag is not cleared between the two runs: the first stops after its third Read, the second
  // after its first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string why;
    auto conversion = MakeWavConversion(Job("in.fak", c.output, 44100, 2, 16), &why);
    ASSERT_TRUE(conversion) << why;
    EXPECT_FALSE(conversion->Run());
    EXPECT_EQ(conversion->reason(), kCancelledReason);
    // The object is destroyed before the folder is counted, so its clean-up is included in the
    // check.
    conversion.reset();
    EXPECT_EQ(g_source.reads, c.reads);
    // Only the two inputs: no output and no partial file under any name.
    EXPECT_EQ(dir.Entries().size(), 2u);
  }
}

TEST_F(DriverTest, LinkedDecoderPushesPcmIntoTheWriterUntilItsDurationIsReached) {
  // Each of the AVI inputs in these tests has the same single byte, so only the file's name can
  // make the linked decoder behave differently.
  WriteInput("film.avi");
  // The decoder pushes one second of 44100 Hz stereo in blocks of 3000 frames; the writer halves
  // the rate and keeps the left channel, block by block.
  auto out = RunWav(Job("film.avi", "out.wav", 22050, 1, 16));
  // One second at half of 44100 Hz is 22050 frames of 2 bytes.
  ASSERT_EQ(out.size(), 22050u * 2);
  for (size_t i = 0; i < out.size() / 2; ++i) {
    // 3000 source frames become 1500 output frames, and the position starts again at 0 in each
    // block.
    const size_t block = i / 1500, within = i % 1500;
    const size_t from = static_cast<size_t>(static_cast<double>(within) * (1 / 22050.0) * 44100);
    // The source sample is its frame number less 22050. Output frame 1500 is the first of block 1,
    // so it has to be 3000 + 0 - 22050 = -19050.
    const int16_t expected = static_cast<int16_t>(block * 3000 + from - 22050);
    int16_t got;
    std::memcpy(&got, &out[2 * i], 2);
    ASSERT_EQ(got, expected) << "frame " << i;
  }
  // The plug-in's own Read was never used.
  EXPECT_EQ(g_source.reads, 0);
}

TEST_F(DriverTest, LinkedDecoderEndsOnItsOwnEndNotOnItsAnnouncedDuration) {
  // A duration that is too short or missing neither cuts the output nor keeps the wait going.
  for (const char* name : {"short.avi", "nodur.avi"}) {
    SCOPED_TRACE(name);
    WriteInput(name);
    auto out = RunWav(Job(name, std::string(name) + ".wav", 44100, 2, 16));
    // The full second of 44100 frames at 4 bytes, whatever duration was announced.
    EXPECT_EQ(out.size(), 44100u * 4);
  }
}

TEST_F(DriverTest, LinkedDecoderFailureFailsTheJobWithItsReasonAndLeavesNoOutput) {
  // Shortens the wait without progress, so the stalling input fails after about a second. SetUp
  // does not reset this value, so the end of the test does.
  Driver().linked_stall_ms = 1000;
  struct Case {
    const char* input;
    const char* reason;
  } cases[] = {
      {"fails.avi", "damaged sound at 0.5 s"},
      {"stalls.avi", "made no progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    WriteInput(c.input);
    ConvertJob job = Job(c.input, "out.wav", 44100, 2, 16);
    std::string why;
    auto conversion = MakeWavConversion(job, &why);
    ASSERT_TRUE(conversion) << why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(conversion->Run());
    // Ten seconds is below the usual limit of 15, so a run that ignored the shorter one would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(conversion->reason().find(c.reason), std::string::npos) << conversion->reason();
    // Destroyed first, so the output is looked for after the conversion has cleaned up.
    conversion.reset();
    EXPECT_FALSE(test::Exists(job.outputPath));
  }
  Driver().linked_stall_ms = 15000;
}

TEST_F(DriverTest, CancelEndsTheWaitForALinkedDecoderAtOnce) {
  // The decoder stops delivering half-way without ending; only the cancel can end the wait.
  WriteInput("stalls.avi");
  ConvertJob job = Job("stalls.avi", "out.wav", 44100, 2, 16);
  std::string why;
  auto conversion = MakeWavConversion(job, &why);
  ASSERT_TRUE(conversion) << why;
  // Run blocks this thread, so the cancel has to come from another one. The delay gives the run
  // time to reach its wait.
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Driver().cancel = 1;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(conversion->Run());
  canceller.join();
  // The stall limit is back at 15 s in this test, so ending within 5 s means that the cancel ended
  // the wait and not the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(conversion->reason().find("cancelled"), std::string::npos) << conversion->reason();
  conversion.reset();
  EXPECT_FALSE(test::Exists(job.outputPath));
  Driver().cancel = 0;
}

TEST_F(DriverTest, OutputThatIsTheInputFailsAndLeavesTheInput) {
  g_source.pcm = test::TonePcm16(1000, 2);
  test::WriteFile(dir / "same.fak", "precious", 8);
  std::string why;
  auto conversion = MakeWavConversion(Job("same.fak", "same.fak", 44100, 2, 16), &why);
  // The clash is not found when the conversion is made but when it runs, so both steps are
  // checked.
  ASSERT_TRUE(conversion);
  EXPECT_FALSE(conversion->Run());
  EXPECT_NE(conversion->reason().find("is the input file itself"), std::string::npos)
      << conversion->reason();
  auto bytes = test::ReadFile(dir / "same.fak");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "precious");
}

TEST_F(DriverTest, FailedWriteFailsTheJobAndLeavesNoFile) {
  // Writes past the file size limit fail with EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  // Only the soft limit is lowered, which lets the process raise it again. The sound alone is
  // 400000 bytes, so writing fails about a quarter of the way through.
  limit.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  g_source.pcm = test::TonePcm16(100000, 2);
  std::string why;
  auto conversion = MakeWavConversion(Job("in.fak", "out.wav", 44100, 2, 16), &why);
  ASSERT_TRUE(conversion);
  // The result is kept and checked only after the limit is back, so that nothing else is written
  // under the small limit.
  bool ok = conversion->Run();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_FALSE(ok);
  EXPECT_NE(conversion->reason().find("cannot write"), std::string::npos) << conversion->reason();
  conversion.reset();
  EXPECT_FALSE(test::ReadFile(dir / "out.wav").size());
  EXPECT_EQ(dir.Entries().size(), 2u);  // only the two inputs
}

TEST_F(DriverTest, UnusableDecoderFormatFailsWithAReason) {
  // A decoder reporting no channels is still accepted when the conversion is made; its format is
  // judged in Run, before any output is left behind.
  g_source.channels = 0;
  g_source.pcm = test::TonePcm16(100, 2);
  std::string why;
  auto conversion = MakeWavConversion(Job("in.fak", "out.wav", 44100, 2, 16), &why);
  ASSERT_TRUE(conversion);
  EXPECT_FALSE(conversion->Run());
  EXPECT_NE(conversion->reason().find("unusable format"), std::string::npos);
  EXPECT_EQ(dir.Entries().size(), 2u);
}

TEST_F(DriverTest, NoDecoderForTheExtensionMakesNoConversion) {
  std::string why;
  ConvertJob job = Job("in.xyz", "out.wav", 44100, 2, 16);
  EXPECT_FALSE(MakeWavConversion(job, &why));
  EXPECT_NE(why.find("no decoder"), std::string::npos);
  // Without a decoder none of these output kinds gets a conversion, so the input alone decides the
  // refusal.
  for (uint16_t kind :
       {OUTPUT_KIND_MP3, OUTPUT_KIND_WAV, OUTPUT_KIND_WMA, OUTPUT_KIND_RA, OUTPUT_KIND_DAC}) {
    job.outputKind = kind;
    EXPECT_FALSE(MakeConversion(job, &why)) << kind;
  }
}

// A writer whose encoder reads the input itself: the test decides how it behaves.
class FakeFileEncoder final : public Conversion {
 public:
  // The first two modes end by themselves after a few polls; the other two go on until StopEncoder
  // is called.
  enum class Mode { kEnds, kFails, kRunsUntilStopped, kStalls };
  FakeFileEncoder(const ConvertJob& job, Mode mode) : Conversion(job), mode_(mode) {}
  // Makes Run wait for the encoder by polling its state and work instead of passing it PCM blocks.
  bool EncodesFromFile() const override { return true; }
  bool OpenWriter() override { return OpenDecoderSide(); }
  // The first three polls report a running encoder, and the fourth brings the end or the failure.
  // Once stopped, it reports failure in every mode.
  int EncoderRunState() override {
    ++polls_;
    if (stopped_) return kEncoderFailed;
    if (mode_ == Mode::kEnds && polls_ > 3) return kEncoderEnded;
    if (mode_ == Mode::kFails && polls_ > 3) return kEncoderFailed;
    return 2;
  }
  // Progress is judged by whether this number changes. It grows with each poll except in kStalls,
  // where it stays at 7 and the stall limit runs out.
  int64_t EncoderWork() override { return mode_ == Mode::kStalls ? 7 : polls_; }
  void StopEncoder() override { stopped_ = true; }
  bool FinishWriter() override {
    finished_ = true;
    // In kFails the reason is given only here, so a run whose encoder has failed still has to call
    // this to learn why.
    return mode_ != Mode::kFails || Fail("the encoder failed on purpose");
  }
  bool finished_ = false, stopped_ = false;

 private:
  Mode mode_;
  int polls_ = 0;
};

TEST_F(DriverTest, AFileEncoderIsWaitedForAndItsEndCancelOrStallDecideTheRun) {
  using Mode = FakeFileEncoder::Mode;
  // Shortened so that the stalling case fails quickly; set back at the end because SetUp leaves it
  // alone.
  Driver().encoder_stall_ms = 300;
  struct Case {
    Mode mode;
    bool cancel;
    bool ok, finished, stopped;
    const char* reason;
  } cases[] = {{Mode::kEnds, false, true, true, false, ""},
               {Mode::kFails, false, false, true, false, "failed on purpose"},
               {Mode::kRunsUntilStopped, true, false, false, true, kCancelledReason},
               {Mode::kStalls, false, false, false, true, "made no progress"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Driver().cancel = 0;
    g_source.pcm = test::TonePcm16(100, 2);
    FakeFileEncoder conversion(Job("in.fak", "out.wma", 44100, 2, 16), c.mode);
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([] {
        // The cancel comes well within the 300 ms stall limit, and this mode keeps reporting work,
        // so only the cancel can end the run.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Driver().cancel = 1;
      });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(conversion.Run(), c.ok) << conversion.reason();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Joined before the next round clears the flag, and because destroying a thread that is still
    // joinable ends the process.
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(conversion.finished_, c.finished);
    EXPECT_EQ(conversion.stopped_, c.stopped);
    EXPECT_NE(conversion.reason().find(c.reason), std::string::npos) << conversion.reason();
  }
  Driver().cancel = 0;
  Driver().encoder_stall_ms = 30000;
}

}  // namespace
}  // namespace pellmill::server
