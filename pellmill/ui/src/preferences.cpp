/*
 * Builds the modal preferences sheet, its General and format pages, and the small dialog that
 * names exe output. The sheet copies the session's settings into a working copy; AddPage loads
 * each page from it, and Current copies it again and lets the visited pages write their controls
 * over that. OK checks the changed values, saves them, replaces the session's settings and last
 * updates the shell menu, so a refused value or a failed save leaves the session as it was. The
 * exe name dialog writes into the working copy, which goes away with the sheet on Cancel.
 */
#include "pellmill/ui/preferences.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "pellmill/core/output_names.h"
#include "pellmill/core/shell_menu.h"
#include "pellmill/core/wma_profiles.h"

namespace pellmill::ui {

namespace {

using core::OutputType;
using core::Settings;

// Translations are looked up under this context, and a text without one comes back as its source
// string. Changing the context or a source string therefore drops its translation without any
// error.
constexpr const char* kContext = "pellmill::ui::Preferences";

// The settings hold UTF-8 in std::string. Q and S convert both ways as UTF-8, so a folder name
// with non-ASCII letters survives a load and a store.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string S(const QString& text) {
  return text.toStdString();
}

// The packed-double instructions the "P4 Optimized" choice stands for.
bool HasSse2() {
#if defined(__x86_64__) || defined(__i386__)
  // Asks the processor the program runs on, not the one it was built for, so the answer can differ
  // between machines that share the same settings.
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

// The edit must already have its object name, because the button's name is derived from it:
// "favouriteFolder" gives "favouriteFolderBrowse", which GeneralPage searches for. The title is
// kept as a bare pointer until a click, so it has to be a string literal or live as long as the
// button.
QPushButton* BrowseButton(QWidget* parent, QLineEdit* edit, const char* title) {
  auto* button = new QPushButton(QStringLiteral("..."), parent);
  button->setObjectName(edit->objectName() + QStringLiteral("Browse"));
  button->setFixedWidth(32);
  // The chooser is fetched at each click, so one put in place after the page was built is still
  // used. A cancelled folder dialog answers with an empty string, which fails the length test and
  // leaves the edit as it was.
  QObject::connect(button, &QPushButton::clicked, parent, [parent, edit, title] {
    const QString chosen = PreferencesFolderChooser()(parent, PrefsText(title), edit->text());
    // Shorter answers are no folder worth keeping.
    if (chosen.size() > 2) edit->setText(chosen);
  });
  return button;
}

// ---- General ----

class GeneralPage : public PreferencePage {
 public:
  GeneralPage(PreferencesSheet* sheet) : sheet_(sheet) {
    setObjectName(QStringLiteral("General"));
    auto* layout = new QVBoxLayout(this);
    output_exe_ = Check("outputExe", "&Output .exe file(s)");
    options_ = new QPushButton(PrefsText("&Options..."), this);
    options_->setObjectName(QStringLiteral("options"));
    auto* exe_row = new QHBoxLayout();
    exe_row->addWidget(output_exe_);
    exe_row->addWidget(options_);
    exe_row->addStretch(1);
    layout->addLayout(exe_row);
    shell_menu_ = Check("shellMenu", "&Integrate into shell menu");
    auto_play_ = Check("autoPlay", "&Play Song(exe) after saving");
    p4_ = Check("p4", "&P4 Optimized");
    layout->addWidget(shell_menu_);
    layout->addWidget(auto_play_);
    layout->addWidget(p4_);
    multi_thread_ = Check("multiThread", "&Hyper-Threading CPU Support");
    threads_ = new QComboBox(this);
    threads_->setObjectName(QStringLiteral("threads"));
    // Entry n - 1 stands for n threads; Load, Store and the handlers below all count on this
    // offset.
    for (int n = 1; n <= 5; ++n) threads_->addItem(QString::asprintf("  %d", n));
    auto* thread_row = new QHBoxLayout();
    thread_row->addWidget(multi_thread_);
    thread_row->addWidget(threads_);
    thread_row->addStretch(1);
    layout->addLayout(thread_row);

    search_hd_ = new QRadioButton(PrefsText("Search Hard &Disk"), this);
    search_hd_->setObjectName(QStringLiteral("searchHardDisk"));
    search_favourite_ = new QRadioButton(PrefsText("Search &Favourite Folder"), this);
    search_favourite_->setObjectName(QStringLiteral("searchFavourite"));
    auto* group = new QButtonGroup(this);
    group->addButton(search_hd_);
    group->addButton(search_favourite_);
    layout->addWidget(search_hd_);
    layout->addWidget(search_favourite_);
    favourite_label_ = new QLabel(PrefsText("Favourite Folder:"), this);
    favourite_ = new QLineEdit(this);
    favourite_->setObjectName(QStringLiteral("favouriteFolder"));
    auto* form = PrefsForm();
    form->addRow(favourite_label_, PrefsFolderRow(this, favourite_, "Select Favourite Folder"));
    layout->addLayout(form);
    // PrefsFolderRow hands back only the row, so its button is found again by the name
    // BrowseButton gave it. If the two names drift apart this stays null, and Favourite skips the
    // button instead of greying it.
    favourite_browse_ = findChild<QPushButton*>(QStringLiteral("favouriteFolderBrowse"));

    connect(output_exe_, &QCheckBox::toggled, options_, &QWidget::setEnabled);
    // The dialog edits the sheet's working settings directly. Its result needs no handling here:
    // Store below does not touch the exe name keys, so Current carries them along from the working
    // copy.
    connect(options_, &QPushButton::clicked, this, [this] {
      ExeNameDialog dialog(sheet_->working(), this);
      dialog.exec();
    });
    // Listens to clicked rather than toggled, so that setChecked in Load does not run it. Ticking
    // the box brings back the number Load remembered: with 4 stored, index 3 is selected, which
    // reads 4. Unticking shows 1.
    connect(multi_thread_, &QCheckBox::clicked, this, [this](bool on) {
      threads_->setEnabled(on);
      threads_->setCurrentIndex(on ? threads_number_ - 1 : 0);
    });
    // Picking the number 1 is single-threading.
    connect(threads_, &QComboBox::activated, this, [this](int index) {
      if (index == 0) {
        multi_thread_->setChecked(false);
        threads_->setEnabled(false);
      }
    });
    // The two radio buttons exclude each other, so following this one alone covers both
    // directions.
    connect(search_favourite_, &QRadioButton::toggled, this, [this](bool on) { Favourite(on); });
  }

  void Load(const Settings& s) override {
    output_exe_->setChecked(s.isOutputExe == 1);
    // Set directly because toggled fires only on a change: when the box starts unticked and the
    // setting is off, no signal would come and the button would stay enabled.
    options_->setEnabled(s.isOutputExe == 1);
    shell_menu_->setChecked(s.isShellMenu != 0);
    auto_play_->setChecked(s.isAutoPlay != 0);
    // Without SSE2 the box is greyed and shown unticked whatever is stored. Store then passes over
    // the disabled box, so the stored choice survives being opened on such a machine.
    p4_->setEnabled(HasSse2());
    p4_->setChecked(HasSse2() && s.isP4 != 0);
    threads_number_ = s.isMultiThread == 1 ? s.multiThreadNum : 1;
    multi_thread_->setChecked(s.isMultiThread == 1);
    threads_->setEnabled(s.isMultiThread == 1);
    // A stored number outside 1 to 5 leaves the list with no selection: 8 asks for index 7, which
    // does not exist, and the current index becomes -1.
    threads_->setCurrentIndex(threads_number_ - 1);
    search_hd_->setChecked(s.isSearchHd == 1);
    search_favourite_->setChecked(s.isSearchHd != 1);
    // Called outright since the toggled signal stays silent when the radio button already has the
    // wanted state, as on a first load with the hard disk search on.
    Favourite(s.isSearchHd != 1);
    favourite_->setText(Q(s.searchFavourFolder));
  }

  void Store(Settings& s) const override {
    s.isOutputExe = output_exe_->isChecked() ? 1 : 0;
    s.isShellMenu = shell_menu_->isChecked() ? 1 : 0;
    s.isAutoPlay = auto_play_->isChecked() ? 1 : 0;
    if (p4_->isEnabled()) s.isP4 = p4_->isChecked() ? 1 : 0;
    if (multi_thread_->isChecked()) {
      s.isMultiThread = 1;
      // With no entry selected the stored number is kept. Otherwise index 3 stores 4, while index
      // 0 stores 1 and the next line turns multi-threading off, so the flag and the number agree.
      if (threads_->currentIndex() >= 0) s.multiThreadNum = threads_->currentIndex() + 1;
      if (s.multiThreadNum == 1) s.isMultiThread = 0;
    } else {
      s.isMultiThread = 0;
      s.multiThreadNum = 1;
    }
    s.isSearchHd = search_hd_->isChecked() ? 1 : 0;
    s.searchFavourFolder = S(favourite_->text());
  }

 private:
  QCheckBox* Check(const char* name, const char* text) {
    auto* box = new QCheckBox(PrefsText(text), this);
    box->setObjectName(QString::fromLatin1(name));
    return box;
  }
  void Favourite(bool on) {
    favourite_label_->setEnabled(on);
    favourite_->setEnabled(on);
    if (favourite_browse_) favourite_browse_->setEnabled(on);
  }

  PreferencesSheet* sheet_;
  QCheckBox *output_exe_, *shell_menu_, *auto_play_, *p4_, *multi_thread_;
  QPushButton* options_;
  QComboBox* threads_;
  // Holds the thread number of the last Load, for the tick box to restore. AddPage loads the page
  // before it is shown, so this starting value is replaced before a click can read it.
  int threads_number_ = 5;
  QRadioButton *search_hd_, *search_favourite_;
  QLabel* favourite_label_;
  QLineEdit* favourite_;
  QPushButton* favourite_browse_ = nullptr;
};

// ---- the format pages ----

struct FormatPageInfo {
  OutputType type;
  // Pointers to members name the two settings a page edits, so one class serves several output
  // types: s.*folder reads or writes outWavPath on the Wave page and outMp3Path on the Mp3 page.
  std::string Settings::*folder;
  int Settings::*format;
  const char* browseTitle;
};

// A page for one output type, with a quality list and a folder. Derived pages add their controls
// to layout_ and form_ in their constructors, and their Load and Store call the ones here first.
class FormatPage : public PreferencePage {
 public:
  explicit FormatPage(const FormatPageInfo& info) : info_(info) {
    setObjectName(QString::fromLatin1(core::InfoOf(info.type).type_text));
    layout_ = new QVBoxLayout(this);
    form_ = PrefsForm();
    formats_ = new QComboBox(this);
    formats_->setObjectName(QStringLiteral("formats"));
    // Entries are added in the order of the core list, because the index in the combo box is the
    // number the settings store.
    for (const char* entry : core::FormatList(info.type))
      formats_->addItem(QString::fromUtf8(entry));
    form_->addRow(new QLabel(PrefsText("Output Quality:"), this), formats_);
    folder_ = new QLineEdit(this);
    folder_->setObjectName(QStringLiteral("folder"));
    form_->addRow(new QLabel(PrefsText("Output Folder:"), this),
                  PrefsFolderRow(this, folder_, info.browseTitle));
    layout_->addLayout(form_);
  }

  void Load(const Settings& s) override {
    // An index outside the list (the DAC default) shows the entry conversions use for it.
    formats_->setCurrentIndex(core::EffectiveFormatIndex(info_.type, s.*info_.format));
    folder_->setText(Q(s.*info_.folder));
  }

  void Store(Settings& s) const override {
    // Only a choice the user made is stored: the entry shown for an index outside the list
    // converts alike, and leaves the stored index as it was.
    const int chosen = formats_->currentIndex();
    // Here s still holds the index that Load showed, since Current starts from a fresh copy of the
    // working settings. If a stored index outside the list is shown as entry 2, leaving entry 2
    // selected writes nothing, while picking entry 1 stores 1.
    if (chosen >= 0 && chosen != core::EffectiveFormatIndex(info_.type, s.*info_.format)) {
      s.*info_.format = chosen;
    }
    s.*info_.folder = S(folder_->text());
  }

 protected:
  QVBoxLayout* layout_;
  QFormLayout* form_;  // quality, folder, and what a page adds beside them
  QComboBox* formats_;

 private:
  FormatPageInfo info_;
  QLineEdit* folder_;
};

// Adds the audience and content choices. The greyed quality list still takes part in the base Load
// and Store, but as the user cannot move it, the stored format index stays unchanged.
class RaPage : public FormatPage {
 public:
  RaPage()
      : FormatPage({OutputType::kRa, &Settings::outRaPath, &Settings::outRaFormat,
                    "OutPut .ra File Folder"}) {
    // The 14.4K coder has one format: whatever entry is chosen, the writer brings the sound to it.
    // No entry of the list is a format the file can have, so the list is shown greyed.
    formats_->setEnabled(false);
    auto* note = new QLabel(PrefsText("RealAudio files are always written as 8000Hz, 16bit, Mono "
                                      "at 14.4K (8 kbit/s); no entry of the list above can be "
                                      "made, whichever is chosen."),
                            this);
    note->setObjectName(QStringLiteral("raFormatNote"));
    note->setWordWrap(true);
    // Row 1 lies between the quality list and the output folder, which puts the note right below
    // the list it explains.
    form_->insertRow(1, note);
    auto* audiences = new QGroupBox(PrefsText("Target Audiences"), this);
    auto* grid = new QGridLayout(audiences);
    const char* names[] = {"28 Kbps Modem", "56 Kbps Modem",    "Single ISDN",
                           "Dual ISDN",     "xDSL/Cable modem", "Corporate LAN"};
    for (int i = 0; i < 6; ++i) {
      audiences_[i] = new QCheckBox(PrefsText(names[i]), audiences);
      // The name carries the bit value and not the position, so the six boxes are audience1,
      // audience2, audience4 and so on up to audience32.
      audiences_[i]->setObjectName(QStringLiteral("audience%1").arg(1 << i));
      grid->addWidget(audiences_[i], i / 2, i % 2);
    }
    auto* content = new QGroupBox(PrefsText("Audio Content"), this);
    auto* column = new QVBoxLayout(content);
    const char* kinds[] = {"Voice", "with background music", "Music", "Stereo music"};
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
      content_[i] = new QRadioButton(PrefsText(kinds[i]), content);
      content_[i]->setObjectName(QStringLiteral("content%1").arg(i));
      group->addButton(content_[i]);
      column->addWidget(content_[i]);
    }
    // Side by side: both fit the sheet's width, and the page stays as short as the others.
    auto* groups = new QHBoxLayout();
    groups->addWidget(audiences, 3);
    groups->addWidget(content, 2);
    layout_->addLayout(groups);
  }

  void Load(const Settings& s) override {
    FormatPage::Load(s);
    // Box i mirrors bit i. A stored 5 is 1 + 4 and ticks the first and third boxes, 28 Kbps Modem
    // and Single ISDN.
    for (int i = 0; i < 6; ++i) audiences_[i]->setChecked(s.raAudiences & (1 << i));
    // A value outside 0 to 2 selects the last button, so one radio button is checked after every
    // load and the last branch in Store can stand for 3.
    const int kind = s.raAudioContent >= 0 && s.raAudioContent <= 2 ? s.raAudioContent : 3;
    content_[kind]->setChecked(true);
  }

  void Store(Settings& s) const override {
    FormatPage::Store(s);
    // The mask is built anew from the six boxes, so higher bits in the stored value are dropped
    // once this page has been visited.
    int bits = 0;
    for (int i = 0; i < 6; ++i) bits |= audiences_[i]->isChecked() ? 1 << i : 0;
    s.raAudiences = bits;
    s.raAudioContent = content_[0]->isChecked()   ? 0
                       : content_[1]->isChecked() ? 1
                       : content_[2]->isChecked() ? 2
                                                  : 3;
  }

 private:
  QCheckBox* audiences_[6];
  QRadioButton* content_[4];
};

// Adds the encoder profile to the quality and folder. The profile is stored by name, held as the
// item's data, so the translated text of the first entry never reaches the settings.
class WmaPage : public FormatPage {
 public:
  WmaPage()
      : FormatPage({OutputType::kWma, &Settings::outWmaPath, &Settings::outWmaFormat,
                    "OutPut .wma File Folder"}) {
    profiles_ = new QComboBox(this);
    profiles_->setObjectName(QStringLiteral("profiles"));
    // First what a job gets when it names no profile of the collection (a fresh install names
    // none), stored as no name; then the encoder's sound-only profiles, each listed.
    profiles_->addItem(PrefsText("Default (128 kbit/s stereo, 64 kbit/s mono)"), QString());
    for (const WmaProfile& p : kWmaProfiles) {
      profiles_->addItem(QString::fromUtf8(p.name), QString::fromUtf8(p.name));
    }
    form_->addRow(new QLabel(PrefsText("Profile:"), this), profiles_);
  }

  void Load(const Settings& s) override {
    FormatPage::Load(s);
    // The encoder takes a name only when it is exactly one of the collection; any other stored
    // name (or none) converts at the default rates, and the page says so.
    loaded_ = std::max(0, profiles_->findData(Q(s.outWmaProfile), Qt::UserRole,
                                              Qt::MatchExactly | Qt::MatchCaseSensitive));
    profiles_->setCurrentIndex(loaded_);
  }

  void Store(Settings& s) const override {
    FormatPage::Store(s);
    // Only a choice the user made is stored: a name the page does not know is kept as it was.
    const int chosen = profiles_->currentIndex();
    // With an unknown name loaded_ is 0, so leaving the default entry selected keeps that name.
    // Moving to entry 3 stores the name held there.
    if (chosen >= 0 && chosen != loaded_)
      s.outWmaProfile = S(profiles_->itemData(chosen).toString());
  }

 private:
  QComboBox* profiles_;
  int loaded_ = 0;  // the entry Load showed
};

}  // namespace

QString PrefsText(const char* source) {
  return QCoreApplication::translate(kContext, source);
}

// Fixes the policies whose defaults depend on the platform's widget style, so forms made here line
// up alike. The form has no parent yet; the caller must add it to a layout or set it on a widget.
QFormLayout* PrefsForm() {
  auto* form = new QFormLayout();
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  return form;
}

// Set the edit's object name before calling, as the button's name is built from it. The row
// belongs to nobody until the caller adds it to a layout.
QHBoxLayout* PrefsFolderRow(QWidget* parent, QLineEdit* edit, const char* title) {
  auto* row = new QHBoxLayout();
  row->addWidget(edit, 1);
  row->addWidget(BrowseButton(parent, edit, title));
  return row;
}

// Returns a reference to the one chooser the folder buttons share, so assigning to it replaces the
// dialog for all of them. A replacement should answer with an empty string for a cancelled choice,
// as the Qt dialog does.
FolderChooser& PreferencesFolderChooser() {
  static FolderChooser chooser = [](QWidget* parent, const QString& title, const QString& current) {
    return QFileDialog::getExistingDirectory(parent, title, current);
  };
  return chooser;
}

// ---- the sheet ----

PreferencesSheet::PreferencesSheet(core::Session& session, QWidget* parent)
    : QDialog(parent), session_(session), working_(session.settings()) {
  setWindowTitle(PrefsText("Optinons"));
  setObjectName(QStringLiteral("Optinons"));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);
  // Room for every page's tab without scroll arrows.
  setMinimumWidth(620);
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setText(PrefsText("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(PrefsText("Cancel"));
  // The Help button has no action.
  buttons->button(QDialogButtonBox::Help)->setText(PrefsText("Help"));
  connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &PreferencesSheet::reject);
  layout->addWidget(buttons);

  // Connected before any page is added, and the first addTab already makes its tab current and
  // runs this. AddPage must therefore extend visited_ before it calls addTab, or the index would
  // lie past the end.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0) visited_[static_cast<size_t>(index)] = true;
  });

  AddPage(new GeneralPage(this), PrefsText("General"));
  AddPage(new FormatPage({OutputType::kWav, &Settings::outWavPath, &Settings::outWavFormat,
                          "OutPut .wav File Folder"}),
          PrefsText("Wave"));
  AddPage(new FormatPage({OutputType::kMp3, &Settings::outMp3Path, &Settings::outMp3Format,
                          "OutPut .mp3 File Folder"}),
          PrefsText("Mp3"));
  AddPage(new RaPage(), PrefsText("Ra"));
  AddPage(new WmaPage(), PrefsText("Wma"));
  AddPage(new FormatPage({OutputType::kDac, &Settings::outDacPath, &Settings::outDacFormat,
                          "OutPut .dac File Folder"}),
          PrefsText("Dac"));
  AddPage(MakeMoreOutputsPage(), PrefsText("More outputs"));
  AddPage(MakeBatchesPage(), PrefsText("Batches"));
  tabs_->setCurrentIndex(0);
  visited_[0] = true;
  // The tabs' stack is as large as the largest page, so every page has the same size; the sheet
  // starts at the size that shows it whole.
  resize(sizeHint());
}

void PreferencesSheet::AddPage(PreferencePage* page, const QString& title) {
  // Load is called here and not in a page's constructor, where a virtual call would not yet reach
  // the derived class.
  page->Load(working_);
  // Rows keep their natural height: what is left of the page stays below the last one.
  if (auto* column = qobject_cast<QVBoxLayout*>(page->layout())) column->addStretch(1);
  pages_.push_back(page);
  visited_.push_back(false);
  // Adding the tab also hands the page to Qt's parent tree, which deletes it along with the sheet.
  tabs_->addTab(page, title);
}

// Works on a copy, so it can be called repeatedly without changing the working settings. Skipping
// unvisited pages matters because some show a substitute for an out-of-range value: a resampler of
// 5 appears as entry 0, and storing it unseen would replace the 5.
core::Settings PreferencesSheet::Current() const {
  core::Settings s = working_;
  // Pages never shown save nothing.
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (visited_[i]) pages_[i]->Store(s);
  }
  return s;
}

// The text is recorded before exec, which blocks until the box is closed, so it can be read while
// the box is still open.
void PreferencesSheet::Tell(const QString& text) {
  last_message_ = text;
  QMessageBox box(QMessageBox::Information, PrefsText("Title Explaination"), text, QMessageBox::Ok,
                  this);
  box.setObjectName(QStringLiteral("PreferencesMessage"));
  box.button(QMessageBox::Ok)->setText(PrefsText("OK"));
  box.exec();
}

// Each early return skips QDialog::accept and so keeps the sheet open with the user's entries in
// place.
void PreferencesSheet::accept() {
  const core::Settings& before = session_.settings();
  const core::Settings after = Current();
  // Only changed keys are checked, so an unacceptable value that was already stored does not stop
  // the user from saving something else. The name pattern below follows the same rule.
  for (const core::SettingKey* key : core::ChangedSettings(before, after)) {
    const std::string problem = core::CheckSetting(*key, after);
    if (!problem.empty()) {
      Tell(PrefsText("This value cannot be stored:") + QStringLiteral("\n") + Q(problem));
      return;
    }
  }
  const std::string pattern_problem = core::CheckNamePattern(after.outNamePattern);
  if (after.outNamePattern != before.outNamePattern && !pattern_problem.empty()) {
    Tell(PrefsText("The name pattern cannot be used:") + QStringLiteral("\n") + Q(pattern_problem));
    return;
  }
  std::string error;
  if (!core::SaveSettings(before, after, &error)) {
    Tell(PrefsText("The settings were not saved:") + QStringLiteral("\n") + Q(error));
    return;
  }
  // Compared before the assignment below, because before refers to the session's own settings and
  // would equal after from then on.
  const bool shell_menu_changed = before.isShellMenu != after.isShellMenu;
  session_.settings() = after;
  if (shell_menu_changed) {
    // By now the settings are saved and in use, so a failure is reported but not undone, and the
    // sheet still closes as accepted.
    if (core::WriteShellMenuValue(after.isShellMenu != 0, session_.programFolder(), &error) ==
        core::ShellMenuChange::kFailed) {
      Tell(PrefsText("The shell menu could not be changed:") + QStringLiteral("\n") + Q(error));
    }
  }
  QDialog::accept();
}

// Runs modally and returns true only when OK went through the checks and the save; the sheet and
// its working copy are gone on return.
bool OpenPreferences(core::Session& session, QWidget* owner) {
  PreferencesSheet sheet(session, owner);
  return sheet.exec() == QDialog::Accepted;
}

// Writes the shell menu entry from the setting on every call, not only after a change as the sheet
// does. Problems go to stderr and nothing is returned, so the caller carries on.
void ApplyStartupSettings(const core::Session& session) {
  for (const std::string& refused : session.settings().refused) {
    std::fprintf(stderr, "pellmill: %s\n", refused.c_str());
  }
  std::string error;
  if (core::WriteShellMenuValue(session.settings().isShellMenu != 0, session.programFolder(),
                                &error) == core::ShellMenuChange::kFailed) {
    std::fprintf(stderr, "pellmill: the shell menu entry: %s\n", error.c_str());
  }
}

// ---- the album name dialog ----

ExeNameDialog::ExeNameDialog(core::Settings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setWindowTitle(PrefsText("OutPut exe File Name"));
  setObjectName(QStringLiteral("OutPutExeFileName"));
  auto* layout = new QVBoxLayout(this);
  const char* styles[] = {"&Ask for File Name", "&Fix File Name", "&AutoMatic File Name"};
  auto* group = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    styles_[i] = new QRadioButton(PrefsText(styles[i]), this);
    styles_[i]->setObjectName(QStringLiteral("style%1").arg(i));
    // The group ids 0, 1 and 2 are the values of outExeStyle and what idClicked passes to Follow,
    // so the order of the texts above is fixed.
    group->addButton(styles_[i], i);
    layout->addWidget(styles_[i]);
  }
  auto* form = new QFormLayout();
  name_label_ = new QLabel(PrefsText("Name:"), this);
  name_ = new QLineEdit(Q(settings.fixedName), this);
  name_->setObjectName(QStringLiteral("name"));
  prefix_label_ = new QLabel(PrefsText("prefix"), this);
  prefix_ = new QLineEdit(Q(settings.autoPrefixName), this);
  prefix_->setObjectName(QStringLiteral("prefix"));
  form->addRow(name_label_, name_);
  form->addRow(prefix_label_, prefix_);
  layout->addLayout(form);
  folder_ = new QLineEdit(Q(settings.outputPath), this);
  folder_->setObjectName(QStringLiteral("folder"));
  layout->addLayout(PrefsFolderRow(this, folder_, "OutPut .exe File Folder"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(PrefsText("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(PrefsText("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &ExeNameDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ExeNameDialog::reject);
  layout->addWidget(buttons);
  connect(group, &QButtonGroup::idClicked, this, &ExeNameDialog::Follow);

  const int style =
      settings.outExeStyle >= 0 && settings.outExeStyle <= 2 ? settings.outExeStyle : 0;
  styles_[style]->setChecked(true);
  // idClicked reports only the user's clicks, so the fields have to be matched to the initial
  // style by hand.
  Follow(style);
}

void ExeNameDialog::Follow(int style) {
  name_label_->setEnabled(style == 1);
  name_->setEnabled(style == 1);
  prefix_label_->setEnabled(style == 2);
  prefix_->setEnabled(style == 2);
}

void ExeNameDialog::Tell(const QString& text) {
  last_message_ = text;
  QMessageBox box(QMessageBox::Information, PrefsText("Title Explaination"), text, QMessageBox::Ok,
                  this);
  box.setObjectName(QStringLiteral("ExeNameMessage"));
  box.button(QMessageBox::Ok)->setText(PrefsText("OK"));
  box.exec();
}

void ExeNameDialog::accept() {
  const int style = styles_[0]->isChecked() ? 0 : styles_[1]->isChecked() ? 1 : 2;
  const std::string name = S(name_->text());
  const std::string prefix = S(prefix_->text());
  if (style == 1 && name.empty()) return Tell(PrefsText("Please specify a file name"));
  if (style == 2 && prefix.empty()) return Tell(PrefsText("Please specify an auto name prefix"));
  // The name goes into the album's path: it must stay in the album folder.
  const std::string& used = style == 1 ? name : prefix;
  if (style != 0 && !core::IsSafeNameSetting(used)) {
    return Tell(PrefsText("The name must not hold \"/\", \"\\\" or \"..\"."));
  }
  // Changes are gathered in a copy and assigned back after the last check. A refusal thus leaves
  // the caller's settings whole, and Cancel needs nothing undone.
  core::Settings changed = settings_;
  changed.outExeStyle = style;
  // Only the text of the chosen style is taken over; with style 2 the stored fixed name stays,
  // whatever its greyed field shows.
  if (style == 1) changed.fixedName = name;
  if (style == 2) changed.autoPrefixName = prefix;
  changed.outputPath = S(folder_->text());
  // All three keys are checked whatever the style, as the folder applies to each. The key names
  // must match the core's table exactly, since the result of FindSettingKey is used without a null
  // test.
  for (const char* key : {"FIXEDNAME", "AUTOPREFINAME", "OUTPUTPATH"}) {
    const std::string problem =
        core::CheckSetting(*core::FindSettingKey("PREFERENCE", key), changed);
    if (!problem.empty()) {
      return Tell(PrefsText("This value cannot be stored:") + QStringLiteral("\n") + Q(problem));
    }
  }
  settings_ = changed;
  QDialog::accept();
}

}  // namespace pellmill::ui
