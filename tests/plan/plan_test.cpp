// `pellmill-cli plan`: the jobs of a batch as shell command lines, run here through GNU parallel
// as a cluster would run them, against `pellmill-cli convert` of the same songs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace pellmill {
namespace {

namespace fs = std::filesystem;

// Runs the command through /bin/sh and gives its exit code, so command lines must be plain sh. A
// shell that did not exit normally gives -1, which no expected code here equals.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes for the test's own command lines.
std::string Q(const std::string& s) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: O'Brien becomes 'O'\''Brien'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Cli() {
  // No separator is added, so PELLMILL_BIN_DIR has to end in a slash.
  return std::string(PELLMILL_BIN_DIR) + "pellmill-cli";
}

// Every regular file below root, by its path below root, with its bytes.
std::map<std::string, std::vector<unsigned char>> Tree(const std::string& root) {
  std::map<std::string, std::vector<unsigned char>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      // Keys are relative to root, so trees under two different roots can be compared name by
      // name. Empty folders leave no entry, and a root that does not exist throws.
      files[fs::relative(e.path(), root).string()] = test::ReadFile(e.path().string());
    }
  }
  return files;
}

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing tool shows up as
    // this one message and not as a row of failed commands.
    ASSERT_EQ(Shell("command -v ffmpeg >/dev/null && command -v parallel >/dev/null"), 0)
        << "the plan tests need ffmpeg and GNU parallel (scripts/setup installs them)";
    // ffmpeg does not create folders, so both must exist before the first Song call.
    fs::create_directories(dir / "in/sub");
  }

  // A short tone with tags, written by ffmpeg as WAV (LIST/INFO).
  std::string Song(const std::string& name, const std::string& artist, const std::string& title,
                   int hz) {
    const std::string path = dir / ("in/" + name);
    // Callers give each song its own pitch, so songs with equal tags still differ in their bytes
    // and swapped outputs are noticed.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i " +
                            Q("sine=frequency=" + std::to_string(hz) + ":duration=1.5") +
                            " -ac 2 -ar 44100 -metadata " + Q("artist=" + artist) + " -metadata " +
                            Q("title=" + title) + " -metadata album=Tones " + Q(path);
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns a string.
    EXPECT_EQ(Shell(cmd), 0) << cmd;
    return path;
  }

  test::ScratchDir dir;
};

TEST_F(PlanTest, APlanRunThroughParallelWritesWhatConvertWrites) {
  // Names a shell would act on if they were not quoted: a quote, $(...), `...`, ';' and '*'.
  std::vector<std::string> songs = {
      Song("plain.wav", "Ann", "One", 440),
      Song("it's $(touch pwned) `touch pwned2`; x*.wav", "O'Brien", "Two $(touch pwned3)", 550),
      Song("sub/plain.wav", "Ann", "One", 660),  // the same tags as the first: kept apart
      Song("sub/three.wav", "Bo/Bi", "Three: Live", 770),
  };
  std::string files;
  // Each name is quoted here, so the shell that starts the CLI takes it literally. A trap that
  // still fires was set off further on, by the CLI or by a job line.
  for (const std::string& s : songs) files += " " + Q(s);
  // WAV at 22050 Hz through the high-quality resampler: the choice travels in the job lines.
  const std::pair<const char*, std::string> runs[] = {{"mp3", ""},
                                                      {"wav", " --format 8 --resampler hq"}};
  for (const auto& [kind, options] : runs) {
    SCOPED_TRACE(kind);
    const std::string by_convert = dir / (std::string("convert-") + kind);
    const std::string by_plan = dir / (std::string("plan-") + kind);
    const std::string pattern = "{artist}/{title}";
    // Running in the scratch folder matters: the traps touch relative names, and the check at the
    // end looks for them there.
    ASSERT_EQ(
        Shell("cd " + Q(dir.path()) + " && " + Cli() + " convert --to " + kind + " --out " +
              Q(by_convert) + " --pattern " + Q(pattern) + options + files + " >/dev/null 2>&1"),
        0);
    const std::string plan_file = dir / "plan.txt";
    // The plan is what the CLI prints on stdout, so stderr is kept out of the file that parallel
    // reads.
    ASSERT_EQ(Shell("cd " + Q(dir.path()) + " && " + Cli() + " plan --to " + kind + " --out " +
                    Q(by_plan) + " --pattern " + Q(pattern) + options + " --program " + Q(Cli()) +
                    files + " >" + Q(plan_file) + " 2>/dev/null"),
              0);
    auto plan_bytes = test::ReadFile(plan_file);
    const std::string plan(plan_bytes.begin(), plan_bytes.end());
    EXPECT_EQ(std::count(plan.begin(), plan.end(), '\n'), 4) << plan;
    // Checked both ways: the wav plan must carry the option, and the mp3 plan, made without it,
    // must not.
    EXPECT_EQ(plan.find("--resampler hq") != std::string::npos, !options.empty()) << plan;
    // With no command of its own, parallel runs each input line as one, and it exits with 0 only
    // if all of them succeed. Two jobs run at a time, so names such as "One (2)" cannot depend on
    // which job ends first.
    ASSERT_EQ(Shell("cd " + Q(dir.path()) + " && parallel --will-cite -j2 <" + Q(plan_file) +
                    " >/dev/null 2>&1"),
              0)
        << plan;

    const auto expected = Tree(by_convert);
    const auto got = Tree(by_plan);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_TRUE(expected.count(std::string("Ann/One.") + kind));
    // The second Ann/One song gets a number instead of replacing the first. Below, the slash in
    // "Bo/Bi" becomes an underscore, as it would otherwise add a folder level.
    EXPECT_TRUE(expected.count(std::string("Ann/One (2).") + kind));
    EXPECT_TRUE(expected.count(std::string("Bo_Bi/Three_ Live.") + kind));
    // Equal counts, together with every expected name being found below, mean that the plan's tree
    // has no extra files either.
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
      ASSERT_TRUE(got.count(name)) << name;
      EXPECT_TRUE(got.at(name) == bytes) << name << " differs";
    }
  }
  for (const char* trap : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(test::Exists(dir / trap)) << "a name was run as a command: " << trap;
  }
}

TEST_F(PlanTest, RowsThatCannotBePlannedAreNamedAndTheOthersStillWritten) {
  const std::string good = Song("good.wav", "A", "B", 440);
  const std::string plan_file = dir / "plan.txt", err_file = dir / "err.txt";
  // The exit code is 1 as soon as one row fails, even though the plan for the good row is still
  // printed and has its one line.
  const int code = Shell(Cli() + " plan --to wav --out " + Q(dir / "out") + " " + Q(good) + " " +
                         Q(dir / "missing.wav") + " >" + Q(plan_file) + " 2>" + Q(err_file));
  EXPECT_EQ(code, 1);
  auto err = test::ReadFile(err_file);
  EXPECT_NE(std::string(err.begin(), err.end()).find("missing.wav"), std::string::npos);
  auto plan = test::ReadFile(plan_file);
  EXPECT_EQ(std::count(plan.begin(), plan.end(), '\n'), 1);

  // A command line without --to gives 2, while an unknown field in the pattern gives 1 like a
  // failed row.
  EXPECT_EQ(Shell(Cli() + " plan --out x a.wav >/dev/null 2>&1"), 2);  // no --to
  EXPECT_EQ(Shell(Cli() + " plan --to wav --pattern '{nope}' " + Q(good) + " >/dev/null 2>&1"), 1);
  EXPECT_EQ(Shell(Cli() + " plan --help >/dev/null"), 0);
}

}  // namespace
}  // namespace pellmill
