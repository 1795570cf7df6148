/*
 * Checks the music search from the bottom up: the rules for names, patterns and trash folders,
 * then the folder walk, then MusicSearch running on its own thread. The walk tests build a tree of
 * one-byte files, links and odd entries, and compare the set of paths found with the set expected.
 * The thread tests use real WAV files and plug-ins, because there the songs are prepared and not
 * just matched by name. Their callbacks fill a Results object, on which the test thread waits with
 * a time limit.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pellmill/core/music_files.h"
#include "pellmill/core/music_search.h"
#include "pellmill/platform/mounts.h"
#include "pellmill/plugin_registry.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

namespace fs = std::filesystem;

// One byte is enough, since the walk reports files that are not valid audio.
void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, "x", 1);
}

// Runs a walk to its end, as stop is never set. Collecting into a set makes the order irrelevant,
// and a failed insert exposes a path reported twice.
std::set<std::string> Walk(const std::vector<std::string>& roots, const std::string& pattern,
                           WalkStats* stats = nullptr) {
  std::atomic<bool> stop{false};
  std::set<std::string> found;
  const WalkStats s = WalkForMusic(roots, pattern, stop, [&](std::string path) {
    EXPECT_TRUE(found.insert(path).second) << path << " found twice";
  });
  if (stats) *stats = s;
  return found;
}

TEST(MusicFiles, ExtensionsPatternsAndTheDialogsPattern) {
  // A final ".*" also accepts a name without a dot, but otherwise the dot is literal, so
  // "lovely.mp3" fails "love.*". The row with many stars cannot match, and a matcher that tries
  // every split would take very long to find that out.
  const struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"abc", "*.*", true},  // no dot: still every name
      {".hidden", "*.*", true},
      {"a.b.c", "*.*", true},
      {"LOVE.MP3", "love.mp3", true},
      {"love", "love.*", true},
      {"love.mp3", "love.*", true},
      {"lovely.mp3", "love.*", false},
      {"x.mp3", "?.mp3", true},
      {"xy.mp3", "?.mp3", false},
      {"music", "love.MP3", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
      {"", "*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;

  // The number selects the type: 6 gives MP3 and 18 gives WMA, while 0 and 19 both give ".*". An
  // empty name becomes "*".
  EXPECT_EQ(SearchPattern("love", 6), "love.MP3");
  EXPECT_EQ(SearchPattern("love", 0), "love.*");
  EXPECT_EQ(SearchPattern("", 0), "*.*");
  EXPECT_EQ(SearchPattern("x", 18), "x.WMA");
  EXPECT_EQ(SearchPattern("x", 19), "x.*");

  for (const char* name : {"a.Mp3", "/x/y.wma", "b.RM", "c.cda"})
    EXPECT_TRUE(HasMusicExtension(name)) << name;
  // Only a dot in the last path component counts, so "/x.mp3/y" has no extension, and neither does
  // a bare "mp3".
  for (const char* name : {"a.dac", "mp3", "/x.mp3/y", "a.mp3x", "a."})
    EXPECT_FALSE(HasMusicExtension(name)) << name;

  for (const char* name : {"RECYCLED", "Recycled", ".Trash", ".Trash-1000"})
    EXPECT_TRUE(IsTrashFolderName(name)) << name;
  // After ".Trash-" comes a number, as in ".Trash-1000"; an empty or lettered suffix makes it an
  // ordinary folder.
  for (const char* name : {"RECYCLER", ".Trash-", ".Trash-x", "Trash"})
    EXPECT_FALSE(IsTrashFolderName(name)) << name;
}

TEST(MusicSearchWalk, TakesTheClassicTypesAndEveryTypeAPlugInReads) {
  PluginRegistry registry;
  // Without a plug-in found here, the rows that only the full list accepts would fail for a reason
  // unrelated to matching.
  ASSERT_GT(registry.Scan(std::string(PELLMILL_BIN_DIR) + "DllFile/"), 0u);
  const MusicTypes classic;
  const MusicTypes all(&registry);
  const struct {
    const char* name;
    bool classic, all;
  } cases[] = {
      {"a.MP3", true, true},     {"a.wav", true, true},  {"a.cda", true, true},
      {"a.flac", false, true},   {"a.OGG", false, true}, {"a.opus", false, true},
      {"a.m4a", false, true},    {"a.dac", false, true}, {"a.txt", false, false},
      {"a.flacx", false, false}, {"flac", false, false}, {"/x.flac/y", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classic.Matches(c.name), c.classic) << c.name;
    EXPECT_EQ(all.Matches(c.name), c.all) << c.name;
  }
  // The classic ones first, in the dialog's order; no type twice.
  ASSERT_GT(all.extensions().size(), kMusicExtensions.size());
  EXPECT_EQ(all.extensions().front(), "CDA");
  // The set drops repeats, so equal sizes mean that no type is listed twice.
  std::set<std::string> unique(all.extensions().begin(), all.extensions().end());
  EXPECT_EQ(unique.size(), all.extensions().size());

  test::ScratchDir dir;
  for (const char* name : {"a.flac", "b.opus", "sub/c.m4a", "sub/d.dac", "e.mp3", "f.txt"}) {
    Touch(dir / name);
  }
  std::atomic<bool> stop{false};
  std::set<std::string> found;
  WalkForMusic({dir.path()}, kDefaultSearchPattern, all, stop,
               [&](std::string path) { found.insert(std::move(path)); });
  EXPECT_EQ(found, (std::set<std::string>{dir / "a.flac", dir / "b.opus", dir / "sub/c.m4a",
                                          dir / "sub/d.dac", dir / "e.mp3"}));
}

TEST(MusicSearchWalk, FindsMusicFilesAndSkipsLoopsTrashAndUnreadableFolders) {
  test::ScratchDir dir;
  const std::string root = dir / "root";
  const std::vector<std::string> expected = {root + "/a.mp3",
                                             root + "/B.WAV",
                                             root + "/sub/c.mp3",
                                             root + "/sub/deeper/d.wma",
                                             root + "/folder.mp3/e.mp3",
                                             root + "/RECYCLER/z.mp3",
                                             root + "/.Trash-x/u.mp3",
                                             root + "/music/love.mp3",
                                             root + "/love.mp3",
                                             root + "/linked.mp3"};
  for (const std::string& p : expected) {
    // linked.mp3 is expected in the result but has to be a link, and create_symlink fails if the
    // name is already taken.
    if (p != root + "/linked.mp3") Touch(p);
  }
  // Each entry is left out for its own reason: the extension, a trash name, the user's trash under
  // share, or a folder that cannot be read.
  for (const char* skipped :
       {"notes.txt", "noext", "RECYCLED/x.mp3", "Recycled/y.mp3", ".Trash/t.mp3",
        ".Trash-1000/files/t.mp3", "share/Trash/files/h.mp3", "locked/f.mp3"}) {
    Touch(root + "/" + skipped);
  }
  fs::create_symlink(root, root + "/loop");                  // a link loop
  // The name looks like music but leads to a folder, so the walk must neither report it nor enter
  // it and find c.mp3 again.
  fs::create_symlink(root + "/sub", root + "/sublink.mp3");  // a link to a folder
  fs::create_symlink(root + "/a.mp3", root + "/linked.mp3");
  fs::create_symlink(root + "/gone.mp3", root + "/dangling.mp3");
  // A pipe is not a regular file, and opening one to read can block until a writer appears.
  ASSERT_EQ(mkfifo((root + "/pipe.mp3").c_str(), 0600), 0);
  // Has to follow the Touch loop, which still needs to create locked/f.mp3.
  ASSERT_EQ(chmod((root + "/locked").c_str(), 0), 0);
  // The root's length cancels out: "/sub/" is 5, the n's are 260 less the root, and ".mp3" is 4,
  // so the path has 269 characters. The root itself must stay shorter than 260.
  const std::string long_name = root + "/sub/" + std::string(260 - root.size(), 'n') + ".mp3";
  Touch(long_name);
  Touch(dir / "file-root");
  // The user's own trash, wherever the desktop keeps it.
  const char* old_data = getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved_data = old_data ? old_data : "";
  setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);

  WalkStats stats;
  // The root's trailing slash must not show up as a double slash in the paths found.
  const std::set<std::string> found =
      Walk({dir / "missing", dir / "file-root", root + "/"}, "*.*", &stats);
  if (old_data) {
    setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  // A folder of mode 0 cannot be emptied by an ordinary user, so its mode goes back before the
  // tree is deleted.
  chmod((root + "/locked").c_str(), 0755);

  std::set<std::string> want(expected.begin(), expected.end());
  if (geteuid() == 0) want.insert(root + "/locked/f.mp3");  // root reads every folder
  EXPECT_EQ(found, want);
  // The missing folder and the root that is a plain file.
  EXPECT_EQ(stats.skippedRoots, 2u);
  EXPECT_EQ(stats.tooLong, 1u);
  EXPECT_FALSE(stats.stopped);

  // A narrowed pattern selects the folders entered too: music/love.mp3 is not found.
  EXPECT_EQ(Walk({root}, "love.MP3"), std::set<std::string>{root + "/love.mp3"});
  // sub/deeper/d.wma exists, but "sub" does not match "*.wma", so the walk never gets down to it.
  EXPECT_EQ(Walk({root}, "*.wma"), std::set<std::string>{});
}

TEST(MusicSearchWalk, StaysOnTheMountItStartedIn) {
  const platform::MountTable table = platform::MountTable::Load();
  const platform::MountEntry* shm = table.Find("/dev/shm");
  const platform::MountEntry* dev = table.Find("/dev");
  // The test means something only if /dev/shm is a mount of its own, apart from the one holding
  // /dev. access returns nonzero when the folder is not writable.
  if (!shm || !dev || shm->mount_point != "/dev/shm" || shm == dev || access("/dev/shm", W_OK)) {
    GTEST_SKIP() << "no separate, writable /dev/shm mount";
  }
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char name[] = "/dev/shm/pellmill-search-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string song = std::string(name) + "/song.mp3";
  Touch(song);
  // Other programs may keep files here, so only this song is looked for, not the whole set.
  EXPECT_EQ(Walk({"/dev/shm"}, "*.*").count(song), 1u);
  EXPECT_EQ(Walk({"/dev"}, "*.*").count(song), 0u);
  fs::remove_all(name);
}

class MusicSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { registry.Scan(std::string(PELLMILL_BIN_DIR) + "DllFile/"); }
  // The song lists in the tests take its address; as locals of the test body they are destroyed
  // before this member.
  PluginRegistry registry;
  test::ScratchDir dir;
};

// Waits for done with a bound; the search's callbacks arrive on its own thread.
struct Results {
  // Guards the fields below while a search runs: both callbacks hold it to write, and WaitFor
  // holds it while testing its condition.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SongEntry> songs;
  size_t batches = 0;
  int done = 0;
  WalkStats stats;
  // The callbacks keep a plain this, so the object must neither move nor be destroyed while a
  // search can still call them.
  MusicSearch::Callbacks Callbacks() {
    return {[this](std::vector<SongEntry> found) {
              std::lock_guard<std::mutex> lock(mutex);
              ++batches;
              for (SongEntry& e : found) songs.push_back(std::move(e));
              changed.notify_all();
            },
            [this](const WalkStats& s) {
              std::lock_guard<std::mutex> lock(mutex);
              stats = s;
              ++done;
              changed.notify_all();
            }};
  }
  // The condition runs with the mutex held, so it reads the fields directly and must not lock
  // again. False means the time ran out with the condition still unmet.
  template <typename Pred>
  bool WaitFor(std::chrono::milliseconds bound, Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, pred);
  }
};

TEST_F(MusicSearchTest, PreparesTheSongsItFindsAndSaysWhenDone) {
  test::WriteWav(dir / "a.wav", 8000, 1, 16, test::TonePcm16(800, 1));
  fs::create_directory(dir / "sub");
  test::WriteWav(dir / "sub/b.wav", 8000, 1, 16, test::TonePcm16(800, 1));
  test::WriteFile(dir / "empty.mp3", "", 0);  // found, but no song
  SongList songs(&registry);
  MusicSearch search(songs);
  Results results;
  ASSERT_TRUE(search.Start({dir.path()}, kDefaultSearchPattern, results.Callbacks()));
  ASSERT_TRUE(results.WaitFor(std::chrono::seconds(20), [&] { return results.done == 1; }));
  // done is set from the search's own thread, so Wait comes before checking running() and before
  // reading the results without the mutex.
  search.Wait();
  EXPECT_FALSE(search.running());
  // The empty file counts as found but yields no entry, hence three here and two paths below.
  EXPECT_EQ(results.stats.found, 3u);
  std::vector<std::string> paths;
  for (const SongEntry& e : results.songs) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{dir / "a.wav", dir / "sub/b.wav"}));
  // 8000 samples of 16 bits on one channel make 128,000 bits a second. Both files share the
  // format, so whichever came first will do.
  EXPECT_EQ(results.songs.front().bitrateText, "128 kbps");
  EXPECT_EQ(songs.size(), 0u) << "the face inserts what the search found";
  EXPECT_EQ(songs.InsertPrepared(results.songs), 2u);
  EXPECT_EQ(songs.InsertPrepared(results.songs), 0u) << "listed songs are not added twice";
}

TEST_F(MusicSearchTest, StopEndsALargeSearchPromptly) {
  // 10,000 songs (links to one WAV) in 500 folders: far more than the search gets through
  // before it is stopped.
  test::WriteWav(dir / "song.wav", 8000, 1, 16, test::TonePcm16(800, 1));
  for (int f = 0; f < 500; ++f) {
    const std::string folder = dir / ("f" + std::to_string(f));
    fs::create_directory(folder);
    for (int s = 0; s < 20; ++s) {
      ASSERT_EQ(
          link((dir / "song.wav").c_str(), (folder + "/" + std::to_string(s) + ".wav").c_str()), 0);
    }
  }
  SongList songs(&registry);
  MusicSearch search(songs);
  Results results;
  ASSERT_TRUE(search.Start({dir.path()}, kDefaultSearchPattern, results.Callbacks()));
  // The first batch shows that the search is under way, so the second Start is refused and Stop
  // has something to interrupt.
  ASSERT_TRUE(results.WaitFor(std::chrono::seconds(20), [&] { return results.batches > 0; }));
  EXPECT_FALSE(search.Start({dir.path()}, kDefaultSearchPattern, {})) << "one search at a time";
  search.Stop();
  // The bound the search promises for a stop.
  EXPECT_TRUE(results.WaitFor(std::chrono::milliseconds(500), [&] { return results.done == 1; }));
  search.Wait();
  EXPECT_TRUE(results.stats.stopped);
  // 500 folders of 20 links plus song.wav itself make 10,001 files, so a smaller count means part
  // of the tree was left.
  EXPECT_LT(results.stats.found, 10001u) << "the search ended before the tree did";
  // A stopped search can be started again.
  Results again;
  ASSERT_TRUE(search.Start({dir / "f0"}, kDefaultSearchPattern, again.Callbacks()));
  ASSERT_TRUE(again.WaitFor(std::chrono::seconds(20), [&] { return again.done == 1; }));
  EXPECT_EQ(again.songs.size(), 20u);
}

}  // namespace
}  // namespace pellmill::core
