// Chinese reaches the texts the window does not write itself: Qt's own dialogs, the plug-ins'
// filter names, the core's format texts and the servers' reasons. English brings every one back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <filesystem>

#include "pellmill/core/song_list.h"
#include "pellmill/message.h"
#include "pellmill/ui/dialogs.h"
#include "pellmill/ui/file_filters.h"
#include "pellmill/ui/list_models.h"
#include "pellmill/ui/main_window.h"

namespace pellmill::ui {
namespace {

// Worked out once, before the tests run. It lets the Qt dialog test skip instead of fail where
// Qt's own Chinese catalogue is absent; the other tests do not consult it.
const bool kHaveQtBase = std::filesystem::exists(
    QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() + "/qtbase_zh_CN.qm");

// Each test gets a fresh Language that is already in Chinese when its body starts, so a body only
// has to switch when it wants English.
class LanguageTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a catalogue that does not load shows
  // up as one clear failure.
  void SetUp() override { ASSERT_TRUE(language.SwitchToChinese()); }
  Language language{PELLMILL_BIN_DIR};
};

TEST_F(LanguageTest, QtDialogsFollowTheSuitesLanguage) {
  if (!kHaveQtBase) GTEST_SKIP() << "qt6-translations-l10n is not installed";
  // Looks the text up on every call, because translate() uses the translators installed at that
  // moment; a stored string would keep the old language.
  const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
  EXPECT_TRUE(language.qtBaseInUse());
  EXPECT_NE(lookIn(), "Look in:");
  EXPECT_TRUE(lookIn().contains(QChar(0x67E5)));  // 查 of 查看
  ASSERT_TRUE(language.SwitchToEnglish());
  EXPECT_FALSE(language.qtBaseInUse());
  EXPECT_EQ(lookIn(), "Look in:");
  // The kept translation comes back with Qt's.
  ASSERT_TRUE(language.SwitchToChinese());
  EXPECT_NE(lookIn(), "Look in:");
  // Released while Chinese is in use: the source text must return without a switch to English
  // first.
  language.Release();
  EXPECT_EQ(lookIn(), "Look in:");
}

TEST_F(LanguageTest, FilterNamesFormatsAndReasonsAreTranslatedAroundTheirFigures) {
  const QStringList filters = DialogNameFilters(
      "All Support File@*.wav;*.mp3@Wave Files(*.wav)@*.wav@"
      "Some Plug-in Format(*.xyz)@*.xyz@All File(*.*)@*.*@@");
  // Names and patterns alternate between the @ signs. Each pattern list is added in brackets with
  // ";" turned into a space, so a name that already shows "(*.wav)" has it twice. An unknown name
  // is kept as it is.
  EXPECT_EQ(filters, (QStringList{"所有支持的文件 (*.wav *.mp3)", "WAV 文件(*.wav) (*.wav)",
                                  "Some Plug-in Format(*.xyz) (*.xyz)", "所有文件(*.*) (*.*)"}));
  EXPECT_EQ(LocalizedFormatText("44100Hz, Quality 5 (~160 kbps), Stereo"),
            "44100Hz, 质量 5 (~160 kbps), 立体声");
  EXPECT_EQ(LocalizedFormatText("00:03:10   h:m:s"), "00:03:10   时:分:秒");
  // The lead-in is translated; the path and FFmpeg's own text are kept.
  EXPECT_EQ(LocalizedMessage("converting the input to the output's format failed: Invalid data"),
            "将输入转换为输出格式失败：Invalid data");
  // The two figures change places: 3.5 comes first in English, 10.0 first in Chinese. Filling them
  // in by order of appearance would swap them.
  EXPECT_EQ(LocalizedMessage("only 3.5 s of 10.0 s could be read: the rest of the file is damaged"),
            "10.0 秒中只能读取 3.5 秒：文件其余部分已损坏");
  EXPECT_EQ(LocalizedMessage("a plug-in's own words"), "a plug-in's own words");

  ASSERT_TRUE(language.SwitchToEnglish());
  EXPECT_EQ(DialogNameFilters("Wave Files(*.wav)@*.wav@"),
            QStringList{"Wave Files(*.wav) (*.wav)"});
  EXPECT_EQ(LocalizedMessage("cannot open the output /o/a.mp3"), "cannot open the output /o/a.mp3");
}

TEST_F(LanguageTest, AFailedRowTellsWhyInTheLanguageInUse) {
  core::SongList songs(nullptr);
  core::SongEntry row;
  row.path = "/m/a (1).mp3";
  row.typeText = "MP3 File";
  // The row must be in the list before SetFailed, which finds it by its path, and it is the row 0
  // that cell() reads.
  ASSERT_EQ(songs.InsertPrepared({row}), 1u);
  // The reason as a server sends it: the system's own text stays after the translated lead-in.
  songs.SetFailed(row.path,
                  "cannot write the output file /o/a (1).wav (write): No space left on device");
  SongTableModel model(songs, nullptr);
  const auto cell = [&](int column, int role) {
    return model.index(0, column).data(role).toString();
  };
  EXPECT_EQ(cell(kColStatus, Qt::DisplayRole), "转换失败!");
  // The path has brackets of its own, so "(1)" must stay with the path while "(write)" is taken as
  // the separate step.
  EXPECT_EQ(cell(kColStatus, Qt::ToolTipRole),
            "无法写入输出文件 /o/a (1).wav（write）：No space left on device");
  EXPECT_EQ(cell(kColType, Qt::DisplayRole), "MP3 文件");
  ASSERT_TRUE(language.SwitchToEnglish());
  EXPECT_EQ(cell(kColStatus, Qt::ToolTipRole),
            "cannot write the output file /o/a (1).wav (write): No space left on device");
  EXPECT_EQ(cell(kColType, Qt::DisplayRole), "MP3 File");
}

TEST_F(LanguageTest, EveryCoreMessageHasItsChineseWithTheSamePlaces) {
  for (const MessageFormat& f : kMessageFormats) {
    SCOPED_TRACE(f.format);
    // translate() returns its source when there is no translation, which is how the next check
    // finds a message without Chinese.
    const QString chinese = QCoreApplication::translate("core", f.format);
    EXPECT_NE(chinese, QString::fromUtf8(f.format));
    // Compares only whether each of %1 to %9 occurs, so a translation may reorder its places but
    // not drop or add one.
    for (char n = '1'; n <= '9'; ++n) {
      const QString place = QStringLiteral("%") + QChar(n);
      EXPECT_EQ(chinese.contains(place), QString::fromUtf8(f.format).contains(place));
    }
  }
}

}  // namespace
}  // namespace pellmill::ui
