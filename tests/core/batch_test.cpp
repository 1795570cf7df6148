// Batches of real conversions: queues, workers and one conversion server per worker.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include "hiveconvert/hiveconvert.h"
#include "pellmill/core/batch.h"
#include "pellmill/platform/endpoint.h"
#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

// Servers that are children of this process.
std::vector<pid_t> ServerChildren() {
  std::vector<pid_t> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    // Only entries made up wholly of digits are processes. Names such as "self" or "meminfo" are
    // passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    // A process may exit between the listing and the read. The line then stays empty, no ')' is
    // found and the entry is skipped.
    if (close == std::string::npos || line.find("(HiveConSvr)") == std::string::npos) continue;
    int ppid = 0;
    char state;
    // The stat line reads "412 (HiveConSvr) S 400 ...", so the text two characters past the last
    // ')' starts at the state, followed by the parent's pid. Searching from the right keeps a ')'
    // inside a process name from shifting the fields.
    std::istringstream(line.substr(close + 2)) >> state >> ppid;
    if (ppid == getpid()) pids.push_back(std::stoi(name));
  }
  return pids;
}

// A test pushes songs built by Job() into a batch's queues, then hands the batch to Run(). A test
// that wants progress reports must start its listener on `endpoint` before Run(), and one that
// changes `program_folder` must do so before it too.
class BatchTest : public ::testing::Test {
 protected:
  // The pid in the name keeps test processes running at the same time from sharing an endpoint.
  void SetUp() override { endpoint = "pellmill-batch-test-" + std::to_string(getpid()); }

  ConvertJob Job(const std::string& name, int seconds = 5) {
    std::string in = dir / (name + ".wav");
    // The input is written only once per name, so a second call with the same name keeps the first
    // length whatever `seconds` says. Five seconds at 44100 Hz make 220500 stereo frames.
    if (!test::Exists(in)) test::WriteWav(in, 44100, 2, 16, test::TonePcm16(44100 * seconds, 2));
    ConvertJob job{};
    job.rateCode = 128;
    job.sampleRate = 22050;
    job.channels = 1;
    job.bitsPerSample = 8;
    job.outputKind = OUTPUT_KIND_WAV;
    job.hostValue = 1;
    std::snprintf(job.inputPath, sizeof job.inputPath, "%s", in.c_str());
    std::snprintf(job.outputPath, sizeof job.outputPath, "%s", (dir / (name + "-out.wav")).c_str());
    return job;
  }

  // Blocks until the batch is over and returns the outcomes in the order they were reported, which
  // with several workers need not be the queue order.
  std::vector<JobOutcome> Run(Batch& batch, int workers) {
    std::vector<JobOutcome> outcomes;
    std::mutex mutex;
    Batch::Options options;
    options.localWorkers = workers;
    options.programFolder = program_folder;
    options.reportEndpoint = endpoint;
    // The callback holds references to locals of this function, so Wait() must come before the
    // return. EXPECT is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(batch.Start(options, [&](const JobOutcome& o) {
      std::lock_guard<std::mutex> lock(mutex);
      outcomes.push_back(o);
    }));
    batch.Wait();
    EXPECT_EQ(batch.jobsLeft(), 0);
    return outcomes;
  }

  std::string endpoint;
  std::string program_folder = PELLMILL_BIN_DIR;
  test::ScratchDir dir;
};

TEST_F(BatchTest, SixLocalSongsRunInFiveServersAtOnce) {
  // Songs convert faster than servers start. A server waits for its progress report to be
  // taken, so holding the first report until five songs are converting at once keeps the early
  // songs running while the other workers start theirs, however slow the machine is. The bound
  // only keeps a fault from hanging the test.
  Batch batch;
  platform::EndpointListener listener;
  std::set<std::string> seen;
  std::string error;
  ASSERT_TRUE(listener.Start(
      endpoint,
      [&](uint32_t, uint32_t, const std::string& path) {
        // Only a song's first report may wait below; its later ones return at once.
        if (!seen.insert(path).second) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (batch.peakConcurrency() < 5 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      },
      &error))
      << error;
  // With six songs for five workers, one server has to take a second song, so six outcomes carry
  // five different server pids.
  for (int i = 0; i < 6; ++i) batch.local().Push(Job("song" + std::to_string(i), 2));
  auto outcomes = Run(batch, 5);
  listener.Stop();
  ASSERT_EQ(outcomes.size(), 6u);
  std::set<int> servers;
  for (const JobOutcome& o : outcomes) {
    EXPECT_EQ(o.state, JobOutcome::State::kConverted) << o.reason;
    servers.insert(o.serverPid);
  }
  EXPECT_EQ(batch.workersStarted(), 5);
  EXPECT_EQ(servers.size(), 5u);
  EXPECT_EQ(batch.peakConcurrency(), 5);
}

TEST_F(BatchTest, OneWorkerRunsTheSongsOneAfterAnotherAndARemoteSongAddsItsOwnWorker) {
  Batch batch;
  for (int i = 0; i < 3; ++i) batch.local().Push(Job("song" + std::to_string(i)));
  batch.remote().Push(Job("remote"));
  auto outcomes = Run(batch, 1);
  ASSERT_EQ(outcomes.size(), 4u);
  std::set<int> local_servers, remote_servers;
  for (const JobOutcome& o : outcomes) {
    EXPECT_EQ(o.state, JobOutcome::State::kConverted) << o.reason;
    (std::string(o.job.inputPath).find("remote") != std::string::npos ? remote_servers
                                                                      : local_servers)
        .insert(o.serverPid);
  }
  // One worker for the local queue plus one for the remote song.
  EXPECT_EQ(batch.workersStarted(), 2);
  EXPECT_EQ(local_servers.size(), 1u);
  EXPECT_EQ(remote_servers.size(), 1u);
  EXPECT_NE(*local_servers.begin(), *remote_servers.begin());
}

TEST_F(BatchTest, SongsFailWithAReasonWhenNoServerCanStart) {
  program_folder = dir.path() + "/";  // no HiveConSvr there
  Batch batch;
  batch.local().Push(Job("a"));
  batch.local().Push(Job("b"));
  batch.remote().Push(Job("c"));
  // Songs that never reach a server must still each produce an outcome, or the count below would
  // fall short of three.
  auto outcomes = Run(batch, 5);
  ASSERT_EQ(outcomes.size(), 3u);
  for (const JobOutcome& o : outcomes) {
    EXPECT_EQ(o.state, JobOutcome::State::kFailed);
    EXPECT_NE(o.reason.find("no conversion server could be started"), std::string::npos)
        << o.reason;
  }
}

TEST_F(BatchTest, AKilledServerFailsItsSongAndTheOthersComplete) {
  Batch batch;
  // A minute of audio keeps this song converting when its first report arrives.
  batch.local().Push(Job("victim", 60));
  batch.local().Push(Job("next"));
  batch.local().Push(Job("last"));
  platform::EndpointListener listener;
  std::atomic<bool> fired{false};
  std::string error;
  ASSERT_TRUE(listener.Start(
      endpoint,
      [&](uint32_t, uint32_t, const std::string& path) {
        // The path is tested first, so another song's report cannot use up the flag. The exchange
        // lets the kill happen once; a further report of the victim must not hit the replacement
        // server.
        if (path.find("victim") != std::string::npos && !fired.exchange(true)) {
          for (pid_t pid : ServerChildren()) kill(pid, SIGKILL);
        }
      },
      &error))
      << error;
  // A single worker takes the songs in queue order, so the outcomes can be checked by index.
  auto outcomes = Run(batch, 1);
  listener.Stop();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].state, JobOutcome::State::kFailed);
  EXPECT_NE(outcomes[0].reason.find("signal 9"), std::string::npos) << outcomes[0].reason;
  EXPECT_EQ(outcomes[1].state, JobOutcome::State::kConverted) << outcomes[1].reason;
  EXPECT_EQ(outcomes[2].state, JobOutcome::State::kConverted) << outcomes[2].reason;
  EXPECT_NE(outcomes[1].serverPid, outcomes[0].serverPid);
  // Nothing of the killed song is left: no output, no partial file, no temporary file.
  for (const std::string& name : dir.Entries())
    EXPECT_EQ(name.find("victim-out"), std::string::npos) << name;
  for (const auto& e : std::filesystem::directory_iterator(platform::TempFolder())) {
    // rfind with position 0 matches only at the start of the name, so a result of 0 would mean a
    // leftover file of the killed server.
    EXPECT_NE(
        e.path().filename().string().rfind(platform::TempFilePrefix(outcomes[0].serverPid), 0), 0u);
  }
}

TEST_F(BatchTest, CancelEndsOnlyOurServersAndReportsTheRestCancelled) {
  // A process of the same name that this batch did not start (another user's session, another
  // copy of the program) must survive the cancel.
  std::filesystem::create_directory(dir / "other");
  // The kernel names a process after its executable file, so the copy shows up in /proc as
  // HiveConSvr and ServerChildren() finds it.
  std::filesystem::copy_file("/bin/sleep", dir / "other/HiveConSvr");
  // The stranger is also a child of this process, so neither name nor parent tells it apart from
  // the batch's own servers.
  pid_t stranger = fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    execl((dir / "other/HiveConSvr").c_str(), "HiveConSvr", "60", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers copied from the test process.
    _exit(127);
  }
  Batch batch;
  // Four long songs for two workers leave some still queued at the cancel, so both running and
  // waiting songs are covered.
  for (int i = 0; i < 4; ++i) batch.local().Push(Job("long" + std::to_string(i), 60));
  platform::EndpointListener listener;
  std::atomic<bool> fired{false};
  std::string error;
  ASSERT_TRUE(listener.Start(
      endpoint,
      [&](uint32_t, uint32_t, const std::string&) {
        // Cancel() runs on the listener's side while Run() is still blocked in Wait().
        if (!fired.exchange(true)) batch.Cancel();
      },
      &error))
      << error;
  auto outcomes = Run(batch, 2);
  listener.Stop();
  ASSERT_EQ(outcomes.size(), 4u);
  for (const JobOutcome& o : outcomes)
    EXPECT_EQ(o.state, JobOutcome::State::kCancelled) << o.reason;
  for (const std::string& name : dir.Entries())
    EXPECT_EQ(name.find("-out"), std::string::npos) << name;
  // Our servers are gone; the stranger of the same name still runs.
  std::vector<pid_t> left = ServerChildren();
  // A server that has exited but not been waited for keeps its /proc entry, so this also requires
  // the batch to have reaped its servers.
  EXPECT_EQ(left, std::vector<pid_t>{stranger});
  EXPECT_EQ(kill(stranger, 0), 0);
  kill(stranger, SIGKILL);
  // Collects the killed child so that no zombie stays behind for later tests in this process.
  waitpid(stranger, nullptr, 0);
}

}  // namespace
}  // namespace pellmill::core
