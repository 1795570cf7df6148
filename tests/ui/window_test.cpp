// The main window on the offscreen platform with the default skin of the program folder: shape,
// repaint of single controls, clicks through the pointer protocol, the language switch and the
// close button.
#include "pellmill/ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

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
  // Without a mixer the volume level stays full, drawn from the fill bitmap.
  const SkinSlider* volume = skin.FindSlider(kVolumeSlider);
  ASSERT_NE(volume, nullptr);
  const QPoint inside((volume->track.left + volume->track.right) / 2, volume->track.bottom - 2);
  EXPECT_EQ(skin.backBuffer().pixel(inside), skin.over().pixel(inside));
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

}  // namespace
}  // namespace pellmill::ui
