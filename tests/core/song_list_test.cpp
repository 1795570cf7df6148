/*
 * Exercises the song and address lists through their public calls, with real plug-ins scanned from
 * the build folder and wave files written into a scratch folder. Adding a song passes through the
 * registry to a decoder, which either supplies the facts shown in the row or leads to a reason for
 * refusal. Observers receive paired events around structural changes, and a Recorder turns these
 * into strings that can be compared in order. The later song tests work from several threads at
 * once, to check the index and the lock that a plug-in entry carries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "pellmill/core/add_songs.h"
#include "pellmill/core/song_list.h"
#include "pellmill/core/url_list.h"
#include "pellmill/plugin_registry.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

class SongListTest : public ::testing::Test {
 protected:
  void SetUp() override { registry.Scan(std::string(PELLMILL_BIN_DIR) + "DllFile/"); }
  // Writes a 44100 Hz stereo 16-bit tone, 4 bytes to a frame, and returns its path ready for
  // AddSong. The default of 1000 frames therefore holds 4000 bytes of samples.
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
  // Random bytes under a music name, and a wave file without a single sample.
  test::WriteFile(dir / "noise.wav", "\x8f\x03\xa1\x77\x10\xee\x42\x99\x05\x61\xc3\x2d", 12);
  test::WriteWav(dir / "silent.wav", 44100, 2, 16, {});
  std::filesystem::create_directory(dir / "folder.wav");
  // The filler brings the path to 265 characters whatever the length of the scratch folder: n + 1
  // + (260 - n) + 4. No such file is written, so the length has to be judged before existence, or
  // the answer would be kMissing.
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
      {dir / "noise.wav", AddResult::kDamaged},
      {dir / "silent.wav", AddResult::kDamaged},
      {dir / "folder.wav", AddResult::kFolder},
      {dir / "missing.wav", AddResult::kMissing},
      {long_path, AddResult::kPathTooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(list.AddSong(c.path), c.result) << c.path;
  ASSERT_EQ(list.size(), 1u);
  SongEntry row = list.Row(0);
  EXPECT_EQ(row.path, song);
  // 1058444 bytes divided by 1048576 is 1.009, shown as 1.01.
  EXPECT_EQ(row.sizeText, "1.01 MB");       // 44 + 6 s of 176400 bytes
  EXPECT_EQ(row.bitrateText, "1411 kbps");  // kbps of 1000 bit/s
  EXPECT_EQ(row.typeText, "WAV File");
  EXPECT_EQ(row.statusText, "");
}

TEST_F(SongListTest, AddingFilesAndFoldersCountsWhatWasRefusedByReason) {
  namespace fs = std::filesystem;
  // An album folder: two songs, a subfolder with a third, a cover, a recycle folder, a link to a
  // folder elsewhere (not followed) and a damaged song.
  fs::create_directories(dir / "album/disc2");
  fs::create_directories(dir / "album/RECYCLED");
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "empty");
  // b.wav is written before a.wav so that name order cannot come merely from the order of
  // creation.
  const std::string second = Wav("album/b.wav"), first = Wav("album/a.wav");
  const std::string third = Wav("album/disc2/c.wav");
  Wav("album/RECYCLED/d.wav");
  Wav("elsewhere/e.wav");
  fs::create_directory_symlink(dir / "elsewhere", dir / "album/link");
  // A cover found inside a folder is passed over without a refusal, while the same file named
  // directly in a later case is refused with kNoDecoder.
  test::WriteFile(dir / "album/cover.jpg", "jpg", 3);
  test::WriteFile(dir / "album/bad.wav", "not a wave", 10);
  const std::string loose = Wav("loose.wav");
  const std::string too_long = dir.path() + "/" + std::string(260, 'y') + ".wav";

  using R = AddRefusal;
  // The cases share one list and build on each other: the second finds the three songs that the
  // first added, and the third relies on loose.wav being new.
  const struct Case {
    const char* what;
    std::vector<std::string> paths;
    size_t added;
    std::vector<std::pair<AddRefusal, size_t>> refused;
  } cases[] = {
      {"a folder: its songs in name order, the damaged one refused",
       {dir / "album"},
       3,
       {{R::kDamaged, 1}}},
      {"the same folder again", {dir / "album"}, 0, {{R::kDuplicate, 3}, {R::kDamaged, 1}}},
      {"a file twice, a missing one, one too long, one of no type",
       {loose, loose, dir / "gone.wav", too_long, dir / "album/cover.jpg"},
       1,
       {{R::kDuplicate, 1}, {R::kMissing, 1}, {R::kPathTooLong, 1}, {R::kNoDecoder, 1}}},
      {"a folder without music", {dir / "empty"}, 0, {{R::kEmptyFolder, 1}}},
  };
  SongList list(&registry);
  for (const Case& c : cases) {
    const AddReport report = AddSongs(list, c.paths);
    EXPECT_EQ(report.added, c.added) << c.what;
    // Starts at zero for every reason, so a refusal that the case does not name makes the
    // comparison fail.
    std::array<size_t, kAddRefusalCount> expected{};
    for (const auto& [refusal, n] : c.refused) expected[static_cast<size_t>(refusal)] = n;
    EXPECT_EQ(report.counts, expected) << c.what;
    EXPECT_EQ(report.refusedPaths.size(), report.refused()) << c.what;
  }
  const std::vector<SongEntry> rows = list.Rows();
  std::vector<std::string> paths;
  for (const SongEntry& e : rows) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{first, second, third, loose}));

  AddReport mixed;
  mixed.added = 3;
  mixed.Refuse(R::kDuplicate, "x");
  mixed.Refuse(R::kMissing, "y");
  mixed.Refuse(R::kMissing, "z");
  EXPECT_EQ(DescribeRefusals(mixed), "not added: 1 already in the list, 2 not found (3 added)");
  EXPECT_EQ(DescribeRefusals(AddReport{}), "");
  // Several adds told as one (the lists a second start hands over).
  AddReport more;
  more.added = 1;
  more.Refuse(R::kMissing, "w");
  // Merging sums each part: 3 + 1 added, 2 + 1 not found, and 3 + 1 refused paths, while the
  // duplicate count stays at 1.
  mixed.Merge(more);
  EXPECT_EQ(DescribeRefusals(mixed), "not added: 1 already in the list, 3 not found (4 added)");
  EXPECT_EQ(mixed.refusedPaths.size(), 4u);
}

TEST_F(SongListTest, ConvertStatusTexts) {
  // Values up to 100 are percentages padded to three places, so 5 gives two spaces and a digit;
  // the values above 100 tested here read as a failure, including the largest 32-bit one.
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
  // Three rows are left, so index 3 is one past the end and the delete is refused.
  EXPECT_FALSE(list.Delete(3));
  list.Clear();
  EXPECT_EQ(list.size(), 0u);
}

// Records every event with the row count the list shows while the handler runs.
template <typename List>
class Recorder : public ListObserver {
 public:
  // Holds only a reference, so the list must outlive the recorder; events has no lock of its own,
  // so the concurrent test depends on the list calling its observers one at a time.
  explicit Recorder(const List& list) : list_(list) {}
  void AboutToInsert(size_t first, size_t count) override { Log("about-insert", first, count); }
  void Inserted(size_t first, size_t count) override { Log("inserted", first, count); }
  void AboutToRemove(size_t first, size_t count) override { Log("about-remove", first, count); }
  void Removed(size_t first, size_t count) override { Log("removed", first, count); }
  void AboutToReset() override { Log("about-reset", 0, 0); }
  void Reset() override { Log("reset", 0, 0); }
  // The second number here is the last row, not a count: "changed 1 1" means row 1 alone, while
  // "inserted 1 1" means one row starting at 1.
  void Changed(size_t first, size_t last) override { Log("changed", first, last); }

  std::vector<std::string> events;

 private:
  void Log(const char* what, size_t a, size_t b) {
    // size() is asked from within the handler, so the list must be able to answer while it is
    // notifying. The number shows whether the event came before or after the change.
    events.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) +
                     " rows=" + std::to_string(list_.size()));
  }
  const List& list_;
};

TEST_F(SongListTest, EventsBracketEveryStructuralChangeWithTheRowsBeforeAndAfter) {
  SongList list(&registry);
  Recorder<SongList> recorder(list);
  list.Subscribe(&recorder);
  for (const char* name : {"1.wav", "2.wav", "3.wav"})
    ASSERT_EQ(list.AddSong(Wav(name)), AddResult::kAdded);
  EXPECT_EQ(list.AddSong(dir / "2.wav"), AddResult::kDuplicate);  // no event
  ASSERT_TRUE(list.Delete(0));
  list.SetConvertStatus(dir / "3.wav", 7);
  list.SetFailed(dir / "2.wav", "the decoder cannot read it");
  list.Clear();
  list.Unsubscribe(&recorder);
  list.AddSong(Wav("4.wav"));

  // After the delete, 2.wav is row 0 and 3.wav is row 1, so progress for 3.wav reports row 1 and
  // the failure of 2.wav reports row 0. Clear gives one reset pair, not a removal per row, and the
  // add after Unsubscribe leaves no trace.
  const std::vector<std::string> expected = {
      "about-insert 0 1 rows=0", "inserted 0 1 rows=1",     "about-insert 1 1 rows=1",
      "inserted 1 1 rows=2",     "about-insert 2 1 rows=2", "inserted 2 1 rows=3",
      "about-remove 0 1 rows=3", "removed 0 1 rows=2",      "changed 1 1 rows=2",
      "changed 0 0 rows=2",      "about-reset 0 0 rows=2",  "reset 0 0 rows=0",
  };
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(SongListTest, TheIndexFollowsDeletesAndTheFailReasonStaysOnItsRow) {
  SongList list(&registry);
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"}) {
    ASSERT_EQ(list.AddSong(Wav(name)), AddResult::kAdded);
  }
  ASSERT_TRUE(list.Delete(1));
  EXPECT_FALSE(list.IsListed(dir / "2.wav"));
  EXPECT_EQ(list.Find(dir / "4.wav"), 2u);
  list.SetFailed(dir / "4.wav", "no space left on the device");
  SongEntry row = list.Row(2);
  EXPECT_EQ(row.statusText, "Convert Failed!");
  EXPECT_EQ(row.failReason, "no space left on the device");
  // A new run of the song clears the old reason.
  list.SetConvertStatus(dir / "4.wav", 1);
  EXPECT_EQ(list.Row(2).failReason, "");
  // A path deleted can be added again.
  EXPECT_EQ(list.AddSong(dir / "2.wav"), AddResult::kAdded);
  EXPECT_EQ(list.Find(dir / "2.wav"), 3u);
}

TEST_F(SongListTest, AddKeepsTheDecoderFactsThatTheEstimateNeeds) {
  SongList list(&registry);
  ASSERT_EQ(list.AddSong(Wav("a.wav", 1000)), AddResult::kAdded);
  SongEntry row = list.Row(0);
  EXPECT_TRUE(row.decoderOpened);
  EXPECT_EQ(row.bitsPerSample, 16u);
  EXPECT_EQ(row.decoderLength, 4000u);  // the WAV decoder counts PCM bytes
  // The size counts the whole file: 4000 bytes of samples and a 44-byte header.
  EXPECT_EQ(row.size, 4044);
}

TEST_F(SongListTest, ConcurrentAddsOfTheSamePathsAddEachOnceInAConsistentIndex) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(Wav("s" + std::to_string(i) + ".wav", 100));
  SongList list(&registry);
  Recorder<SongList> recorder(list);
  list.Subscribe(&recorder);
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> mine = paths;
      // Each thread takes the same paths in an order of its own, and the seed t keeps that order
      // the same from run to run. Of the 160 attempts, 40 must succeed and 120 must meet a
      // duplicate.
      std::shuffle(mine.begin(), mine.end(), std::mt19937(t));
      for (const std::string& p : mine) {
        if (list.AddSong(p) == AddResult::kAdded) ++added;
        list.SetConvertStatus(p, 50);  // a worker's report while others add
      }
    });
  }
  for (std::thread& t : threads) t.join();
  list.Unsubscribe(&recorder);
  EXPECT_EQ(added.load(), 40);
  ASSERT_EQ(list.size(), 40u);
  auto rows = list.Rows();
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(list.Find(rows[i].path), i);
  // rfind with position 0 tests for a prefix, so "about-insert" is left out and each successful
  // add counts once.
  size_t inserted = std::count_if(recorder.events.begin(), recorder.events.end(),
                                  [](const std::string& e) { return e.rfind("inserted", 0) == 0; });
  EXPECT_EQ(inserted, 40u);
}

// A decoder that notices when two threads are inside it at once (its open file is process-wide
// state, as in every plug-in).
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_opens{0};
// FakeOpen enters here and FakeClose leaves, so the decoder counts as occupied from one to the
// other. A nonzero count on entry means that another open was not yet closed. The 200 microsecond
// pause widens the time in which an unlocked second thread would be caught.
void Enter() {
  if (g_inside.fetch_add(1) != 0) ++g_overlaps;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}
int32_t FakeOpen(const void*) {
  Enter();
  ++g_opens;
  return 1;
}
int32_t FakeSeek(int32_t, int32_t) {
  return 1000;
}
void FakeNothing() {}
int32_t FakeRead(void*, int32_t) {
  return 0;
}
void FakeClose() {
  g_inside.fetch_sub(1);
}
int32_t FakeInfo(int32_t question) {
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return 44100;
    case PLUGIN_INFO_CHANNELS:
      return 2;
    case PLUGIN_INFO_BITS:
      return 16;
    default:
      return 128000;
  }
}
const PluginDescriptor kFake = {sizeof(PluginDescriptor),
                                "Fake",
                                "Fake(*.fak)@*.fak#",
                                PLUGIN_FLAG_DECODER,
                                FakeOpen,
                                FakeSeek,
                                FakeNothing,
                                FakeRead,
                                nullptr,
                                nullptr,
                                FakeNothing,
                                FakeClose,
                                FakeInfo,
                                nullptr};

TEST_F(SongListTest, TwoThreadsUsingOnePluginTakeTurnsUnderItsRegistryLock) {
  PluginRegistry fake_registry;
  ASSERT_TRUE(fake_registry.Add(&kFake));
  const PluginEntry* entry = fake_registry.FindExtension("fak");
  ASSERT_NE(entry, nullptr);
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) {
    paths.push_back(dir / ("s" + std::to_string(i) + ".fak"));
    // The files need real content because an absent or empty file could be refused before the
    // decoder is opened.
    test::WriteFile(paths.back(), "data", 4);
  }
  SongList list(&fake_registry);
  // Songs are added on one thread while another (the player, the estimate) opens files through
  // the same plug-in.
  std::thread adder([&] {
    for (const std::string& p : paths) EXPECT_EQ(list.AddSong(p), AddResult::kAdded);
  });
  std::thread player([&] {
    for (int i = 0; i < 60; ++i) {
      // The lock is taken before Open and released at the end of the pass, after Close. AddSong is
      // called without it, so it has to take the same lock itself.
      std::unique_lock<std::mutex> lock = entry->Lock();
      entry->descriptor->Open("x.fak");
      entry->descriptor->GetInfo(PLUGIN_INFO_BITS);
      entry->descriptor->Close();
    }
  });
  adder.join();
  player.join();
  // 60 opens by the player and 60 by the adder, so AddSong must open each file just once.
  EXPECT_EQ(g_opens.load(), 120);
  EXPECT_EQ(g_overlaps.load(), 0);
  EXPECT_EQ(list.Row(0).bitrateKbps, 128);  // kbps of 1000 bit/s
}

TEST(UrlList, AcceptsRealMediaAddressesOnceAndNamesTheirSite) {
  UrlList urls;
  Recorder<UrlList> recorder(urls);
  urls.Subscribe(&recorder);
  struct Case {
    const char* address;
    AddUrlResult result;
  } cases[] = {
      {"rtsp://host/a.RM", AddUrlResult::kAdded},
      {"rtsp://host/a.RM", AddUrlResult::kDuplicate},
      {"http://example.org/music/b.ra", AddUrlResult::kAdded},
      {"http://example.org/c.mp3", AddUrlResult::kNotRealMedia},
      {"no-dot-at-all", AddUrlResult::kNotRealMedia},
  };
  for (const Case& c : cases) EXPECT_EQ(urls.AddUrl(c.address), c.result) << c.address;
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls.Row(0).siteName, "host");
  EXPECT_EQ(urls.Row(1).siteName, "example.org");
  // It ends in .rm, so the 312 characters are the only ground for refusal.
  EXPECT_EQ(urls.AddUrl("rtsp://h/" + std::string(300, 'x') + ".rm"), AddUrlResult::kTooLong);
  ASSERT_TRUE(urls.Delete(0));
  EXPECT_FALSE(urls.IsListed("rtsp://host/a.RM"));
  urls.Unsubscribe(&recorder);
  EXPECT_EQ(recorder.events.back(), "removed 0 1 rows=1");
  EXPECT_EQ(recorder.events.size(), 6u);
}

}  // namespace
}  // namespace pellmill::core
