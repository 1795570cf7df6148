// MainWindow's list commands: song-list files (open and save), the music search ("Search Song",
// "Search All", stop) and the "Song Property" dialog.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "pellmill/core/song_list_file.h"
#include "pellmill/ui/main_window.h"
#include "pellmill/ui/song_property_dialog.h"

namespace pellmill::ui {

using core::Command;
using core::Id;

namespace {

// The pattern is appended outside tr() because Qt takes the last parentheses of a filter as its
// file pattern, so a translated label cannot change what the dialogs match.
QStringList ListFilters() {
  return {MainWindow::tr("SGL files(*.sgl)") + QStringLiteral(" (*.sgl)"),
          MainWindow::tr("All files(*.*)") + QStringLiteral(" (*)")};
}

}  // namespace

// True means the command was consumed here, even if it was then refused or its dialog cancelled;
// false leaves the id to the caller.
bool MainWindow::OnListCommand(uint32_t id) {
  switch (static_cast<Command>(id)) {
    case Command::kOpenList:
      OpenListCommand();
      return true;
    case Command::kSaveList:
    case Command::kSaveListButton:
      SaveListCommand();
      return true;
    case Command::kSearchSong:
      SearchSongCommand();
      return true;
    case Command::kSearchAll:
      StartSearch();
      return true;
    case Command::kSearchMenu:
      // The same id has two meanings: during a search it stops it, otherwise it is handed back
      // unhandled.
      if (!state_.searching) return false;  // the "AutoSearch" menu
      StopSearch();
      return true;
    case Command::kEdit:
      EditCommand();
      return true;
    default:
      return false;
  }
}

// Returns true when the action must not go ahead, after telling the user why, so callers simply
// leave on true.
bool MainWindow::RefuseWhileConverting() {
  if (!state_.converting) return false;
  Tell(QMessageBox::Information, tr("Song list"),
       tr("The song list cannot be replaced while its songs are being converted."));
  return true;
}

// ---- song-list files ----

void MainWindow::OpenListCommand() {
  // Tested before the dialog so that nobody picks a file in vain; OpenListFile tests again, since
  // events are still processed while the dialog is open.
  if (RefuseWhileConverting()) return;
  QFileDialog dialog(this, tr("Open List"));
  dialog.setObjectName(QStringLiteral("OpenList"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(ListFilters());
  if (!list_folder_.empty()) dialog.setDirectory(QString::fromStdString(list_folder_));
  dialog.selectFile(tr("Untitled"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  OpenListFile(dialog.selectedFiles().front().toStdString());
}

// Returns true once the list has been replaced. On failure the rows, list_path_ and askListName
// stay as they were, but a running search has been stopped and the folder is remembered for the
// next dialog.
bool MainWindow::OpenListFile(const std::string& path) {
  if (RefuseWhileConverting()) return false;
  list_folder_ = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
  // The list about to be shown is the user's choice: a search still filling the old one stops.
  StopSearch();
  // Override cursors stack, so each set needs its restore; it is restored before any message box
  // can appear.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const core::OpenListReport report = core::OpenSongListFile(path, session_.songs());
  QApplication::restoreOverrideCursor();
  const QString name = QString::fromStdString(path);
  if (!report.replaced) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not
    // mistaken for a place marker.
    Tell(QMessageBox::Warning, tr("Open List"),
         tr("%1 cannot be opened as a song list: %2.\nThe song list is unchanged.")
             .arg(name, QString::fromStdString(report.error)));
    return false;
  }
  // The player remembers its song by row number, which would point at an unrelated song in the new
  // list, hence the stop that follows.
  ShowSongList();
  PostCommand(Id(Command::kStopPlayer));
  // The next save asks, with this file offered: it never silently writes over another list.
  list_path_ = path;
  state_.askListName = true;
  if (!report.skipped.empty()) {
    QStringList lines;
    // At most ten names are shown: 12 skipped songs give ten lines and "...", exactly ten give no
    // dots.
    for (size_t i = 0; i < report.skipped.size() && i < 10; ++i) {
      lines << QString::fromStdString(report.skipped[i]);
    }
    if (report.skipped.size() > 10) lines << QStringLiteral("...");
    // The names go in last, so a percent sign in a file name cannot be taken for a marker by a
    // later arg().
    Tell(QMessageBox::Information, tr("Open List"),
         tr("%1 of the %2 songs of the list could not be added:\n%3")
             .arg(report.skipped.size())
             .arg(report.listed)
             .arg(lines.join(QLatin1Char('\n'))));
  }
  return true;
}

// Writes straight to list_path_ when a save has already settled it; after an open, or with no path
// yet, the dialog comes first with the known path or "Untitled.sgl" offered.
void MainWindow::SaveListCommand() {
  std::string path = list_path_;
  if (state_.askListName || path.empty()) {
    QFileDialog dialog(this, tr("Save List"));
    dialog.setObjectName(QStringLiteral("SaveList"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(ListFilters());
    dialog.setDefaultSuffix(QString::fromLatin1(core::kSongListExtension));
    if (!list_folder_.empty()) dialog.setDirectory(QString::fromStdString(list_folder_));
    dialog.selectFile(path.empty() ? tr("Untitled") + QStringLiteral(".sgl")
                                   : QString::fromStdString(path));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    path = core::WithListExtension(dialog.selectedFiles().front().toStdString());
  }
  SaveListFile(path);
}

// The path and the ask flag change only after a successful write, so a failed save leaves the next
// one behaving as before.
bool MainWindow::SaveListFile(const std::string& path) {
  std::string error;
  if (!core::WriteSongListFile(path, session_.songs().Rows(), &error)) {
    Tell(QMessageBox::Warning, tr("Save List"),
         tr("The song list cannot be saved to %1: %2.")
             .arg(QString::fromStdString(path), QString::fromStdString(error)));
    return false;
  }
  // Later saves write the same file without asking.
  list_path_ = path;
  state_.askListName = false;
  return true;
}

// ---- the music search ----

void MainWindow::SearchSongCommand() {
  if (state_.searching) return;
  SearchSongDialog dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  search_pattern_ = dialog.pattern();
  StartSearch();
}

bool MainWindow::StartSearch() {
  // The running search is tested first, so a repeated command is ignored silently while a
  // conversion gets its message.
  if (state_.searching || RefuseWhileConverting()) return false;
  const core::Settings& settings = session_.settings();
  const std::vector<std::string> roots =
      core::SearchRoots(settings.isSearchHd != 0, settings.searchFavourFolder);
  if (roots.empty()) {
    Tell(QMessageBox::Information, tr("Search"),
         tr("No favourite folder is set to search in (Preferences)."));
    return false;
  }
  if (!search_) search_ = std::make_unique<core::MusicSearch>(session_.songs());
  if (!watching_changes_) {
    // Undo of a search is offered only while the list is as the search left it.
    watching_changes_ = true;
    // Connected once for the window's life: connecting again at each search would count every
    // change several times. The count matters only in comparison with undo_mark_.
    const auto changed = [this] { ++song_list_changes_; };
    connect(song_model_, &QAbstractItemModel::rowsInserted, this, changed);
    connect(song_model_, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(song_model_, &QAbstractItemModel::modelReset, this, changed);
    connect(song_model_, &QAbstractItemModel::dataChanged, this, changed);
  }
  // Each search carries its own number into its posts. If search 3 is stopped, the number becomes
  // 4 and batches still queued with 3 are dropped.
  const int generation = ++search_generation_;
  // The search fills the list anew; the list it replaces can be put back from its message.
  search_undo_rows_ = session_.songs().Rows();
  undo_mark_ = -1;
  // Must come after the rows were copied for undo, or there would be nothing to put back.
  session_.songs().Clear();
  PostCommand(Id(Command::kStopPlayer));
  ShowSongList();
  QPointer<MainWindow> self(this);
  core::MusicSearch::Callbacks callbacks;
  // Both run on the search thread; the window takes their results on its own.
  callbacks.found = [self, generation](std::vector<core::SongEntry> songs) {
    QMetaObject::invokeMethod(
        self,
        [self, generation, songs = std::move(songs)]() mutable {
          // Compared on the window thread, where the number is also changed, so it needs no lock.
          if (self && generation == self->search_generation_) {
            self->session_.songs().InsertPrepared(std::move(songs));
          }
        },
        Qt::QueuedConnection);
  };
  callbacks.done = [self, generation](const core::WalkStats& stats) {
    QMetaObject::invokeMethod(
        self,
        [self, generation, stats] {
          if (self) self->OnSearchDone(generation, stats);
        },
        Qt::QueuedConnection);
  };
  if (!search_->Start(roots, search_pattern_, std::move(callbacks))) return false;
  // Setting this after Start is early enough: the done notice is queued to this same thread and
  // cannot be handled before this method returns.
  state_.searching = true;
  controls_->RedrawButtons(true);
  return true;
}

void MainWindow::StopSearch() {
  if (!search_) return;
  // Stop comes before Wait, otherwise the window would block until the whole search had run. Both
  // are called even when no search is marked as running.
  search_->Stop();
  search_->Wait();
  if (!state_.searching) return;
  // What the stopped search still had on its way to the list is dropped; no message offers to
  // put the old list back.
  ++search_generation_;
  search_undo_rows_.clear();
  state_.searching = false;
  controls_->RedrawButtons(true);
  // Rows that had already reached the list stay there and are counted; true marks the search as
  // stopped.
  emit SearchEnded(static_cast<int>(session_.songs().size()), true);
}

void MainWindow::OnSearchDone(int generation, const core::WalkStats& stats) {
  // A stale number means StopSearch has already reset the state and emitted SearchEnded for this
  // search.
  if (generation != search_generation_) return;
  search_->Wait();
  state_.searching = false;
  controls_->RedrawButtons(true);
  const int rows = static_cast<int>(session_.songs().size());
  if (stats.stopped) search_undo_rows_.clear();
  // The batches were queued before this notice, so their insertions are already counted. If the
  // count is 7 here, deleting one row makes it 8 and UndoSearch refuses.
  undo_mark_ = song_list_changes_;
  emit SearchEnded(rows, stats.stopped);
  if (stats.stopped) return;
  QString text = tr("Find %1 files").arg(rows);
  // Empty when the list held no songs before the search, in which case no undo is offered.
  if (!search_undo_rows_.empty()) {
    text += QLatin1Char('\n') + tr("Undo puts back the song list that the search replaced.");
  }
  auto* box =
      new QMessageBox(QMessageBox::Information, tr("TuneShift"), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("SearchFound"));
  box->button(QMessageBox::Ok)->setText(tr("OK"));
  QPushButton* undo = nullptr;
  if (!search_undo_rows_.empty()) {
    undo = box->addButton(tr("&Undo"), QMessageBox::ActionRole);
    undo->setObjectName(QStringLiteral("UndoSearch"));
    // QMessageBox emits buttonClicked before finished, so UndoSearch takes the rows before the
    // handler below clears them.
    connect(box, &QMessageBox::buttonClicked, this, [this, undo](QAbstractButton* clicked) {
      if (clicked == undo) UndoSearch();
    });
  }
  // The earlier list is kept only while its offer is shown.
  connect(box, &QDialog::finished, this, [this] { search_undo_rows_.clear(); });
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, which is why the box lives on the heap and deletes itself on closing.
  box->open();
}

bool MainWindow::UndoSearch() {
  if (search_undo_rows_.empty()) return false;
  // The rows are taken out before the checks, so an offer is used up even when it is refused. The
  // clear() makes the moved-from vector certainly empty.
  std::vector<core::SongEntry> rows = std::move(search_undo_rows_);
  search_undo_rows_.clear();
  if (state_.converting || state_.searching || song_list_changes_ != undo_mark_) {
    Tell(QMessageBox::Information, tr("Search"),
         tr("The song list was changed after the search: the earlier list is not put back."));
    return false;
  }
  PostCommand(Id(Command::kStopPlayer));
  const size_t restored = session_.songs().ReplaceAll(std::move(rows));
  if (std::getenv("PELLMILL_TRACE")) std::fprintf(stderr, "search undone %zu\n", restored);
  ShowSongList();
  return true;
}

// ---- song properties ----

void MainWindow::EditCommand() {
  QTableView* view = VisibleView();
  if (!view || !view->selectionModel()) return;
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  int first = rows.front().row();
  // selectedRows() promises no order, so the topmost row is searched for: with rows 7 and 3
  // selected, the dialog gets 3.
  for (const QModelIndex& i : rows) first = std::min(first, i.row());
  // The row number is valid only for the list of the visible view, so the dialog must get the
  // matching list.
  if (view == song_view_) {
    SongPropertyDialog dialog(session_.songs(), static_cast<size_t>(first), this);
    dialog.exec();
  } else {
    SongPropertyDialog dialog(session_.urls(), static_cast<size_t>(first), this);
    dialog.exec();
  }
}

}  // namespace pellmill::ui
