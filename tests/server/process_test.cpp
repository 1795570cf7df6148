// The conversion server as a process, driven through the client library, reading WAV files through
// the real WAV decoder plug-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hiveconvert/hiveconvert.h"
#include "pellmill/platform/endpoint.h"
#include "pellmill/platform/paths.h"
#include "pellmill/platform/process.h"
#include "pellmill/server_control.h"
#include "test_support.h"

namespace pellmill {
namespace {

using test::ScratchDir;

// Drives a conversion server through the client library and checks result codes, reasons, notes
// and the files left behind. For each test the fixture configures an endpoint of its own and
// creates and initialises one object; the test then writes its input into the scratch folder and
// calls SetJob before Run. Tests that interfere with a running conversion first start the listener
// on that endpoint and act from its first progress report. The gate test at the end uses no
// fixture and starts the server process itself.
class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint = "pellmill-server-test-" + std::to_string(getpid());
    HiveConConfigure(PELLMILL_BIN_DIR, endpoint.c_str());
    ASSERT_TRUE(CreateHiveConObj(&obj)) << HiveConLastError();
    ASSERT_GE(obj->vtbl->Init(obj), 0) << HiveConLastReason(obj);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when obj may still be null. The
    // listener is stopped last, after the object whose server reports to it.
    if (obj) {
      obj->vtbl->Cleanup(obj);
      DeleteHiveConObj(obj);
    }
    listener.Stop();
  }

  // By default a job asks for WAV output (kind 3) at 44100 Hz, 16-bit stereo. The tests below also
  // use kind 2 for MP3 and kind 6 for DAC.
  ConvertJob Job(const std::string& input, const std::string& output, uint16_t kind = 3,
                 int rate = 44100, int channels = 2, int bits = 16) {
    ConvertJob job{};
    job.rateCode = 128;
    job.sampleRate = rate;
    job.channels = static_cast<uint16_t>(channels);
    job.bitsPerSample = static_cast<uint16_t>(bits);
    job.outputKind = kind;
    job.hostValue = 1;
    std::snprintf(job.inputPath, sizeof job.inputPath, "%s", input.c_str());
    std::snprintf(job.outputPath, sizeof job.outputPath, "%s", output.c_str());
    return job;
  }

  // Calls action once, on the first progress report of the server.
  void OnFirstProgress(std::function<void()> action) {
    std::string error;
    // Must be called before Run, or the first report may be missed. A failed ASSERT here leaves
    // only this helper, not the test that called it.
    ASSERT_TRUE(listener.Start(
        endpoint,
        [this, action](uint32_t, uint32_t, const std::string&) {
          // exchange returns the old value, so just one report finds false and runs the action.
          // The flag is not reset, so a second run in the same test does not trigger it again.
          if (!fired.exchange(true)) action();
        },
        &error))
        << error;
  }

  std::string endpoint;
  HiveConObj* obj = nullptr;
  platform::EndpointListener listener;
  std::atomic<bool> fired{false};
  ScratchDir dir;
};

TEST_F(ServerProcessTest, ConvertsAWavFile) {
  auto pcm = test::TonePcm16(44100, 2);
  test::WriteWav(dir / "in.wav", 44100, 2, 16, pcm);
  ConvertJob job = Job(dir / "in.wav", dir / "out.wav", 3, 22050, 1, 8);
  ASSERT_EQ(obj->vtbl->SetJob(obj, &job), 0) << HiveConLastReason(obj);
  ASSERT_GE(obj->vtbl->Run(obj), 0) << HiveConLastReason(obj);
  auto out = test::ReadFile(dir / "out.wav");
  // One second at 22050 Hz in 8-bit mono is one byte per frame: 22050 bytes after the 44-byte
  // header.
  ASSERT_EQ(out.size(), 44u + 22050);
  EXPECT_EQ(test::Le32(out.data() + 24), 22050u);
}

TEST_F(ServerProcessTest, SetJobWithoutDecoderFailsWhateverTheOutputKind) {
  test::WriteFile(dir / "song.xyz", "data", 4);
  for (uint16_t kind : {2, 3, 4, 5, 6}) {
    ConvertJob job = Job(dir / "song.xyz", dir / "out.wav", kind);
    // The refusal has to come from SetJob already; Run is not called.
    EXPECT_LT(obj->vtbl->SetJob(obj, &job), 0) << kind;
    EXPECT_NE(std::string(HiveConLastReason(obj)).find("no decoder"), std::string::npos);
  }
}

TEST_F(ServerProcessTest, RunWithoutSetJobFails) {
  EXPECT_LT(obj->vtbl->Run(obj), 0);
  EXPECT_STRNE(HiveConLastReason(obj), "");
}

TEST_F(ServerProcessTest, SecondSetJobReplacesTheFirst) {
  test::WriteWav(dir / "a.wav", 44100, 2, 16, test::TonePcm16(1000, 2));
  test::WriteWav(dir / "b.wav", 44100, 2, 16, test::TonePcm16(2000, 2));
  ConvertJob first = Job(dir / "a.wav", dir / "a-out.wav");
  ConvertJob second = Job(dir / "b.wav", dir / "b-out.wav");
  ASSERT_EQ(obj->vtbl->SetJob(obj, &first), 0);
  ASSERT_EQ(obj->vtbl->SetJob(obj, &second), 0);
  ASSERT_GE(obj->vtbl->Run(obj), 0) << HiveConLastReason(obj);
  // b.wav has 2000 frames of 4 bytes, hence 8000; a.wav would have given 4000.
  EXPECT_EQ(test::ReadFile(dir / "b-out.wav").size(), 44u + 8000);
  EXPECT_FALSE(test::Exists(dir / "a-out.wav"));
}

TEST_F(ServerProcessTest, MalformedInputsFailWithAReasonAndTheServerGoesOn) {
  auto good = test::PcmWav(8000, 1, 16, test::TonePcm16(8000, 1));
  // 30 bytes end inside the 44-byte header.
  auto truncated = std::vector<unsigned char>(good.begin(), good.begin() + 30);
  auto zero_channels = good;
  // Low byte of the little-endian channel count. It was 1 and the high byte is 0, so the header
  // now announces no channels.
  zero_channels[22] = 0;
  const std::string text = "This is a text file, not a song.\n";
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"empty.wav", {}},
      {"truncated.wav", truncated},
      {"zero-channels.wav", zero_channels},
      {"text.wav", std::vector<unsigned char>(text.begin(), text.end())},
  };
  for (const Case& c : cases) {
    test::WriteFile(dir / c.name, c.bytes.data(), c.bytes.size());
    ConvertJob job = Job(dir / c.name, dir / (std::string(c.name) + ".out.wav"));
    int32_t result = obj->vtbl->SetJob(obj, &job);
    // Either step may refuse the input. Run is tried only if SetJob accepted it, so result holds
    // the code of the step that failed.
    if (result == 0) result = obj->vtbl->Run(obj);
    EXPECT_LT(result, 0) << c.name;
    EXPECT_STRNE(HiveConLastReason(obj), "") << c.name;
  }
  test::WriteFile(dir / "good.wav", good.data(), good.size());
  // The same object, after four failures. The job asks for the input's own format, so the output
  // must equal the input file byte for byte, header included.
  ConvertJob job = Job(dir / "good.wav", dir / "good-out.wav", 3, 8000, 1, 16);
  ASSERT_EQ(obj->vtbl->SetJob(obj, &job), 0);
  EXPECT_GE(obj->vtbl->Run(obj), 0) << HiveConLastReason(obj);
  EXPECT_EQ(test::ReadFile(dir / "good-out.wav"), good);
}

TEST_F(ServerProcessTest, ACancelledRunFailsLeavingNoPartialOutputAndLaterRunsStopAtOnce) {
  // The server waits for each progress report to be handled: it is held still from the first
  // report until the cancel is on its way.
  auto pcm = test::TonePcm16(44100 * 60, 2);
  test::WriteWav(dir / "long.wav", 44100, 2, 16, pcm);
  pid_t server = HiveConServerPid(obj);
  OnFirstProgress([this, server] {
    kill(server, SIGSTOP);
    obj->vtbl->Cancel(obj);
    // Without this the server would stay stopped and Run could not get its answer.
    kill(server, SIGCONT);
  });
  // The cancel is sent during the first pass only, as the action fires once. The second pass shows
  // that it sticks to the object: SetJob still returns 0, but Run fails with the same reason.
  for (const char* name : {"out.wav", "again.wav"}) {
    ConvertJob job = Job(dir / "long.wav", dir / name);
    ASSERT_EQ(obj->vtbl->SetJob(obj, &job), 0);
    EXPECT_LT(obj->vtbl->Run(obj), 0) << name;
    EXPECT_STREQ(HiveConLastReason(obj), "the conversion was cancelled") << name;
  }
  // Neither output, nor a partial file under any name: only the input is left.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"long.wav"});
}

TEST_F(ServerProcessTest, AServerKilledDuringARunFailsTheJobWithTheReason) {
  test::WriteWav(dir / "long.wav", 44100, 2, 16, test::TonePcm16(44100 * 60, 2));
  pid_t server = HiveConServerPid(obj);
  // SIGKILL cannot be caught, so the server gets no chance to tidy up: the partial output has to
  // be removed from outside it.
  OnFirstProgress([server] { kill(server, SIGKILL); });
  ConvertJob job = Job(dir / "long.wav", dir / "out.wav");
  ASSERT_EQ(obj->vtbl->SetJob(obj, &job), 0);
  EXPECT_LT(obj->vtbl->Run(obj), 0);
  EXPECT_NE(std::string(HiveConLastReason(obj)).find("signal 9"), std::string::npos)
      << HiveConLastReason(obj);
  // Neither the output nor its temporary file is left.
  for (const std::string& name : dir.Entries())
    EXPECT_EQ(name.find("out.wav"), std::string::npos) << name;
}

// Returns what a shell command writes to standard output, binary data included, since each chunk
// is appended with its length. The exit status is dropped and a failed popen gives an empty
// string, so callers notice a failure by the missing output.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

TEST_F(ServerProcessTest, Mp3JobsEncodeAtTheChosenRateChannelsAndBitRate) {
  // Two seconds of 44.1 kHz stereo.
  test::WriteWav(dir / "in.wav", 44100, 2, 16, test::TonePcm16(88200, 2));
  struct Case {
    int rate, channels, kbps;
  } cases[] = {{44100, 2, 128}, {48000, 1, 160}, {22050, 1, 64}};
  for (const Case& c : cases) {
    std::string out = dir / ("out-" + std::to_string(c.rate) + ".mp3");
    ConvertJob job = Job(dir / "in.wav", out, 2, c.rate, c.channels, 16);
    // For MP3 jobs rateCode is the bit rate in kbit/s: 128 must be probed as 128000 below.
    job.rateCode = static_cast<uint32_t>(c.kbps);
    ASSERT_EQ(obj->vtbl->SetJob(obj, &job), 0) << HiveConLastReason(obj);
    ASSERT_GE(obj->vtbl->Run(obj), 0) << HiveConLastReason(obj);
    std::string probe = Capture(
        "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bit_rate "
        "-of default=noprint_wrappers=1 '" +
        out + "'");
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
    EXPECT_NE(probe.find("bit_rate=" + std::to_string(c.kbps * 1000)), std::string::npos) << probe;
    // The decoded length matches the input's two seconds within one frame.
    size_t bytes = Capture("ffmpeg -v error -i '" + out + "' -f s16le -").size();
    // ffmpeg writes 16-bit samples, so a frame takes 2 bytes per channel: 4 in stereo, 2 in mono.
    long frames = static_cast<long>(bytes / (2 * c.channels));
    long expected = 2L * c.rate;
    // An MP3 frame holds 1152 samples per channel from 32000 Hz upwards and 576 at the lower
    // rates, so the 22050 Hz case gets the smaller tolerance.
    long frame = c.rate >= 32000 ? 1152 : 576;
    EXPECT_LE(std::labs(frames - expected), frame) << c.rate << " Hz: " << frames << " frames";
  }
}

TEST_F(ServerProcessTest, DacJobReformatsTheInputAndLeavesNoTemporaryFile) {
  // 22050 Hz 8-bit mono must become 44100 Hz 16-bit stereo before the encoder sees it.
  std::vector<unsigned char> pcm(22050 * 2);
  // A square wave between 128 and 188 that switches every 25 samples: a period of 50, or 441 Hz at
  // 22050 Hz. In 8-bit WAV 128 is silence, so the samples are unsigned.
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<unsigned char>(128 + 60 * ((i / 25) % 2));
  test::WriteWav(dir / "in.wav", 22050, 1, 8, pcm);
  ConvertJob job = Job(dir / "in.wav", dir / "out.dac", 6, 44100, 2, 16);
  job.rateCode = 140;
  ASSERT_EQ(obj->vtbl->SetJob(obj, &job), 0) << HiveConLastReason(obj);
  ASSERT_GE(obj->vtbl->Run(obj), 0) << HiveConLastReason(obj);
  // The temporary folder may hold files of other processes; the prefix made from the server's pid
  // picks out this server's. The server is still running here, so the run itself must have removed
  // them, not the server's exit.
  const std::string prefix = platform::TempFilePrefix(HiveConServerPid(obj));
  for (const auto& e : std::filesystem::directory_iterator(platform::TempFolder())) {
    // rfind with position 0 looks only at the start of the name, so 0 would mean that it begins
    // with the prefix.
    EXPECT_NE(e.path().filename().string().rfind(prefix, 0), 0u) << e.path();
  }
  // Decoded again, it lasts the input's two seconds (up to the padded last block).
  std::string decoded = Capture(std::string(PELLMILL_BIN_DIR) + "pellmill-cli decode --raw '" +
                                (dir / "out.dac") + "' -");
  // Raw output of 16-bit stereo has 4 bytes per frame, and two seconds at 44100 Hz are 88200
  // frames. Padding may add fewer than 4096.
  const long frames = static_cast<long>(decoded.size() / 4);
  EXPECT_GE(frames, 88200);
  EXPECT_LT(frames, 88200 + 4096);
}

TEST_F(ServerProcessTest, ARunThatReadsOnlyPartOfItsInputSucceedsWithANoteTheNextRunDoesNotKeep) {
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=10 -ar 44100 "
                         "-ac 2 -c:a libmp3lame -b:a 128k '" +
                         (dir / "whole.mp3") + "'")
                            .c_str()),
            0);
  // The second half overwritten: the decoder stops where the damage starts.
  std::vector<unsigned char> bytes = test::ReadFile(dir / "whole.mp3");
  for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) {
    // Bits 24 to 31 of the product look random but depend only on i, so the damage is the same for
    // the same file on each run.
    bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
  }
  test::WriteFile(dir / "damaged.mp3", bytes.data(), bytes.size());

  ConvertJob job = Job(dir / "damaged.mp3", dir / "damaged.wav");
  ASSERT_EQ(obj->vtbl->SetJob(obj, &job), 0) << HiveConLastReason(obj);
  // A partly read input is neither a failure nor a plain success: Run returns its own code and the
  // explanation goes into the note, not the reason.
  EXPECT_EQ(obj->vtbl->Run(obj), HIVE_S_NOTED) << HiveConLastReason(obj);
  const std::string note = HiveConLastNote(obj);
  // The number of seconds read is left open, as it depends on where the decoder gives up; only the
  // text around it and the full length of 10.0 s are fixed.
  EXPECT_EQ(note.rfind("only ", 0), 0u) << note;
  EXPECT_NE(note.find(" s of 10.0 s could be read: the rest of the file is damaged"),
            std::string::npos)
      << note;
  EXPECT_TRUE(test::Exists(dir / "damaged.wav"));

  // An intact file on the same object: the note of the run before must be gone.
  job = Job(dir / "whole.mp3", dir / "whole.wav");
  ASSERT_EQ(obj->vtbl->SetJob(obj, &job), 0) << HiveConLastReason(obj);
  EXPECT_EQ(obj->vtbl->Run(obj), HIVE_S_OK) << HiveConLastReason(obj);
  EXPECT_STREQ(HiveConLastNote(obj), "");
}

TEST(ServerGate, ClosingTheGateEndsTheServerWithExitCodeZero) {
  int pair[2];
  // SOCK_CLOEXEC keeps the test's end, pair[0], from leaking into the server. With a copy of it
  // there, closing it here would not end the connection.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::string error;
  pid_t pid =
      platform::StartProcess(std::string(PELLMILL_BIN_DIR) + "HiveConSvr", {}, pair[1], &error);
  // The server's end is not needed here once the process is started; closing it before the
  // assertion releases it even if the start failed.
  close(pair[1]);
  ASSERT_GT(pid, 0) << error;
  // The last descriptor of this end: the server now sees end of file on its gate, which is its
  // signal to leave.
  close(pair[0]);
  int status = -1;
  ASSERT_TRUE(platform::WaitProcess(pid, &status));
  // WEXITSTATUS has a meaning only after a normal exit; a server ended by a signal fails here.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pellmill
