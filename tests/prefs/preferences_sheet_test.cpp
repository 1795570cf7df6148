// The preferences sheet on the offscreen platform: the pages show what is stored, OK writes
// exactly the changed keys, Cancel writes nothing, the album name dialog refuses names that would
// leave the album folder, a WAV entry chosen here is what pellmill-cli converts to next, and the
// shell-menu box installs and removes the desktop entry.
#include "pellmill/ui/preferences.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "pellmill/core/shell_menu.h"
#include "test_support.h"
#include "widgets_env.h"

namespace pellmill::ui {
namespace {

// Drives the preferences sheet and the album name dialog through their child widgets, then
// compares the ini text and the session's settings with what was expected. The fixture writes a
// known ini, opens a session on it and shows a sheet over that session; a test edits widgets and
// ends the sheet with OK or Cancel. A refusal raises a modal message box that blocks its caller,
// so the answer has to be queued before the call that triggers it. The last test starts the
// command line program as a separate process on the settings a sheet has written.
const ::testing::Environment* const kQt = test::AddWidgetsEnvironment("prefs_sheet_test");

std::string Text(const std::string& path) {
  const auto bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Answers the next message box with OK once it is shown, and keeps its text.
void AnswerNextMessage(QString* text) {
  // The zero timer fires inside the message box's own event loop, which is the only code running
  // while accept() is blocked.
  QTimer::singleShot(0, [text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // With no box up yet, it queues itself again and keeps trying, so the string behind the
    // pointer must live until a box has been answered.
    if (!box) return AnswerNextMessage(text);
    if (text) *text = box->text();
    box->accept();
  });
}

// Finds a widget at any depth by type and object name. A wrong name is reported here before the
// caller uses the null pointer.
template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// The order in SetUp matters: the ini must be complete before the session reads it, and the
// session must exist before the sheet built on it.
class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch / "app");
    // Sends the desktop entry into the scratch folder, so installing the shell menu leaves the
    // user's own applications folder alone.
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // session opens the file.
    std::ofstream(ini) << stored;
    session = std::make_unique<core::Session>(
        core::SessionConfig{PELLMILL_BIN_DIR, ini, scratch / "My Musilc/"});
    sheet = std::make_unique<PreferencesSheet>(*session, nullptr);
    sheet->show();
  }
  // Switches to the tab before handing out its page, so each call also leaves the page shown
  // before it, as a user would.
  QWidget* Page(int index) {
    sheet->tabs()->setCurrentIndex(index);
    return sheet->page(index);
  }

  test::ScratchDir scratch;
  const std::string ini = scratch / "pellmill.ini";
  // Some values are there for their edge cases: the DAC format lies beyond its list, the WMA
  // profile matches no exact name, and OUTWAVFORMAT is absent so that its default applies.
  std::string stored =
      "[PREFERENCE]\n"
      "OUTWAVPATH=" +
      (scratch / "wav") +
      "\n"
      "OUTMP3FORMAT=17\n"
      "OUTDACFORMAT=10\n"
      "ISOUTPUTEXE=1\n"
      "ISSHELLMENU=0\n"
      "MULTHREADNUM=3\n"
      "ISSEARCHHD=0\n"
      "SEARCHFAVOURFOLDER=/srv/Music\n"
      "RATAUDIENCES=34\n"
      "RAADOCONTENT=7\n"
      "OUTWMAPROFILE=music 96 kbit/s\n"
      "OUTEXESTYLE=2\n"
      "AUTOPREFINAME=Album\n";
  // Declared before the sheet, so it is destroyed after the sheet that refers to it.
  std::unique_ptr<core::Session> session;
  std::unique_ptr<PreferencesSheet> sheet;
};

TEST_F(SheetTest, EachPageShowsTheStoredValues) {
  EXPECT_EQ(sheet->windowTitle(), "Optinons");
  ASSERT_EQ(sheet->tabs()->count(), 8);
  const char* titles[] = {"General", "Wave", "Mp3", "Ra", "Wma", "Dac", "More outputs", "Batches"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sheet->tabs()->tabText(i), titles[i]);

  QWidget* general = Page(0);
  EXPECT_TRUE(Child<QCheckBox>(general, "outputExe")->isChecked());
  EXPECT_TRUE(Child<QPushButton>(general, "options")->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>(general, "shellMenu")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(general, "multiThread")->isChecked());
  EXPECT_EQ(Child<QComboBox>(general, "threads")->currentText(), "  3");
  // ISSEARCHHD=0 selects the favourite folder, which also makes its edit line usable.
  EXPECT_TRUE(Child<QRadioButton>(general, "searchFavourite")->isChecked());
  EXPECT_TRUE(Child<QLineEdit>(general, "favouriteFolder")->isEnabled());
  EXPECT_EQ(Child<QLineEdit>(general, "favouriteFolder")->text(), "/srv/Music");

  QWidget* wave = Page(1);
  // The ini has no OUTWAVFORMAT, so this is the entry for the default, index 4.
  EXPECT_EQ(Child<QComboBox>(wave, "formats")->currentText(),
            "172K  bit/s (44100Hz, 16bit, Stereo) CD Qlty");
  EXPECT_EQ(Child<QComboBox>(wave, "formats")->count(), 16);
  EXPECT_EQ(Child<QLineEdit>(wave, "folder")->text(), QString::fromStdString(scratch / "wav"));
  EXPECT_EQ(Child<QComboBox>(Page(2), "formats")->currentText(), "22050Hz, 128 kbps, Mono");

  QWidget* ra = Page(3);
  // RATAUDIENCES is a bit mask with one box per bit: 34 is 32 + 2, so just those two boxes are
  // ticked.
  for (int bit : {1, 2, 4, 8, 16, 32}) {
    EXPECT_EQ(Child<QCheckBox>(ra, ("audience" + std::to_string(bit)).c_str())->isChecked(),
              bit == 2 || bit == 32);
  }
  EXPECT_TRUE(Child<QRadioButton>(ra, "content3")->isChecked());  // 7: "Stereo music"

  QWidget* wma = Page(4);
  auto* profiles = Child<QComboBox>(wma, "profiles");
  EXPECT_EQ(profiles->count(), 8);
  // The encoder takes only the exact name: "music 96 kbit/s" converts at the default rates.
  EXPECT_EQ(profiles->currentText(), "Default (128 kbit/s stereo, 64 kbit/s mono)");
  // 10 is beyond the DAC list: the entry conversions use for it is shown.
  EXPECT_EQ(Child<QComboBox>(Page(5), "formats")->currentText(),
            "44100Hz, 100k per channel, Stereo");
}

// A fresh install shows in every box the value its conversions get, and OK without a change
// writes nothing (an index outside its list stays as stored).
TEST_F(SheetTest, AFreshInstallShowsTheValuesInEffect) {
  // The fixture's sheet refers to the old session and must go before that session is replaced.
  sheet.reset();
  std::ofstream(ini, std::ios::trunc).flush();
  session = std::make_unique<core::Session>(
      core::SessionConfig{PELLMILL_BIN_DIR, ini, scratch / "My Musilc/"});
  PreferencesSheet fresh(*session, nullptr);
  fresh.show();
  const struct {
    int page;
    const char* box;
    const char* shown;
  } cases[] = {
      {1, "formats", "172K  bit/s (44100Hz, 16bit, Stereo) CD Qlty"},
      {2, "formats", "44100Hz, 128 kbps, Stereo"},
      {3, "formats", "44100Hz, 16bit, Stereo"},
      {4, "formats", "44100Hz, 16bit, Stereo"},
      {4, "profiles", "Default (128 kbit/s stereo, 64 kbit/s mono)"},
      {5, "formats", "44100Hz, 100k per channel, Stereo"},
      {6, "flacFormats", "Source rate and channels, 16bit"},
  };
  for (const auto& c : cases) {
    fresh.tabs()->setCurrentIndex(c.page);
    auto* box = Child<QComboBox>(fresh.page(c.page), c.box);
    // Stops the test here, because the next line would use the null pointer.
    ASSERT_NE(box, nullptr) << c.box;
    EXPECT_EQ(box->currentText(), c.shown) << c.page << " " << c.box;
  }
  // Visits the pages without touching anything, to show that entering and leaving a page does not
  // count as a change.
  for (int i = 0; i < fresh.tabs()->count(); ++i) fresh.tabs()->setCurrentIndex(i);
  // The RealAudio writer makes one format, none of the list's: the list is greyed and the page
  // says what the file gets.
  EXPECT_FALSE(Child<QComboBox>(fresh.page(3), "formats")->isEnabled());
  EXPECT_TRUE(Child<QLabel>(fresh.page(3), "raFormatNote")->text().contains("8000Hz, 16bit, Mono"));
  fresh.accept();
  EXPECT_EQ(Text(ini), "");
  // The box showed an entry of the list, yet the setting keeps its default 10, since showing a
  // substitute must not store it.
  EXPECT_EQ(session->settings().outDacFormat, 10);
}

TEST_F(SheetTest, OkWritesExactlyTheChangedKeys) {
  Child<QComboBox>(Page(1), "formats")->setCurrentIndex(7);
  Page(2);  // visited, unchanged
  // Choosing the number 1 is single-threading.
  QWidget* general = Page(0);
  auto* threads = Child<QComboBox>(general, "threads");
  threads->setCurrentIndex(0);
  // Qt sends activated only when a user picks an entry, not for setCurrentIndex, so the signal is
  // sent by hand to run the sheet's reaction.
  emit threads->activated(0);
  EXPECT_FALSE(Child<QCheckBox>(general, "multiThread")->isChecked());
  Child<QLineEdit>(Page(5), "folder")->setText(QString::fromStdString(scratch / "Dac"));

  // Clicks the real button, so its connection to the sheet is tested too.
  QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
  EXPECT_FALSE(sheet->isVisible());
  std::string expected = stored;
  // A key already in the file is changed on its own line, which keeps the order of the others; 14
  // is the length of the text replaced.
  expected.replace(expected.find("MULTHREADNUM=3"), 14, "MULTHREADNUM=1");
  // Keys the file lacked are appended at the end. Choosing one thread gives two changes: the
  // number above and ISMULTHREAD=0 here.
  expected += "OUTDACPATH=" + (scratch / "Dac") + "\nOUTWAVFORMAT=7\nISMULTHREAD=0\n";
  EXPECT_EQ(Text(ini), expected);
  EXPECT_EQ(session->settings().outWavFormat, 7);
  EXPECT_EQ(session->settings().outDacPath, scratch / "Dac");
  EXPECT_EQ(session->settings().multiThreadNum, 1);
}

TEST_F(SheetTest, CancelWritesNothingEvenForPagesAlreadyLeft) {
  Child<QComboBox>(Page(1), "formats")->setCurrentIndex(7);
  Child<QLineEdit>(Page(1), "folder")->setText("/elsewhere");
  Child<QCheckBox>(Page(3), "audience1")->setChecked(true);
  // Leaves the edited pages first, so edits already taken over from them must be dropped as well.
  Page(2);
  sheet->reject();
  EXPECT_EQ(Text(ini), stored);
  // Still the default 4, not the 7 chosen above.
  EXPECT_EQ(session->settings().outWavFormat, 4);
  EXPECT_EQ(session->settings().outWavPath, scratch / "wav");
}

TEST_F(SheetTest, AWmaProfileOutsideTheCollectionShowsTheDefaultAndIsKeptUnlessChanged) {
  core::Settings& s = session->settings();
  // Changed in memory only; the ini still holds "music 96 kbit/s", which shows below whether OK
  // writes without a choice.
  s.outWmaProfile = "Studio 999 kbit/s";
  PreferencesSheet unknown(*session, nullptr);
  unknown.tabs()->setCurrentIndex(4);
  auto* profiles = Child<QComboBox>(unknown.page(4), "profiles");
  EXPECT_EQ(profiles->currentIndex(), 0);  // the default rates, which such a job gets
  unknown.accept();
  EXPECT_EQ(Text(ini), stored);  // nothing chosen, nothing written
  EXPECT_EQ(s.outWmaProfile, "Studio 999 kbit/s");

  PreferencesSheet chosen(*session, nullptr);
  chosen.tabs()->setCurrentIndex(4);
  Child<QComboBox>(chosen.page(4), "profiles")->setCurrentIndex(6);
  chosen.accept();
  std::string expected = stored;
  // The line is replaced by key, although the file's old value differs from the one in memory; 15
  // is the length of that old value.
  expected.replace(expected.find("music 96 kbit/s"), 15, "Speech 48 kbit/s");
  EXPECT_EQ(Text(ini), expected);
}

TEST_F(SheetTest, AFolderTooLongIsRefusedWithAMessageAndNothingIsWritten) {
  // A valid change on another page, to show that one refused value holds back the whole sheet.
  Child<QComboBox>(Page(1), "formats")->setCurrentIndex(7);
  // The slash and 300 letters make a path of 301 characters.
  Child<QLineEdit>(Page(2), "folder")->setText(QString(300, QChar('d')).prepend('/'));
  QString message;
  // Must come before accept(), which does not return until its message box is closed.
  AnswerNextMessage(&message);
  sheet->accept();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(message.contains("OUTMP3PATH")) << message.toStdString();
  EXPECT_EQ(Text(ini), stored);
}

// The Batches page: its keys shown, written back, and a pattern planning could not use
// refused on OK with the reason.
TEST_F(SheetTest, TheBatchesPageWritesItsKeysAndRefusesABadPattern) {
  stored += "OUTNAMEPATTERN={artist}/{title}\nRESAMPLER=1\nNORMALISE=2\nEXISTINGOUTPUT=1\n";
  std::ofstream(ini) << stored;
  // The session read the ini in SetUp, before these lines were added. A new sheet is needed as
  // well, since the fixture's was filled from the old values.
  session->ReloadSettings();
  PreferencesSheet shown(*session, nullptr);
  shown.tabs()->setCurrentIndex(7);
  QWidget* page = shown.page(7);
  EXPECT_EQ(Child<QLineEdit>(page, "namePattern")->text(), "{artist}/{title}");
  EXPECT_EQ(Child<QLineEdit>(page, "treeRoot")->text(), "");
  EXPECT_FALSE(Child<QCheckBox>(page, "skipComplete")->isChecked());
  EXPECT_EQ(Child<QComboBox>(page, "resampler")->currentIndex(), 1);
  EXPECT_FALSE(Child<QCheckBox>(page, "replayGain")->isChecked());
  EXPECT_EQ(Child<QComboBox>(page, "normalise")->currentIndex(), 2);
  EXPECT_EQ(Child<QComboBox>(page, "existingOutput")->currentIndex(), 1);  // skip

  // A field name that the pattern syntax does not know; the message must name it.
  Child<QLineEdit>(page, "namePattern")->setText("{artist}/{nosuch}");
  QString message;
  AnswerNextMessage(&message);
  shown.accept();
  EXPECT_TRUE(message.contains("nosuch")) << message.toStdString();
  EXPECT_EQ(Text(ini), stored);

  // Goes on with the same sheet, which has to stay usable after a refusal.
  Child<QLineEdit>(page, "namePattern")->setText("{album}/{track:02} {title}");
  Child<QLineEdit>(page, "treeRoot")->setText("/srv/Music");
  Child<QCheckBox>(page, "skipComplete")->setChecked(true);
  Child<QComboBox>(page, "resampler")->setCurrentIndex(0);
  Child<QCheckBox>(page, "replayGain")->setChecked(true);
  Child<QComboBox>(page, "normalise")->setCurrentIndex(1);
  Child<QComboBox>(page, "existingOutput")->setCurrentIndex(2);
  shown.accept();
  std::string expected = stored;
  expected.replace(expected.find("{artist}/{title}"), 16, "{album}/{track:02} {title}");
  expected.replace(expected.find("RESAMPLER=1"), 11, "RESAMPLER=0");
  expected.replace(expected.find("NORMALISE=2"), 11, "NORMALISE=1");
  expected.replace(expected.find("EXISTINGOUTPUT=1"), 16, "EXISTINGOUTPUT=2");
  // These three keys were not in the file, so they follow at the end, while the four above changed
  // in place.
  expected += "OUTTREEROOT=/srv/Music\nISSKIPCOMPLETE=1\nREPLAYGAIN=1\n";
  EXPECT_EQ(Text(ini), expected);
  EXPECT_EQ(session->settings().isSkipComplete, 1);
  EXPECT_EQ(session->settings().outTreeRoot, "/srv/Music");
}

TEST_F(SheetTest, TheAlbumNameDialogRefusesNamesThatLeaveTheFolder) {
  struct Case {
    int style;
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {1, "../x", "The name must not hold"},
      {2, "a/b", "The name must not hold"},
      {1, "", "Please specify a file name"},
      {2, "", "Please specify an auto name prefix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, built on the sheet's working copy, so the style clicked in one
    // case does not carry into the next.
    ExeNameDialog dialog(sheet->working(), sheet.get());
    dialog.show();
    EXPECT_TRUE(dialog.style(2)->isChecked());  // stored style 2
    EXPECT_FALSE(dialog.nameEdit()->isEnabled());
    QTest::mouseClick(dialog.style(c.style), Qt::LeftButton);
    // The fixed name belongs to style 1 alone, so its edit line is enabled only there.
    EXPECT_EQ(dialog.nameEdit()->isEnabled(), c.style == 1);
    (c.style == 1 ? dialog.nameEdit() : dialog.prefixEdit())->setText(c.name);
    QString message;
    AnswerNextMessage(&message);
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
  }
  // After four refusals the working copy still holds the stored values: no fixed name and style 2.
  EXPECT_EQ(sheet->working().fixedName, "");
  EXPECT_EQ(sheet->working().outExeStyle, 2);

  // A good name goes into the sheet's copy, and to the file only with the sheet's OK.
  ExeNameDialog dialog(sheet->working(), sheet.get());
  QTest::mouseClick(dialog.style(1), Qt::LeftButton);
  dialog.nameEdit()->setText("My album");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The dialog's OK reaches just the sheet's copy; the file changes with the sheet's own OK below.
  EXPECT_EQ(Text(ini), stored);
  sheet->accept();
  std::string expected = stored;
  expected.replace(expected.find("OUTEXESTYLE=2"), 13, "OUTEXESTYLE=1");
  EXPECT_EQ(Text(ini), expected + "FIXEDNAME=My album\n");
  EXPECT_EQ(session->settings().outExeStyle, 1);
}

TEST_F(SheetTest, TheShellMenuBoxInstallsAndRemovesTheDesktopEntry) {
  const std::string entry = core::ShellMenuEntryPath();
  // Fatal on purpose: if the path lay outside the scratch folder, the test would go on to write
  // and delete a file there.
  ASSERT_EQ(entry, scratch / "data/applications/pellmill-songlist.desktop");
  Child<QCheckBox>(Page(0), "shellMenu")->setChecked(true);
  sheet->accept();
  ASSERT_TRUE(test::Exists(entry));
  // The program path is quoted so that spaces in it survive, and %F is the desktop entry code for
  // a list of selected files.
  EXPECT_NE(Text(entry).find(std::string("Exec=\"") + PELLMILL_BIN_DIR + "pellmill\" %F"),
            std::string::npos);

  // The first sheet has been accepted, so a new one is built from the settings it saved.
  PreferencesSheet again(*session, nullptr);
  again.tabs()->setCurrentIndex(0);
  Child<QCheckBox>(again.page(0), "shellMenu")->setChecked(false);
  again.accept();
  EXPECT_FALSE(test::Exists(entry));
  EXPECT_NE(Text(ini).find("ISSHELLMENU=0\n"), std::string::npos);
}

// Every text of the sheet and the album name dialog exists in Chinese.
TEST_F(SheetTest, EveryTextIsTranslated) {
  QTranslator chinese;
  ASSERT_TRUE(
      chinese.load(QString::fromStdString(std::string(PELLMILL_BIN_DIR) + "Pellmill936.qm")));
  // Installed before the sheet and dialog are built, because they take their texts while being
  // constructed.
  QCoreApplication::installTranslator(&chinese);
  PreferencesSheet translated(*session, nullptr);
  ExeNameDialog dialog(translated.working(), &translated);
  // Names of formats and the browse buttons stay as they are.
  const QStringList same = {"Wave", "Mp3", "Ra", "Wma", "Dac", "..."};
  QStringList untranslated;
  auto check = [&](const QString& text) {
    // One character from U+3000 up, where the CJK blocks begin, counts as translated, so a text
    // mixing "Mp3" with Chinese passes.
    if (!text.isEmpty() && !same.contains(text) &&
        std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; })) {
      untranslated << text;
    }
  };
  check(translated.windowTitle());
  check(dialog.windowTitle());
  for (int i = 0; i < translated.tabs()->count(); ++i) check(translated.tabs()->tabText(i));
  for (QWidget* root : {static_cast<QWidget*>(&translated), static_cast<QWidget*>(&dialog)}) {
    for (auto* button : root->findChildren<QAbstractButton*>()) check(button->text());
    for (auto* label : root->findChildren<QLabel*>()) check(label->text());
    for (auto* box : root->findChildren<QGroupBox*>()) check(box->title());
  }
  // The translator is global to the application; left installed, it would change the texts other
  // tests compare.
  QCoreApplication::removeTranslator(&chinese);
  EXPECT_TRUE(untranslated.isEmpty()) << untranslated.join(" | ").toStdString();
}

// The page writes what pellmill-cli reads: a program folder of the test's own (the settings live
// beside the program), WAV entry 7 chosen on the Wave page, then a conversion.
TEST(SheetToCli, WaveEntry7MakesTheNextConversion8BitMono44100) {
  test::ScratchDir scratch;
  const std::string bin = PELLMILL_BIN_DIR;
  // Ends with a slash because the paths below are formed by plain concatenation.
  const std::string app = scratch / "app/";
  std::filesystem::create_directories(app);
  // The command line program is copied (its folder is the program folder); the rest is linked.
  std::filesystem::copy_file(bin + "pellmill-cli", app + "pellmill-cli");
  for (const auto& e : std::filesystem::directory_iterator(bin)) {
    const std::string name = e.path().filename().string();
    // Links the helper program, the plug-in folder and the shared libraries under their own names.
    if (name == "HiveConSvr" || name == "DllFile" || e.path().extension() == ".so") {
      std::filesystem::create_symlink(e.path(), app + name);
    }
  }
  // One second of 16-bit stereo: 44100 frames of 4 bytes.
  std::vector<unsigned char> pcm(44100 * 4);
  // The cast wraps at 256, so byte 37 is 259 - 256 = 3; the data varies without needing a fixture.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<unsigned char>(i * 7);
  const auto wav = test::PcmWav(44100, 2, 16, pcm);
  test::WriteFile(scratch / "song.wav", wav.data(), wav.size());

  {
    // The inner block ends the sheet and session before the command line program starts, so that
    // program depends on the file alone.
    core::Session session({app, app + "pellmill.ini", app + "My Musilc/"});
    PreferencesSheet sheet(session, nullptr);
    sheet.tabs()->setCurrentIndex(1);
    Child<QComboBox>(sheet.page(1), "formats")->setCurrentIndex(7);
    Child<QLineEdit>(sheet.page(1), "folder")->setText(QString::fromStdString(scratch / "out"));
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted) << sheet.lastMessage().toStdString();
  }
  // Runs inside the scratch folder so that song.wav can be given as a relative name. The single
  // quotes protect spaces in the paths, and both output streams go to the log shown on failure.
  const std::string command = "cd '" + scratch.path() + "' && '" + app +
                              "pellmill-cli' convert --to wav song.wav > '" + (scratch / "log") +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  // system() returns a wait status and not the exit code, so a normal exit is checked before the
  // code is taken out.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Text(scratch / "log");
  const auto out = test::ReadFile(scratch / "out/song.wav");
  // A plain PCM WAV header takes 44 bytes, so the fixed offsets read below lie within the file.
  ASSERT_GE(out.size(), 44u) << Text(scratch / "log");
  EXPECT_EQ(test::Le16(&out[22]), 1);       // channels
  EXPECT_EQ(test::Le32(&out[24]), 44100u);  // sample rate
  EXPECT_EQ(test::Le16(&out[34]), 8);       // bits per sample
}

}  // namespace
}  // namespace pellmill::ui
