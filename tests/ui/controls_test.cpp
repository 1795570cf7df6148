// The skinned controls without a window: enable and latch rules, the press / move / release
// protocol, hover repaint, slider arithmetic, time texts, and the main window's plain state.
#include "pellmill/ui/controls.h"

#include <gtest/gtest.h>

#include "pellmill/ui/main_state.h"
#include "skin_fixture.h"

namespace pellmill::ui {
namespace {

using test::Paint;
using test::SkinFolder;

const ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment);

struct FakeState {
  bool playing = false, repeat = false, soundOn = true, converting = false, hidden = false,
       searching = false;
  int songRows = 0, urlRows = 0;
  int operator()(int selector) const {
    switch (selector) {
      case kStatePlaying:
        return playing;
      case kStateRepeat:
        return repeat;
      case kStateSoundOn:
        return soundOn;
      case kStateConverting:
        return converting;
      case kStateSongRows:
        return songRows;
      case kStateUrlRows:
        return urlRows;
      case kStateSongListHidden:
        return hidden;
      case kStateSearching:
        return searching;
      default:
        return 0;
    }
  }
};

class FakeHost : public ControlHost {
 public:
  void PostCommand(uint32_t id) override { commands.push_back(id); }
  void Beep() override { ++beeps; }
  void BeginWindowDrag(int, int) override { ++drags; }
  void SetCapture(bool on) override { captured = on; }
  void SetControlCursor(const std::string&) override {}
  void SetArrowCursor() override {}
  void SetTooltipActive(bool) override {}
  void UpdateScreen(const QRect& rect) override { updates.push_back(rect); }
  void SetVolume(int v) override { volume = v; }
  int Volume() override { return volume; }
  void SeekPercent(int percent) override { seeks.push_back(percent); }

  std::vector<uint32_t> commands;
  std::vector<QRect> updates;
  std::vector<int> seeks;
  int beeps = 0, drags = 0, volume = -1;
  bool captured = false;
};

TEST(EnableRules, InTheirOrder) {
  FakeState converting;
  converting.converting = true;
  converting.songRows = 3;
  converting.urlRows = 2;
  FakeState urls;  // no songs, addresses listed
  urls.urlRows = 2;
  FakeState songs;
  songs.songRows = 3;
  FakeState empty;
  FakeState hiddenWithUrls;  // the URL list is the visible one
  hiddenWithUrls.hidden = true;
  hiddenWithUrls.urlRows = 1;
  FakeState hiddenWithSongs;
  hiddenWithSongs.hidden = true;
  hiddenWithSongs.songRows = 4;
  struct Case {
    const FakeState* state;
    uint32_t id;
    bool enabled;
  } cases[] = {
      // 1: while converting only the controls usable during a batch.
      {&converting, 50055, true},
      {&converting, 50062, true},
      {&converting, 50069, true},
      {&converting, 50063, true},
      {&converting, 51000, true},
      {&converting, 51001, true},
      {&converting, 50050, false},
      {&converting, 50056, false},
      {&converting, 50072, false},
      {&converting, 51002, false},
      {&converting, 50054, false},
      // 2: the list switches follow the URL rows.
      {&urls, 50072, true},
      {&urls, 50073, true},
      {&songs, 50072, false},
      {&songs, 50073, false},
      // 3: rows in the visible list enable all but stop-conversion and the progress bar.
      {&songs, 50053, true},
      {&songs, 50056, true},
      {&songs, 51000, true},
      {&songs, 50064, true},
      {&songs, 50069, false},
      {&songs, 51002, false},
      {&hiddenWithUrls, 50060, true},
      {&hiddenWithSongs, 50060, false},
      // 4: an empty list leaves only what needs no rows.
      {&empty, 50050, true},
      {&empty, 50051, true},
      {&empty, 50052, true},
      {&empty, 50054, true},
      {&empty, 50067, true},
      {&empty, 50068, true},
      {&empty, 50070, true},
      {&empty, 50071, true},
      {&empty, 51001, true},
      {&empty, 50053, false},
      {&empty, 50057, false},
      {&empty, 50063, false},
      {&empty, 50065, false},
      {&empty, 51000, false},
      {&empty, 50069, false},
      {&empty, 51002, false},
  };
  for (const Case& c : cases) {
    const FakeState state = *c.state;
    EXPECT_EQ(ControlEnabled(c.id, state), c.enabled)
        << c.id << " converting=" << state.converting << " songs=" << state.songRows
        << " urls=" << state.urlRows << " hidden=" << state.hidden;
  }
}

TEST(EnableRules, LatchedLooksFollowTheState) {
  FakeState off;
  off.soundOn = false;
  for (uint32_t id : {50051u, 50063u, 50067u, 50068u, 50050u, 50064u}) {
    EXPECT_FALSE(ControlOn(id, off)) << id;
  }
  FakeState on;
  on.searching = on.playing = on.repeat = on.soundOn = true;
  for (uint32_t id : {50051u, 50063u, 50067u, 50068u}) {
    EXPECT_TRUE(ControlOn(id, on)) << id;
    EXPECT_TRUE(KeepsLookAfterRelease(id)) << id;
  }
  EXPECT_FALSE(ControlOn(50064, on));
  EXPECT_FALSE(KeepsLookAfterRelease(50064));
}

// Face dark gray, pressed red, hover green, disabled gray. Buttons: 50050 add (enabled when
// empty), 50053 save (needs rows), 50063 play (toggle), 50071 close. A seek bar with a 10-pixel
// thumb over a 200-pixel track and a vertical volume level.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.Bitmap("Facebm.bmp", 300, 150, Qt::darkGray);
    f.Bitmap("Backbm.bmp", 300, 150, Qt::red);
    f.Bitmap("Overbm.bmp", 300, 150, Qt::green);
    f.Bitmap("Graybm.bmp", 300, 150, Qt::gray);
    f.Bitmap("Thumb.bmp", 10, 10, Qt::blue);
    f.Ini(
        "[MAIN]\nBUTTONNUM=4\nSLIDERNUM=2\n[BTNINFO]\n"
        "BUTTON0=50050,10,10,30,30,0,0,Add,,RECT,0,0,0\n"
        "BUTTON1=50053,40,10,60,30,0,0,Save,,RECT,0,0,0\n"
        "BUTTON2=50063,70,10,90,30,0,0,Play,,RECT,0,0,0\n"
        "BUTTON3=50071,100,10,120,30,0,0,Close,,RECT,0,0,0\n"
        "[SLIDER]\nSLIDER0=51000,H,10,50,210,60,0,0,10,10,0,0,Seek,,THUMB,Thumb.bmp,,,\n"
        "SLIDER1=51001,V,250,20,260,120,0,0,10,0,0,0,Volume,,LEVEL,,,\n"
        "[TEXTINFO]\nTEXT0=50100,DejaVu Sans,10,100,200,120\n");
    skin = std::make_unique<Skin>(f.program());
    skin->LoadFace("SKIN.ini");
    skin->LoadButtons("SKIN.ini");
    skin->LoadTextsAndLists("SKIN.ini");
    skin->LoadSliders("SKIN.ini");
    controls = std::make_unique<SkinControls>(
        *skin, [this](int s) { return state(s); }, host);
    controls->RedrawAll();
    host.updates.clear();
  }
  QColor At(int x, int y) const { return skin->backBuffer().pixelColor(x, y); }

  SkinFolder f;
  FakeState state;
  FakeHost host;
  std::unique_ptr<Skin> skin;
  std::unique_ptr<SkinControls> controls;
};

TEST_F(ControlsTest, ClickSendsTheCommandOnce) {
  controls->Press(15, 15);
  EXPECT_TRUE(host.captured);
  EXPECT_EQ(At(15, 15), QColor(Qt::red));
  controls->Release(16, 16);
  EXPECT_FALSE(host.captured);
  EXPECT_EQ(host.commands, std::vector<uint32_t>{50050});
  EXPECT_EQ(At(15, 15), QColor(Qt::darkGray));
}

TEST_F(ControlsTest, PressMovedOffAndReleasedElsewhereSendsNothing) {
  controls->Press(15, 15);
  controls->Move(150, 140);  // off every control
  EXPECT_EQ(At(15, 15), QColor(Qt::darkGray));
  controls->Move(105, 15);  // over another button
  controls->Release(105, 15);
  EXPECT_TRUE(host.commands.empty());
  EXPECT_EQ(At(15, 15), QColor(Qt::darkGray));

  // Back over the pressed button it shows pressed again, and releasing there clicks.
  controls->Press(15, 15);
  controls->Move(150, 140);
  controls->Move(20, 20);
  EXPECT_EQ(At(15, 15), QColor(Qt::red));
  controls->Release(20, 20);
  EXPECT_EQ(host.commands, std::vector<uint32_t>{50050});
}

TEST_F(ControlsTest, ToggleKeepsItsLookAndDisabledButtonsBeep) {
  state.songRows = 1;
  controls->Press(80, 15);  // play, not playing: pressed look
  EXPECT_EQ(At(80, 15), QColor(Qt::red));
  controls->Release(80, 15);
  EXPECT_EQ(At(80, 15), QColor(Qt::red));  // keeps its look until the state says otherwise
  EXPECT_EQ(host.commands, std::vector<uint32_t>{50063});
  controls->RedrawButtons(true);  // the player did not start: back to normal
  EXPECT_EQ(At(80, 15), QColor(Qt::darkGray));
  state.playing = true;
  controls->RedrawButtons(true);
  EXPECT_EQ(At(80, 15), QColor(Qt::red));

  state = FakeState();  // no rows: save and play are disabled
  controls->RedrawButtons(true);
  EXPECT_EQ(At(50, 15), QColor(Qt::gray));
  controls->Press(50, 15);
  EXPECT_EQ(host.beeps, 1);
  EXPECT_FALSE(host.captured);
  controls->Release(50, 15);
  EXPECT_EQ(host.commands.size(), 1u);
  // Pressing where there is no control drags the window.
  controls->Press(150, 140);
  EXPECT_EQ(host.drags, 1);
}

TEST_F(ControlsTest, HoverRepaintsOnlyTheControlThatChanged) {
  const QRect add(10, 10, 20, 20), close(100, 10, 20, 20);
  controls->Move(15, 15);
  EXPECT_EQ(host.updates, std::vector<QRect>{add});
  EXPECT_EQ(At(15, 15), QColor(Qt::green));
  host.updates.clear();
  controls->Move(16, 17);
  EXPECT_TRUE(host.updates.empty());
  controls->Move(105, 15);
  EXPECT_EQ(host.updates, (std::vector<QRect>{add, close}));
  host.updates.clear();
  controls->Move(45, 15);  // a disabled button gets no hover look
  EXPECT_EQ(host.updates, std::vector<QRect>{close});
  EXPECT_EQ(At(45, 15), QColor(Qt::gray));
  host.updates.clear();
  controls->Move(150, 140);
  EXPECT_TRUE(host.updates.empty());
  // The tick repaints only buttons whose look changes.
  controls->RedrawButtons(true);
  EXPECT_TRUE(host.updates.empty());
  state.songRows = 2;
  controls->RedrawButtons(true);
  EXPECT_EQ(host.updates, (std::vector<QRect>{QRect(40, 10, 20, 20), QRect(70, 10, 20, 20)}));
  EXPECT_EQ(controls->TooltipAt(105, 15), "Close");
  EXPECT_EQ(controls->TooltipAt(150, 140), "");
}

TEST_F(ControlsTest, SeekBarPressCentresTheThumbAndReleaseSeeks) {
  state.songRows = 1;
  state.playing = true;
  SkinSlider& seek = skin->sliders()[0];
  controls->Press(15, 55);  // on the thumb: it stays
  EXPECT_EQ(seek.thumbStart(), 10);
  EXPECT_TRUE(host.seeks.empty());
  controls->Release(15, 55);  // releasing seeks even though nothing moved
  EXPECT_EQ(host.seeks, std::vector<int>{0});

  controls->Press(120, 55);  // beside it: the thumb's centre jumps to the pointer
  EXPECT_EQ(seek.thumbStart(), 115);
  EXPECT_EQ(At(120, 55), QColor(Qt::blue));
  EXPECT_EQ(At(15, 55), QColor(Qt::darkGray));
  EXPECT_EQ(host.seeks, (std::vector<int>{0, 52}));  // 105 pixels at 2 pixels per percent
  controls->Move(500, 55);                           // dragged past the end: clamped to the track
  EXPECT_EQ(seek.thumbStart(), 210);
  controls->Release(500, 55);
  EXPECT_EQ(host.seeks.back(), 100);

  // Not playing: no seek; a disabled seek bar (no rows) does not even move.
  state.playing = false;
  controls->Press(60, 55);
  controls->Release(60, 55);
  EXPECT_EQ(host.seeks.size(), 3u);
  state.songRows = 0;
  controls->Press(30, 55);
  EXPECT_EQ(seek.thumbStart(), 55);
  EXPECT_FALSE(host.captured);
  EXPECT_EQ(host.drags, 0);
}

TEST_F(ControlsTest, VerticalVolumeIsFullAtTheTopAndZeroAtTheBottom) {
  SkinSlider& volume = skin->sliders()[1];
  controls->Press(255, 20);
  EXPECT_EQ(host.volume, 65535);
  controls->Move(255, 500);
  EXPECT_EQ(volume.thumbStart(), 120);
  EXPECT_EQ(host.volume, 0);
  controls->Move(255, 70);
  EXPECT_EQ(host.volume, 32767);
  EXPECT_EQ(At(255, 100), QColor(Qt::green));  // the level is filled below the thumb
  EXPECT_EQ(At(255, 40), QColor(Qt::darkGray));
  controls->Release(255, 70);
  // The thumb follows the mixer when nobody holds it.
  host.volume = 65535;
  controls->SyncVolumeThumb();
  EXPECT_EQ(volume.thumbStart(), 20);
}

TEST(SliderArithmetic, VolumeSeekAndProgress) {
  SkinSlider h;
  h.horizontal = true;
  h.track = {10, 0, 110, 0};
  struct {
    int thumb, volume;
  } volumes[] = {{10, 0}, {110, 65535}};  // the very start of the track is silence
  for (const auto& v : volumes) {
    h.thumbRect = {v.thumb, 0, v.thumb + 4, 4};
    EXPECT_EQ(VolumeFromThumb(h), v.volume) << v.thumb;
    EXPECT_EQ(ThumbForVolume(h, v.volume), v.thumb) << v.volume;
  }
  h.thumbRect = {60, 0, 64, 4};
  EXPECT_EQ(VolumeFromThumb(h), 32767);
  EXPECT_EQ(ThumbForVolume(h, 32767), 59);  // integer arithmetic truncates
  SkinSlider flat = h;
  flat.track.right = flat.track.left;
  EXPECT_EQ(VolumeFromThumb(flat), -1);

  EXPECT_EQ(SeekPercentFromOffset(h, 50), 50);
  SkinSlider wide = h;
  wide.track.right = 10 + 250;  // 2 pixels per percent, the rest ignored
  EXPECT_EQ(SeekPercentFromOffset(wide, 101), 50);
  EXPECT_EQ(ThumbForPercent(wide, 50), 110);
  SkinSlider short_track = h;
  short_track.track.right = 99;
  EXPECT_EQ(SeekPercentFromOffset(short_track, 10), -1);

  // Two songs, one job left: half the track plus the last percent's share of the other half,
  // full at 90 % and never past the end.
  BatchClock clock;
  EXPECT_EQ(ProgressThumb(clock, 100, 280, 2, 2, 0), 190);
  EXPECT_EQ(ProgressThumb(clock, 100, 280, 2, 1, 0), 190);
  EXPECT_EQ(ProgressThumb(clock, 100, 280, 2, 1, 45), 235);
  EXPECT_EQ(ProgressThumb(clock, 100, 280, 2, 1, 90), 280);
  EXPECT_EQ(ProgressThumb(clock, 100, 280, 2, 1, 100), 280);
  BatchClock emptied;
  EXPECT_EQ(ProgressThumb(emptied, 100, 280, 0, 3, 0), 100);
}

TEST_F(ControlsTest, TimeTexts) {
  EXPECT_EQ(TimeText(3725), "01:02:05   h:m:s");
  EXPECT_EQ(TimeText(0), "00:00:00   h:m:s");
  EXPECT_EQ(TimeText(-1), "");
  controls->SetTimeText(kElapsedText, -5);
  EXPECT_TRUE(host.updates.empty());
  controls->SetTimeText(kElapsedText, 3725);
  EXPECT_EQ(host.updates, std::vector<QRect>{QRect(10, 100, 190, 20)});
  controls->SetTimeText(kRemainingText, 10);  // no such text in this skin
  EXPECT_EQ(host.updates.size(), 1u);
}

TEST(MainState, QueriesAndFileLists) {
  EXPECT_EQ(QueryState(nullptr, 5), 0);
  MainState s;
  s.songRows = 3;
  s.outputMode = 4;
  EXPECT_EQ(QueryState(&s, kStateRepeat), 1);  // repeat starts on
  EXPECT_EQ(QueryState(&s, kStateSoundOn), 1);
  EXPECT_EQ(QueryState(&s, kStateSongRows), 3);
  EXPECT_EQ(QueryState(&s, 1), 0);
  EXPECT_EQ(QueryState(&s, 99), 0);
  EXPECT_EQ(GetActiveListValue(&s, 2), 3);
  EXPECT_EQ(GetActiveListValue(&s, 3), 4);
  EXPECT_EQ(GetActiveListValue(&s, 7), 0);

  EXPECT_EQ(ParseFileList("/a/x.mp3"), std::vector<std::string>{"/a/x.mp3"});
  EXPECT_EQ(ParseFileList("/a/x.mp3\x01y.wav"), (std::vector<std::string>{"/a/x.mp3", "/a/y.wav"}));
  EXPECT_EQ(ParseFileList("/a/x.mp3\x01\x01z.ogg\x01"),
            (std::vector<std::string>{"/a/x.mp3", "/a/z.ogg"}));
  EXPECT_TRUE(ParseFileList("ab\x01x.wav").empty());
  EXPECT_TRUE(ParseFileList("").empty());
}

}  // namespace
}  // namespace pellmill::ui
