// The window's preview player and volume on the offscreen platform, with SDL's dummy audio driver
// standing in for the sound card: songs play one after another and the play button unlatches at
// the end, rapid back and forward clicks, songs that cannot be played, a program folder without
// an audio output, and the volume slider and sound button over a fake mixer that also changes
// on its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pellmill/ui/main_window.h"
#include "test_support.h"
#include "widgets_env.h"

namespace pellmill::ui {
namespace {

const ::testing::Environment* const kQt = test::AddWidgetsEnvironment("ui_player_test");

const std::string kProgramFolder = PELLMILL_BIN_DIR;

using test::WaitFor;

// The message boxes of a kind that the window shows now.
QList<QMessageBox*> Boxes(const QWidget* window, const char* name) {
  return window->findChildren<QMessageBox*>(QString::fromUtf8(name));
}

void CloseBoxes(const QWidget* window) {
  for (QMessageBox* box : window->findChildren<QMessageBox*>()) box->close();
}

class PlayerWindow {
 public:
  explicit PlayerWindow(const std::string& programFolder) {
    session = std::make_unique<core::Session>(
        core::SessionConfig{programFolder, scratch / "pellmill.ini", scratch / "My Musilc/"});
    window = std::make_unique<MainWindow>(*session, 0);
    EXPECT_TRUE(window->Create());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->StartBackground({});
  }
  ~PlayerWindow() {
    window.reset();
    session.reset();
  }
  // Adds WAV songs of the given seconds (44100 Hz stereo), a.wav, b.wav, ...
  void AddSongs(std::initializer_list<double> seconds) {
    char name = 'a';
    QStringList paths;
    for (double s : seconds) {
      const std::string path = scratch / (std::string(1, name++) + ".wav");
      test::WriteWav(path, 44100, 2, 16, test::TonePcm16(static_cast<size_t>(s * 44100), 2));
      paths << QString::fromStdString(path);
    }
    window->AddPaths(paths);
  }
  int Playing() const { return window->QueryState(kStatePlaying); }
  int SeekOffset() const {
    const SkinSlider* s = window->skin().FindSlider(kSeekSlider);
    return s ? s->thumbStart() - s->trackStart() : -1;
  }

  test::ScratchDir scratch;
  std::unique_ptr<core::Session> session;
  std::unique_ptr<MainWindow> window;
};

TEST(WindowPlayer, SongsPlayOneAfterTheOtherAndThePlayButtonUnlatchesAtTheEnd) {
  PlayerWindow w(kProgramFolder);
  ASSERT_TRUE(w.window->playerAvailable()) << w.window->playerError().toStdString();
  w.AddSongs({1.0, 1.0});
  ASSERT_EQ(w.session->songs().size(), 2u);
  w.window->OnCommand(50068);  // repeat starts on: off, so the list ends
  ASSERT_EQ(w.window->QueryState(kStateRepeat), 0);

  std::vector<int> rows;  // every row marked, in order
  MainWindow* window = w.window.get();
  QObject::connect(window, &MainWindow::PlayerChanged, window, [&rows, window] {
    const int row = window->playingRow();
    if (rows.empty() || rows.back() != row) rows.push_back(row);
  });
  QElapsedTimer clock;
  clock.start();
  w.window->OnCommand(50063);
  EXPECT_EQ(w.Playing(), 1);
  EXPECT_TRUE(ControlOn(50063, [&](int s) { return w.window->QueryState(s); }));
  EXPECT_EQ(w.window->playingRow(), 0);
  // The seek thumb follows the first song.
  EXPECT_TRUE(WaitFor([&] { return w.SeekOffset() > 0; }, 5000));
  ASSERT_TRUE(WaitFor([&] { return w.Playing() == 0; }, 10000)) << "the list never ended";
  const qint64 took = clock.elapsed();
  EXPECT_EQ(rows, (std::vector<int>{0, 1, -1}));
  EXPECT_GE(took, 1500) << "two one-second songs ended too soon";
  EXPECT_EQ(w.window->playingRow(), -1);
  EXPECT_FALSE(ControlOn(50063, [&](int s) { return w.window->QueryState(s); }));
  EXPECT_EQ(w.SeekOffset(), 0);
  EXPECT_TRUE(Boxes(w.window.get(), "PlayFailed").isEmpty());

  // With repeat on, the end of the last row starts the first again.
  w.window->OnCommand(50068);
  w.window->songView()->selectRow(1);
  w.window->OnCommand(40014);
  EXPECT_EQ(w.window->playingRow(), 1);
  ASSERT_TRUE(WaitFor([&] { return w.window->playingRow() == 0; }, 10000));
  EXPECT_EQ(w.Playing(), 1);
  // Pause keeps the row, play resumes it, stop forgets it.
  w.window->OnCommand(50063);
  EXPECT_EQ(w.Playing(), 0);
  EXPECT_EQ(w.window->playingRow(), 0);
  EXPECT_TRUE(w.window->playerCommands()->paused());
  w.window->OnCommand(50063);
  EXPECT_EQ(w.Playing(), 1);
  w.window->OnCommand(50064);
  EXPECT_EQ(w.Playing(), 0);
  EXPECT_EQ(w.window->playingRow(), -1);
  EXPECT_EQ(w.SeekOffset(), 0);
}

TEST(WindowPlayer, RapidBackAndForwardClicksLeaveTheWindowResponsive) {
  PlayerWindow w(kProgramFolder);
  w.AddSongs({2.0, 2.0, 2.0});
  w.window->OnCommand(50063);
  ASSERT_EQ(w.Playing(), 1);
  // Twenty clicks through the pointer protocol, as fast as the events go, forward past ends.
  const auto centre = [&](uint32_t id) {
    for (const SkinButton& b : w.window->skin().buttons()) {
      if (b.id == id) return b.region.boundingRect().center();
    }
    return QPoint();
  };
  QElapsedTimer clicks;
  clicks.start();
  for (int i = 0; i < 20; ++i) {
    const QPoint p = centre(i % 3 == 2 ? 50065 : 50066);
    ASSERT_FALSE(p.isNull());
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, p);
    QCoreApplication::processEvents();
  }
  // A jump keeps the audio device open, so the clicks cost decoding, not device round trips.
  std::printf("20 back/forward clicks handled in %lld ms\n",
              static_cast<long long>(clicks.elapsed()));
  // Still answering: a stop now takes effect at once and the list can play again.
  QTest::qWait(100);
  w.window->OnCommand(50064);
  EXPECT_EQ(w.Playing(), 0);
  EXPECT_EQ(w.window->playingRow(), -1);
  w.window->songView()->selectRow(2);
  w.window->OnCommand(40014);
  EXPECT_EQ(w.window->playingRow(), 2);
  EXPECT_EQ(w.Playing(), 1);
  w.window->OnCommand(50064);
}

TEST(WindowPlayer, ASongThatCannotPlaySaysWhyAndLeavesThePlayButtonUp) {
  PlayerWindow w(kProgramFolder);
  w.AddSongs({1.0});
  // The song went away after it was added.
  std::filesystem::remove(w.scratch / "a.wav");
  w.window->OnCommand(50063);
  EXPECT_EQ(w.Playing(), 0);
  EXPECT_EQ(w.window->playingRow(), -1);
  EXPECT_FALSE(ControlOn(50063, [&](int s) { return w.window->QueryState(s); }));
  ASSERT_EQ(Boxes(w.window.get(), "PlayFailed").size(), 1);
  EXPECT_TRUE(Boxes(w.window.get(), "PlayFailed").front()->text().contains("Song 1"));
  CloseBoxes(w.window.get());
  // "&Play it" is offered only for a selected song.
  const QPoint inside = w.window->songView()->mapToGlobal(QPoint(50, 50));
  w.window->PrepareRightMenu(inside);
  EXPECT_FALSE(w.window->action(core::Command::kPlayIt)->isEnabled());
  w.window->songView()->selectRow(0);
  w.window->PrepareRightMenu(inside);
  EXPECT_TRUE(w.window->action(core::Command::kPlayIt)->isEnabled());
}

TEST(WindowPlayer, WithoutAnAudioOutputTheWindowStartsAndPlaybackSaysItIsDisabled) {
  // A program folder with the skin and the decoders but no output plug-in.
  test::ScratchDir folder;
  std::filesystem::create_directory_symlink(kProgramFolder + "SKINS", folder / "SKINS");
  std::filesystem::create_directory(folder / "DllFile");
  for (const auto& e : std::filesystem::directory_iterator(kProgramFolder + "DllFile")) {
    if (e.path().filename() != "scoria.so") {
      std::filesystem::create_symlink(e.path(),
                                      folder / ("DllFile/" + e.path().filename().string()));
    }
  }
  PlayerWindow w(folder.path() + "/");
  EXPECT_FALSE(w.window->playerAvailable());
  EXPECT_TRUE(w.window->playerError().contains("audio output"));
  // The start shows no box: the reason waits for the first player command.
  QTest::qWait(50);
  EXPECT_TRUE(w.window->findChildren<QMessageBox*>().isEmpty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  w.AddSongs({1.0});
  ASSERT_EQ(w.session->songs().size(), 1u);
  // The answer to play is the reason, modal; the play button stays up.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      EXPECT_TRUE(box->text().contains("audio output"));
      box->accept();
    } else {
      ADD_FAILURE() << "no message";
    }
  });
  w.window->OnCommand(50063);
  EXPECT_EQ(w.Playing(), 0);
}

// A mixer that other programs change too: a pipe stands in for its change notices.
struct FakeMixer final : mixer::MixerBackend {
  struct Shared {
    long raw[2] = {50, 50};
    bool on = true;
    std::vector<std::string> writes;
    int pipe_fds[2] = {-1, -1};
  };
  explicit FakeMixer(Shared* s) : s_(s) {}
  int channels() const override { return 2; }
  bool Range(long* min, long* max) const override {
    *min = 0;
    *max = 100;
    return true;
  }
  bool GetRaw(int c, long* v) override {
    *v = s_->raw[c];
    return true;
  }
  bool SetRaw(int c, long v) override {
    s_->writes.push_back("volume " + std::to_string(c) + "=" + std::to_string(v));
    s_->raw[c] = v;
    return true;
  }
  bool hasSwitch() const override { return true; }
  bool GetSwitch(bool* on) override {
    *on = s_->on;
    return true;
  }
  bool SetSwitch(bool on) override {
    s_->writes.push_back(on ? "switch on" : "switch off");
    s_->on = on;
    return true;
  }
  std::vector<pollfd> PollDescriptors() override { return {{s_->pipe_fds[0], POLLIN, 0}}; }
  void HandleEvents() override {
    char b[16];
    [[maybe_unused]] ssize_t n = read(s_->pipe_fds[0], b, sizeof b);
  }
  std::string name() const override { return "fake"; }
  Shared* s_;
};

TEST(WindowVolume, SliderAndSoundButtonActOnTheMixerOnlyWhenTheUserDoes) {
  FakeMixer::Shared mixer;
  ASSERT_EQ(pipe(mixer.pipe_fds), 0);
  {
    PlayerWindow w(kProgramFolder);
    w.window->UseMixer(std::make_unique<FakeMixer>(&mixer));
    EXPECT_TRUE(mixer.writes.empty()) << "opening the mixer changed it";
    SkinSlider* volume = w.window->skin().FindSlider(kVolumeSlider);
    ASSERT_NE(volume, nullptr);
    // The thumb shows the mixer's 50 %.
    EXPECT_NEAR(VolumeFromThumb(*volume), 32767, 65535 / 40);

    // Pressing at the quiet end of the track turns both channels down to what the thumb shows.
    const QRect thumb = volume->thumbRect.ToQRect();
    const QPoint start = volume->horizontal ? QPoint(volume->track.left, thumb.center().y())
                                            : QPoint(thumb.center().x(), volume->track.bottom - 1);
    QTest::mousePress(w.window.get(), Qt::LeftButton, {}, start);
    QTest::mouseRelease(w.window.get(), Qt::LeftButton, {}, start);
    const int shown = VolumeFromThumb(*volume);
    EXPECT_LT(shown, 65535 / 20);
    EXPECT_EQ(mixer.raw[0], mixer::VolumeControl::ToRaw(static_cast<uint16_t>(shown), 0, 100));
    EXPECT_EQ(mixer.raw[1], mixer.raw[0]);

    // The sound button mutes and unmutes; the button follows.
    w.window->OnCommand(50067);
    EXPECT_FALSE(mixer.on);
    EXPECT_EQ(w.window->QueryState(kStateSoundOn), 0);
    w.window->OnCommand(50067);
    EXPECT_TRUE(mixer.on);

    // Another program turns the volume up and mutes: the slider and the button follow.
    const size_t writes = mixer.writes.size();
    mixer.raw[0] = mixer.raw[1] = 100;
    mixer.on = false;
    ASSERT_EQ(write(mixer.pipe_fds[1], "x", 1), 1);
    EXPECT_TRUE(WaitFor([&] { return w.window->QueryState(kStateSoundOn) == 0; }, 5000));
    EXPECT_EQ(VolumeFromThumb(*volume), 65535);
    EXPECT_EQ(mixer.writes.size(), writes) << "following a change wrote to the mixer";
  }
  close(mixer.pipe_fds[0]);
  close(mixer.pipe_fds[1]);
}

}  // namespace
}  // namespace pellmill::ui

namespace pellmill::ui {
namespace {

TEST(WindowPlayerTexts, EveryPlayerAndAlbumTextHasItsChineseForm) {
  QTranslator chinese;
  ASSERT_TRUE(chinese.load(QStringLiteral("Lingot936"), QString::fromStdString(kProgramFolder)));
  const char* const texts[] = {
      "Play",
      "Playback is disabled: the audio output cannot be loaded.\n%1",
      "Song %1: %2",
      "The audio output cannot be opened, so nothing can be played.\n%1",
      "These songs cannot be played:\n%1",
      "Title Explaination",
      "Compress Executable File Failed!",
      "Save the album",
      "Self-playing albums (*.run)",
      "%1 exists already; an album never replaces a file. Choose another name.",
      "The album cannot be started: %1",
      "No album was built: %1",
      "The album %1 was built with %2 song(s).",
      "Album",
  };
  for (const char* text : texts) {
    const QString translated = chinese.translate("pellmill::ui::MainWindow", text);
    EXPECT_FALSE(translated.isEmpty()) << text;
    EXPECT_NE(translated, QString::fromUtf8(text)) << text;
  }
}

}  // namespace
}  // namespace pellmill::ui
