/*
 * Checks that ReadSettings fills in defaults when the ini file is absent, reads keys whatever
 * their letter case, and creates the output folders it is given.
 */
#include <gtest/gtest.h>

#include "pellmill/core/settings.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

TEST(Settings, NoFileGivesEveryDefaultAndMakesTheFallbackFolder) {
  test::ScratchDir dir;
  Settings s = ReadSettings(dir / "pellmill.ini", dir / "My Musilc/");
  EXPECT_EQ(s.outWavPath, "");
  EXPECT_EQ(s.outMp3Path, "");
  EXPECT_EQ(s.outWavFormat, 4);
  EXPECT_EQ(s.outMp3Format, 4);
  EXPECT_EQ(s.outDacFormat, 10);
  EXPECT_EQ(s.isShellMenu, 1);
  EXPECT_EQ(s.isMultiThread, 1);
  EXPECT_EQ(s.multiThreadNum, 5);
  EXPECT_EQ(s.raAudiences, 18);
  EXPECT_EQ(s.raAudioContent, 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "My Musilc"));
  // Reading alone must not create the ini file; only the folder appears.
  EXPECT_FALSE(test::Exists(dir / "pellmill.ini"));
}

TEST(Settings, ValuesWrittenByAnotherProgramAreReadInAnyLetterCase) {
  test::ScratchDir dir;
  // OutMp3Format carries two leading spaces and a unit after the number, so "  3 kbps" must come
  // out as 3. The wav folder does not exist yet and must be made by the read.
  const std::string text =
      "[preference]\r\n"
      "outwavpath = " +
      (dir / "wav") +
      "\r\n"
      "OutMp3Format=  3 kbps\r\n"
      "MULTHREADNUM=9\r\n"
      "IsMulThread=0\r\n"
      "[Config_Info]\r\n"
      "Language=1\r\n";
  test::WriteFile(dir / "pellmill.ini", text.data(), text.size());
  Settings s = ReadSettings(dir / "pellmill.ini", dir / "My Musilc/");
  EXPECT_EQ(s.outWavPath, dir / "wav");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "wav"));
  EXPECT_EQ(s.outMp3Format, 3);
  EXPECT_EQ(s.multiThreadNum, 5);  // kept within the five workers there are
  EXPECT_EQ(s.isMultiThread, 0);
  EXPECT_EQ(s.language, 1);
}

}  // namespace
}  // namespace pellmill::core
