// AVI, RealMedia and Windows Media inputs through real servers: the linked decoders push their PCM
// into the writer (Windows Media through a temporary WAV that the "wav" plug-in reads again).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "hiveconvert/hiveconvert.h"
#include "test_support.h"

namespace pellmill {
namespace {

using test::Le16;
using test::Le32;

// Converts fixture files through conversion servers and judges them by the bytes left on disk. A
// test builds a job with Job(), passes it to Server::Convert and reads WAV outputs back through
// WavData, which checks the header before handing out the samples. The fixture sets TMPDIR and the
// endpoint before a test body creates its Server, and that order must stay, because a server
// inherits its environment when it starts. Servers are locals of the test bodies, so they are gone
// when TearDown demands an empty temporary folder.
const std::string kFixtures = PELLMILL_AV_FIXTURES;

// Fields not set here stay zero through job{}. snprintf ends both paths with a null and cuts a
// path that is longer than its field.
ConvertJob Job(const std::string& input, const std::string& output, uint16_t kind, int rate,
               int channels) {
  ConvertJob job{};
  job.rateCode = 128;
  job.sampleRate = rate;
  job.channels = static_cast<uint16_t>(channels);
  job.bitsPerSample = 16;
  job.outputKind = kind;
  job.hostValue = 1;
  std::snprintf(job.inputPath, sizeof job.inputPath, "%s", input.c_str());
  std::snprintf(job.outputPath, sizeof job.outputPath, "%s", output.c_str());
  return job;
}

// One server, one conversion object.
class Server {
 public:
  Server() {
    // Init is reached only if creation succeeded. A constructor cannot return the error, so the
    // text is kept for Convert to report.
    ok_ = CreateHiveConObj(&obj_) && obj_->vtbl->Init(obj_) >= 0;
    if (!ok_) reason_ = HiveConLastError();
  }
  ~Server() {
    // Tests obj_ rather than ok_: after a failed Init the object still exists and has to be
    // released.
    if (obj_) {
      obj_->vtbl->Cleanup(obj_);
      DeleteHiveConObj(obj_);
    }
  }
  // Runs one job; empty on success, else the server's reason.
  std::string Convert(const ConvertJob& job) {
    if (!ok_) return "no server: " + reason_;
    ConvertJob copy = job;
    // The two calls are judged differently: SetJob must return exactly 0, while Run fails only
    // below zero, so a positive result would count as success.
    if (obj_->vtbl->SetJob(obj_, &copy) != 0)
      return std::string("SetJob: ") + HiveConLastReason(obj_);
    if (obj_->vtbl->Run(obj_) < 0) {
      const char* why = HiveConLastReason(obj_);
      // An empty string means success to the callers, so a failure without text needs words of its
      // own.
      return why && *why ? why : "failed without a reason";
    }
    return {};
  }

 private:
  HiveConObj* obj_ = nullptr;
  bool ok_ = false;
  std::string reason_;
};

class LinkedProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The servers inherit it: every temporary file they make lands here.
    std::filesystem::create_directory(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    // The process id in the endpoint name keeps test programs that run at the same time apart.
    HiveConConfigure(PELLMILL_BIN_DIR,
                     ("pellmill-linked-test-" + std::to_string(getpid())).c_str());
  }
  void TearDown() override {
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "temporary files were left behind";
    unsetenv("TMPDIR");
  }

  // The data of a WAV output after checking that its header describes it.
  static std::vector<unsigned char> WavData(const std::string& path, int rate, int channels) {
    auto bytes = test::ReadFile(path);
    EXPECT_GE(bytes.size(), 44u);
    // EXPECT_GE records the failure but goes on, so this return is what prevents reads past the
    // end of a short file.
    if (bytes.size() < 44) return {};
    // Offsets in a plain 44-byte WAV header: channels at 22, sample rate at 24, data size at 40.
    // The last check also fails if anything follows the samples.
    EXPECT_EQ(Le16(bytes.data() + 22), channels);
    EXPECT_EQ(Le32(bytes.data() + 24), static_cast<uint32_t>(rate));
    EXPECT_EQ(Le32(bytes.data() + 40), bytes.size() - 44);
    return std::vector<unsigned char>(bytes.begin() + 44, bytes.end());
  }

  test::ScratchDir dir;
  // Initialised from dir, so it must stay declared after it.
  std::string tmp = dir / "tmp";
};

TEST_F(LinkedProcessTest, AviRealMediaAndWindowsMediaConvertToWavAsFfmpegDecodesThem) {
  struct Case {
    const char* file;
    int rate, channels;
  } cases[] = {
      {"film_pcm.avi", 44100, 2}, {"film_mp3.avi", 44100, 2}, {"speech.rm", 8000, 1},
      {"v1.wma", 44100, 2},       {"v2.wma", 44100, 2},       {"clip.wmv", 44100, 2},
  };
  // One server takes all the cases in turn, so each conversion after the first also shows that the
  // previous one left it usable.
  Server server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = dir / (std::string(c.file) + ".wav");
    ASSERT_EQ(server.Convert(Job(kFixtures + c.file, out, OUTPUT_KIND_WAV, c.rate, c.channels)),
              "");
    const auto pcm = WavData(out, c.rate, c.channels);
    const auto reference = test::ReadFile(kFixtures + c.file + ".s16");
    // Equality is byte for byte; the two sizes in the message tell a wrong length from wrong
    // samples.
    EXPECT_TRUE(pcm == reference) << pcm.size() << " bytes, ffmpeg decodes " << reference.size();
  }
}

TEST_F(LinkedProcessTest, AviSoundConvertsToMp3AndToAnotherWavFormat) {
  Server server;
  const std::string mp3 = dir / "film.mp3";
  ASSERT_EQ(server.Convert(Job(kFixtures + "film_pcm.avi", mp3, OUTPUT_KIND_MP3, 44100, 2)), "");
  // At 128 kbit/s a second takes 16000 bytes, so this asks for more than 1.25 s of sound.
  EXPECT_GT(test::ReadFile(mp3).size(), 20000u);
  const std::string wav = dir / "film.wav";
  // The job asks for 22050 Hz stereo, unlike the 8000 Hz mono used for this input above. At 22050
  // * 4 = 88200 bytes per second, 3.02 s is 266364 bytes.
  ASSERT_EQ(server.Convert(Job(kFixtures + "speech.rm", wav, OUTPUT_KIND_WAV, 22050, 2)), "");
  // Three seconds and 20 ms of RealAudio at the job's rate, within 20 ms.
  EXPECT_NEAR(static_cast<double>(WavData(wav, 22050, 2).size()) / (22050 * 4), 3.02, 0.02);
}

TEST_F(LinkedProcessTest, FiveWindowsMediaFilesAtOnceEachGetTheirFullLength) {
  constexpr int kServers = 5;
  const size_t expected = test::ReadFile(kFixtures + "v2.wma.s16").size();
  // results has its full size before the threads start, so each one writes its own element and
  // nothing is reallocated.
  std::vector<std::string> inputs, results(kServers);
  for (int i = 0; i < kServers; ++i) {
    // Same base name in different folders: their temporary WAVs must not meet either.
    std::filesystem::create_directory(dir / std::to_string(i));
    inputs.push_back(dir / (std::to_string(i) + "/song.wma"));
    std::filesystem::copy_file(kFixtures + "v2.wma", inputs.back());
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < kServers; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined below.
    workers.emplace_back([&, i] {
      Server server;
      results[i] = server.Convert(
          Job(inputs[i], dir / ("out" + std::to_string(i) + ".wav"), OUTPUT_KIND_WAV, 44100, 2));
    });
  }
  for (auto& w : workers) w.join();
  for (int i = 0; i < kServers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], "");
    EXPECT_EQ(WavData(dir / ("out" + std::to_string(i) + ".wav"), 44100, 2).size(), expected);
  }
}

TEST_F(LinkedProcessTest, DamagedAndTruncatedInputsFailWithAReasonOrDeliverWhatIsDecodable) {
  Server server;
  for (const char* file : {"film_mp3.avi", "speech.rm", "v2.wma", "clip.wmv"}) {
    const auto bytes = test::ReadFile(kFixtures + file);
    std::vector<unsigned char> truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
    std::vector<unsigned char> damaged = bytes;
    // The first tenth stays intact. After it every 53rd byte is changed, and XOR with a non-zero
    // value is sure to alter it.
    for (size_t i = bytes.size() / 10; i < bytes.size(); i += 53) damaged[i] ^= 0xA5;
    std::vector<unsigned char> header_only(bytes.begin(), bytes.begin() + 100);
    int n = 0;
    for (const auto* variant : {&truncated, &damaged, &header_only}) {
      SCOPED_TRACE(std::string(file) + " variant " + std::to_string(n));
      const std::string in = dir / ("bad" + std::to_string(n) + "." +
                                    std::string(file).substr(std::string(file).rfind('.') + 1));
      // n is raised only here, after the trace and the input name have used it, so bad0.wma
      // belongs to bad0.wav.
      const std::string out = dir / ("bad" + std::to_string(n++) + ".wav");
      test::WriteFile(in, variant->data(), variant->size());
      const auto start = std::chrono::steady_clock::now();
      const std::string why = server.Convert(Job(in, out, OUTPUT_KIND_WAV, 44100, 2));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
      if (why.empty()) {
        // A frame of 16-bit stereo is 4 bytes: the output may be short, but must not end inside a
        // frame.
        EXPECT_EQ(WavData(out, 44100, 2).size() % 4, 0u);
      } else {
        EXPECT_FALSE(test::Exists(out)) << why;
      }
    }
  }
}

}  // namespace
}  // namespace pellmill
