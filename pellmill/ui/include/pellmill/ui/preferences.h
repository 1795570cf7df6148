// The preferences sheet "Optinons": the General, Wave, Mp3, Ra, Wma and Dac pages and the album
// name dialog. Every page shows a working copy of the session's settings; OK checks the changed
// values, writes exactly the changed keys (core::SaveSettings) and only then makes them the
// session's; Cancel leaves the settings and the file as they were. A page is a PreferencePage
// added with AddPage, so more output kinds add pages without touching the sheet.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTabWidget>
#include <functional>
#include <vector>

#include "pellmill/core/planning.h"
#include "pellmill/core/session.h"
#include "pellmill/core/settings.h"

namespace pellmill::ui {

// The sheet's texts live in one translation context.
QString PrefsText(const char* source);

// The folder chooser of the pages and of the album name dialog: returns the chosen folder, or an
// empty text when the user cancels. Tests replace it.
using FolderChooser =
    std::function<QString(QWidget* parent, const QString& title, const QString& current)>;
FolderChooser& PreferencesFolderChooser();

// The pages' layout: each label beside its control, the controls taking the width left, no
// stretching gaps between rows.
QFormLayout* PrefsForm();
// An output folder's line with its "..." button, which opens the folder chooser titled title
// (translated) and takes an answer longer than two characters.
QHBoxLayout* PrefsFolderRow(QWidget* parent, QLineEdit* edit, const char* title);

class PreferencePage : public QWidget {
  Q_OBJECT

 public:
  explicit PreferencePage(QWidget* parent = nullptr) : QWidget(parent) {}
  // Shows the values of settings.
  virtual void Load(const core::Settings& settings) = 0;
  // Puts what the controls show into settings (only the keys of this page).
  virtual void Store(core::Settings& settings) const = 0;
};

// FLAC, Ogg Vorbis, Opus and M4A: their format entries and folders on one page
// (preferences_outputs.cpp).
PreferencePage* MakeMoreOutputsPage();
// Output names from tags, the folder tree kept, resumable batches and the rate change
// (preferences_batches.cpp).
PreferencePage* MakeBatchesPage();

class PreferencesSheet : public QDialog {
  Q_OBJECT

 public:
  // The six pages on the session's settings; page 0 is shown first.
  PreferencesSheet(core::Session& session, QWidget* parent);

  // Adds a page after the others; it shows the working copy at once.
  void AddPage(PreferencePage* page, const QString& title);
  QTabWidget* tabs() { return tabs_; }
  PreferencePage* page(int index) const { return pages_.at(static_cast<size_t>(index)); }
  QPushButton* okButton() { return ok_; }
  // The values the pages show now (the working copy with every visited page stored).
  core::Settings Current() const;
  // The settings the sheet works on; the album name dialog changes it directly.
  core::Settings& working() { return working_; }
  // The last message OK showed (tests).
  QString lastMessage() const { return last_message_; }

  void accept() override;

 private:
  void Tell(const QString& text);

  core::Session& session_;
  core::Settings working_;
  QTabWidget* tabs_;
  QPushButton* ok_;
  std::vector<PreferencePage*> pages_;
  std::vector<bool> visited_;
  QString last_message_;
};

// "OutPut exe File Name": how a finished batch's album is named, and its folder. OK stores into
// the settings it was given (the sheet's working copy) and closes with 1; the empty-name
// messages, and names that could leave the folder, keep it open.
class ExeNameDialog : public QDialog {
  Q_OBJECT

 public:
  ExeNameDialog(core::Settings& settings, QWidget* parent);
  QRadioButton* style(int index) { return styles_[index]; }
  QLineEdit* nameEdit() { return name_; }
  QLineEdit* prefixEdit() { return prefix_; }
  QLineEdit* folderEdit() { return folder_; }
  QString lastMessage() const { return last_message_; }

  void accept() override;

 private:
  void Follow(int style);
  void Tell(const QString& text);

  core::Settings& settings_;
  QRadioButton* styles_[3];
  QLabel* name_label_;
  QLabel* prefix_label_;
  QLineEdit* name_;
  QLineEdit* prefix_;
  QLineEdit* folder_;
  QString last_message_;
};

// Runs the sheet modally over owner; true when OK saved it.
bool OpenPreferences(core::Session& session, QWidget* owner);

// The start-up's last settings step: makes the desktop entry follow "ISSHELLMENU" (written only
// when it differs from what is installed) and reports refused settings values on stderr.
void ApplyStartupSettings(const core::Session& session);

}  // namespace pellmill::ui
