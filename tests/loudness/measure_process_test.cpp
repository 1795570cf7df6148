// Measuring jobs in a conversion server process: the loudness comes back beside the result and no
// file is written; damaged job records and requests are refused and the server goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hiveconvert/hiveconvert.h"
#include "pellmill/core/loudness_gain.h"
#include "pellmill/gate_protocol.h"
#include "pellmill/platform/fdio.h"
#include "pellmill/platform/process.h"
#include "pellmill/server_control.h"
#include "test_support.h"

namespace pellmill {
namespace {

// A 1 kHz sine at amplitude a on both channels: its loudness is 20 log10(a) + 0.0 LUFS for a
// stereo sine at 1 kHz, less 3.01 for the sine's mean square, plus 3.01 for two channels.
std::vector<unsigned char> Sine(double amplitude, uint32_t rate, uint16_t channels, double s) {
  std::vector<unsigned char> pcm;
  for (size_t i = 0; i < static_cast<size_t>(s * rate); ++i) {
    const double v = amplitude * 32767 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / rate);
    for (uint16_t c = 0; c < channels; ++c) {
      test::PutLe16(pcm, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v))));
    }
  }
  return pcm;
}

ConvertJob MeasureJob(const std::string& in, const std::string& out, uint16_t kind, int rate,
                      uint16_t channels) {
  ConvertJob job{};
  job.rateCode = 128;
  job.sampleRate = rate;
  job.channels = channels;
  job.bitsPerSample = 16;
  job.outputKind = kind;
  job.reserved = CONVERT_JOB_OPTION_MEASURE;
  job.hostValue = 1;
  std::snprintf(job.inputPath, sizeof job.inputPath, "%s", in.c_str());
  std::snprintf(job.outputPath, sizeof job.outputPath, "%s", out.c_str());
  return job;
}

TEST(MeasureProcess, AMeasuringJobAnswersTheLoudnessAndWritesNothing) {
  test::ScratchDir dir;
  test::WriteWav(dir / "in.wav", 44100, 2, 16, Sine(0.25, 44100, 2, 5));
  HiveConConfigure(PELLMILL_BIN_DIR, ("pellmill-measure-test-" + std::to_string(getpid())).c_str());
  HiveConObj* obj = nullptr;
  ASSERT_TRUE(CreateHiveConObj(&obj)) << HiveConLastError();
  ASSERT_GE(obj->vtbl->Init(obj), 0);
  struct Case {
    uint16_t kind;
    int rate;
    uint16_t channels;
    double lufs;  // what the output gets
  } cases[] = {
      {OUTPUT_KIND_WAV, 44100, 2, 20 * std::log10(0.25)},
      {OUTPUT_KIND_WAV, 22050, 1, 20 * std::log10(0.25) - 3.01},  // the WAV writer keeps left
      {OUTPUT_KIND_MP3, 44100, 1, 20 * std::log10(0.25) - 3.01},  // the encoder's mono mix
      {OUTPUT_KIND_FLAC, 0, 0, 20 * std::log10(0.25)},            // FLAC keeping the source
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + ", " + std::to_string(c.channels) + " ch");
    ConvertJob job = MeasureJob(dir / "in.wav", dir / "out.x", c.kind, c.rate, c.channels);
    ASSERT_EQ(obj->vtbl->SetJob(obj, &job), 0) << HiveConLastReason(obj);
    ASSERT_GE(obj->vtbl->Run(obj), 0) << HiveConLastReason(obj);
    GateLoudness l{};
    ASSERT_EQ(HiveConLastResultData(obj, &l, sizeof l), static_cast<int32_t>(sizeof l));
    EXPECT_TRUE(core::ValidLoudness(l));
    EXPECT_NEAR(l.integrated, c.lufs, 0.1);
    EXPECT_NEAR(l.samplePeak, 0.25, 0.001);
    EXPECT_FALSE(test::Exists(dir / "out.x"));
  }
  // A conversion hands nothing back.
  ConvertJob convert = MeasureJob(dir / "in.wav", dir / "out.wav", OUTPUT_KIND_WAV, 44100, 2);
  convert.reserved = 0;
  ASSERT_EQ(obj->vtbl->SetJob(obj, &convert), 0);
  ASSERT_GE(obj->vtbl->Run(obj), 0);
  EXPECT_EQ(HiveConLastResultData(obj, nullptr, 0), 0);
  EXPECT_TRUE(test::Exists(dir / "out.wav"));
  obj->vtbl->Cleanup(obj);
  DeleteHiveConObj(obj);
}

// The gate spoken directly: frames a client library would never send.
class RawGate {
 public:
  RawGate() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::string error;
    pid_ =
        platform::StartProcess(std::string(PELLMILL_BIN_DIR) + "HiveConSvr", {}, pair[1], &error);
    close(pair[1]);
    fd_ = pair[0];
    EXPECT_GT(pid_, 0) << error;
  }
  ~RawGate() {
    close(fd_);
    int status;
    platform::WaitProcess(pid_, &status);
  }
  // Sends a frame and reads the answer's result and text; false when the server closed the gate.
  bool Call(uint32_t op, const void* data, uint32_t size, int32_t* result, std::string* text) {
    GateFrame frame{op, size};
    std::vector<unsigned char> out(sizeof frame + size);
    std::memcpy(out.data(), &frame, sizeof frame);
    if (size) std::memcpy(out.data() + sizeof frame, data, size);
    if (!platform::WriteFull(fd_, out.data(), out.size())) return false;
    if (!platform::ReadFull(fd_, &frame, sizeof frame) || frame.size < 4 ||
        !platform::ReadFull(fd_, result, 4)) {
      return false;
    }
    text->assign(frame.size - 4, '\0');
    return text->empty() || platform::ReadFull(fd_, text->data(), text->size());
  }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
};

TEST(MeasureProcess, DamagedJobRecordsAreRefusedAndTheServerGoesOn) {
  test::ScratchDir dir;
  RawGate gate;
  int32_t result = 0;
  std::string text;
  ASSERT_TRUE(gate.Call(GATE_OP_INIT, nullptr, 0, &result, &text));
  ASSERT_EQ(result, HIVE_S_OK);
  test::WriteWav(dir / "in.wav", 8000, 1, 16, Sine(0.5, 8000, 1, 1));
  ConvertJob job = MeasureJob(dir / "in.wav", dir / "o.wav", OUTPUT_KIND_WAV, 8000, 1);
  std::vector<unsigned char> bytes(sizeof job);
  std::memcpy(bytes.data(), &job, sizeof job);
  // A record of the size before the gain block, one cut in the middle, garbage of the right size.
  std::vector<unsigned char> garbage(sizeof job);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 131 + 7);
  struct Case {
    const char* what;
    std::vector<unsigned char> data;
  } cases[] = {{"old size", {bytes.begin(), bytes.begin() + 1040 + 1744}},
               {"cut", {bytes.begin(), bytes.begin() + 1500}},
               {"garbage", garbage}};
  for (const Case& c : cases) {
    ASSERT_TRUE(gate.Call(GATE_OP_SETJOB, c.data.data(), static_cast<uint32_t>(c.data.size()),
                          &result, &text))
        << c.what;
    EXPECT_EQ(result, HIVE_E_FAIL) << c.what;
    EXPECT_FALSE(text.empty()) << c.what;
  }
  // Still serving: the whole record measures, and the answer is exactly one loudness record.
  ASSERT_TRUE(
      gate.Call(GATE_OP_SETJOB, bytes.data(), static_cast<uint32_t>(bytes.size()), &result, &text));
  ASSERT_EQ(result, HIVE_S_OK) << text;
  ASSERT_TRUE(gate.Call(GATE_OP_RUN, nullptr, 0, &result, &text));
  ASSERT_EQ(result, HIVE_S_OK);
  ASSERT_EQ(text.size(), sizeof(GateLoudness));
  GateLoudness l;
  std::memcpy(&l, text.data(), sizeof l);
  EXPECT_TRUE(core::ValidLoudness(l));
}

}  // namespace
}  // namespace pellmill
