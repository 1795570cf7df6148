// The "More outputs" page of the preferences sheet: the format entry and the output folder of each
// kind that has no skin button (FLAC, Ogg Vorbis, Opus, M4A), the same controls the Wave and Mp3
// pages have for theirs.
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "pellmill/ui/preferences.h"

namespace pellmill::ui {

namespace {

using core::OutputType;
using core::Settings;

struct OutputRow {
  OutputType type;
  std::string Settings::*folder;
  int Settings::*format;
  const char* title;        // of the group
  const char* browseTitle;  // of the folder chooser
};

constexpr const char* kFlacTitle = "FLAC (lossless)";
constexpr const char* kOggTitle = "Ogg Vorbis";
constexpr const char* kOpusTitle = "Opus";
constexpr const char* kM4aTitle = "AAC (M4A)";

const OutputRow kRows[] = {
    {OutputType::kFlac, &Settings::outFlacPath, &Settings::outFlacFormat, kFlacTitle,
     "OutPut .flac File Folder"},
    {OutputType::kOgg, &Settings::outOggPath, &Settings::outOggFormat, kOggTitle,
     "OutPut .ogg File Folder"},
    {OutputType::kOpus, &Settings::outOpusPath, &Settings::outOpusFormat, kOpusTitle,
     "OutPut .opus File Folder"},
    {OutputType::kM4a, &Settings::outM4aPath, &Settings::outM4aFormat, kM4aTitle,
     "OutPut .m4a File Folder"},
};

class MoreOutputsPage : public PreferencePage {
 public:
  MoreOutputsPage() {
    setObjectName(QStringLiteral("MoreOutputs"));
    auto* layout = new QVBoxLayout(this);
    for (const OutputRow& row : kRows) {
      auto* group = new QGroupBox(PrefsText(row.title), this);
      auto* inner = PrefsForm();
      group->setLayout(inner);
      Controls c;
      c.formats = new QComboBox(group);
      c.formats->setObjectName(QString::fromLatin1(core::InfoOf(row.type).name) +
                               QStringLiteral("Formats"));
      for (const char* entry : core::FormatList(row.type)) {
        c.formats->addItem(QString::fromUtf8(entry));
      }
      inner->addRow(new QLabel(PrefsText("Output Quality:"), group), c.formats);
      c.folder = new QLineEdit(group);
      c.folder->setObjectName(QString::fromLatin1(core::InfoOf(row.type).name) +
                              QStringLiteral("Folder"));
      inner->addRow(new QLabel(PrefsText("Output Folder:"), group),
                    PrefsFolderRow(group, c.folder, row.browseTitle));
      layout->addWidget(group);
      controls_.push_back(c);
    }
  }

  void Load(const Settings& s) override {
    for (size_t i = 0; i < controls_.size(); ++i) {
      // An index outside the list shows the entry conversions use for it.
      controls_[i].formats->setCurrentIndex(
          core::EffectiveFormatIndex(kRows[i].type, s.*kRows[i].format));
      controls_[i].folder->setText(QString::fromStdString(s.*kRows[i].folder));
    }
  }

  void Store(Settings& s) const override {
    for (size_t i = 0; i < controls_.size(); ++i) {
      // Only a choice the user made is stored; the entry shown for an index outside the list
      // converts alike and leaves the stored index as it was.
      const int chosen = controls_[i].formats->currentIndex();
      if (chosen >= 0 && chosen != core::EffectiveFormatIndex(kRows[i].type, s.*kRows[i].format)) {
        s.*kRows[i].format = chosen;
      }
      s.*kRows[i].folder = controls_[i].folder->text().toStdString();
    }
  }

 private:
  struct Controls {
    QComboBox* formats = nullptr;
    QLineEdit* folder = nullptr;
  };
  std::vector<Controls> controls_;
};

}  // namespace

PreferencePage* MakeMoreOutputsPage() {
  return new MoreOutputsPage();
}

}  // namespace pellmill::ui
