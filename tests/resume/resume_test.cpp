// A resumable batch killed with SIGKILL halfway and started again: every output complete, none
// converted twice, and never a partial file under an output's name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace pellmill {
namespace {

namespace fs = std::filesystem;

constexpr int kSongs = 50;

pid_t StartConvert(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    freopen(log.c_str(), "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    const std::string program = std::string(PELLMILL_BIN_DIR) + "pellmill-cli";
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The outputs under their final names (the journal and temporary files start with '.').
std::vector<fs::path> Outputs(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  return files;
}

TEST(Resume, ABatchKilledHalfwayGoesOnWhereItStopped) {
  test::ScratchDir dir;
  const std::string out = dir / "out";
  std::vector<std::string> args = {"convert", "--to",   "wav", "--out",
                                   out,       "--jobs", "2",   "--resume"};
  std::map<std::string, std::vector<unsigned char>> expected;  // output name -> bytes
  for (int i = 0; i < kSongs; ++i) {
    // Distinct content per song; WAV to the same format copies it exactly.
    auto pcm = test::TonePcm16(44100 + 2000 * i, 2);
    const std::string name = "song" + std::to_string(i) + ".wav";
    test::WriteWav(dir / name, 44100, 2, 16, pcm);
    expected[name] = test::PcmWav(44100, 2, 16, pcm);
    args.push_back(dir / name);
  }
  std::vector<std::string> resume_args = args;
  resume_args[6] = "1";  // resumed with another number of workers: the same jobs

  // Watches, while both runs go, that whatever carries an output's name is whole.
  std::atomic<bool> watching{true};
  std::atomic<int> partial{0};
  std::thread watcher([&] {
    while (watching) {
      for (const fs::path& p : Outputs(out)) {
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        auto it = expected.find(p.filename().string());
        if (!ec && (it == expected.end() || size != it->second.size())) ++partial;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  const pid_t first = StartConvert(args, dir / "first.log");
  ASSERT_GT(first, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (Outputs(out).size() < kSongs / 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(first, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before it could be killed";
  // The servers see their client gone and discard what they were writing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));

  std::map<std::string, std::pair<ino_t, timespec>> before;
  for (const fs::path& p : Outputs(out)) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    before[p.filename().string()] = {st.st_ino, st.st_mtim};
  }
  ASSERT_GE(before.size(), static_cast<size_t>(kSongs / 2));
  ASSERT_LT(before.size(), static_cast<size_t>(kSongs)) << "the batch was not cut short";

  const pid_t second = StartConvert(resume_args, dir / "second.log");
  waitpid(second, &status, 0);
  watching = false;
  watcher.join();
  auto log = test::ReadFile(dir / "second.log");
  const std::string second_log(log.begin(), log.end());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << second_log;
  EXPECT_EQ(partial.load(), 0) << "a partial file appeared under an output's name";

  EXPECT_NE(second_log.find(std::to_string(before.size()) + " song(s) skipped"), std::string::npos)
      << second_log;
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(test::Exists(out + "/" + name));
    EXPECT_TRUE(test::ReadFile(out + "/" + name) == bytes);
    if (auto it = before.find(name); it != before.end()) {
      struct stat st;
      ASSERT_EQ(stat((out + "/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_ino, it->second.first) << "converted twice";
      EXPECT_EQ(st.st_mtim.tv_nsec, it->second.second.tv_nsec) << "converted twice";
      EXPECT_EQ(st.st_mtim.tv_sec, it->second.second.tv_sec) << "converted twice";
    }
  }
  // Nothing half-written is left: only the outputs and the journal.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    ++entries;
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(expected.count(name) || name == ".pellmill-journal") << name;
  }
  EXPECT_EQ(entries, expected.size() + 1);
}

}  // namespace
}  // namespace pellmill
