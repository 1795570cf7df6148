#include <gtest/gtest.h>

#include "pellmill/core/song_list.h"
#include "pellmill/plugin_registry.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

class SongListTest : public ::testing::Test {
 protected:
  void SetUp() override { registry.Scan(std::string(PELLMILL_BIN_DIR) + "DllFile/"); }
  std::string Wav(const std::string& name, size_t frames = 1000) {
    test::WriteWav(dir / name, 44100, 2, 16, test::TonePcm16(frames, 2));
    return dir / name;
  }
  PluginRegistry registry;
  test::ScratchDir dir;
};

TEST_F(SongListTest, AddsReadableSongsAndRefusesTheRestWithTheirReason) {
  SongList list(&registry);
  const std::string song = Wav("song.wav", 44100 * 6);
  test::WriteFile(dir / "empty.wav", "", 0);
  test::WriteFile(dir / "notes.txt", "text", 4);
  std::filesystem::create_directory(dir / "folder.wav");
  const std::string long_path =
      dir.path() + "/" + std::string(260 - dir.path().size(), 'x') + ".wav";

  struct Case {
    std::string path;
    AddResult result;
  } cases[] = {
      {song, AddResult::kAdded},
      {song, AddResult::kDuplicate},
      {dir / "empty.wav", AddResult::kEmpty},
      {dir / "notes.txt", AddResult::kNoDecoder},
      {dir / "folder.wav", AddResult::kFolder},
      {dir / "missing.wav", AddResult::kMissing},
      {long_path, AddResult::kPathTooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(list.AddSong(c.path), c.result) << c.path;
  ASSERT_EQ(list.size(), 1u);
  SongEntry row = list.Row(0);
  EXPECT_EQ(row.path, song);
  EXPECT_EQ(row.sizeText, "1.01 MB");  // 44 + 6 s of 176400 bytes
  EXPECT_EQ(row.bitrateText, "1378 kbps");
  EXPECT_EQ(row.typeText, "WAV File");
  EXPECT_EQ(row.statusText, "");
}

TEST_F(SongListTest, ConvertStatusTexts) {
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {{100, "100%"},
               {5, "  5%"},
               {1, "  1%"},
               {101, "Convert Failed!"},
               {1000, "Convert Failed!"},
               {0xFFFFFFFFu, "Convert Failed!"}};
  for (const Case& c : cases) EXPECT_EQ(SongList::StatusText(c.value), c.text) << c.value;

  SongList list(&registry);
  ASSERT_EQ(list.AddSong(Wav("a.wav")), AddResult::kAdded);
  list.SetConvertStatus(dir / "a.wav", 42);
  list.SetConvertStatus(dir / "other.wav", 7);
  EXPECT_EQ(list.Row(0).statusText, " 42%");
}

TEST_F(SongListTest, DeletingARowMovesTheLaterRowsUp) {
  SongList list(&registry);
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"}) {
    ASSERT_EQ(list.AddSong(Wav(name)), AddResult::kAdded);
  }
  ASSERT_TRUE(list.Delete(1));
  auto rows = list.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].path, dir / "1.wav");
  EXPECT_EQ(rows[1].path, dir / "3.wav");
  EXPECT_EQ(rows[2].path, dir / "4.wav");
  EXPECT_FALSE(list.Delete(3));
  list.Clear();
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace pellmill::core
