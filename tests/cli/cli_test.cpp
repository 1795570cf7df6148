// pellmill-cli as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "test_support.h"

namespace pellmill {
namespace {

struct Result {
  int code;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  Result Cli(const std::string& args) {
    std::string command = std::string(PELLMILL_BIN_DIR) + "pellmill-cli " + args + " >" +
                          (dir / "stdout") + " 2>" + (dir / "stderr") + " </dev/null";
    int status = std::system(command.c_str());
    auto out = test::ReadFile(dir / "stdout");
    auto err = test::ReadFile(dir / "stderr");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
  }
  test::ScratchDir dir;
};

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  test::WriteWav(dir / "in.wav", 44100, 2, 16, test::TonePcm16(100, 2));
  const std::string in = dir / "in.wav", out = dir / "out.wav";
  for (std::string args : {std::string(""), std::string("frobnicate"),
                           "job --kind wav --channels 2 --bits 16 " + in + " " + out,
                           "job --kind flac --rate 44100 --channels 2 --bits 16 " + in + " " + out,
                           "job --kind wav --rate 44100 --channels 2 --bits 12 " + in + " " + out,
                           "job --kind wav --rate 44100 --channels 3 --bits 16 " + in + " " + out,
                           "job --kind wav --rate 44100 --channels 2 --bits 16 " + in,
                           "decode " + in, std::string("info")}) {
    Result r = Cli(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.err.find("usage"), std::string::npos) << args;
  }
}

TEST_F(CliTest, JobConvertsAndReportsFailuresWithTheirReason) {
  auto pcm = test::TonePcm16(44100, 2);
  test::WriteWav(dir / "in.wav", 44100, 2, 16, pcm);
  Result ok = Cli("job --kind wav --rate 44100 --channels 2 --bits 16 " + (dir / "in.wav") + " " +
                  (dir / "out.wav"));
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(test::ReadFile(dir / "out.wav"), test::PcmWav(44100, 2, 16, pcm));
  EXPECT_NE(ok.err.find("100%"), std::string::npos) << ok.err;

  test::WriteFile(dir / "in.xyz", "x", 1);
  Result no_decoder = Cli("job --kind wav --rate 44100 --channels 2 --bits 16 " + (dir / "in.xyz") +
                          " " + (dir / "out2.wav"));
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
  EXPECT_EQ(test::ReadFile(dir / "out.wav"), test::PcmWav(22050, 1, 16, pcm));
  ASSERT_EQ(Cli("decode --raw " + (dir / "in.wav") + " " + (dir / "out.raw")).code, 0);
  EXPECT_EQ(test::ReadFile(dir / "out.raw"), pcm);
  Result to_stdout = Cli("decode --raw " + (dir / "in.wav") + " -");
  EXPECT_EQ(to_stdout.code, 0);
  EXPECT_EQ(to_stdout.out, std::string(pcm.begin(), pcm.end()));
}

TEST_F(CliTest, InfoAndPluginsDescribeTheDecoders) {
  test::WriteWav(dir / "in.wav", 22050, 1, 16, test::TonePcm16(3000, 1));
  Result info = Cli("info " + (dir / "in.wav"));
  EXPECT_EQ(info.code, 0);
  EXPECT_NE(info.out.find("sample rate: 22050 Hz"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("channels:    1"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("length:      6000"), std::string::npos) << info.out;
  Result plugins = Cli("plugins");
  EXPECT_EQ(plugins.code, 0);
  EXPECT_NE(plugins.out.find("wavdec"), std::string::npos) << plugins.out;
  EXPECT_EQ(Cli("info " + (dir / "missing.wav")).code, 1);
}

}  // namespace
}  // namespace pellmill
