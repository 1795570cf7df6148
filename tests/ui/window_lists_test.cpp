// The window's lists, dialogs and batch on the offscreen platform: the combined file filter and
// the music-file test, the list views over the core's lists (titles in both languages, live
// status, renumbering), the right-button menu's greying, "Add URL", "Empty Song List?", and a
// conversion batch driven through the confirm dialog, finished and cancelled.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "pellmill/plugin_registry.h"
#include "pellmill/ui/dialogs.h"
#include "pellmill/ui/file_filters.h"
#include "pellmill/ui/main_window.h"
#include "test_support.h"

namespace pellmill::ui {
namespace {

// The value has to end in a slash, because file and folder names are appended to it without one.
const std::string kProgramFolder = PELLMILL_BIN_DIR;

// Calls fn with the next modal widget of type T once it is shown (polled for at most 20 s).
template <typename T>
void OnNextModal(std::function<void(T*)> fn) {
  // Arm this before the call that opens the dialog: a modal call blocks its caller in a nested
  // event loop, and the timer fires inside that loop. The function itself returns at once, so
  // whatever fn captures by reference must live until the dialog has been answered.
  auto* timer = new QTimer;
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(timer, &QTimer::timeout, [timer, fn, started] {
    // A modal of another type casts to null and polling goes on, so a handler can be armed while a
    // different dialog is still in front.
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
      // Stopped before fn runs, because fn may open a further modal with its own event loop; a
      // timer still ticking there would call fn a second time.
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

// Children of this process running the conversion server.
int ServerChildren() {
  int count = 0;
  DIR* proc = opendir("/proc");
  // When /proc cannot be opened the condition is null at once and the count stays 0.
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    // Process folders have numeric names; the other entries of /proc are passed over.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A process may end between the listing and this open. The text is then empty, no bracket is
    // found below, and the entry is skipped.
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The process name stands in brackets and may hold a bracket itself, so the fields are counted
    // from the last one. In "1234 (HiveConSvr) S 1200 ..." the scan then starts at " S 1200" and
    // reads state S and parent 1200.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || text.find("(HiveConSvr)") == std::string::npos) continue;
    // Fields after ")": state, ppid.
    int ppid = 0;
    char state = 0;
    // A child in state Z has already exited and merely waits to be reaped, so it does not count as
    // running.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        state != 'Z') {
      ++count;
    }
  }
  if (proc) closedir(proc);
  return count;
}

// The record keeps the pointer and not a copy of the text, so the caller's filter string must
// outlive each use of the record.
PluginDescriptor Decoder(const char* filter) {
  PluginDescriptor d{};
  d.size = sizeof d;
  d.name = "test";
  d.filter = filter;
  d.flags = PLUGIN_FLAG_DECODER;
  return d;
}

TEST(FileFilters, CombinedFilterListsEveryPluginAndIsNeverCut) {
  PluginRegistry none;
  // With no plug-in the first entry has a label but no patterns, so the next label follows it
  // directly. The dialog's list leaves such an entry out, since it would match nothing.
  EXPECT_EQ(CombinedFilter(none), "All Support File@All File(*.*)@*.*@@");
  EXPECT_EQ(DialogNameFilters(CombinedFilter(none)), QStringList{"All File(*.*) (*.*)"});

  PluginRegistry one;
  // In a plug-in's filter "@" parts labels from patterns and "#" ends the text. The combined text
  // gathers the patterns of both pairs in its first entry, repeats the pairs, and ends in "@@".
  const PluginDescriptor ac3 = Decoder("AC3 File(*.AC3)@*.AC3@DVD File(*.VOB)@*.VOB#");
  ASSERT_TRUE(one.Add(&ac3));
  EXPECT_EQ(CombinedFilter(one),
            "All Support File@*.AC3;*.VOB@AC3 File(*.AC3)@*.AC3@DVD File(*.VOB)@*.VOB@"
            "All File(*.*)@*.*@@");
  EXPECT_EQ(DialogNameFilters(CombinedFilter(one)),
            (QStringList{"All Support File (*.AC3 *.VOB)", "AC3 File(*.AC3) (*.AC3)",
                         "DVD File(*.VOB) (*.VOB)", "All File(*.*) (*.*)"}));

  // A malformed filter ("@@") still leaves "All File" offered.
  PluginRegistry odd;
  // Empty label and pattern fields must not turn into an empty entry in the dialog.
  const PluginDescriptor empty_fields = Decoder("@@#");
  ASSERT_TRUE(odd.Add(&empty_fields));
  EXPECT_EQ(DialogNameFilters(CombinedFilter(odd)), QStringList{"All File(*.*) (*.*)"});

  // Twenty plug-ins with long filters make a text far beyond the old 1023 characters: every
  // extension is still offered.
  PluginRegistry many;
  std::vector<std::string> texts;
  std::vector<PluginDescriptor> records;
  // Each record points into its text, and the registry is handed the record's address. Reserving
  // all 20 places keeps both vectors from reallocating, which would move the records and could
  // move the strings while they are in use.
  texts.reserve(20);
  records.reserve(20);
  for (int i = 0; i < 20; ++i) {
    std::string f = "Format number " + std::to_string(i) + " with a long description@";
    for (int j = 0; j < 3; ++j) f += "*.e" + std::to_string(i) + "x" + std::to_string(j) + ";";
    // The loop leaves a ";" after the last extension, and the end mark replaces it:
    // "*.e0x0;*.e0x1;*.e0x2;" becomes "*.e0x0;*.e0x1;*.e0x2#".
    f.back() = '#';
    texts.push_back(f);
    records.push_back(Decoder(texts.back().c_str()));
    ASSERT_TRUE(many.Add(&records.back()));
  }
  const std::string combined = CombinedFilter(many);
  EXPECT_GT(combined.size(), 1023u);
  const QStringList filters = DialogNameFilters(combined);
  // Twenty plug-in entries, plus the combined one in front and "All File" at the end.
  ASSERT_EQ(filters.size(), 22);
  // This is the last extension of the last plug-in, the first one that a cut would lose.
  EXPECT_TRUE(filters.front().contains("*.e19x2"));
  EXPECT_EQ(filters.back(), "All File(*.*) (*.*)");
}

TEST(FileFilters, MusicFilesAreExistingFilesWithAMusicExtension) {
  test::ScratchDir dir;
  test::WriteFile(dir / "x.Mp3", "x", 1);
  test::WriteFile(dir / "x.dac", "x", 1);
  test::WriteFile(dir / "noext", "x", 1);
  // Differs from the file "x.Mp3" by case alone, so the two can stand side by side only on a
  // case-sensitive file system.
  std::filesystem::create_directory(dir / "x.mp3");
  const struct {
    std::string name;
    bool music;
  } cases[] = {{"x.Mp3", true},
               {"x.mp3", false} /* a folder */,
               {"x.dac", false},
               {"noext", false},
               {"missing.wav", false}};
  for (const auto& c : cases) EXPECT_EQ(IsMusicFile(dir / c.name), c.music) << c.name;
}

// A shown window over a real session, with settings, songs and outputs inside one scratch folder.
// A failed assertion in SetUp keeps the test body from running.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = scratch / "out";
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before the session is built from them. OUTWAVPATH points at the folder in which the batch
    // tests look for results.
    std::ofstream(scratch / "pellmill.ini")
        << "[PREFERENCE]\nOUTWAVPATH=" << out << "\nOUTWAVFORMAT=9\nMULTHREADNUM=2\n";
    session = std::make_unique<core::Session>(
        core::SessionConfig{kProgramFolder, scratch / "pellmill.ini", scratch / "My Musilc/"});
    window = std::make_unique<MainWindow>(*session, 0);
    ASSERT_TRUE(window->Create());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->StartBackground({});
    // Read straight after the call without waiting, so StartBackground has to fill in the count
    // before it returns.
    ASSERT_GT(window->state().pluginCount, 0);
  }
  void TearDown() override {
    // The window was built on a reference to the session, so it has to go first.
    window.reset();
    session.reset();
  }
  // Adds songs named a.wav, b.wav, ... of the given lengths in frames at 8000 Hz.
  void AddSongs(std::initializer_list<size_t> frames) {
    // The list has the form AddFileList takes: the first song as a full path, each later one as a
    // bare name after a \x01 byte, meaning the same folder. Three songs give "<folder>/a.wav",
    // \x01, "b.wav", \x01, "c.wav".
    std::string list;
    char name = 'a';
    for (size_t f : frames) {
      const std::string path = scratch / (std::string(1, name++) + ".wav");
      test::WriteWav(path, 8000, 1, 16, test::TonePcm16(f, 1));
      list += list.empty() ? path : "\x01" + path.substr(path.rfind('/') + 1);
    }
    window->AddFileList(list);
  }
  // A value the model does not supply comes back as an empty string, so a missing tooltip reads
  // the same as an empty one.
  QString Cell(int row, int column, int role = Qt::DisplayRole) {
    return window->songModel()->index(row, column).data(role).toString();
  }
  // Declared first and so destroyed last, after the session and the window that work with files in
  // it.
  test::ScratchDir scratch;
  std::string out;
  std::unique_ptr<core::Session> session;
  std::unique_ptr<MainWindow> window;
};

TEST_F(ListsTest, ColumnsFollowTheLanguageAndRowsTheCoreList) {
  QTableView* songs = window->songView();
  ASSERT_NE(songs, nullptr);
  EXPECT_TRUE(songs->isVisible());
  EXPECT_FALSE(window->urlView()->isVisible());
  EXPECT_EQ(songs->geometry(), window->skin().lists()[0].rect.ToQRect());
  ASSERT_EQ(window->songModel()->columnCount(), 12);
  const auto titles = [](QTableView* v) {
    QStringList t;
    for (int c = 0; c < v->model()->columnCount(); ++c)
      t << v->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return t;
  };
  EXPECT_EQ(titles(songs),
            (QStringList{"ID", "File Name", "Size", "Type", "Length", "Convert Status", "Bitrate",
                         "Title", "Artist", "Album", "Genre", "Acquisition Time"}));
  EXPECT_EQ(songs->columnWidth(kColStatus), 100);
  // The count expected below is exactly one: a language switch announces all the columns in a
  // single signal, not one signal per column.
  QSignalSpy retitled(window->urlView()->model(), &QAbstractItemModel::headerDataChanged);
  // 40012 switches to Chinese and 40013 back to English.
  window->OnCommand(40012);
  EXPECT_EQ(titles(songs), (QStringList{"ID", "文件名", "大小", "类型", "长度", "转换状态", "位率",
                                        "标题", "艺术家", "相册", "风格", "收集时间"}));
  // The hidden URL list is retitled too.
  EXPECT_EQ(retitled.count(), 1);
  EXPECT_EQ(titles(window->urlView()),
            (QStringList{"ID", "Url", "站点名称", "标题", "艺术家", "相册", "风格"}));
  window->OnCommand(40013);
  EXPECT_EQ(titles(window->urlView())[2], "Website Name");

  AddSongs({8000, 8000, 8000, 8000});
  ASSERT_EQ(window->songModel()->rowCount(), 4);
  // State 5 is the number of songs and has to keep in step with the rows.
  EXPECT_EQ(window->QueryState(5), 4);
  EXPECT_EQ(Cell(0, kColFileName), "a.wav");
  EXPECT_EQ(Cell(0, kColFileName, Qt::ToolTipRole), QString::fromStdString(scratch / "a.wav"));
  // 8000 frames of 2 bytes are 16,000 bytes plus the header, roughly 0.016 MB, which two decimals
  // round to 0.02.
  EXPECT_EQ(Cell(0, kColSize), "0.02 MB");
  EXPECT_FALSE(Cell(0, kColType).isEmpty());
  EXPECT_EQ(Cell(0, kColBitrate), "128 kbps");  // 8000 Hz 16-bit mono: 128,000 bit/s
  // A worker's status report reaches the view on the window thread.
  QSignalSpy changed(window->songModel(), &QAbstractItemModel::dataChanged);
  // The thread has ended before the wait begins, and the wait accepts only a signal emitted after
  // that. A report sent directly from the worker would come too early and fail the test; it has to
  // be queued for the window's event loop.
  std::thread([this] { session->songs().SetConvertStatus(scratch / "b.wav", 5); }).join();
  ASSERT_TRUE(changed.wait(5000));
  // The number is padded to three places, so "  5%" is as wide as "100%".
  EXPECT_EQ(Cell(1, kColStatus), "  5%");
  session->songs().SetFailed(scratch / "c.wav", "the decoder stopped");
  // Read without running the event loop: the cell takes its value from the core's row when asked
  // and does not wait for the change signal.
  EXPECT_EQ(Cell(2, kColStatus), "Convert Failed!");
  EXPECT_EQ(Cell(2, kColStatus, Qt::ToolTipRole), "the decoder stopped");
  // A converted song shows what its batch noted beside its "100%".
  session->songs().SetConvertStatus(scratch / "d.wav", 100);
  session->songs().SetResultNote(scratch / "d.wav", "normalised by +8.00 dB instead of +20.00 dB");
  EXPECT_EQ(Cell(3, kColStatus), "100%");
  EXPECT_EQ(Cell(3, kColStatus, Qt::ToolTipRole), "normalised by +8.00 dB instead of +20.00 dB");
  // Deleting row 2 of 4 renumbers the rest 1, 2, 3.
  songs->selectRow(1);
  window->OnCommand(40016);
  ASSERT_EQ(window->songModel()->rowCount(), 3);
  EXPECT_EQ((QStringList{Cell(0, kColId), Cell(1, kColId), Cell(2, kColId)}),
            (QStringList{"1", "2", "3"}));
  // The second row being c.wav shows that the selected song went and not a neighbour; the IDs
  // alone would look the same either way.
  EXPECT_EQ(Cell(1, kColFileName, Qt::ToolTipRole), QString::fromStdString(scratch / "c.wav"));
  EXPECT_EQ(window->QueryState(5), 3);
}

TEST_F(ListsTest, RightMenuGreysByTheSelectionAndTheBatch) {
  const QPoint inside = window->songView()->mapToGlobal(QPoint(50, 50));
  EXPECT_EQ(window->PrepareRightMenu(inside), nullptr);  // empty list: no menu
  AddSongs({800, 800});
  // The call refreshes the greying of the actions and hands back the menu without opening it. It
  // has to be repeated after each change of selection or state before the actions are looked at.
  QMenu* menu = window->PrepareRightMenu(inside);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(window->PrepareRightMenu(window->mapToGlobal(QPoint(2, 2))), nullptr);  // outside
  const auto enabled = [this](core::Command c) { return window->action(c)->isEnabled(); };
  EXPECT_FALSE(enabled(core::Command::kDelete));  // nothing selected
  EXPECT_TRUE(enabled(core::Command::kClearList));
  // Features not built yet stay greyed.
  EXPECT_FALSE(enabled(core::Command::kPlayIt));
  EXPECT_FALSE(enabled(core::Command::kEdit));
  window->songView()->selectRow(0);
  window->PrepareRightMenu(inside);
  EXPECT_TRUE(enabled(core::Command::kDelete));
  // While converting neither Delete nor Clear is offered, nor carried out.
  window->state().converting = true;
  window->PrepareRightMenu(inside);
  EXPECT_FALSE(enabled(core::Command::kDelete));
  EXPECT_FALSE(enabled(core::Command::kClearList));
  // Commands sent directly do not pass through the greyed menu, so the handler has to refuse them
  // by itself.
  window->OnCommand(40016);
  window->OnCommand(40017);
  EXPECT_EQ(window->songModel()->rowCount(), 2);
  window->state().converting = false;
}

TEST_F(ListsTest, ClearAsksFirst) {
  AddSongs({800, 800});
  QSignalSpy handled(window.get(), &MainWindow::CommandHandled);
  QString asked;
  // Capturing locals by reference works because OnCommand returns only once the box has been
  // answered.
  OnNextModal<QMessageBox>([&](QMessageBox* box) {
    asked = box->windowTitle() + "|" + box->text();
    box->button(QMessageBox::No)->click();
  });
  window->OnCommand(40017);
  EXPECT_EQ(asked, "Kib|Empty Song List?");
  EXPECT_EQ(window->songModel()->rowCount(), 2);
  OnNextModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
  window->OnCommand(40017);
  EXPECT_EQ(window->songModel()->rowCount(), 0);
  EXPECT_EQ(window->QueryState(5), 0);
  // The player is told to stop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled.last().at(0).toUInt() == 50064u; }, 5000));
}

TEST_F(ListsTest, AddUrlRefusesOtherAddressesAndShowsTheUrlList) {
  bool error_shown = false;
  OnNextModal<AddUrlDialog>([&](AddUrlDialog* dialog) {
    dialog->edit()->setText("http://host/song.mp3");
    // Armed before the accept below, because accepting the refused address opens the error box and
    // blocks there until it is answered.
    OnNextModal<QMessageBox>([&, dialog](QMessageBox* box) {
      error_shown = box->text() == "Error URL name" && box->windowTitle() == "Title Explaination";
      box->accept();
      // The dialog stays open for another try.
      QTimer::singleShot(0, dialog, [dialog] {
        EXPECT_TRUE(dialog->isVisible());
        // The upper-case extension has to be accepted as well.
        dialog->edit()->setText("rtsp://host/a.RM");
        dialog->accept();
      });
    });
    dialog->accept();
  });
  window->OnCommand(40005);
  EXPECT_TRUE(error_shown);
  ASSERT_EQ(session->urls().size(), 1u);
  EXPECT_TRUE(window->urlView()->isVisible());
  EXPECT_FALSE(window->songView()->isVisible());
  EXPECT_EQ(window->QueryState(6), 1);
  EXPECT_EQ(window->QueryState(7), 1);
  QAbstractItemModel* urls = window->urlView()->model();
  EXPECT_EQ(urls->index(0, 1).data().toString(), "rtsp://host/a.RM");
  // The site name is taken from the host part of the address.
  EXPECT_EQ(urls->index(0, 2).data().toString(), "host");
  window->OnCommand(50072);
  EXPECT_TRUE(window->songView()->isVisible());
}

TEST_F(ListsTest, OpenFilesDialogAndDropsAddSongs) {
  // A folder of its own, so the dialog opening here can come only from the favourite-folder
  // setting.
  test::ScratchDir favourite;
  for (const char* name : {"x.wav", "y.wav", "z.wav"}) {
    test::WriteWav(favourite / name, 8000, 1, 16, test::TonePcm16(800, 1));
  }
  session->settings().searchFavourFolder = favourite.path();
  QStringList filters;
  QString folder;
  OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
    filters = dialog->nameFilters();
    folder = dialog->directory().absolutePath();
    // Several names go into the dialog's file field in one text, each in quotes and parted by
    // spaces.
    dialog->selectFile("\"x.wav\" \"y.wav\" \"z.wav\"");
    // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
    // through the base still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
  });
  window->OnCommand(50073);  // the URL list is shown; a confirmed dialog shows the songs again
  window->OnCommand(40004);
  ASSERT_FALSE(filters.isEmpty());
  EXPECT_TRUE(filters.front().startsWith("All Support File (")) << filters.front().toStdString();
  // Plug-ins may spell their extensions in capitals, as the filters in the tests above do.
  EXPECT_TRUE(filters.front().contains("*.wav", Qt::CaseInsensitive));
  EXPECT_EQ(filters.back(), "All File(*.*) (*.*)");
  EXPECT_EQ(folder, QString::fromStdString(favourite.path()));
  EXPECT_EQ(window->songModel()->rowCount(), 3);
  EXPECT_TRUE(window->songView()->isVisible());

  // Files dropped from a file manager; a folder and a duplicate are skipped.
  test::WriteWav(scratch / "dropped.wav", 8000, 1, 16, test::TonePcm16(800, 1));
  // The drag and drop events keep a pointer to this object, so it has to outlive both.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(scratch / "dropped.wav")),
                QUrl::fromLocalFile(QString::fromStdString(favourite / "x.wav")),
                QUrl::fromLocalFile(QString::fromStdString(scratch.path()))});
  QDragEnterEvent enter(QPoint(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &drop);
  EXPECT_EQ(window->songModel()->rowCount(), 4);
  EXPECT_EQ(Cell(3, kColFileName, Qt::ToolTipRole),
            QString::fromStdString(scratch / "dropped.wav"));
}

TEST_F(ListsTest, ConvertButtonRunsTheBatchAndMissingFilesFail) {
  AddSongs({16000, 16000, 8000});
  // The row stays in the list, so the dialog still counts three songs, and the loss shows up only
  // when the batch reaches the file.
  std::filesystem::remove(scratch / "c.wav");  // gone after it was added
  QSignalSpy ended(window.get(), &MainWindow::BatchEnded);
  QString counted, type, folder, existing;
  OnNextModal<ConfirmDialog>([&](ConfirmDialog* dialog) {
    counted = dialog->Value("Song(s) ready to convert:");
    type = dialog->Value("Convert to type:");
    folder = dialog->Value("Output path:");
    existing = dialog->Value("Existing outputs:");
    dialog->accept();
  });
  window->OnCommand(50056);
  EXPECT_EQ(counted, "3");
  EXPECT_EQ(type, "Wave");
  EXPECT_EQ(folder.toStdString(), out);  // the folder really written to
  EXPECT_EQ(existing, "None");
  // State 4 is 1 while a batch runs and 0 once it has ended.
  EXPECT_EQ(window->QueryState(4), 1);
  // The convert button's usability is worked out from the window's states through this callback,
  // so it changes with state 4.
  EXPECT_FALSE(ControlEnabled(50056, [this](int s) { return window->QueryState(s); }));
  ASSERT_TRUE(ended.wait(60000));
  EXPECT_EQ(window->QueryState(4), 0);
  EXPECT_EQ(Cell(0, kColStatus), "100%");
  EXPECT_EQ(Cell(1, kColStatus), "100%");
  EXPECT_EQ(Cell(2, kColStatus), "Convert Failed!");
  EXPECT_FALSE(Cell(2, kColStatus, Qt::ToolTipRole).isEmpty());
  EXPECT_TRUE(test::Exists(out + "/a.wav"));
  EXPECT_TRUE(test::Exists(out + "/b.wav"));
  EXPECT_FALSE(test::Exists(out + "/c.wav"));
  // The bar ends full, the clock keeps the time the batch took, the buttons are usable again.
  const SkinSlider* bar = window->skin().FindSlider(kProgressSlider);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->thumbStart(), bar->trackEnd());
  const core::BatchResults& results = session->batchResults();
  EXPECT_EQ(
      window->clock().elapsed,
      std::chrono::duration_cast<std::chrono::seconds>(results.ended - results.started).count());
  EXPECT_EQ(window->clock().remaining, 0);
  EXPECT_TRUE(ControlEnabled(50056, [this](int s) { return window->QueryState(s); }));
}

// Starts a batch of two long songs and waits until the first one converts.
void StartLongBatch(MainWindow& window, const std::function<QString(int)>& status) {
  // Armed first, because the command below does not return before the confirm dialog is closed.
  OnNextModal<ConfirmDialog>([](ConfirmDialog* dialog) { dialog->accept(); });
  window.OnCommand(50056);
  ASSERT_EQ(window.QueryState(4), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return status(0).trimmed() != "1%"; }, 30000))
      << status(0).toStdString();
  // Without this check a batch that finished early would make the stop and close tests pass or
  // fail for the wrong reason.
  ASSERT_EQ(window.QueryState(4), 1) << "the batch ended before it was stopped";
}

TEST_F(ListsTest, StoppedBatchShowsItsSongsCancelledAndLeavesNoServerNorOutput) {
  // Long songs, so the batch is still running when it is stopped.
  AddSongs({8000 * 600, 8000 * 600});
  QSignalSpy ended(window.get(), &MainWindow::BatchEnded);
  StartLongBatch(*window, [this](int row) { return Cell(row, kColStatus); });
  const SkinSlider* bar = window->skin().FindSlider(kProgressSlider);
  ASSERT_NE(bar, nullptr);
  window->OnCommand(50069);
  // The stop may already have emitted the signal inside OnCommand, and wait() sees only new ones,
  // so the count is looked at first.
  ASSERT_TRUE(ended.count() == 1 || ended.wait(10000));
  EXPECT_EQ(window->QueryState(4), 0);
  // Every song says it was cancelled, in the language in use; no percent is left behind, and a
  // report that comes now changes nothing.
  window->OnMessage(1, 27, scratch / "a.wav");
  QCoreApplication::processEvents();
  EXPECT_EQ(Cell(0, kColStatus), "Cancelled");
  EXPECT_EQ(Cell(1, kColStatus), "Cancelled");
  // Rows cancelled earlier have to change language too, not just those cancelled after the switch.
  window->OnCommand(40012);
  EXPECT_EQ(Cell(0, kColStatus), QString::fromUtf8("已取消"));
  window->OnCommand(40013);
  // The bar stays where the batch was stopped.
  EXPECT_LT(bar->thumbStart(), bar->trackEnd());
  // The batch must be fully wound up before the folder is read, or a file still being removed
  // could be counted as left behind.
  session->WaitBatch();
  // A server process may take a moment longer to exit, so the count is polled.
  EXPECT_TRUE(QTest::qWaitFor([] { return ServerChildren() == 0; }, 10000));
  std::vector<std::string> left;
  // The folder may not exist at all when nothing was written, and iterating over a missing folder
  // would throw.
  if (test::Exists(out)) {
    for (const auto& e : std::filesystem::directory_iterator(out)) left.push_back(e.path());
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

// The close button during a batch asks first: going on keeps the window and the batch; stopping
// cancels the batch and closes the window.
TEST_F(ListsTest, ClosingDuringABatchAsksFirst) {
  AddSongs({8000 * 600, 8000 * 600});
  StartLongBatch(*window, [this](int row) { return Cell(row, kColStatus); });
  // Each call arms one answer for one box, so it has to come before the close command it belongs
  // to.
  const auto answer = [](const char* button) {
    OnNextModal<QMessageBox>([button](QMessageBox* box) {
      EXPECT_EQ(box->objectName(), "CloseWhileConverting");
      // The button is found by object name and not by its caption, which depends on the language.
      auto* b = box->findChild<QAbstractButton*>(QString::fromUtf8(button));
      ASSERT_NE(b, nullptr) << button;
      b->click();
    });
  };
  answer("GoOnConverting");
  window->OnCommand(50071);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->QueryState(4), 1);
  // The window's state and the session's own flag are checked separately, since the two have to
  // agree.
  EXPECT_TRUE(session->batchRunning());

  answer("StopAndQuit");
  window->OnCommand(50071);
  EXPECT_FALSE(window->isVisible());
  // Nothing is waited for here: the batch has to be cancelled by the time the close command
  // returns.
  EXPECT_EQ(window->QueryState(4), 0);
  EXPECT_FALSE(session->batchRunning());
  EXPECT_TRUE(session->batchResults().cancelled);
  // Read from the core's row, past the model, so the text does not depend on the language in use.
  EXPECT_EQ(session->songs().Row(0).statusText, core::kStatusCancelledText);
  EXPECT_TRUE(QTest::qWaitFor([] { return ServerChildren() == 0; }, 10000));
}

}  // namespace
}  // namespace pellmill::ui
