// The "Batches" page of the preferences sheet: how outputs are named (a pattern of tags, the folder
// tree kept below a root, what happens to a file already at an output's name), whether a batch goes
// on where an interrupted one stopped, and which rate change converts. Each control is one key of
// the settings; empty texts turn a feature off.
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "pellmill/core/planning.h"
#include "pellmill/ui/preferences.h"

namespace pellmill::ui {

namespace {

using core::Settings;

// Takes part in the sheet like the other pages: the sheet calls Load once when adding it, and
// Store only after its tab has been shown. The controls have no links to each other, and nothing
// reaches the settings before Store.
class BatchesPage : public PreferencePage {
 public:
  BatchesPage() {
    setObjectName(QStringLiteral("Batches"));
    auto* layout = new QVBoxLayout(this);

    auto* names = new QGroupBox(PrefsText("Output names"), this);
    auto* names_layout = PrefsForm();
    names->setLayout(names_layout);
    pattern_ = new QLineEdit(names);
    pattern_->setObjectName(QStringLiteral("namePattern"));
    // Shown only while the field is empty and never part of its text, so Store does not mistake
    // the example for a pattern.
    pattern_->setPlaceholderText(QStringLiteral("{artist}/{album}/{track:02} {title}"));
    names_layout->addRow(new QLabel(PrefsText("Name pattern:"), names), pattern_);
    auto* fields = new QLabel(
        PrefsText("Fields: {title} {artist} {album} {genre} {year} {track} {name}; "
                  "{track:02} pads with zeros; a / makes folders. Empty: the song's file name."),
        names);
    fields->setWordWrap(true);
    names_layout->addRow(fields);
    auto* tree_row = new QHBoxLayout();
    tree_ = new QLineEdit(names);
    tree_->setObjectName(QStringLiteral("treeRoot"));
    tree_row->addWidget(tree_, 1);
    auto* browse = new QPushButton(QStringLiteral("..."), names);
    browse->setFixedWidth(32);
    // Any answer that is not empty is taken, so a root as short as "/" can be chosen here, while
    // the folder rows built by PrefsFolderRow want more than two characters.
    connect(browse, &QPushButton::clicked, this, [this] {
      const QString chosen = PreferencesFolderChooser()(
          this, PrefsText("Root of the folder tree to keep"), tree_->text());
      if (!chosen.isEmpty()) tree_->setText(chosen);
    });
    tree_row->addWidget(browse);
    names_layout->addRow(new QLabel(PrefsText("Keep the folder tree below:"), names), tree_row);
    // The order of the entries is the order of the setting's values (ExistingOutput).
    existing_ = new QComboBox(names);
    existing_->setObjectName(QStringLiteral("existingOutput"));
    existing_->addItem(PrefsText("Keep it and name the new output \"name (2)\""));
    existing_->addItem(PrefsText("Keep it and skip the song"));
    existing_->addItem(PrefsText("Replace it"));
    names_layout->addRow(
        new QLabel(PrefsText("When a file is already at an output's name:"), names), existing_);
    layout->addWidget(names);

    auto* running = new QGroupBox(PrefsText("Converting"), this);
    auto* running_layout = PrefsForm();
    running->setLayout(running_layout);
    skip_complete_ = new QCheckBox(
        PrefsText("Skip songs whose output is complete (an interrupted batch goes on where it "
                  "stopped)"),
        running);
    skip_complete_->setObjectName(QStringLiteral("skipComplete"));
    running_layout->addRow(skip_complete_);
    // The entry's index is the stored value, 0 for nearest and 1 for high quality, so a new method
    // has to go at the end and be let through in Load and Store.
    resampler_ = new QComboBox(running);
    resampler_->setObjectName(QStringLiteral("resampler"));
    resampler_->addItem(PrefsText("Nearest sample (fastest)"));
    resampler_->addItem(PrefsText("High quality (band-limited)"));
    running_layout->addRow(new QLabel(PrefsText("Sample rate change:"), running), resampler_);
    layout->addWidget(running);

    // Loudness: each song is measured before the batch converts.
    auto* loudness = new QGroupBox(PrefsText("Loudness"), this);
    auto* loudness_layout = PrefsForm();
    loudness->setLayout(loudness_layout);
    replay_gain_ = new QCheckBox(
        PrefsText("Write ReplayGain track and album tags (MP3, FLAC, Ogg, Opus, M4A)"), loudness);
    replay_gain_->setObjectName(QStringLiteral("replayGain"));
    loudness_layout->addRow(replay_gain_);
    normalise_ = new QComboBox(loudness);
    normalise_->setObjectName(QStringLiteral("normalise"));
    // Here too the position is the stored number: 0 is off, 1 goes by song and 2 by album.
    normalise_->addItem(PrefsText("Off"));
    normalise_->addItem(PrefsText("By each song's loudness"));
    normalise_->addItem(PrefsText("By its album's loudness"));
    loudness_layout->addRow(
        new QLabel(PrefsText("Normalise WAV, DAC, RA and WMA to -18 LUFS:"), loudness), normalise_);
    layout->addWidget(loudness);
  }

  void Load(const Settings& s) override {
    pattern_->setText(QString::fromStdString(s.outNamePattern));
    tree_->setText(QString::fromStdString(s.outTreeRoot));
    // The core turns the stored number into its enum, and the enum's value picks the entry, so the
    // page shows the same reading of the setting that the core function gives.
    existing_->setCurrentIndex(static_cast<int>(core::ExistingOutputFromSetting(s.existingOutput)));
    skip_complete_->setChecked(s.isSkipComplete != 0);
    // A value other than 1 counts as nearest sample: a stored 7 shows entry 0, and Store then
    // writes 0.
    resampler_->setCurrentIndex(s.resampler == 1 ? 1 : 0);
    replay_gain_->setChecked(s.replayGain != 0);
    // A number outside 0 to 2 is shown as off, which keeps the list from ending up with no
    // selection.
    normalise_->setCurrentIndex(s.normalise >= 0 && s.normalise <= 2 ? s.normalise : 0);
  }

  void Store(Settings& s) const override {
    // The pattern is passed on as typed, without a check here. The sheet's accept tests it when it
    // differs from the session's pattern and stays open if it is refused.
    s.outNamePattern = pattern_->text().toStdString();
    s.outTreeRoot = tree_->text().toStdString();
    // A list with nothing selected has index -1, which is stored as 0, the entry that keeps the
    // file and numbers the new one.
    s.existingOutput = existing_->currentIndex() >= 0 ? existing_->currentIndex() : 0;
    s.isSkipComplete = skip_complete_->isChecked() ? 1 : 0;
    s.resampler = resampler_->currentIndex() == 1 ? 1 : 0;
    s.replayGain = replay_gain_->isChecked() ? 1 : 0;
    // Needs no guard against -1, since Load has always selected one of the three entries before
    // the sheet calls this.
    s.normalise = normalise_->currentIndex();
  }

 private:
  QLineEdit* pattern_;
  QLineEdit* tree_;
  QComboBox* existing_;
  QCheckBox* skip_complete_;
  QComboBox* resampler_;
  QCheckBox* replay_gain_;
  QComboBox* normalise_;
};

}  // namespace

// The class stays private to this source, and the sheet knows it only as a PreferencePage. The
// page is made without a parent, so the caller owns it until addTab gives it one.
PreferencePage* MakeBatchesPage() {
  return new BatchesPage();
}

}  // namespace pellmill::ui
