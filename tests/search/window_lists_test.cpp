// The window's list commands on the offscreen platform: a search of the favourite folder fills
// the list and says how many songs it found, Stop ends a long one, the "Song Property" dialog
// edits a row's tags and note (which reach the job's metadata), and list files open and save
// without ever losing a list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "pellmill/core/song_list_file.h"
#include "pellmill/ui/main_window.h"
#include "pellmill/ui/song_property_dialog.h"
#include "test_support.h"
#include "widgets_env.h"

namespace pellmill::ui {
namespace {

namespace fs = std::filesystem;

// The call is made while the file's globals are initialised, ahead of the first test. Nothing
// below reads the pointer; it gives the call a place to run.
const ::testing::Environment* const kQt = test::AddWidgetsEnvironment("search_window_test");

// Calls fn with the next visible modal widget of type T (polled for at most 20 s).
template <typename T>
void OnNextModal(std::function<void(T*)> fn) {
  // Starts polling and returns at once, so it has to be called before the command that opens the
  // modal: a command that blocks in its dialog still runs an event loop, and that loop fires this
  // timer. The handlers below capture their test's locals by reference, so a test must not end
  // while its handler is still waiting.
  auto* timer = new QTimer;
  // Shared with the lambda because this function has returned before the first poll runs.
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(timer, &QTimer::timeout, [timer, fn, started] {
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
      // The timer stops before fn is called, since fn may click a button that opens another modal
      // with its own event loop. A timer still running there would call fn a second time with the
      // wrong box. deleteLater is used because this code runs inside the timer's own signal.
      timer->stop();
      timer->deleteLater();
      fn(w);
    } else if (started->elapsed() > 20000) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " appeared";
    }
  });
  timer->start(10);
}

// Gives each test its own scratch folder, session and window. The music folder holds two songs
// that a search finds, a.wav and sub/b.wav, and a third in RECYCLED that it has to skip; the
// expected counts in the tests rest on these three files.
class WindowListsTest : public ::testing::Test {
 protected:
  // The order matters: the songs and the ini file exist before the session is built from them, and
  // the session exists before the window, which is handed a reference to it.
  void SetUp() override {
    music = scratch / "music";
    fs::create_directories(music + "/sub");
    fs::create_directories(music + "/RECYCLED");
    // Each file is 800 frames of 16-bit mono at 8000 Hz, a tenth of a second of sound.
    for (const char* name : {"a.wav", "sub/b.wav", "RECYCLED/c.wav"}) {
      test::WriteWav(music + "/" + name, 8000, 1, 16, test::TonePcm16(800, 1));
    }
    // The stream is a temporary that closes at the end of this statement, so the ini file is
    // complete on disk when the session is created from it.
    std::ofstream(scratch / "pellmill.ini")
        << "[PREFERENCE]\nISSEARCHHD=0\nSEARCHFAVOURFOLDER=" << music
        << "\nOUTRAPATH=" << (scratch / "out") << "\n";
    session = std::make_unique<core::Session>(
        core::SessionConfig{PELLMILL_BIN_DIR, scratch / "pellmill.ini", scratch / "My Musilc/"});
    window = std::make_unique<MainWindow>(*session, 0);
    ASSERT_TRUE(window->Create());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->StartBackground({});
  }
  // The window goes first because it was built on a reference to the session.
  void TearDown() override {
    window.reset();
    session.reset();
  }
  // Returns a sorted copy, so comparisons do not depend on the order in which a search delivers
  // its rows. Duplicates are kept and would show up as a difference.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const core::SongEntry& e : session->songs().Rows()) paths.push_back(e.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // The edit command works on the selected row, so the property test calls this before it.
  void Select(int row) { window->songView()->selectRow(row); }
  test::ScratchDir scratch;
  std::string music;
  std::unique_ptr<core::Session> session;
  std::unique_ptr<MainWindow> window;
};

TEST_F(WindowListsTest, SearchFillsTheListAndSaysHowManySongsItFound) {
  // Added by name, a song in the recycle folder is accepted. That it is missing after the search
  // shows both that the list was replaced and that the search left the folder out. A list that was
  // not empty is also what makes the message mention Undo.
  window->AddPaths({QString::fromStdString(music + "/RECYCLED/c.wav")});
  QSignalSpy ended(window.get(), &MainWindow::SearchEnded);
  QString message;
  OnNextModal<QMessageBox>([&](QMessageBox* box) {
    message = box->windowTitle() + ": " + box->text();
    box->button(QMessageBox::Ok)->click();
  });
  window->OnCommand(core::Id(core::Command::kSearchAll));
  // The command returns while the search is still running, so the state can be seen before the
  // signal is awaited.
  EXPECT_TRUE(window->QueryState(int(core::StateQuery::kSearching)));
  ASSERT_TRUE(ended.wait(20000));
  // The signal's first argument is the number of songs found, the second whether the search was
  // stopped early.
  EXPECT_EQ(ended.front().at(0).toInt(), 2);
  EXPECT_FALSE(ended.front().at(1).toBool());
  EXPECT_FALSE(window->QueryState(int(core::StateQuery::kSearching)));
  EXPECT_EQ(Paths(), (std::vector<std::string>{music + "/a.wav", music + "/sub/b.wav"}))
      << "the search replaces the list and skips the recycle folder";
  // The box appears after SearchEnded, so its text is polled for instead of being compared at
  // once.
  QTRY_COMPARE_WITH_TIMEOUT(
      message,
      QString("TuneShift: Find 2 files\nUndo puts back the song list that the search replaced."),
      20000);

  // "Search Song" narrows the pattern, and later searches keep it.
  OnNextModal<SearchSongDialog>([](SearchSongDialog* dialog) {
    dialog->nameEdit()->setText("b");
    dialog->typeBox()->setCurrentIndex(10);  // WAV
    dialog->accept();
  });
  bool answered = false;
  OnNextModal<QMessageBox>([&](QMessageBox* box) {
    box->button(QMessageBox::Ok)->click();
    answered = true;
  });
  window->OnCommand(core::Id(core::Command::kSearchSong));
  // The spy still holds the first search's signal, but wait returns true only for one emitted
  // while it waits, so this is the second search's end.
  ASSERT_TRUE(ended.wait(20000));
  // The message follows the signal; a handler left waiting would answer the next test's box.
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
  EXPECT_EQ(window->searchPattern(), "b.WAV");
  // The pattern is applied to folder names too: sub fails it, so sub/b.wav is never reached, and
  // a.wav at the top fails it by its own name.
  EXPECT_EQ(Paths(), std::vector<std::string>{}) << "the folder sub does not match b.WAV";
}

// Goes through three searches: one undone, one whose result was edited before Undo was clicked,
// and one that started from an empty list.
TEST_F(WindowListsTest, UndoPutsTheListASearchReplacedBackOnceAndOnlyWhileUnchanged) {
  const std::string kept = music + "/RECYCLED/c.wav";
  window->AddPaths({QString::fromStdString(kept)});
  QSignalSpy ended(window.get(), &MainWindow::SearchEnded);
  // The button is looked up by object name, so its caption and the language do not matter.
  const auto click_undo = [](QMessageBox* box) {
    auto* undo = box->findChild<QAbstractButton*>("UndoSearch");
    ASSERT_NE(undo, nullptr);
    undo->click();
  };
  OnNextModal<QMessageBox>(click_undo);
  ASSERT_TRUE(window->StartSearch());
  ASSERT_TRUE(ended.wait(20000));
  // Undo is clicked some time after the signal, so the test polls until the old single row is
  // back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Paths() == std::vector<std::string>{kept}; }, 20000));
  EXPECT_FALSE(window->canUndoSearch()) << "only once";
  EXPECT_FALSE(window->UndoSearch());

  // A list changed after the search (a row deleted) is not replaced by the old one.
  QString refusal;
  // The row is deleted while the first box is still open, which makes the list differ from what
  // the search left. The handler for the refusal has to be in place before the click, because the
  // click brings up the second box.
  OnNextModal<QMessageBox>([&](QMessageBox* box) {
    session->songs().Delete(0);
    OnNextModal<QMessageBox>([&](QMessageBox* told) {
      refusal = told->text();
      told->button(QMessageBox::Ok)->click();
    });
    box->findChild<QAbstractButton*>("UndoSearch")->click();
  });
  ASSERT_TRUE(window->StartSearch());
  ASSERT_TRUE(ended.wait(20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !refusal.isEmpty(); }, 20000));
  EXPECT_TRUE(refusal.contains("changed after the search")) << refusal.toStdString();
  // The search found two songs and one was deleted. One row that is not the old song shows that
  // the refused undo left the edited list alone.
  EXPECT_EQ(Paths().size(), 1u);
  EXPECT_NE(Paths(), std::vector<std::string>{kept});

  // A search that replaced an empty list offers nothing to undo.
  session->songs().Clear();
  QStringList buttons;
  OnNextModal<QMessageBox>([&](QMessageBox* box) {
    // The captions are collected before the click, because the box may not outlive it.
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    box->button(QMessageBox::Ok)->click();
  });
  ASSERT_TRUE(window->StartSearch());
  ASSERT_TRUE(ended.wait(20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !buttons.isEmpty(); }, 20000));
  EXPECT_EQ(buttons, QStringList{"OK"});
}

TEST_F(WindowListsTest, AnAddThatRefusesSaysSoOnceGroupedAndInTheUsersLanguage) {
  // The length of 24 takes in the 23 characters and the closing zero. The file has the right
  // extension but no readable sound, so it ends up in the damaged group.
  test::WriteFile(music + "/noise.wav", "RIFF\x13\x37not a wave at all", 24);
  QSignalSpy added(window.get(), &MainWindow::SongsAdded);
  // A folder (two songs; the recycle folder and the damaged one are not songs of it), one of
  // its songs again, a missing file and a path too long for a job.
  window->AddPaths({QString::fromStdString(music), QString::fromStdString(music + "/a.wav"),
                    QString::fromStdString(music + "/gone.wav"),
                    QString::fromStdString(music + "/" + std::string(260, 'x') + ".wav")});
  // One signal covers the whole call and has already been sent when AddPaths returns, so there is
  // no wait here.
  ASSERT_EQ(added.size(), 1);
  EXPECT_EQ(added.front().at(0).toInt(), 2);
  // The four are the repeated a.wav, gone.wav, noise.wav met inside the folder, and the long name.
  // RECYCLED/c.wav is counted neither as added nor as refused.
  EXPECT_EQ(added.front().at(1).toInt(), 4);
  EXPECT_EQ(Paths(), (std::vector<std::string>{music + "/a.wav", music + "/sub/b.wav"}));
  // This report is not modal, so OnNextModal would never see it; it is found as a child of the
  // window by its object name.
  const QList<QMessageBox*> boxes = window->findChildren<QMessageBox*>("AddReport");
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_FALSE(boxes.front()->isModal()) << "the window goes on while it is shown";
  EXPECT_EQ(boxes.front()->text(),
            "2 added, 4 not added:\nAlready in the list: 1\nNot found: 1\n"
            "Damaged or empty (the decoder cannot read it): 1\nPath longer than 259 bytes: 1");
  EXPECT_TRUE(boxes.front()->detailedText().contains(
      QString::fromStdString(music + "/gone.wav: Not found")));
  // The box has to go, or the check below for no report would find this one.
  delete boxes.front();

  // Everything added: no message.
  session->songs().Clear();
  window->AddPaths({QString::fromStdString(music + "/a.wav")});
  EXPECT_TRUE(window->findChildren<QMessageBox*>("AddReport").isEmpty());

  ASSERT_TRUE(window->language().SwitchToChinese());
  // The song is still in the list from the step before, so this add is refused as a duplicate: 0
  // added, 1 not added.
  window->AddPaths({QString::fromStdString(music + "/a.wav")});
  const QList<QMessageBox*> chinese = window->findChildren<QMessageBox*>("AddReport");
  ASSERT_EQ(chinese.size(), 1);
  EXPECT_EQ(chinese.front()->text(), QString::fromUtf8("已添加 0 项，1 项未添加：\n已在列表中：1"));
  window->language().SwitchToEnglish();
}

TEST_F(WindowListsTest, TheOpenFilesDialogAddsTheFolderItShows) {
  QSignalSpy added(window.get(), &MainWindow::SongsAdded);
  // No file is picked in the dialog; the extra button alone has to close it and add the folder on
  // show.
  OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
    auto* button = dialog->findChild<QAbstractButton*>("AddFolder");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    button->click();
  });
  window->OnCommand(core::Id(core::Command::kLocationFiles));  // starts in the favourite folder
  // The command returns only after the dialog has closed and the songs are in, so no wait is
  // needed.
  ASSERT_EQ(added.size(), 1);
  EXPECT_EQ(Paths(), (std::vector<std::string>{music + "/a.wav", music + "/sub/b.wav"}));
}

TEST_F(WindowListsTest, StopEndsASearchOfALargeTree) {
  // Builds 300 folders of 20 songs, 6000 files, so that the search is still busy when it is
  // stopped.
  for (int f = 0; f < 300; ++f) {
    const std::string folder = music + "/many/f" + std::to_string(f);
    fs::create_directories(folder);
    for (int s = 0; s < 20; ++s) {
      // Hard links give every name a readable WAV file without writing the sound data 6000 times.
      ASSERT_EQ(
          link((music + "/a.wav").c_str(), (folder + "/" + std::to_string(s) + ".wav").c_str()), 0);
    }
  }
  QSignalSpy ended(window.get(), &MainWindow::SearchEnded);
  ASSERT_TRUE(window->StartSearch());
  // Waits for the first rows, so the stop hits a search that has already delivered something.
  QTRY_VERIFY_WITH_TIMEOUT(session->songs().size() > 0, 20000);
  window->OnCommand(core::Id(core::Command::kSearchMenu));  // the stop button while searching
  // Stopping is synchronous: the signal has been sent by the time the command returns.
  ASSERT_EQ(ended.size(), 1);
  EXPECT_TRUE(ended.front().at(1).toBool());
  EXPECT_FALSE(window->QueryState(int(core::StateQuery::kSearching)));
  const size_t rows = session->songs().size();
  // The whole tree would give 6002 songs: the 6000 links, a.wav and sub/b.wav. Fewer rows prove
  // that the search was cut short.
  EXPECT_LT(rows, 6002u);
  // What the stopped search still had under way never reaches the list.
  QTest::qWait(300);
  EXPECT_EQ(session->songs().size(), rows);
}

TEST_F(WindowListsTest, SongPropertiesReachTheListTheListFileAndTheJobs) {
  window->AddPaths({QString::fromStdString(music + "/a.wav")});
  Select(0);
  OnNextModal<SongPropertyDialog>([](SongPropertyDialog* d) {
    EXPECT_EQ(d->genreBox()->count(), 115);
    d->titleEdit()->setText("Evening");
    d->artistEdit()->setText("Quartet");
    d->genreBox()->setCurrentIndex(d->genreBox()->findText("Rock"));
    d->yearEdit()->setText("2001");
    // The spaces around the number are there to be trimmed; the job below gets 7/12.
    d->trackEdit()->setText(" 7/12 ");
    d->commentEdit()->setPlainText("live");
    d->copyrightEdit()->setText(QString(200, QChar(u'\u00e9')));  // 2 bytes each
    d->accept();
  });
  window->OnCommand(core::Id(core::Command::kEdit));
  // The command returned after the dialog was accepted, so the row already holds the new values.
  core::SongEntry row = session->songs().Row(0);
  EXPECT_EQ(row.title, "Evening");
  EXPECT_EQ(row.genre, "Rock");
  EXPECT_EQ(row.acquisitionTime, "2001");
  ASSERT_TRUE(row.note);
  EXPECT_EQ(row.note->comment, "live");
  // The 200 characters take 400 bytes. Of the 127 bytes allowed, 63 whole characters fill 126, and
  // the last byte stays unused instead of holding half a character.
  EXPECT_EQ(row.note->copyright.size(), 126u) << "cut to 127 bytes at a character boundary";

  // Planning a job shows that the edited texts leave the list: the title and comment turn up in
  // the job's extra text, the year and track in its fixed tag fields.
  const core::BatchPlan plan = session->Plan(core::OutputType::kRa);
  ASSERT_EQ(plan.jobs.size(), 1u) << plan.error;
  const std::string extra = plan.jobs[0].job.extra;
  EXPECT_NE(extra.find("Evening"), std::string::npos) << extra;
  EXPECT_NE(extra.find("live"), std::string::npos) << extra;
  EXPECT_STREQ(plan.jobs[0].job.tags.year, "2001");
  EXPECT_STREQ(plan.jobs[0].job.tags.track, "7/12");

  // Emptying the three note texts removes the note.
  OnNextModal<SongPropertyDialog>([](SongPropertyDialog* d) {
    // The dialog opens with the stored note. The row is still selected from the first edit, so it
    // is not selected again.
    EXPECT_EQ(d->commentEdit()->toPlainText(), "live");
    d->commentEdit()->clear();
    d->copyrightEdit()->clear();
    d->urlEdit()->clear();
    d->accept();
  });
  window->OnCommand(core::Id(core::Command::kEdit));
  EXPECT_FALSE(session->songs().Row(0).note);
  // The title belongs to the row and not to the note, so it survives the note's removal.
  EXPECT_EQ(session->songs().Row(0).title, "Evening");
}

TEST_F(WindowListsTest, ListFilesOpenAndSaveWithoutLosingAList) {
  window->AddPaths({QString::fromStdString(music + "/a.wav")});
  const std::string first = scratch / "first.sgl";
  ASSERT_TRUE(window->SaveListFile(first));
  EXPECT_FALSE(window->state().askListName) << "later saves write the same file";

  // A file that is no song list: a message, and the list stays.
  fs::copy_file(music + "/sub/b.wav", scratch / "song.sgl");
  QString warning;
  OnNextModal<QMessageBox>([&](QMessageBox* box) {
    warning = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  // The call returns after its box has been answered, so the warning text can be checked straight
  // away.
  EXPECT_FALSE(window->OpenListFile(scratch / "song.sgl"));
  EXPECT_TRUE(warning.contains("unchanged")) << warning.toStdString();
  EXPECT_EQ(Paths(), std::vector<std::string>{music + "/a.wav"});

  // Another list opened: its songs replace the list, and the next save asks (offering it).
  std::vector<core::SongEntry> rows(1);
  rows[0].path = music + "/sub/b.wav";
  rows[0].title = "B";
  std::string error;
  // Written through the core function and not through the window, so the window's own list path
  // and save state stay as the first save left them.
  ASSERT_TRUE(core::WriteSongListFile(scratch / "second.sgl", rows, &error));
  ASSERT_TRUE(window->OpenListFile(scratch / "second.sgl"));
  EXPECT_EQ(Paths(), std::vector<std::string>{music + "/sub/b.wav"});
  EXPECT_EQ(session->songs().Row(0).title, "B");
  EXPECT_TRUE(window->state().askListName);
  EXPECT_EQ(window->listPath(), scratch / "second.sgl");
  // The bytes are kept to show that the cancelled save below does not write to the earlier list
  // file.
  const std::vector<unsigned char> first_bytes = test::ReadFile(first);
  bool asked = false;
  OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
    asked = true;
    EXPECT_EQ(dialog->defaultSuffix(), "sgl");
    // Cancelling the dialog must end the command with nothing written.
    dialog->reject();
  });
  window->OnCommand(core::Id(core::Command::kSaveListButton));
  EXPECT_TRUE(asked);
  EXPECT_EQ(test::ReadFile(first), first_bytes);

  // A save that fails says so.
  fs::create_directory(scratch / "taken.sgl");
  QString failure;
  OnNextModal<QMessageBox>([&](QMessageBox* box) {
    failure = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_FALSE(window->SaveListFile(scratch / "taken.sgl"));
  EXPECT_FALSE(failure.isEmpty());
}

}  // namespace
}  // namespace pellmill::ui
