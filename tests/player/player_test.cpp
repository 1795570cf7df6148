// SongPlayer and PlayerCommands against a fake decoder and a fake output that record every call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/core/player.h"
#include "pellmill/core/player_commands.h"
#include "pellmill/plugin_registry.h"
#include "pellmill/scoria.h"
#include "test_support.h"

namespace pellmill {
namespace {

// Decoder: positions are bytes of PCM, `block` bytes per Read. Flags a Read or Seek that overlaps
// another one (two threads inside the plug-in at once).
struct FakeDecoder {
  // With these defaults ten reads of 10000 bytes use up the whole song, which is what the ten
  // blocks of a Play amount to. Tests that need the song unfinished after Play lower block.
  int32_t length = 100000;
  int32_t position = 0;
  int32_t block = 10000;
  int32_t seek_end_answer = 0;  // what Seek(0,2) answers; 0: the length
  bool open = false;
  bool fail_open = false;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> calls;
  // Guards calls while plug-in functions append to it. Tests read or clear calls without the lock,
  // and do so only when no refill thread is running.
  std::mutex calls_mutex;

  void Note(std::string call) {
    std::lock_guard lock(calls_mutex);
    calls.push_back(std::move(call));
  }
};
// The descriptor's functions are captureless lambdas turned into plain function pointers, so they
// can reach the fake only through a global. The fixture sets it before the plug-in is registered.
FakeDecoder* g_decoder = nullptr;

struct Inside {
  Inside() {
    // fetch_add returns the count from before: 0 for a call that is alone, 1 or more when another
    // is still inside. The flag is never lowered, so one overlap is enough to be seen at the end.
    if (g_decoder->inside.fetch_add(1) != 0) g_decoder->overlapped = true;
    // Offers the processor to another thread while this one is counted as inside, which makes an
    // overlap likelier to show.
    std::this_thread::yield();
  }
  ~Inside() { g_decoder->inside.fetch_sub(1); }
};

const PluginDescriptor kDecoder = {
    .size = sizeof(PluginDescriptor),
    .name = "fake",
    .filter = "Fake@*.fak;*.ra;*.wma;*.avi#",
    .flags = PLUGIN_FLAG_DECODER | PLUGIN_READ_CLASS_LARGE,
    .Open = [](const void*) -> int32_t {
      g_decoder->Note("Open");
      if (g_decoder->fail_open) return 0;
      g_decoder->open = true;
      // Each Open starts at byte 0, so a song whose plug-in was opened for another file in between
      // has lost its place unless the player restores it.
      g_decoder->position = 0;
      return 1;
    },
    .Seek = [](int32_t offset, int32_t origin) -> int32_t {
      Inside in;
      FakeDecoder& d = *g_decoder;
      if (!d.open) return -1;
      if (origin == PLUGIN_SEEK_END) {
        // An overriding answer leaves the position where it was, unlike the normal seek to the end
        // below.
        if (d.seek_end_answer) return d.seek_end_answer;
        d.position = d.length;
        return d.length;
      }
      if (origin == PLUGIN_SEEK_SET) d.position = offset;
      if (origin == PLUGIN_SEEK_CUR) d.position += offset;
      // Seek(0, PLUGIN_SEEK_CUR) merely asks for the position, so it is not recorded. Seeks to the
      // end returned earlier and are not recorded either, which lets a test take the first entry
      // as the jump itself.
      if (offset != 0 || origin != PLUGIN_SEEK_CUR) {
        std::string call = "Seek ";
        call += std::to_string(offset) + "," + std::to_string(origin);
        d.Note(call);
      }
      return d.position;
    },
    .Start = [] { g_decoder->Note("Start"); },
    .Read = [](void* buffer, int32_t capacity) -> int32_t {
      Inside in;
      FakeDecoder& d = *g_decoder;
      EXPECT_EQ(capacity, 32768);
      if (!d.open) return 0;
      // The smallest of block, buffer and remaining bytes: at 98000 of 100000 with 7000-byte
      // blocks this gives 2000. The outer max turns a position past the end into 0 bytes instead
      // of a negative count.
      const int32_t n = std::max(0, std::min({d.block, capacity, d.length - d.position}));
      std::memset(buffer, 1, static_cast<size_t>(n));
      d.position += n;
      return n;
    },
    .Write = nullptr,
    .Auxiliary = nullptr,
    .Stop = [] { g_decoder->Note("Stop"); },
    .Close =
        [] {
          g_decoder->Note("Close");
          g_decoder->open = false;
        },
    .GetInfo = [](int32_t q) -> int32_t {
      return q == PLUGIN_INFO_SAMPLE_RATE ? 44100 : q == PLUGIN_INFO_CHANNELS ? 2 : 16;
    },
    .Command = [](int32_t command, intptr_t value) -> int32_t {
      std::string call = "Command ";
      // Any nonzero value is noted as "out", so the expected strings do not depend on the number
      // passed.
      call += std::to_string(command) + (value ? ",out" : ",0");
      g_decoder->Note(call);
      return 1;
    },
};

// Output: no thread of its own; the test calls the refill routine it was given.
struct FakeOutput {
  const PluginRefill* refill = nullptr;
  bool fail_open = false;
  // The answer to command 7. Write does not raise it and a flush does not lower it; the tests set
  // it by hand to play the part of a device that is behind.
  int32_t pending = 0;
  bool can_flush = true;  // answers command 8 (drop the queue)
  // These totals run on through Close, Open and flushes, so a test that wants the count of one
  // step sets them to zero first.
  int64_t written = 0;
  int writes = 0;
  std::vector<std::string> calls;
};
FakeOutput* g_output = nullptr;

extern const PluginDescriptor kOutput;
const PluginDescriptor kOutput = {
    .size = sizeof(PluginDescriptor),
    .name = "fake output",
    .filter = "#",
    .flags = 0,
    .Open = [](const void* arg) -> int32_t {
      g_output->calls.push_back("Open");
      if (g_output->fail_open) return 0;
      g_output->refill = static_cast<const PluginRefill*>(arg);
      return 1;
    },
    .Seek = nullptr,
    .Start = [] { g_output->calls.push_back("Start"); },
    .Read = nullptr,
    .Write = [](const void*, int32_t bytes) -> int32_t {
      g_output->written += bytes;
      ++g_output->writes;
      return 1;
    },
    .Auxiliary = nullptr,
    .Stop = [] { g_output->calls.push_back("Stop"); },
    .Close =
        [] {
          g_output->calls.push_back("Close");
          g_output->refill = nullptr;
        },
    .GetInfo = nullptr,
    .Command = [](int32_t command, intptr_t value) -> int32_t {
      // Answered before the recording below, so however often the player asks for the pending
      // bytes, the expected call lists stay the same.
      if (command == 7) return g_output->pending;
      std::string call = "Command ";
      call += std::to_string(command) + "," + std::to_string(value);
      g_output->calls.push_back(call);
      return command == 8 && !g_output->can_flush ? 0 : 1;
    },
};

class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest() : player(&registry) {
    g_decoder = &decoder;
    g_output = &output;
    registry.Add(&kDecoder, "fake.so");
    player.UseOutput([] { return &kOutput; });
    // Only notes the generation. Nothing acts on a song's end until the test passes that number to
    // HandleEnd or SongEnded, as a window would do later on its own thread.
    player.SetEndHandler([this](uint64_t generation) { ends.push_back(generation); });
    // One byte is enough: the fake decoder never reads the files and takes its length from
    // decoder.length. They only have to exist under the right extensions.
    for (const char* name : {"a.fak", "b.fak", "c.fak", "d.wma", "e.ra"}) {
      test::WriteFile(dir / name, "x", 1);
    }
  }
  ~PlayerTest() override {
    player.UnloadOutput();  // a reset keeps the output open
    // Cleared after the unload, because the output's functions go through these pointers when the
    // player stops or closes it.
    g_decoder = nullptr;
    g_output = nullptr;
  }
  // Refills as the output's thread would until the song's end is posted (or a bound).
  void PlayOut() {
    // Returns at once if ends already holds a notice, so clear ends before playing out a second
    // song. The bound keeps a song that never ends from hanging the test.
    for (int i = 0; i < 1000 && ends.empty(); ++i) player.Refill();
  }
  bool EntryLocked() {
    // Entry 0 is kDecoder, the one plug-in the fixture adds. A lock that is gained is released
    // again at once. Do not call this while the same thread holds the mutex: try_lock is undefined
    // then.
    std::mutex& m = *registry.entries()[0].mutex;
    if (!m.try_lock()) return true;
    m.unlock();
    return false;
  }

  // The order of these members matters: player is built with a pointer to registry, and
  // destruction runs from the bottom up, so player goes before the registry and the fakes it works
  // with.
  test::ScratchDir dir;
  FakeDecoder decoder;
  FakeOutput output;
  PluginRegistry registry;
  core::SongPlayer player;
  std::vector<uint64_t> ends;
};

TEST_F(PlayerTest, PlaysEverythingAndReportsTheEndOnlyOnceTheOutputHasPlayedIt) {
  ASSERT_TRUE(player.Play(dir / "a.fak")) << player.lastError();
  EXPECT_TRUE(player.playing());
  EXPECT_FALSE(EntryLocked()) << "the song list may use the plug-in between refills";
  // Format before Open, then ten blocks at once.
  EXPECT_EQ(output.calls,
            (std::vector<std::string>{"Command 4,44100", "Command 5,2", "Command 6,16", "Open"}));
  EXPECT_EQ(output.writes, 10);
  EXPECT_EQ(player.PositionPercent(), 100.0);

  output.pending = 5000;  // still playing the last blocks
  // The decoder has nothing left, but 5000 bytes are still pending, so none of these refills may
  // post the end.
  for (int i = 0; i < 5; ++i) player.Refill();
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE(player.hasSong()) << "the end must not reset from the output's thread";
  output.pending = 0;
  player.Refill();
  player.Refill();
  ASSERT_EQ(ends.size(), 1u) << "one notice per song";
  EXPECT_EQ(output.written, decoder.length);

  EXPECT_FALSE(player.HandleEnd(ends[0] + 1)) << "a notice about another song";
  EXPECT_TRUE(player.HandleEnd(ends[0]));
  EXPECT_FALSE(player.hasSong());
  EXPECT_FALSE(decoder.open);
  EXPECT_FALSE(EntryLocked());
  EXPECT_FALSE(player.HandleEnd(ends[0])) << "a second notice is stale";
}

TEST_F(PlayerTest, AnotherUserOfThePluginBetweenRefillsCostsTheSongNothing) {
  // Not a divisor of 100000: fourteen blocks make 98000 and a last one of 2000 follows, so a wrong
  // restart point would change the total.
  decoder.block = 7000;
  ASSERT_TRUE(player.Play(dir / "a.fak"));
  const int32_t before = decoder.position;
  // The song list asks the same plug-in about another file, under the entry's lock.
  for (int i = 0; i < 3; ++i) {
    auto lock = registry.entries()[0].Lock();
    // Open puts the shared position at 0, the end seek moves it to 100000 and Close leaves the
    // decoder closed. The player must report its own place unchanged and reopen the plug-in to
    // carry on from there.
    kDecoder.Open("other.fak");
    kDecoder.Seek(0, PLUGIN_SEEK_END);
    kDecoder.Close();
  }
  EXPECT_EQ(player.position(), before);
  PlayOut();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(output.written, decoder.length) << "every byte once, none lost or repeated";
}

TEST_F(PlayerTest, RefusedAndFailingSongsLeaveThePlayerIdle) {
  struct Case {
    std::string path;
    core::PlayFailure failure;
  } cases[] = {
      {"", core::PlayFailure::kEmptyPath},
      {dir / "missing.fak", core::PlayFailure::kMissing},
      {dir.path(), core::PlayFailure::kMissing},
      {dir / "d.wma", core::PlayFailure::kRefusedType},
      {dir / "x.zzz", core::PlayFailure::kNoDecoder},
  };
  // Has to be on disk, so that the failure is the lack of a decoder and not a missing file. d.wma
  // is the opposite case: the fake's filter lists its type and the player still refuses it.
  test::WriteFile(dir / "x.zzz", "x", 1);
  for (const Case& c : cases) {
    EXPECT_FALSE(player.Play(c.path)) << c.path;
    EXPECT_EQ(player.lastFailure(), c.failure) << c.path;
    EXPECT_FALSE(player.lastError().empty());
    EXPECT_FALSE(player.hasSong());
  }
  EXPECT_FALSE(decoder.open);

  decoder.fail_open = true;
  EXPECT_FALSE(player.Play(dir / "a.fak"));
  EXPECT_EQ(player.lastFailure(), core::PlayFailure::kDecoderFailed);
  decoder.fail_open = false;

  // The decoder is already open when the output refuses, so the player has to undo that step and
  // give up the plug-in's lock as well.
  output.fail_open = true;
  EXPECT_FALSE(player.Play(dir / "a.fak"));
  EXPECT_EQ(player.lastFailure(), core::PlayFailure::kOutputFailed);
  EXPECT_FALSE(decoder.open) << "the decoder is closed again";
  EXPECT_FALSE(EntryLocked());
  EXPECT_FALSE(player.playing());

  // A second player that was given no output. The scratch folder holds no plug-in to load, so Play
  // has nowhere to send sound.
  core::SongPlayer no_output(&registry);
  EXPECT_FALSE(no_output.LoadOutput(dir.path() + "/"));
  EXPECT_FALSE(no_output.Play(dir / "a.fak"));
  EXPECT_EQ(no_output.lastFailure(), core::PlayFailure::kNoOutput);
}

TEST_F(PlayerTest, JumpsStayInsideTheSong) {
  decoder.block = 1000;  // ten refills reach 10000 = one step
  struct Case {
    const char* what;
    std::function<bool()> jump;
    int32_t expected;
  } cases[] = {
      {"back within the first step", [&] { return player.Back(); }, 0},
      {"forward a step", [&] { return player.Forward(); }, 20000},
      {"seek 50%", [&] { return player.SeekPercent(50); }, 50000},
      {"seek below 0", [&] { return player.SeekPercent(-5); }, 0},
      {"seek above 100", [&] { return player.SeekPercent(150); }, 100000},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh song standing at 10000, so one step back gives 0 and one step
    // forward gives 20000.
    ASSERT_TRUE(player.Play(dir / "a.fak"));
    // Drops what Play recorded, leaving the calls of the jump alone.
    decoder.calls.clear();
    output.calls.clear();
    EXPECT_TRUE(c.jump()) << c.what;
    // The output stays open and playing: its queue is dropped (last under the player's lock, so
    // no block of the old place follows), then ten blocks come from the new place.
    ASSERT_GE(decoder.calls.size(), 1u) << c.what;
    const std::string seek = decoder.calls[0];
    EXPECT_EQ(seek.rfind("Seek", 0), 0u) << c.what;
    EXPECT_EQ(output.calls, (std::vector<std::string>{"Command 8,0", "Command 8,0"})) << c.what;
    // Ten blocks of 1000 follow each jump: 50% lands on 50000 and ends at 60000, while a jump to
    // 100000 finds nothing left to read and stays there.
    const int32_t after_refills = std::min(c.expected + 10000, decoder.length);
    EXPECT_EQ(player.position(), after_refills) << c.what;
    EXPECT_TRUE(player.playing());
  }

  // An output that cannot drop its queue is closed and opened again around the jump.
  output.can_flush = false;
  ASSERT_TRUE(player.Play(dir / "a.fak"));
  output.calls.clear();
  EXPECT_TRUE(player.SeekPercent(50));
  EXPECT_EQ(output.calls,
            (std::vector<std::string>{"Command 8,0", "Stop", "Close", "Command 4,44100",
                                      "Command 5,2", "Command 6,16", "Open", "Start"}));
  EXPECT_EQ(player.position(), 60000);
  output.can_flush = true;

  // An output the feeder has already filled takes no start block from the owner: a Write into
  // a full queue would hold the window until the device has played a block.
  ASSERT_TRUE(player.Play(dir / "a.fak"));
  output.writes = 0;
  // One byte more than the queue less one write, so a whole further block no longer fits. The
  // second value below leaves room for two.
  output.pending = SCORIA_WRITE_MAX * (SCORIA_QUEUE_WRITES - 1) + 1;
  EXPECT_TRUE(player.SeekPercent(40));
  EXPECT_EQ(output.writes, 0);
  output.pending = SCORIA_WRITE_MAX * (SCORIA_QUEUE_WRITES - 2);
  EXPECT_TRUE(player.SeekPercent(40));
  EXPECT_EQ(output.writes, 10) << "room for a block: the ten start blocks come";
  output.pending = 0;

  // Forward past the end: the next refill ends the song.
  ASSERT_TRUE(player.Play(dir / "a.fak"));
  // Jumps to 85000 and reads on to 95000, so the next step of 10000 would pass the end at 100000.
  EXPECT_TRUE(player.SeekPercent(85));
  // Earlier jumps to the end may have left notices here.
  ends.clear();
  EXPECT_TRUE(player.Forward());
  EXPECT_EQ(ends.size(), 1u);

  // Paused: the decoder moves, the output stays closed, the song stays paused.
  ASSERT_TRUE(player.Play(dir / "a.fak"));
  ASSERT_TRUE(player.PauseResume());
  output.calls.clear();
  EXPECT_TRUE(player.SeekPercent(30));
  EXPECT_TRUE(output.calls.empty());
  // Exactly 30% of 100000: while paused, no start blocks are read after the jump.
  EXPECT_EQ(player.position(), 30000);
  EXPECT_FALSE(player.playing());
}

TEST_F(PlayerTest, UnknownOrEmptyLengthsNeitherDivideNorJump) {
  for (int32_t answer : {-1, 0}) {
    decoder.seek_end_answer = answer;
    // For -1 the length is unknown but 50000 bytes still come. For 0 the fake falls through to its
    // real length, which is then 0 as well, so percent and jumps have nothing to divide by.
    decoder.length = answer < 0 ? 50000 : 0;
    ends.clear();
    ASSERT_TRUE(player.Play(dir / "a.fak")) << answer;
    EXPECT_EQ(player.PositionPercent(), 0.0);
    EXPECT_FALSE(player.Back());
    EXPECT_FALSE(player.Forward());
    EXPECT_FALSE(player.SeekPercent(50));
    EXPECT_TRUE(player.playing());
    PlayOut();
    EXPECT_EQ(ends.size(), 1u) << "plays to its end";
    EXPECT_EQ(output.written, decoder.length);
    output.written = 0;
  }
}

TEST_F(PlayerTest, PassingSongsHandTheOutputToTheDecoderAroundPauses) {
  ASSERT_TRUE(player.Play(dir / "e.ra"));
  ASSERT_TRUE(player.PauseResume());
  ASSERT_TRUE(player.PauseResume());
  std::vector<std::string> commands;
  // Leaves out starts, stops, seeks and closes, so that only the order of the hand-overs around
  // Open is compared.
  for (const std::string& c : decoder.calls) {
    if (c.rfind("Command", 0) == 0 || c == "Open") commands.push_back(c);
  }
  // The output is handed over before Open, taken back for the pause and handed over again on
  // resume.
  EXPECT_EQ(commands,
            (std::vector<std::string>{"Command 13,out", "Open", "Command 13,0", "Command 13,out"}));
  // On resume the output gets its format again, is opened (the same device, for Scoria) and
  // started, and ten blocks come.
  output.calls.clear();
  output.writes = 0;
  // The song was resumed above, so this first call pauses it and the second resumes it.
  ASSERT_TRUE(player.PauseResume());
  ASSERT_TRUE(player.PauseResume());
  // The pause keeps the output open: stopped and emptied, not closed.
  EXPECT_EQ(output.calls,
            (std::vector<std::string>{"Stop", "Command 8,0", "Command 8,0", "Command 4,44100",
                                      "Command 5,2", "Command 6,16", "Open", "Start"}));
}

TEST_F(PlayerTest, PauseAndJumpsStartFromWhatIsHeardNotFromTheReadAhead) {
  decoder.block = 5000;
  ASSERT_TRUE(player.Play(dir / "a.fak"));  // ten blocks read: the decoder stands at 50000
  output.pending = 20000;                   // of which the output has not played 20000
  // 50000 read less 20000 not yet heard is 30000, or 30% of 100000.
  EXPECT_DOUBLE_EQ(player.PositionPercent(), 30.0);
  ASSERT_TRUE(player.PauseResume());
  EXPECT_EQ(player.position(), 30000) << "the dropped sound is read again on resume";
  EXPECT_DOUBLE_EQ(player.PositionPercent(), 30.0);
  // The dropped sound no longer counts as pending. Left at 20000, it would hold back the end
  // notice that PlayOut waits for.
  output.pending = 0;
  output.written = 0;
  ASSERT_TRUE(player.PauseResume());
  PlayOut();
  // From 30000 to 100000, so the 20000 bytes that were dropped are written a second time.
  EXPECT_EQ(output.written, 70000);

  ASSERT_TRUE(player.Play(dir / "a.fak"));
  output.pending = 20000;
  EXPECT_TRUE(player.Forward());  // from 30000 heard, not from 50000 read
  // The step leads from 30000 to 40000, and ten blocks of 5000 then add 50000.
  EXPECT_EQ(player.position(), 40000 + 50000);
}

TEST_F(PlayerTest, ResumeThatCannotOpenTheOutputStaysPaused) {
  ASSERT_TRUE(player.Play(dir / "a.fak"));
  ASSERT_TRUE(player.PauseResume());
  // Resuming calls the output's Open again even though the pause left it open, so the refusal
  // takes effect here.
  output.fail_open = true;
  EXPECT_FALSE(player.PauseResume());
  EXPECT_FALSE(player.playing());
  output.fail_open = false;
  EXPECT_TRUE(player.PauseResume());
  EXPECT_TRUE(player.playing());
}

TEST_F(PlayerTest, JumpsNeverMeetARefillInsideTheDecoder) {
  // Five million reads of 4 bytes would be needed to finish, so the refill thread stays busy
  // inside the decoder while the jumps run.
  decoder.length = 20000000;
  decoder.block = 4;
  ASSERT_TRUE(player.Play(dir / "a.fak"));
  std::atomic<bool> stop{false};
  std::thread output_thread([&] {
    while (!stop) player.Refill();
  });
  // The results of the jumps do not matter here; the evidence is the overlapped flag, read after
  // the thread has been joined.
  for (int i = 0; i < 300; ++i) {
    player.Forward();
    player.Back();
    player.SeekPercent(i % 100);
  }
  stop = true;
  output_thread.join();
  EXPECT_FALSE(decoder.overlapped);
}

class CommandsTest : public PlayerTest {
 protected:
  // The callbacks read rows and selected at the moment of each call, so a test may change either
  // one in the middle of a song.
  CommandsTest()
      : rows{dir / "a.fak", dir / "b.fak", dir / "c.fak"},
        commands(player, {[this] { return rows.size(); }, [this](size_t r) { return rows[r]; },
                          [this] { return selected; }}) {}
  // The window's answer to an end notice.
  void EndSong() {
    // An old notice would make PlayOut return at once and hand SongEnded a stale generation.
    ends.clear();
    PlayOut();
    ASSERT_EQ(ends.size(), 1u);
    commands.SongEnded(ends[0]);
  }
  std::vector<std::string> rows;
  std::optional<size_t> selected;
  core::PlayerCommands commands;
};

TEST_F(CommandsTest, PlayPauseStopFollowWhatReallyHappened) {
  // The same command starts the selected row when stopped, pauses it when playing and resumes it
  // when paused.
  selected = 1;
  EXPECT_TRUE(commands.PlayPause());
  EXPECT_EQ(commands.current(), 1u);
  EXPECT_TRUE(commands.playing());
  EXPECT_TRUE(commands.PlayPause());
  EXPECT_TRUE(commands.paused());
  EXPECT_TRUE(commands.PlayPause());
  EXPECT_TRUE(commands.playing());
  commands.Stop();
  EXPECT_TRUE(commands.stopped());
  EXPECT_EQ(commands.current(), std::nullopt);
  EXPECT_FALSE(player.hasSong());

  // A song that cannot be played leaves the flags at stopped.
  rows[0] = dir / "d.wma";
  // With nothing selected the command falls back to row 0, as the failure report below shows.
  selected.reset();
  std::vector<size_t> failed;
  commands.failed = [&](size_t row, const std::string&) { failed.push_back(row); };
  EXPECT_FALSE(commands.PlayPause());
  EXPECT_TRUE(commands.stopped());
  EXPECT_EQ(failed, std::vector<size_t>{0});
}

TEST_F(CommandsTest, TheEndOfASongPlaysTheNextRowAndTheLastStopsOrRepeats) {
  ASSERT_TRUE(commands.PlayRow(1));
  // Replaced while row 1 plays; the new path is looked up only when that song ends.
  rows[2] = dir / "d.wma";  // never played: passed over
  EndSong();
  EXPECT_TRUE(commands.stopped()) << "repeat off: the last row ends it";
  EXPECT_EQ(commands.current(), std::nullopt);

  commands.setRepeat(true);
  ASSERT_TRUE(commands.PlayRow(1));
  // Row 1 ends, row 2 is refused, and the search wraps round to row 0.
  EndSong();
  EXPECT_EQ(commands.current(), 0u) << "repeat on: round to row 0 past the unplayable row";
  EXPECT_TRUE(commands.playing());

  // Every row unplayable: stops after trying each once.
  ends.clear();
  PlayOut();
  // The list also shrinks from three rows to two. With repeat on, the search has to end by itself
  // after one round, or it would circle for ever.
  rows = {dir / "d.wma", dir / "missing.fak"};
  commands.SongEnded(ends[0]);
  EXPECT_TRUE(commands.stopped());
}

TEST_F(CommandsTest, NextAndPreviousSkipRowsAndKeepAPausedSongPaused) {
  ASSERT_TRUE(commands.PlayRow(0));
  EXPECT_TRUE(commands.Next());
  EXPECT_EQ(commands.current(), 1u);
  ASSERT_TRUE(commands.PlayPause());
  // Moves to row 2 without starting it: current changes, but the player stays silent.
  EXPECT_TRUE(commands.Next());
  EXPECT_EQ(commands.current(), 2u);
  EXPECT_TRUE(commands.paused());
  EXPECT_FALSE(player.playing());
  EXPECT_TRUE(commands.Previous());
  EXPECT_EQ(commands.current(), 1u);
  commands.Stop();
  EXPECT_FALSE(commands.Next()) << "a stopped player stays stopped";
}

}  // namespace
}  // namespace pellmill
