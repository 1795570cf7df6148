// The window's self-playing album on the offscreen platform: a finished batch with "Output .exe
// file(s)" on packs the songs that converted (a failed one left out with a note), a second album
// of the same fixed name is refused with the builder's message, a batch in which nothing
// converted builds nothing, and with "Play Song(exe) after saving" the album starts and plays
// through SDL's disk driver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "pellmill/album_format.h"
#include "pellmill/ui/dialogs.h"
#include "pellmill/ui/main_window.h"
#include "test_support.h"
#include "widgets_env.h"

namespace pellmill::ui {
namespace {

const ::testing::Environment* const kQt = test::AddWidgetsEnvironment("ui_album_test");

const std::string kProgramFolder = PELLMILL_BIN_DIR;

using test::WaitFor;

// Accepts every confirm dialog and answers every other modal box with its default, noting its
// text.
class ModalAnswers {
 public:
  ModalAnswers() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
      if (auto* confirm = qobject_cast<ConfirmDialog*>(modal)) {
        confirm->accept();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        texts << box->text();
        box->accept();
      }
    });
    timer_.start(20);
  }
  QStringList texts;

 private:
  QTimer timer_;
};

class AlbumWindowTest : public ::testing::Test {
 protected:
  void Start(const std::string& preferences) {
    albums = scratch / "albums";
    out = scratch / "out";
    std::ofstream(scratch / "pellmill.ini")
        << "[PREFERENCE]\nOUTWAVPATH=" << out << "\nOUTWAVFORMAT=9\nMULTHREADNUM=2\n"
        << "ISOUTPUTEXE=1\nOUTPUTPATH=" << albums << "\n"
        << preferences;
    std::filesystem::create_directories(albums);
    session = std::make_unique<core::Session>(
        core::SessionConfig{kProgramFolder, scratch / "pellmill.ini", scratch / "My Musilc/"});
    window = std::make_unique<MainWindow>(*session, 0);
    ASSERT_TRUE(window->Create());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->StartBackground({});
  }
  void TearDown() override {
    window.reset();
    session.reset();
  }
  // Songs a.wav, b.wav, ... of the given seconds (8000 Hz mono).
  void AddSongs(std::initializer_list<double> seconds) {
    char name = 'a';
    QStringList paths;
    for (double s : seconds) {
      const std::string path = scratch / (std::string(1, name++) + ".wav");
      test::WriteWav(path, 8000, 1, 16, test::TonePcm16(static_cast<size_t>(s * 8000), 1));
      paths << QString::fromStdString(path);
    }
    window->AddPaths(paths);
  }
  // Converts the list to WAV and waits for the batch's end.
  void Convert() {
    QSignalSpy ended(window.get(), &MainWindow::BatchEnded);
    window->OnCommand(50056);
    ASSERT_TRUE(ended.count() > 0 || ended.wait(60000)) << "the batch did not end";
  }
  std::vector<album::AlbumItem> Items(const std::string& album) {
    const auto bytes = test::ReadFile(album);
    std::vector<album::AlbumItem> items;
    std::string reason;
    EXPECT_TRUE(album::ReadAlbumItems(bytes.data(), bytes.size(), &items, &reason)) << reason;
    return items;
  }

  test::ScratchDir scratch;
  std::string albums, out;
  std::unique_ptr<core::Session> session;
  std::unique_ptr<MainWindow> window;
};

TEST_F(AlbumWindowTest, AFinishedBatchIsPackedAndAFailedSongLeftOutWithANote) {
  Start("OUTEXESTYLE=1\nFIXEDNAME=party\n");
  AddSongs({0.5, 0.5, 0.5});
  std::filesystem::remove(scratch / "b.wav");  // gone after it was added: it fails
  ModalAnswers answers;
  QSignalSpy finished(window.get(), &MainWindow::AlbumFinished);
  Convert();
  ASSERT_TRUE(finished.count() > 0 || finished.wait(30000)) << "no album was collected";
  EXPECT_TRUE(finished.front()[0].toBool()) << finished.front()[1].toString().toStdString();
  const std::string album = albums + "/party.run";
  EXPECT_EQ(finished.front()[1].toString().toStdString(), album);
  EXPECT_FALSE(window->albumBuilder().held());
  std::vector<std::string> names;
  for (const album::AlbumItem& item : Items(album)) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "c.wav", "Chorale", "_Chorale_.qz"}));
  // The result box names the song left out.
  ASSERT_TRUE(WaitFor(
      [&] { return !window->findChildren<QMessageBox*>(QStringLiteral("AlbumResult")).isEmpty(); },
      5000));
  const QString note =
      window->findChildren<QMessageBox*>(QStringLiteral("AlbumResult")).front()->text();
  EXPECT_TRUE(note.contains("party.run")) << note.toStdString();
  EXPECT_TRUE(note.contains("Song 2")) << note.toStdString();

  // The same fixed name again: the album is kept and the builder's failure is said.
  const auto first = test::ReadFile(album);
  finished.clear();
  Convert();
  EXPECT_TRUE(
      WaitFor([&] { return !answers.texts.filter("Compress Executable").isEmpty(); }, 10000))
      << answers.texts.join("|").toStdString();
  EXPECT_EQ(test::ReadFile(album), first);
  EXPECT_EQ(finished.count(), 0);
}

TEST_F(AlbumWindowTest, NoAlbumWhenNoSongConverted) {
  Start("OUTEXESTYLE=2\nAUTOPREFINAME=mix\n");
  AddSongs({0.5, 0.5});
  std::filesystem::remove(scratch / "a.wav");
  std::filesystem::remove(scratch / "b.wav");
  ModalAnswers answers;
  QSignalSpy finished(window.get(), &MainWindow::AlbumFinished);
  Convert();
  QTest::qWait(1200);  // two ticks after the end
  EXPECT_EQ(finished.count(), 0);
  EXPECT_FALSE(window->albumBuilder().held());
  EXPECT_TRUE(std::filesystem::is_empty(albums));
}

TEST_F(AlbumWindowTest, AutoplayStartsTheAlbumThatWasBuilt) {
  std::filesystem::create_directories(scratch / "tmp");
  const std::string card = scratch / "card.raw";
  // The album's own process inherits these: it unpacks into the scratch folder and plays to a
  // file.
  setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", card.c_str(), 1);
  Start("OUTEXESTYLE=2\nAUTOPREFINAME=mix\nISAUTOPLAY=1\n");
  AddSongs({0.5});
  ModalAnswers answers;
  QSignalSpy finished(window.get(), &MainWindow::AlbumFinished);
  Convert();
  const bool collected = finished.count() > 0 || finished.wait(30000);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("TMPDIR");
  ASSERT_TRUE(collected);
  EXPECT_TRUE(finished.front()[0].toBool());
  EXPECT_TRUE(std::filesystem::exists(albums + "/mix  0.run"));
  // 0.5 s of 8000 Hz mono reaches the card.
  EXPECT_TRUE(WaitFor(
      [&] { return std::filesystem::exists(card) && std::filesystem::file_size(card) >= 8000; },
      20000));
  EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
}

}  // namespace
}  // namespace pellmill::ui
