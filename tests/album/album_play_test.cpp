// Albums of real batches as a user makes and runs them: pellmill-cli converts and packs, the album
// unpacks itself and plays through SDL's disk driver standing in for the sound card.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "pellmill/album_format.h"
#include "test_support.h"

namespace pellmill {
namespace {

class AlbumPlayTest : public ::testing::Test {
 protected:
  int Run(const std::string& command_line) {
    const int status = std::system(
        (command_line + " >" + (dir / "stdout") + " 2>" + (dir / "stderr") + " </dev/null")
            .c_str());
    auto err = test::ReadFile(dir / "stderr");
    last_err = std::string(err.begin(), err.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // 16-bit stereo frames that are not silent.
  static size_t Sounding(const std::vector<unsigned char>& pcm) {
    size_t n = 0;
    for (size_t i = 0; i + 4 <= pcm.size(); i += 4) n += test::Le32(&pcm[i]) != 0;
    return n;
  }
  static std::string Cli() { return std::string(PELLMILL_BIN_DIR) + "pellmill-cli"; }

  // Converts two tones to ext and packs them; the album's path.
  std::string Batch(const std::string& ext, std::vector<std::string>* songs) {
    test::WriteWav(dir / "a.wav", 44100, 2, 16, test::TonePcm16(44100, 2));
    test::WriteWav(dir / "b.wav", 44100, 2, 16, test::TonePcm16(26000, 2));
    std::filesystem::create_directories(dir / "out");
    EXPECT_EQ(Run(Cli() + " convert --to " + ext + " --out " + (dir / "out") + " " +
                  (dir / "a.wav") + " " + (dir / "b.wav")),
              0)
        << last_err;
    *songs = {dir / ("out/a." + ext), dir / ("out/b." + ext)};
    const std::string album = dir / (ext + ".run");
    EXPECT_EQ(Run(Cli() + " album " + album + " " + (*songs)[0] + " " + (*songs)[1]), 0)
        << last_err;
    return album;
  }

  test::ScratchDir dir;
  std::string last_err;
};

TEST_F(AlbumPlayTest, Mp3AndDacAlbumsHaveTheLayoutAndPlayEverySongWholly) {
  for (const std::string ext : {"mp3", "dac"}) {
    SCOPED_TRACE(ext);
    std::vector<std::string> songs;
    const std::string album = Batch(ext, &songs);
    const auto bytes = test::ReadFile(album);
    std::vector<album::AlbumItem> items;
    std::string reason;
    ASSERT_TRUE(album::ReadAlbumItems(bytes.data(), bytes.size(), &items, &reason)) << reason;
    const std::vector<std::string> players =
        ext == "dac" ? std::vector<std::string>{"Chorale", "scoria.so", "marl.so", "libbasalt.so"}
                     : std::vector<std::string>{"Chorale"};
    ASSERT_EQ(items.size(), 2 + players.size() + 1);
    EXPECT_EQ(test::Le32(&bytes[bytes.size() - 18]), items.size());
    EXPECT_EQ(items[0].offset,
              std::filesystem::file_size(std::string(PELLMILL_BIN_DIR) + "Unfurl"));
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(items[i].name, std::filesystem::path(songs[i]).filename().string());
      EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + items[i].offset,
                                           bytes.begin() + items[i].offset + items[i].size),
                test::ReadFile(songs[i]));
    }
    for (size_t i = 0; i < players.size(); ++i) EXPECT_EQ(items[2 + i].name, players[i]);

    // The songs' PCM as it went into the batch: the album player trims what the codecs add (MP3's
    // encoder delay and padding, DAC's start block).
    size_t expected = 0, expectedSounding = 0;
    for (const char* wav : {"a.wav", "b.wav"}) {
      const auto pcm = test::ReadFile(dir / wav);
      expected += pcm.size() - 44;
      expectedSounding += Sounding(std::vector<unsigned char>(pcm.begin() + 44, pcm.end()));
    }
    std::filesystem::create_directories(dir / "tmp");
    ASSERT_EQ(Run("TMPDIR=" + (dir / "tmp") +
                  " SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + (dir / "card.raw") + " " + album),
              0)
        << last_err;
    const auto card = test::ReadFile(dir / "card.raw");
    EXPECT_GE(card.size(), expected);
    // Every sounding frame of the songs reached the card, and no more.
    EXPECT_GE(Sounding(card), expectedSounding * 99 / 100);
    EXPECT_LE(Sounding(card), expectedSounding * 101 / 100);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    std::filesystem::remove_all(dir / "out");
  }
}

TEST_F(AlbumPlayTest, ASecondBatchKeepsTheFirstAlbum) {
  std::vector<std::string> songs;
  const std::string album = Batch("wav", &songs);
  const auto first = test::ReadFile(album);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Run(Cli() + " album " + album + " " + songs[0]), 1);
  EXPECT_EQ(test::ReadFile(album), first);
}

TEST_F(AlbumPlayTest, UnfurlRefusesHostileAlbumsBeforeWritingAnything) {
  std::vector<std::string> songs;
  const std::string album = Batch("wav", &songs);
  const auto good = test::ReadFile(album);
  std::vector<album::AlbumItem> items;
  std::string reason;
  ASSERT_TRUE(album::ReadAlbumItems(good.data(), good.size(), &items, &reason)) << reason;
  const size_t entry0 = items[0].offset + items[0].size;  // the first song's entry
  const size_t last = good.size() - 18 - 40;
  auto renamed = [&](const std::string& name) {
    auto v = good;
    unsigned char e[40];
    album::EncodeAlbumEntry(name, items[0].offset, items[0].size, e);
    std::copy(e, e + 40, v.begin() + entry0);
    return v;
  };
  auto set32 = [&](size_t at, uint32_t x) {
    auto v = good;
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
    return v;
  };
  std::filesystem::create_directories(dir / "tmp/deep/er");
  // An entry named like another one: the second would be written through whatever the first
  // left, a link included.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  for (const Case& c : std::vector<Case>{{"climbing", renamed("../../x")},
                                         {"absolute", renamed("/tmp/x")},
                                         {"same as the player", renamed("Chorale")},
                                         {"offset past end", set32(last + 32, 0xFFFF0000u)},
                                         {"size past end", set32(last + 36, 0x7FFFFFFFu)}}) {
    const std::string bad = dir / "bad.run";
    test::WriteFile(bad, c.bytes.data(), c.bytes.size());
    std::filesystem::permissions(bad, std::filesystem::perms::owner_all);
    // Played (the unpacker cleans up after itself) and extracted (it does not on success).
    const std::string here = "cd " + (dir / "tmp/deep/er") + " && TMPDIR=" + (dir / "tmp/deep/er");
    EXPECT_NE(Run(here + " SDL_AUDIODRIVER=dummy " + bad), 0) << c.what;
    EXPECT_NE(Run(here + " " + bad + " --extract " + (dir / "tmp/deep/er/out")), 0) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp/deep/er")) << c.what;
    // "../../x" from the private folder or from the extraction folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "tmp/deep/x")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "tmp/x")) << c.what;
    EXPECT_FALSE(std::filesystem::exists("/tmp/x")) << c.what;
  }
}

}  // namespace
}  // namespace pellmill
