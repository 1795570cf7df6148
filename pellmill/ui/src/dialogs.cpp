#include "pellmill/ui/dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellmill::ui {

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
    return;
  }
  added_ = urls_.AddUrl(address) == core::AddUrlResult::kAdded;
  QDialog::accept();
}

// ---- ConfirmDialog ----

ConfirmDialog::ConfirmDialog(const core::BatchEstimate& e, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Confirm information"));
  setObjectName(QStringLiteral("ConfirmInformation"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  const QString values[][2] = {
      {tr("Mode:"), e.multiThread ? tr("Hyper-Threading CPU Support") : tr("Single-Threading")},
      {tr("Song(s) ready to convert:"), QString::number(e.songs)},
      {tr("Original size:"), QString::fromStdString(e.originalSizeText)},
      {tr("Output path:"), QString::fromStdString(e.outputPathSetting)},
      {tr("Convert to type:"), QString::fromStdString(e.typeText)},
      {tr("Output Quality:"), QString::fromStdString(e.formatText)},
      {tr("Final size:"), QString::fromStdString(e.finalSizeText)},
      {tr("Time Evaluation:"), QString::fromStdString(e.timeText)},
  };
  for (const auto& v : values) {
    auto* caption = new QLabel(v[0], this);
    auto* value = new QLabel(v[1], this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(caption, value);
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

QString ConfirmDialog::Value(const QString& caption) const {
  for (const auto& row : rows_) {
    if (row.first->text() == caption) return row.second->text();
  }
  return {};
}

}  // namespace pellmill::ui
