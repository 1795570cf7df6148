// The journal's rule of a complete output, case by case.
#include "pellmill/core/batch_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace pellmill::core {
namespace {

ConvertJob Job(const std::string& in, const std::string& out, int rate = 44100) {
  ConvertJob job;
  std::memset(&job, 0, sizeof job);
  job.outputKind = OUTPUT_KIND_WAV;
  job.sampleRate = rate;
  job.channels = 2;
  job.bitsPerSample = 16;
  std::snprintf(job.inputPath, sizeof job.inputPath, "%s", in.c_str());
  std::snprintf(job.outputPath, sizeof job.outputPath, "%s", out.c_str());
  return job;
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Moves a file's modification time, as a later write would.
void Touch(const std::string& path, long seconds_ahead) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  struct timeval times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + seconds_ahead, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

class JournalTest : public ::testing::Test {
 protected:
  // Reads the journal again, as a resumed batch does.
  bool Complete(const ConvertJob& job) {
    BatchJournal again;
    std::string error;
    EXPECT_TRUE(again.Open(JournalPathFor(dir.path()), false, &error)) << error;
    return again.IsComplete(job);
  }
  test::ScratchDir dir;
  std::string in = dir / "in.wav", out = dir / "out.wav";
};

TEST_F(JournalTest, OnlyTheOutputThatTheSameJobCompletedCounts) {
  Put(in, "input");
  const ConvertJob job = Job(in, out);
  {
    BatchJournal journal;
    std::string error;
    ASSERT_TRUE(journal.Open(JournalPathFor(dir.path()), true, &error)) << error;
    journal.Begin(job);
    EXPECT_FALSE(journal.IsComplete(job));  // begun, nothing at the output yet
    Put(out, "output");
    journal.Done(job);
  }
  EXPECT_TRUE(Complete(job));
  EXPECT_FALSE(Complete(Job(in, out, 22050)));  // other settings: converted again

  Touch(out, 5);  // replaced by something else since
  EXPECT_FALSE(Complete(job));
}

TEST_F(JournalTest, ARunWhoseDoneLineWasLostCountsAndAChangedInputDoesNot) {
  Put(in, "input");
  Put(out, "an old output");
  const ConvertJob job = Job(in, out);
  {
    BatchJournal journal;
    std::string error;
    ASSERT_TRUE(journal.Open(JournalPathFor(dir.path()), true, &error)) << error;
    journal.Begin(job);
  }
  EXPECT_FALSE(Complete(job));  // still the file from before the run
  std::filesystem::remove(out);
  Put(out, "the new output");  // renamed into place, then the process died
  EXPECT_TRUE(Complete(job));

  Put(in, "the input, edited");
  Touch(in, 10);
  EXPECT_FALSE(Complete(job));
}

TEST_F(JournalTest, TornAndForeignLinesAreIgnored) {
  Put(in, "input");
  Put(out, "output");
  const ConvertJob job = Job(in, out);
  {
    BatchJournal journal;
    std::string error;
    ASSERT_TRUE(journal.Open(JournalPathFor(dir.path()), true, &error)) << error;
    journal.Done(job);
  }
  std::ofstream(JournalPathFor(dir.path()), std::ios::app)
      << "garbage\nB 0123\nD zz " << out << "\nB " << BatchJournal::JobKey(job) << " -";
  EXPECT_TRUE(Complete(job));
  EXPECT_FALSE(Complete(Job(in, dir / "other.wav")));
}

}  // namespace
}  // namespace pellmill::core
