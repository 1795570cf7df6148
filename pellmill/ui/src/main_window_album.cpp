// The main window's self-playing album: after a finished batch, when "ISOUTPUTEXE" asks for it,
// the songs the batch converted are packed into one album "<name>.run" in "OUTPUTPATH"; the build
// runs on the builder's thread and the tick collects it, shows what was left out and, with
// "ISAUTOPLAY", starts the album that was built.
//
// Threads. Everything here runs on the window thread: the rows come from the session's outcomes
// of the batch; the builder's notes arrive on its thread and are only posted.
#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pellmill/core/planning.h"
#include "pellmill/ui/main_window.h"

namespace pellmill::ui {

void MainWindow::BuildAlbum() {
  const core::Settings& settings = session_.settings();
  if (settings.isOutputExe == 0) return;
  const core::OutputTypeInfo* type = core::FindOutputType(state_.outputMode);
  // RealAudio batches are never packed.
  if (!type || type->type == core::OutputType::kRa) return;

  core::AlbumRequest request;
  request.extension = type->extension;
  request.programFolder = folder_;
  // One row per song of the batch: the file it wrote, or why there is none.
  for (const core::SongResult& song : session_.batchResults().songs) {
    core::AlbumRow row;
    row.name = song.input;
    if (song.state == core::SongResult::State::kConverted) {
      row.written = song.output;
    } else {
      row.reason = song.reason.empty() ? "it did not convert" : song.reason;
    }
    request.rows.push_back(std::move(row));
  }
  bool any = false;
  for (const core::AlbumRow& row : request.rows) any = any || !row.written.empty();
  if (!any) {
    // Nothing to pack: said in the trace only, the song list already shows every failure.
    if (std::getenv("PELLMILL_TRACE")) std::fprintf(stderr, "album: no song converted\n");
    return;
  }

  std::string path, error;
  const std::string documents =
      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
  switch (core::ChooseAlbumPath(settings, documents, &album_counter_, &path, &error)) {
    case core::AlbumPathChoice::kNone:
      return;
    case core::AlbumPathChoice::kRefused:
      Tell(QMessageBox::Critical, tr("Title Explaination"),
           tr("Compress Executable File Failed!") + QStringLiteral("\n") +
               QString::fromStdString(error));
      return;
    case core::AlbumPathChoice::kChosen:
      break;
    case core::AlbumPathChoice::kAsk: {
      QFileDialog dialog(this, tr("Save the album"), QString::fromStdString(settings.outputPath),
                         tr("Self-playing albums (*.run)"));
      dialog.setObjectName(QStringLiteral("SaveAlbum"));
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setDefaultSuffix(QStringLiteral("run"));
      // An album never replaces a file: an existing name is asked for again instead.
      dialog.setOption(QFileDialog::DontConfirmOverwrite);
      for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        const QString chosen = dialog.selectedFiles().front();
        if (!QFileInfo::exists(chosen)) {
          path = chosen.toStdString();
          break;
        }
        Tell(QMessageBox::Warning, tr("Save the album"),
             tr("%1 exists already; an album never replaces a file. Choose another name.")
                 .arg(chosen));
      }
      break;
    }
  }
  request.albumPath = path;
  // The builder's notes reach the window thread as posts (the trace shows them as they come).
  request.progress = [this](const std::string& note) {
    QMetaObject::invokeMethod(
        this,
        [note] {
          if (std::getenv("PELLMILL_TRACE")) std::fprintf(stderr, "album: %s\n", note.c_str());
        },
        Qt::QueuedConnection);
  };
  if (!album_builder_.Start(std::move(request), &error)) {
    QMessageBox box(QMessageBox::Critical, tr("Title Explaination"),
                    tr("Compress Executable File Failed!"), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("AlbumStartFailed"));
    box.button(QMessageBox::Ok)->setText(tr("OK"));
    box.exec();
  }
}

void MainWindow::CollectAlbum() {
  if (!album_builder_.held()) return;
  // The tick never waits for a build: an album still being written is looked at again next time.
  std::optional<core::AlbumResult> result = album_builder_.Collect(0);
  if (!result) return;
  if (std::getenv("PELLMILL_TRACE")) {
    std::fprintf(stderr, "album %s %s\n", result->ok ? "built" : "failed",
                 result->ok ? result->path.c_str() : result->error.c_str());
  }
  QStringList left_out;
  for (const std::string& note : result->notes) {
    if (note.rfind("Album written", 0) != 0) left_out << QString::fromStdString(note);
  }
  if (result->ok && session_.settings().isAutoPlay != 0) {
    std::string error;
    if (!core::StartAlbum(*result, &error)) {
      left_out << tr("The album cannot be started: %1").arg(QString::fromStdString(error));
    }
  }
  emit AlbumFinished(result->ok, QString::fromStdString(result->ok ? result->path : result->error));
  // What was left out, or why there is no album; a clean build that plays at once needs no word.
  QString text;
  if (!result->ok) {
    text = tr("No album was built: %1").arg(QString::fromStdString(result->error));
  } else if (!left_out.isEmpty() || session_.settings().isAutoPlay == 0) {
    text = tr("The album %1 was built with %2 song(s).")
               .arg(QString::fromStdString(result->path))
               .arg(result->songs);
  }
  if (!left_out.isEmpty()) text += QStringLiteral("\n\n") + left_out.join(QLatin1Char('\n'));
  if (text.isEmpty()) return;
  auto* box = new QMessageBox(result->ok ? QMessageBox::Information : QMessageBox::Warning,
                              tr("Album"), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("AlbumResult"));
  box->button(QMessageBox::Ok)->setText(tr("OK"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
}

}  // namespace pellmill::ui
