// The window's dialogs: "Add URL" (a RealMedia address for the URL list) and "Confirm information"
// (the estimate of a batch before it starts).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <string>

#include "pellmill/core/batch_plan.h"
#include "pellmill/core/url_list.h"

namespace pellmill::ui {

// A format or figure text of the core ("44100Hz, Quality 5 (~160 kbps), Stereo",
// "00:03:10   h:m:s") in the language in use: its words are translated (context
// "pellmill::ui::FormatText"), its figures, units and codec names kept.
QString LocalizedFormatText(const std::string& text);

// A reason or note of the core or a server in the language in use: the format its English was
// built from is translated (context "core"), its arguments (file names, figures, FFmpeg's and the
// system's own texts) kept. A text of no known format reads as written.
QString LocalizedMessage(const std::string& english);

// An address of up to 259 characters. OK adds it to the URL list when its extension is "rm" or
// "ra" (ignoring case) and keeps the dialog open with "Error URL name" otherwise.
class AddUrlDialog : public QDialog {
  Q_OBJECT

 public:
  AddUrlDialog(core::UrlList& urls, QWidget* parent);
  QLineEdit* edit() { return edit_; }
  // Whether OK added a row (an address already listed is accepted but adds none).
  bool added() const { return added_; }

  void accept() override;

 private:
  core::UrlList& urls_;
  QLineEdit* edit_;
  bool added_ = false;
};

// The figures of a batch, for OK or Cancel.
class ConfirmDialog : public QDialog {
  Q_OBJECT

 public:
  ConfirmDialog(const core::BatchEstimate& estimate, QWidget* parent);
  // The value label beside a caption ("Song(s) ready to convert:", ...), for tests.
  QString Value(const QString& caption) const;

 private:
  QList<QPair<QLabel*, QLabel*>> rows_;
};

}  // namespace pellmill::ui
