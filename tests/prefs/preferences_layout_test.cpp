// The preference pages' layout on the offscreen platform: every page has the sheet's one page size
// and fits it whole, and each label stands beside its control rather than above it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <filesystem>
#include <fstream>

#include "pellmill/ui/preferences.h"
#include "test_support.h"

namespace pellmill::ui {
namespace {

TEST(SheetLayout, PagesShareOneSizeFitItAndKeepLabelsBesideTheirControls) {
  test::ScratchDir scratch;
  std::filesystem::create_directories(scratch / "app");
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  const std::string ini = scratch / "pellmill.ini";
  std::ofstream(ini) << "[PREFERENCE]\n";
  core::Session session(core::SessionConfig{PELLMILL_BIN_DIR, ini, scratch / "music/"});
  PreferencesSheet sheet(session, nullptr);
  sheet.show();
  QApplication::processEvents();

  const QSize size = sheet.page(0)->size();
  int rows_checked = 0;
  for (int i = 0; i < sheet.tabs()->count(); ++i) {
    sheet.tabs()->setCurrentIndex(i);
    QApplication::processEvents();
    QWidget* page = sheet.page(i);
    const std::string name = page->objectName().toStdString();
    EXPECT_EQ(page->size(), size) << name;
    // Nothing of the page is squeezed below the size it needs.
    const QSize needed = page->minimumSizeHint();
    EXPECT_LE(needed.width(), page->width()) << name;
    EXPECT_LE(needed.height(), page->height()) << name;

    for (QFormLayout* form : page->findChildren<QFormLayout*>()) {
      for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
        if (!label || !field) continue;
        const QRect l = label->geometry(), f = field->geometry();
        EXPECT_LT(l.right(), f.left()) << name << " row " << row << ": label not left of control";
        EXPECT_TRUE(f.top() <= l.center().y() && l.center().y() <= f.bottom())
            << name << " row " << row << ": label not level with its control";
        ++rows_checked;
      }
    }
  }
  // The format pages, the favourite folder and the batch settings are all form rows.
  EXPECT_GE(rows_checked, 20);
}

}  // namespace
}  // namespace pellmill::ui
