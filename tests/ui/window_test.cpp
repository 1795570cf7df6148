// The main window on the offscreen platform with the default skin of the program folder: shape,
// repaint of single controls, clicks through the pointer protocol, the language switch and the
// close button.
#include "pellmill/ui/main_window.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "pellmill/platform/profile.h"
#include "test_support.h"
#include "widgets_env.h"

namespace pellmill::ui {
namespace {

const ::testing::Environment* const kQt = test::AddWidgetsEnvironment("ui_window_test");

const std::string kProgramFolder = PELLMILL_BIN_DIR;

const SkinButton* ButtonOf(Skin& skin, uint32_t id) {
  for (const SkinButton& b : skin.buttons()) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

QPoint CentreOf(const SkinButton& b) {
  return b.region.boundingRect().center();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kProgramFolder + "SKINS/SKIN.ini"));
    session = std::make_unique<core::Session>(
        core::SessionConfig{kProgramFolder, scratch / "pellmill.ini", scratch / "My Musilc/"});
    window = std::make_unique<MainWindow>(*session, 0);
    ASSERT_TRUE(window->Create());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->TakeScreenUpdates();
  }
  test::ScratchDir scratch;
  std::unique_ptr<core::Session> session;
  std::unique_ptr<MainWindow> window;
};

TEST_F(WindowTest, ShapedByTheSkinWithEveryControl) {
  Skin& skin = window->skin();
  EXPECT_EQ(window->size(), QSize(skin.width(), skin.height()));
  // Rounded corners: the mask is not the plain rectangle.
  const QRegion mask = window->mask();
  EXPECT_FALSE(mask.isEmpty());
  EXPECT_NE(mask, QRegion(window->rect()));
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_TRUE(mask.contains(QPoint(skin.width() / 2, skin.height() / 2)));
  for (uint32_t id = 50050; id <= 50073; ++id) {
    if (id == 50061) continue;
    const SkinButton* b = ButtonOf(skin, id);
    ASSERT_NE(b, nullptr) << id;
    EXPECT_FALSE(b->region.isEmpty()) << id;
    EXPECT_FALSE(b->tip.empty()) << id;
  }
  for (uint32_t id : {kSeekSlider, kVolumeSlider, kProgressSlider}) {
    EXPECT_NE(skin.FindSlider(id), nullptr) << id;
  }
  EXPECT_NE(skin.FindText(kElapsedText), nullptr);
  EXPECT_NE(skin.FindText(kRemainingText), nullptr);
  ASSERT_EQ(skin.lists().size(), 1u);
  // Wide and tall enough for the song list's columns to be usable.
  EXPECT_GE(skin.lists()[0].rect.width(), 560);
  EXPECT_GE(skin.lists()[0].rect.height(), 180);
  EXPECT_EQ(window->windowTitle(), "Velt Audio convert");
  // Without a mixer the volume slider is drawn greyed.
  const SkinSlider* volume = skin.FindSlider(kVolumeSlider);
  ASSERT_NE(volume, nullptr);
  const QPoint inside((volume->track.left + volume->track.right) / 2, volume->track.bottom - 2);
  if (!window->volumeControl().isOpen()) {
    EXPECT_EQ(skin.backBuffer().pixel(inside), skin.gray().pixel(inside));
  }
}

TEST_F(WindowTest, HoverAndPressRepaintOnlyTheirControl) {
  const SkinButton* add = ButtonOf(window->skin(), 50050);
  ASSERT_NE(add, nullptr);
  const QRect box = add->region.boundingRect();
  const QImage before = window->skin().backBuffer().copy(box);
  QTest::mouseMove(window.get(), CentreOf(*add));
  EXPECT_EQ(window->TakeScreenUpdates(), std::vector<QRect>{box});
  EXPECT_NE(window->skin().backBuffer().copy(box), before);  // the hover look differs
  QTest::mousePress(window.get(), Qt::LeftButton, {}, CentreOf(*add));
  EXPECT_EQ(window->TakeScreenUpdates(), std::vector<QRect>{box});
}

TEST_F(WindowTest, FileListsAddSongsAndEnableTheConvertButtons) {
  test::ScratchDir dir;
  test::WriteWav(dir / "a.wav", 8000, 1, 16, test::TonePcm16(800, 1));
  test::WriteWav(dir / "b.wav", 8000, 1, 16, test::TonePcm16(800, 1));
  window->StartBackground({});
  ASSERT_GT(window->state().pluginCount, 0);
  // Progress reports while no batch runs change nothing.
  window->OnMessage(1, 50, dir / "a.wav");
  EXPECT_EQ(window->state().lastPercent, 0u);
  const SkinButton* wav = ButtonOf(window->skin(), 50056);
  ASSERT_NE(wav, nullptr);
  const QPoint inside = CentreOf(*wav);
  EXPECT_EQ(window->skin().backBuffer().pixel(inside), window->skin().gray().pixel(inside));
  window->OnMessage(2, 0, (dir / "a.wav") + "\x01" + "b.wav" + "\x01" + "missing.wav");
  EXPECT_EQ(window->songs().size(), 2u);
  EXPECT_EQ(window->QueryState(5), 2);
  EXPECT_EQ(window->GetActiveList(2), 2);
  EXPECT_EQ(window->skin().backBuffer().pixel(inside), window->skin().face().pixel(inside));
}

TEST_F(WindowTest, TooltipsComeFromTheSkinAndFreePlacesDragTheWindow) {
  const SkinButton* add = ButtonOf(window->skin(), 50050);
  ASSERT_NE(add, nullptr);
  QHelpEvent help(QEvent::ToolTip, CentreOf(*add), window->mapToGlobal(CentreOf(*add)));
  QCoreApplication::sendEvent(window.get(), &help);
  EXPECT_EQ(window->lastTooltip(), QString::fromStdString(add->tip));
  // A press on the face where there is no control moves the window with the pointer.
  const QPoint free(window->width() / 2, 30);
  ASSERT_EQ(window->controls().HitTestButton(free.x(), free.y()), 0u);
  const QPoint before = window->pos();
  QTest::mousePress(window.get(), Qt::LeftButton, {}, free);
  QTest::mouseMove(window.get(), free + QPoint(40, 25));
  QTest::mouseRelease(window.get(), Qt::LeftButton, {}, free + QPoint(40, 25));
  EXPECT_EQ(window->pos(), before + QPoint(40, 25));
}

// The window grows from its bottom-right: the list takes the room, controls of the right and
// bottom edges move with them, the shape follows, the skin's size stays the smallest, and the
// next start opens at the size the window had.
TEST_F(WindowTest, GrowsWithItsListAndEdgesAndKeepsItsSize) {
  Skin& skin = window->skin();
  const QSize smallest(skin.minimumWidth(), skin.minimumHeight());
  EXPECT_EQ(window->size(), smallest);
  EXPECT_EQ(window->minimumSize(), smallest);
  const QRect list = window->songView()->geometry();
  const QRect close = ButtonOf(skin, 50071)->region.boundingRect();
  const QRect add = ButtonOf(skin, 50050)->region.boundingRect();
  const QRect play = ButtonOf(skin, 50063)->region.boundingRect();
  const Rect volume = skin.FindSlider(kVolumeSlider)->track;

  window->resize(1000, 800);
  QCoreApplication::processEvents();
  ASSERT_EQ(window->size(), QSize(1000, 800));
  const QPoint grow(1000 - smallest.width(), 800 - smallest.height());
  EXPECT_EQ(window->songView()->geometry(), list.adjusted(0, 0, grow.x(), grow.y()));
  EXPECT_EQ(ButtonOf(skin, 50071)->region.boundingRect(), close.translated(grow.x(), 0));
  EXPECT_EQ(ButtonOf(skin, 50050)->region.boundingRect(), add);
  EXPECT_EQ(ButtonOf(skin, 50063)->region.boundingRect(), play.translated(0, grow.y()));
  EXPECT_EQ(skin.FindSlider(kVolumeSlider)->track.left, volume.left + grow.x());
  EXPECT_EQ(skin.FindSlider(kVolumeSlider)->track.top, volume.top + grow.y());
  const QRegion mask = window->mask();
  EXPECT_EQ(mask.boundingRect(), QRect(0, 0, 1000, 800));
  EXPECT_FALSE(mask.contains(QPoint(999, 799)));
  EXPECT_TRUE(mask.contains(QPoint(995, 400)));
  EXPECT_TRUE(mask.contains(QPoint(500, 795)));
  // The moved close button is hit where it is drawn, and its face is drawn there.
  const QPoint moved = close.center() + QPoint(grow.x(), 0);
  EXPECT_EQ(window->controls().HitTestButton(moved.x(), moved.y()), 50071u);
  EXPECT_EQ(skin.backBuffer().pixel(moved), skin.face().pixel(moved));

  window->resize(300, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(window->size(), smallest);
  EXPECT_EQ(window->songView()->geometry(), list);

  // Kept at close and restored (within the screen) at the next start.
  const QSize kept(smallest.width() + 100, smallest.height() + 60);
  window->resize(kept);
  QCoreApplication::processEvents();
  window->close();
  window.reset();
  EXPECT_EQ(core::ReadSettings(scratch / "pellmill.ini", scratch / "My Musilc/").windowWidth,
            kept.width());
  core::Session again({kProgramFolder, scratch / "pellmill.ini", scratch / "My Musilc/"});
  MainWindow next(again, 0);
  ASSERT_TRUE(next.Create());
  EXPECT_EQ(next.size(), kept);
  EXPECT_EQ(next.songView()->geometry(), list.adjusted(0, 0, 100, 60));
}

// The bottom-right corner shows a size cursor, and dragging it grows the window where no window
// manager does it.
TEST_F(WindowTest, TheCornerDragsTheSize) {
  const QPoint corner(window->width() - 8, window->height() - 8);
  ASSERT_TRUE(window->mask().contains(corner));
  QTest::mouseMove(window.get(), corner);
  EXPECT_EQ(window->cursor().shape(), Qt::SizeFDiagCursor);
  QTest::mouseMove(window.get(), QPoint(window->width() / 2, 30));
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
  QTest::mousePress(window.get(), Qt::LeftButton, {}, corner);
  QTest::mouseMove(window.get(), corner + QPoint(50, 30));
  QTest::mouseRelease(window.get(), Qt::LeftButton, {}, corner + QPoint(50, 30));
  QCoreApplication::processEvents();
  EXPECT_EQ(window->size(),
            QSize(window->skin().minimumWidth() + 50, window->skin().minimumHeight() + 30));
}

// The skin's painted texts, its tooltips and the time unit follow the language.
TEST_F(WindowTest, TheSkinsTextsFollowTheLanguage) {
  Skin& skin = window->skin();
  ASSERT_FALSE(skin.labels().empty());
  const SkinButton* add = ButtonOf(skin, 50050);
  ASSERT_NE(add, nullptr);
  const QImage english = skin.backBuffer().copy();
  window->OnCommand(40012);           // "&Chinese"
  QCoreApplication::processEvents();  // the language change reaches the window as an event
  QHelpEvent help(QEvent::ToolTip, CentreOf(*add), window->mapToGlobal(CentreOf(*add)));
  QCoreApplication::sendEvent(window.get(), &help);
  EXPECT_EQ(window->lastTooltip(), QString::fromUtf8("添加文件"));
  EXPECT_EQ(TimeText(5), "00:00:05   " + std::string("时:分:秒"));
  // Every label is drawn anew in Chinese.
  for (const SkinLabel& l : skin.labels()) {
    const QRect r = l.rect.ToQRect();
    EXPECT_NE(skin.backBuffer().copy(r), english.copy(r)) << l.text;
  }
  window->OnCommand(40013);  // "&English"
  QCoreApplication::processEvents();
  QCoreApplication::sendEvent(window.get(), &help);
  EXPECT_EQ(window->lastTooltip(), "Add files");
  for (const SkinLabel& l : skin.labels()) {
    const QRect r = l.rect.ToQRect();
    EXPECT_EQ(skin.backBuffer().copy(r), english.copy(r)) << l.text;
  }
}

TEST(WindowLanguage, StartsInChineseWhenTheSettingsSaySo) {
  test::ScratchDir scratch;
  core::Session session({kProgramFolder, scratch / "pellmill.ini", scratch / "My Musilc/"});
  MainWindow window(session, 1);
  ASSERT_TRUE(window.Create());
  EXPECT_EQ(window.language().flag(), 1);
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Velt 音频转换"));
  window.OnCommand(40013);
  EXPECT_EQ(window.windowTitle(), "Velt Audio convert");
}

TEST_F(WindowTest, ClickOnTheLanguageButtonsSwitchesEveryText) {
  QSignalSpy handled(window.get(), &MainWindow::CommandHandled);
  window->OnCommand(40012);  // "&Chinese"
  EXPECT_EQ(window->language().flag(), 1);
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Velt 音频转换"));
  const QList<QAction*> submenus = window->menu()->actions();
  ASSERT_EQ(submenus.size(), 5);
  EXPECT_EQ(submenus[3]->text(), QString::fromUtf8("语言"));
  window->OnCommand(40012);  // already Chinese: nothing loads again
  EXPECT_EQ(window->language().loads(), 1);
  window->OnCommand(40013);  // "&English"
  EXPECT_EQ(window->windowTitle(), "Velt Audio convert");
  EXPECT_EQ(submenus[3]->text(), "Language");
  window->OnCommand(40012);  // the kept translation is used again
  EXPECT_EQ(window->language().loads(), 1);
  EXPECT_EQ(submenus[0]->menu()->actions()[0]->text(),
            QString::fromUtf8("本地文件(&L)...\t\tCtrl+L"));
  window->OnCommand(40013);
  EXPECT_EQ(handled.count(), 5);
}

TEST_F(WindowTest, CloseButtonClosesAndDisabledButtonsSendNothing) {
  QSignalSpy handled(window.get(), &MainWindow::CommandHandled);
  // Convert to WAV is disabled with an empty list: a click sends nothing.
  const SkinButton* wav = ButtonOf(window->skin(), 50056);
  ASSERT_NE(wav, nullptr);
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, CentreOf(*wav));
  QCoreApplication::processEvents();
  EXPECT_EQ(handled.count(), 0);
  // Repeat toggles the window's state.
  const SkinButton* repeat = ButtonOf(window->skin(), 50068);
  ASSERT_NE(repeat, nullptr);
  EXPECT_EQ(window->QueryState(2), 1);
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, CentreOf(*repeat));
  QCoreApplication::processEvents();
  EXPECT_EQ(window->QueryState(2), 0);
  const SkinButton* close = ButtonOf(window->skin(), 50071);
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, CentreOf(*close));
  QCoreApplication::processEvents();
  ASSERT_GE(handled.count(), 2);
  EXPECT_EQ(handled.last().at(0).toUInt(), 50071u);
  EXPECT_FALSE(window->isVisible());
}

// ---- keys, language, help and the volume without a mixer ----

// Answers the next message box with OK once it is shown, and keeps its text.
void AnswerNextMessage(QString* text) {
  QTimer::singleShot(0, [text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return AnswerNextMessage(text);
    if (text) *text = box->text();
    box->accept();
  });
}

// The keys the menus show reach the menus' commands with a list focused, where Ctrl+C and Ctrl+A
// would otherwise copy and select; Delete removes the selected row, and says why it will not
// during a batch.
TEST_F(WindowTest, TheMenusKeysWorkFromTheListsAndDeleteRemovesTheSelectedRow) {
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTableView* songs = window->songView();
  songs->setFocus();
  const struct {
    QKeySequence keys;
    core::Command id;
  } keys[] = {{QKeySequence(Qt::CTRL | Qt::Key_L), core::Command::kLocationFiles},
              {QKeySequence(Qt::CTRL | Qt::Key_I), core::Command::kInternetUrl},
              {QKeySequence(Qt::CTRL | Qt::Key_S), core::Command::kSearchSong},
              {QKeySequence(Qt::CTRL | Qt::Key_A), core::Command::kSearchAll},
              {QKeySequence(Qt::CTRL | Qt::Key_H), core::Command::kHelp},
              {QKeySequence(Qt::CTRL | Qt::Key_C), core::Command::kChinese},
              {QKeySequence(Qt::CTRL | Qt::Key_E), core::Command::kEnglish}};
  for (const auto& key : keys) {
    QAction* action = window->action(key.id);
    ASSERT_NE(action, nullptr);
    // Each menu entry shows its key.
    EXPECT_TRUE(action->text().endsWith(key.keys.toString())) << action->text().toStdString();
    // Only the key's path is watched: the commands themselves (dialogs, a search of every drive)
    // do not run.
    QObject::disconnect(action, &QAction::triggered, window.get(), nullptr);
    QSignalSpy triggered(action, &QAction::triggered);
    QTest::keySequence(songs, key.keys);
    EXPECT_EQ(triggered.count(), 1) << key.keys.toString().toStdString();
  }

  test::ScratchDir dir;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    test::WriteWav(dir / name, 8000, 1, 16, test::TonePcm16(800, 1));
  }
  window->StartBackground({});
  window->AddPaths({QString::fromStdString(dir / "a.wav"), QString::fromStdString(dir / "b.wav"),
                    QString::fromStdString(dir / "c.wav")});
  ASSERT_EQ(window->songs().size(), 3u);
  songs->selectRow(1);
  QTest::keyClick(songs, Qt::Key_Delete);
  ASSERT_EQ(window->songs().size(), 2u);
  EXPECT_EQ(window->songs().Row(1).path, dir / "c.wav");

  window->state().converting = true;
  songs->selectRow(0);
  QString message;
  AnswerNextMessage(&message);
  QTest::keyClick(songs, Qt::Key_Delete);
  window->state().converting = false;
  EXPECT_EQ(window->songs().size(), 2u);
  EXPECT_FALSE(message.isEmpty());
}

// The language chosen is the one the next start opens in.
TEST_F(WindowTest, TheLanguageChosenIsKeptInTheSettings) {
  const std::string ini = scratch / "pellmill.ini";
  window->OnCommand(40012);  // "&Chinese"
  EXPECT_EQ(core::ReadSettings(ini, scratch / "My Musilc/").language, 1);
  EXPECT_EQ(session->settings().language, 1);
  window->OnCommand(40013);  // "&English"
  EXPECT_EQ(core::ReadSettings(ini, scratch / "My Musilc/").language, 0);

  // A settings file that cannot be written is said, not ignored.
  std::filesystem::create_directory(scratch / "folder.ini");
  session->settings().file = scratch / "folder.ini";
  QString message;
  AnswerNextMessage(&message);
  window->OnCommand(40012);
  EXPECT_TRUE(message.contains("folder.ini")) << message.toStdString();
  session->settings().file = ini;
  window->OnCommand(40013);
}

// Without a help address the page that ships with the program opens, in the language in use; a
// set address still wins.
TEST_F(WindowTest, HelpOpensTheShippedPageInTheLanguageInUse) {
  QTextBrowser shown;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &shown, "setSource");
  const uint32_t help = core::Id(core::Command::kHelp);
  window->OnCommand(help);
  EXPECT_EQ(shown.source().toLocalFile().toStdString(), kProgramFolder + "help/en/index.html");
  EXPECT_TRUE(shown.toPlainText().contains("Adding songs"));
  for (const char* part :
       {"Converting", "The outputs", "Preferences", "Lists", "Search", "Player", "Album"}) {
    EXPECT_TRUE(shown.toPlainText().contains(QString::fromUtf8(part))) << part;
  }
  window->OnCommand(40012);  // "&Chinese"
  window->OnCommand(help);
  EXPECT_EQ(shown.source().toLocalFile().toStdString(), kProgramFolder + "help/zh_CN/index.html");
  EXPECT_TRUE(shown.toPlainText().contains(QString::fromUtf8("添加歌曲")));
  window->OnCommand(40013);

  // An address in the settings is opened instead.
  const std::string own = scratch / "own help.html";
  std::ofstream(own) << "<p>Our own help</p>";
  ASSERT_TRUE(platform::WriteProfileString(
      scratch / "pellmill.ini", "CONFIG_INFO", "HELPURL",
      QUrl::fromLocalFile(QString::fromStdString(own)).toString().toStdString().c_str()));
  window->OnCommand(help);
  EXPECT_EQ(shown.source().toLocalFile().toStdString(), own);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// A mixer that holds its volume and switch; nothing else changes it.
struct StillMixer final : mixer::MixerBackend {
  int channels() const override { return 2; }
  bool Range(long* min, long* max) const override {
    *min = 0;
    *max = 100;
    return true;
  }
  bool GetRaw(int, long* v) override {
    *v = 100;
    return true;
  }
  bool SetRaw(int, long) override { return true; }
  bool hasSwitch() const override { return true; }
  bool GetSwitch(bool* on) override {
    *on = true;
    return true;
  }
  bool SetSwitch(bool) override { return true; }
  std::vector<pollfd> PollDescriptors() override { return {}; }
  void HandleEvents() override {}
  std::string name() const override { return "still"; }
};

TEST_F(WindowTest, WithoutAMixerTheVolumeControlsAreGreyedAndSayWhy) {
  if (window->volumeControl().isOpen()) GTEST_SKIP() << "this machine has a mixer";
  Skin& skin = window->skin();
  const SkinButton* sound = ButtonOf(skin, 50067);
  const SkinSlider* volume = skin.FindSlider(kVolumeSlider);
  ASSERT_NE(sound, nullptr);
  ASSERT_NE(volume, nullptr);
  const QPoint level((volume->track.left + volume->track.right) / 2, volume->track.bottom - 2);
  const QPoint button = CentreOf(*sound);
  EXPECT_EQ(skin.backBuffer().pixel(level), skin.gray().pixel(level));
  EXPECT_EQ(skin.backBuffer().pixel(button), skin.gray().pixel(button));
  for (const QPoint at : {level, button}) {
    QHelpEvent help(QEvent::ToolTip, at, window->mapToGlobal(at));
    QCoreApplication::sendEvent(window.get(), &help);
    EXPECT_TRUE(window->lastTooltip().contains("mixer")) << window->lastTooltip().toStdString();
  }
  QSignalSpy handled(window.get(), &MainWindow::CommandHandled);
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, button);
  QCoreApplication::processEvents();
  EXPECT_EQ(handled.count(), 0);

  // A mixer that appears makes them usable, drawn as usual again.
  window->UseMixer(std::make_unique<StillMixer>());
  EXPECT_EQ(window->QueryState(kStateNoMixer), 0);
  EXPECT_EQ(skin.backBuffer().pixel(button), skin.back().pixel(button));  // sound on: latched
  EXPECT_NE(skin.backBuffer().pixel(level), skin.gray().pixel(level));
  QHelpEvent help(QEvent::ToolTip, level, window->mapToGlobal(level));
  QCoreApplication::sendEvent(window.get(), &help);
  EXPECT_FALSE(window->lastTooltip().contains("mixer"));
}

}  // namespace
}  // namespace pellmill::ui
