/*
 * Puts the core's English text into the language in use and builds two dialogs on top of it. The
 * text helpers translate known words or whole messages and pass anything else through unchanged.
 * AddUrlDialog checks the typed address before handing it to the URL list. ConfirmDialog lays out
 * a finished estimate as caption and value rows, and its result tells the caller whether to start
 * the batch.
 */
#include "pellmill/ui/dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "pellmill/message.h"

namespace pellmill::ui {

// Replaces known words in place, so numbers and units around them stay: in "128 kbps Stereo" just
// "Stereo" changes. Each pass works on the result of the one before, so a translated phrase is
// still searched for the later words.
QString LocalizedFormatText(const std::string& text) {
  // Longest first, so that a phrase is not split by a shorter word inside it.
  static constexpr const char* kWords[] = {
      "Source rate and channels", "per channel", "CD Qlty", "Quality", "Stereo", "Mono", "h:m:s",
  };
  QString result = QString::fromStdString(text);
  for (const char* word : kWords) {
    const QString english = QString::fromLatin1(word);
    if (!result.contains(english)) continue;
    result.replace(english, QCoreApplication::translate("pellmill::ui::FormatText", word));
  }
  return result;
}

// The English text is parsed back into a code and its arguments, and the code's format is the
// translation key. Text that matches no known message is returned as it came.
QString LocalizedMessage(const std::string& english) {
  const Message message = Message::FromEnglish(english);
  if (message.code == MessageCode::kNone) return QString::fromStdString(english);
  const QString format = QCoreApplication::translate("core", FormatOf(message.code));
  // Filled as the English is, so that an argument holding "%1" is not filled again.
  return QString::fromStdString(FillFormat(format.toStdString(), message.args));
}

// ---- AddUrlDialog ----

AddUrlDialog::AddUrlDialog(core::UrlList& urls, QWidget* parent) : QDialog(parent), urls_(urls) {
  setWindowTitle(tr("Add URL"));
  setObjectName(QStringLiteral("AddUrl"));
  auto* layout = new QVBoxLayout(this);
  edit_ = new QLineEdit(this);
  edit_->setMaxLength(static_cast<int>(core::kMaxUrlLength));
  edit_->setMinimumWidth(360);
  layout->addWidget(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
  // OK runs this class's accept, which can refuse and keep the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &AddUrlDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AddUrlDialog::reject);
  layout->addWidget(buttons);
}

void AddUrlDialog::accept() {
  const std::string address = edit_->text().toStdString();
  if (!core::IsRealMediaAddress(address)) {
    QMessageBox box(QMessageBox::NoIcon, tr("Title Explaination"), tr("Error URL name"),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ErrorUrlName"));
    box.button(QMessageBox::Ok)->setText(tr("OK"));
    box.exec();
    // Returning before QDialog::accept leaves the dialog open with the typed text still in it.
    return;
  }
  // The dialog closes as accepted whether or not the list took the address; added_ keeps that
  // difference.
  added_ = urls_.AddUrl(address) == core::AddUrlResult::kAdded;
  QDialog::accept();
}

// ---- ConfirmDialog ----

ConfirmDialog::ConfirmDialog(const core::BatchEstimate& e, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Confirm information"));
  setObjectName(QStringLiteral("ConfirmInformation"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  // The folder the outputs really go to: the fallback folder when none is set or it cannot be used.
  const QString folder = e.outputFolder.empty() ? tr("No output folder can be used")
                                                : QString::fromStdString(e.outputFolder);
  // RealAudio is written in one format whatever entry is chosen: say which.
  const QString quality =
      LocalizedFormatText(e.actualFormatText.empty() ? e.formatText : e.actualFormatText);
  QString size = QString::fromStdString(e.finalSizeText);
  // Songs without a known length are missing from the size, so their count is appended to it.
  if (e.unknownLength > 0) {
    size +=
        QStringLiteral(" ") + tr("(%1 song(s) of unknown length not counted)").arg(e.unknownLength);
  }
  QString existing = tr("None");
  // With 3 outputs present and the skip rule, the row reads "3 already there: kept, their songs
  // are skipped"; with none present it stays "None".
  if (e.existingOutputs > 0) {
    const QString count = QString::number(e.existingOutputs);
    switch (e.existingRule) {
      case core::ExistingOutput::kRename:
        existing = tr("%1 already there: kept, the new outputs are named \"name (2)\"").arg(count);
        break;
      case core::ExistingOutput::kSkip:
        existing = tr("%1 already there: kept, their songs are skipped").arg(count);
        break;
      case core::ExistingOutput::kReplace:
        existing = tr("%1 already there: replaced by the new outputs").arg(count);
        break;
    }
  }
  // The order here is the order of the rows on screen.
  const QString values[][2] = {
      {tr("Mode:"), e.multiThread ? tr("Hyper-Threading CPU Support") : tr("Single-Threading")},
      {tr("Song(s) ready to convert:"), QString::number(e.songs)},
      {tr("Original size:"), QString::fromStdString(e.originalSizeText)},
      {tr("Output path:"), folder},
      {tr("Convert to type:"), QString::fromStdString(e.typeText)},
      {tr("Output Quality:"), quality},
      {tr("Final size:"), size},
      {tr("Time Evaluation:"), LocalizedFormatText(e.timeText)},
      {tr("Existing outputs:"), existing},
  };
  for (const auto& v : values) {
    auto* caption = new QLabel(v[0], this);
    auto* value = new QLabel(v[1], this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(caption, value);
    // The labels are children of the dialog, so these pointers stay valid as long as it lives.
    rows_.append(qMakePair(caption, value));
  }
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// Finds a row by the caption as displayed, so the caller must pass it in the language the dialog
// was built in. An unknown caption gives an empty string.
QString ConfirmDialog::Value(const QString& caption) const {
  for (const auto& row : rows_) {
    if (row.first->text() == caption) return row.second->text();
  }
  return {};
}

}  // namespace pellmill::ui
