// The "More outputs" page of the preferences sheet on the offscreen platform: it shows the stored
// format entries and folders of FLAC, Ogg Vorbis, Opus and M4A, and OK saves what the user chose,
// which the next plan then uses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "pellmill/core/batch_plan.h"
#include "pellmill/ui/preferences.h"
#include "test_support.h"

namespace pellmill::ui {
namespace {

TEST(MoreOutputsPage, ShowsTheStoredEntriesAndSavesTheChosenOnes) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "outputs_prefs_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  test::ScratchDir scratch;
  const std::string ini = scratch / "pellmill.ini";
  std::ofstream(ini) << "[PREFERENCE]\nOUTOGGFORMAT=3\nOUTFLACPATH=" << (scratch / "flac")
                     << "\nOUTM4AFORMAT=99\n";
  core::Session session(core::SessionConfig{PELLMILL_BIN_DIR, ini, scratch / "My Musilc/"});
  PreferencesSheet sheet(session, nullptr);
  QWidget* page = nullptr;
  for (int i = 0; i < sheet.tabs()->count(); ++i) {
    if (sheet.page(i)->objectName() == "MoreOutputs") page = sheet.page(i);
  }
  ASSERT_NE(page, nullptr);
  sheet.tabs()->setCurrentWidget(page);
  auto* ogg = page->findChild<QComboBox*>("oggFormats");
  auto* flac = page->findChild<QComboBox*>("flacFormats");
  auto* m4a = page->findChild<QComboBox*>("m4aFormats");
  auto* flac_folder = page->findChild<QLineEdit*>("flacFolder");
  auto* opus_folder = page->findChild<QLineEdit*>("opusFolder");
  ASSERT_TRUE(ogg && flac && m4a && flac_folder && opus_folder);
  EXPECT_EQ(ogg->currentIndex(), 3);
  EXPECT_EQ(flac->currentIndex(), 0);
  EXPECT_EQ(flac->currentText(), "Source rate and channels, 16bit");
  // A stored index outside the list shows the entry conversions use in its place.
  EXPECT_EQ(m4a->currentIndex(), core::EffectiveFormatIndex(core::OutputType::kM4a, 99));
  EXPECT_EQ(flac_folder->text().toStdString(), scratch / "flac");

  // Opus 64 kbps mono into a folder of its own.
  page->findChild<QComboBox*>("opusFormats")->setCurrentIndex(1);
  opus_folder->setText(QString::fromStdString(scratch / "opus"));
  sheet.accept();
  EXPECT_EQ(session.settings().outOpusFormat, 1);
  EXPECT_EQ(session.settings().outOpusPath, scratch / "opus");
  EXPECT_EQ(session.settings().outM4aFormat, 99);  // untouched, still the stored value
  const core::Settings reread = core::ReadSettings(ini, scratch / "My Musilc/");
  EXPECT_EQ(reread.outOpusFormat, 1);
  EXPECT_EQ(reread.outOpusPath, scratch / "opus");

  const core::BatchPlan plan = core::PlanBatch(session.settings(), core::OutputType::kOpus, {});
  EXPECT_EQ(plan.outputFolder, scratch / "opus");
  EXPECT_EQ(plan.format.rate_code, 64u);
  EXPECT_EQ(plan.format.channels, 1);
}

}  // namespace
}  // namespace pellmill::ui
