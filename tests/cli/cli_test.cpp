// pellmill-cli as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "test_support.h"

namespace pellmill {
namespace {

// Runs the built program through the shell and checks its exit code, its two output streams and
// the files it leaves. The fixture's Cli sends both streams to files in the test's scratch folder
// and reads them back into a Result, so a test sees only what a user would. The exit codes checked
// are 0 for success, 1 for work that failed or was cancelled and 2 for a command line that was
// refused. The cancel test builds its own shell command, because it has to signal the program
// while it runs.
struct Result {
  int code;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  // before: shell commands run first in the same shell (a limit the program inherits).
  Result Cli(const std::string& args, const std::string& before = "") {
    // The text in before is joined on directly, so it has to end with its own separator, as
    // "ulimit -f 200; " does. The stdout and stderr files share the folder with the test's songs
    // and are overwritten by the next call.
    std::string command = before + std::string(PELLMILL_BIN_DIR) + "pellmill-cli " + args + " >" +
                          (dir / "stdout") + " 2>" + (dir / "stderr") + " </dev/null";
    int status = std::system(command.c_str());
    auto out = test::ReadFile(dir / "stdout");
    auto err = test::ReadFile(dir / "stderr");
    // A shell that did not exit normally gives -1, which matches none of the expected codes.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
  }
  test::ScratchDir dir;
};

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  test::WriteWav(dir / "in.wav", 44100, 2, 16, test::TonePcm16(100, 2));
  const std::string in = dir / "in.wav", out = dir / "out.wav";
  // One fault per line: no command, an unknown command, no rate, an unknown kind, 12 bits, 3
  // channels, no output for job, no output for decode, and no file for info. The bare literals are
  // wrapped in std::string so that the braced list has one element type.
  for (std::string args : {std::string(""), std::string("frobnicate"),
                           "job --kind wav --channels 2 --bits 16 " + in + " " + out,
                           "job --kind aiff --rate 44100 --channels 2 --bits 16 " + in + " " + out,
                           "job --kind wav --rate 44100 --channels 2 --bits 12 " + in + " " + out,
                           "job --kind wav --rate 44100 --channels 3 --bits 16 " + in + " " + out,
                           "job --kind wav --rate 44100 --channels 2 --bits 16 " + in,
                           "decode " + in, std::string("info")}) {
    Result r = Cli(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.err.find("usage"), std::string::npos) << args;
  }
}

TEST_F(CliTest, EveryCommandAnswersHelp) {
  // The last case puts -h after a real option and names no song: help has to win over the usage
  // error that the missing song would give.
  for (const char* args : {"--help", "convert --help", "job --help", "decode --help", "info --help",
                           "plugins --help", "convert --to wav -h"}) {
    Result r = Cli(args);
    EXPECT_EQ(r.code, 0) << args;
    EXPECT_NE(r.out.find("pellmill-cli convert"), std::string::npos) << args;
  }
}

TEST_F(CliTest, JobConvertsAndReportsFailuresWithTheirReason) {
  auto pcm = test::TonePcm16(44100, 2);
  test::WriteWav(dir / "in.wav", 44100, 2, 16, pcm);
  Result ok = Cli("job --kind wav --rate 44100 --channels 2 --bits 16 " + (dir / "in.wav") + " " +
                  (dir / "out.wav"));
  EXPECT_EQ(ok.code, 0) << ok.err;
  // Input and output formats are the same here, so the samples must come through byte for byte.
  EXPECT_EQ(test::ReadFile(dir / "out.wav"), test::PcmWav(44100, 2, 16, pcm));
  // Progress goes to the error stream, even when the job succeeds.
  EXPECT_NE(ok.err.find("100%"), std::string::npos) << ok.err;

  test::WriteFile(dir / "in.xyz", "x", 1);
  Result no_decoder = Cli("job --kind wav --rate 44100 --channels 2 --bits 16 " + (dir / "in.xyz") +
                          " " + (dir / "out2.wav"));
  // The command line itself is well formed, so the code is 1 and not the 2 of a usage error.
  EXPECT_EQ(no_decoder.code, 1);
  EXPECT_NE(no_decoder.err.find("no decoder plug-in"), std::string::npos) << no_decoder.err;

  Result into_missing_folder = Cli("job --kind wav --rate 44100 --channels 2 --bits 16 " +
                                   (dir / "in.wav") + " " + (dir / "missing/out.wav"));
  EXPECT_EQ(into_missing_folder.code, 1);
  EXPECT_NE(into_missing_folder.err.find("cannot create the output file"), std::string::npos)
      << into_missing_folder.err;
}

TEST_F(CliTest, DecodeWritesWhatTheDecoderDelivers) {
  auto pcm = test::TonePcm16(3000, 1);
  test::WriteWav(dir / "in.wav", 22050, 1, 16, pcm);
  ASSERT_EQ(Cli("decode " + (dir / "in.wav") + " " + (dir / "out.wav")).code, 0);
  // Without --raw the output is a WAV file in the source's own format; with it, only the samples.
  EXPECT_EQ(test::ReadFile(dir / "out.wav"), test::PcmWav(22050, 1, 16, pcm));
  ASSERT_EQ(Cli("decode --raw " + (dir / "in.wav") + " " + (dir / "out.raw")).code, 0);
  EXPECT_EQ(test::ReadFile(dir / "out.raw"), pcm);
  Result to_stdout = Cli("decode --raw " + (dir / "in.wav") + " -");
  EXPECT_EQ(to_stdout.code, 0);
  // Comparing the whole stream also shows that no message is mixed into the samples on standard
  // output.
  EXPECT_EQ(to_stdout.out, std::string(pcm.begin(), pcm.end()));
}

TEST_F(CliTest, InfoAndPluginsDescribeTheDecoders) {
  test::WriteWav(dir / "in.wav", 22050, 1, 16, test::TonePcm16(3000, 1));
  Result info = Cli("info " + (dir / "in.wav"));
  EXPECT_EQ(info.code, 0);
  EXPECT_NE(info.out.find("sample rate: 22050 Hz"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("channels:    1"), std::string::npos) << info.out;
  // 3000 frames at 22050 Hz, and 6000 bytes in the decoder's own unit.
  EXPECT_NE(info.out.find("length:      0:00:00.136 (6000 in the decoder's position unit)"),
            std::string::npos)
      << info.out;
  Result plugins = Cli("plugins");
  EXPECT_EQ(plugins.code, 0);
  EXPECT_NE(plugins.out.find("wavdec"), std::string::npos) << plugins.out;
  // A missing file is a failure of the work, not of the command line, hence 1.
  EXPECT_EQ(Cli("info " + (dir / "missing.wav")).code, 1);
}

TEST_F(CliTest, ConvertRunsTheBatchAndListsWhatItRefused) {
  std::filesystem::create_directory(dir / "other");
  auto pcm = test::TonePcm16(22050, 2);
  test::WriteWav(dir / "a.wav", 44100, 2, 16, pcm);
  // The same file name from another folder: both songs want out/a.wav, and one of them has to end
  // up as "a (2).wav".
  test::WriteWav(dir / "other/a.wav", 44100, 2, 16, pcm);
  test::WriteWav(dir / "b.wav", 44100, 2, 16, pcm);
  test::WriteFile(dir / "notes.txt", "x", 1);
  // WAV format 11 is 22050 Hz, 8 bit, mono.
  Result r =
      Cli("convert --to wav --format 11 --jobs 2 --out " + (dir / "out") + " " + (dir / "a.wav") +
          " " + (dir / "other/a.wav") + " " + (dir / "b.wav") + " " + (dir / "notes.txt"));
  EXPECT_EQ(r.code, 1) << r.out << r.err;  // one file was not added
  EXPECT_NE(r.err.find("notes.txt: no decoder for the type"), std::string::npos) << r.err;
  // The refused text file is counted as failed although it never became part of the batch.
  EXPECT_NE(r.out.find("3 converted, 1 failed"), std::string::npos) << r.out;
  for (const char* name : {"out/a.wav", "out/a (2).wav", "out/b.wav"}) {
    auto bytes = test::ReadFile(dir / name);
    // 22050 frames at 44100 Hz last half a second, which is 11025 frames at 22050 Hz; at 8 bit
    // mono that is 11025 bytes after the 44-byte header.
    ASSERT_EQ(bytes.size(), 44u + 11025) << name;
    // In the WAV header the sample rate is at byte 24 and the channel count at byte 22.
    EXPECT_EQ(test::Le32(bytes.data() + 24), 22050u);
    EXPECT_EQ(test::Le16(bytes.data() + 22), 1);
  }
  Result all = Cli("convert --to wav --out " + (dir / "out2") + " " + (dir / "b.wav"));
  EXPECT_EQ(all.code, 0) << all.out << all.err;

  // Refused in turn: an unknown kind, no song, format number 16 and 6 jobs.
  for (const std::string& args :
       {std::string("convert --to aiff ") + (dir / "b.wav"), std::string("convert --to wav"),
        "convert --to wav --format 16 " + (dir / "b.wav"),
        "convert --to wav --jobs 6 " + (dir / "b.wav")}) {
    EXPECT_EQ(Cli(args).code, 2) << args;
  }
}

TEST_F(CliTest, ConvertCancelledBySigtermLeavesNoHalfWrittenOutput) {
  std::string files;
  for (int i = 0; i < 4; ++i) {
    std::string name = "long" + std::to_string(i) + ".wav";
    // Two minutes of 16 bit stereo, about 21 MB a song, so that the batch is still at work when
    // the signal arrives.
    test::WriteWav(dir / name, 44100, 2, 16, test::TonePcm16(44100 * 120, 2));
    files += " " + (dir / name);
  }
  // The program runs in the background of a subshell so that $! gives its own process id for the
  // signal. The final wait returns the program's exit code, which becomes the subshell's and so
  // the status read below. The polling loop gives up after 600 steps of 0.1 s, about a minute.
  std::string command = "(" + std::string(PELLMILL_BIN_DIR) +
                        "pellmill-cli convert --to mp3 --out " + (dir / "out") + files + " >" +
                        (dir / "log") +
                        " 2>&1 & pid=$!; "
                        // Cancel once a song is being written (its .part file exists); the bound
                        // only keeps a fault from hanging the test.
                        "i=0; while [ $i -lt 600 ] && ! ls -a " +
                        (dir / "out") +
                        " 2>/dev/null | grep -q '[.]part$'; do sleep 0.1; i=$((i+1)); done; "
                        "kill -TERM $pid; wait $pid)";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  auto log = test::ReadFile(dir / "log");
  std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("the batch was cancelled"), std::string::npos) << text;
  // Songs that finished before the cancel are whole; nothing else is left.
  for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    // A file may stay only if the log reports it as a finished output.
    EXPECT_NE(text.find("-> " + e.path().string()), std::string::npos) << name;
  }
}

// No room for the outputs (a file size limit that the servers inherit: their writes fail as on a
// full disk): every song is reported failed with the reason, and nothing is left behind.
TEST_F(CliTest, ConvertWithNoRoomReportsEverySongFailedWithItsReason) {
  std::string files;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    test::WriteWav(dir / name, 44100, 2, 16, test::TonePcm16(44100 * 2, 2));  // 345 KB each
    files += " " + (dir / name);
  }
  // 200 blocks: 100 KB or 200 KB, as the shell counts them.
  Result r =
      Cli("convert --to wav --format 4 --jobs 3 --out " + (dir / "out") + files, "ulimit -f 200; ");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("0 converted, 3 failed"), std::string::npos) << r.out;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    const std::string line = "  failed: " + (dir / name) + ": cannot write the output file";
    EXPECT_NE(r.out.find(line), std::string::npos) << name << "\n" << r.out;
  }
  // This is the system's text for EFBIG. A write returns that error only if SIGXFSZ has not ended
  // the process first, so the text also shows that the writer outlived the signal.
  EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
  std::vector<std::string> left;
  std::error_code ec;
  // With ec a missing output folder gives an empty loop instead of an exception, and counts as
  // nothing left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir / "out", ec)) {
    left.push_back(e.path().filename().string());
  }
  // The message is built only when the check fails, so front() is not called on an empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace pellmill
