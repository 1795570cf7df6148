#include "pellmill/ui/main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QTimerEvent>
#include <QToolTip>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "pellmill/core/add_songs.h"
#include "pellmill/core/conversion_speed.h"
#include "pellmill/platform/endpoint.h"
#include "pellmill/platform/profile.h"
#include "pellmill/ui/dialogs.h"
#include "pellmill/ui/file_filters.h"

namespace pellmill::ui {

using core::Command;
using core::Id;

// ---- Language ----

Language::~Language() {
  Release();
}

bool Language::Install(const char* base) {
  auto translator = std::make_unique<QTranslator>();
  ++loads_;
  if (!translator->load(QString::fromUtf8(base), QString::fromStdString(folder_))) return false;
  QCoreApplication::installTranslator(translator.get());
  active_ = std::move(translator);
  UseQtBase(true);
  return true;
}

void Language::UseQtBase(bool on) {
  if (on && !qt_base_tried_) {
    // Loaded once, on the first switch: a start in English never reads it.
    qt_base_tried_ = true;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      qt_base_ = std::move(translator);
    }
  }
  if (!qt_base_ || on == qt_base_in_use_ || !QCoreApplication::instance()) return;
  if (on) {
    QCoreApplication::installTranslator(qt_base_.get());
  } else {
    QCoreApplication::removeTranslator(qt_base_.get());
  }
  qt_base_in_use_ = on;
}

bool Language::LoadStartup() {
  return Install("Pellmill936");
}

bool Language::SwitchToChinese() {
  if (active_) return false;
  if (kept_) {
    active_ = std::move(kept_);
    QCoreApplication::installTranslator(active_.get());
    UseQtBase(true);
    return true;
  }
  return Install("Lingot936");
}

bool Language::SwitchToEnglish() {
  if (!active_) return false;
  QCoreApplication::removeTranslator(active_.get());
  kept_ = std::move(active_);
  UseQtBase(false);
  return true;
}

void Language::Release() {
  if (active_ && QCoreApplication::instance()) QCoreApplication::removeTranslator(active_.get());
  UseQtBase(false);
  active_.reset();
  kept_.reset();
  qt_base_.reset();
  qt_base_tried_ = false;
}

// ---- MainWindow ----

MainWindow::MainWindow(core::Session& session, int languageFlag)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      session_(session),
      folder_(session.programFolder()),
      skin_(folder_),
      language_(folder_) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setAcceptDrops(true);
  setObjectName(QStringLiteral("Pell_Mill"));
  if (languageFlag != 0) language_.LoadStartup();
  controls_ = std::make_unique<SkinControls>(
      skin_, [this](int selector) { return QueryState(selector); },
      static_cast<ControlHost&>(*this));
  // The Type column: the desktop's name of the file's type.
  session_.songs().SetTypeNameFn([](const std::string& path) {
    return QMimeDatabase().mimeTypeForFile(QString::fromStdString(path)).comment().toStdString();
  });
}

MainWindow::~MainWindow() {
  OnDestroy();
}

bool MainWindow::Create() {
  skin_.LoadFace("SKIN.ini");
  skin_.LoadButtons("SKIN.ini");
  skin_.LoadTextsAndLists("SKIN.ini");
  skin_.LoadSliders("SKIN.ini");
  if (skin_.width() > 0 && skin_.height() > 0 && skin_.resizable()) {
    // The skin's own size is the smallest; the window opens at the size it had last time, as
    // far as the screen holds it.
    const int min_w = skin_.minimumWidth(), min_h = skin_.minimumHeight();
    setMinimumSize(min_w, min_h);
    setMaximumSize(skin_.growsWide() ? std::max(min_w, Skin::kMaxGrownSize) : min_w,
                   skin_.growsTall() ? std::max(min_h, Skin::kMaxGrownSize) : min_h);
    const core::Settings& settings = session_.settings();
    QSize size(std::max(min_w, settings.windowWidth), std::max(min_h, settings.windowHeight));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      size = size.boundedTo(screen->availableGeometry().size()).expandedTo(QSize(min_w, min_h));
    }
    skin_.Resize(size.width(), size.height());
    resize(skin_.width(), skin_.height());
    setMask(skin_.region());
  } else if (skin_.width() > 0 && skin_.height() > 0) {
    setFixedSize(skin_.width(), skin_.height());
    setMask(skin_.region());
  } else {
    // A skin that gives no window at all still leaves one that can be seen and moved (and
    // closed through the window manager).
    setFixedSize(320, 120);
  }
  controls_->RedrawAll();
  screen_updates_.clear();
  // The time texts need the font machinery, which takes a while to start: they follow the first
  // frame.
  QMetaObject::invokeMethod(
      this,
      [this] {
        controls_->SetTimeText(kElapsedText, 0);
        controls_->SetTimeText(kRemainingText, 0);
      },
      Qt::QueuedConnection);
  setWindowIcon(QIcon(QString::fromStdString(folder_ + "pellmill.png")));
  BuildMenu();
  BuildLists();
  CreatePlayer();
  Retranslate();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableGeometry();
    move(desk.x() + (desk.width() - width()) / 2, desk.y() + (desk.height() - height()) / 2);
  }
  timer_ = startTimer(500);
  return true;
}

void MainWindow::StartBackground(const std::string& startupFiles) {
  state_.pluginCount = static_cast<int>(session_.ScanPlugins());
  if (!startupFiles.empty()) AddFileList(startupFiles);
}

void MainWindow::AddFileList(const std::string& list) {
  AddFileLists({list});
}

void MainWindow::AddFileLists(const std::vector<std::string>& lists) {
  ShowAddReport(AddFileListsQuietly(lists));
}

core::AddReport MainWindow::AddFileListsQuietly(const std::vector<std::string>& lists) {
  std::vector<std::string> paths;
  for (const std::string& list : lists) {
    std::vector<std::string> items = ParseFileList(list);
    paths.insert(paths.end(), std::make_move_iterator(items.begin()),
                 std::make_move_iterator(items.end()));
  }
  return AddQuietly(paths);
}

void MainWindow::AddPaths(const QStringList& paths) {
  std::vector<std::string> items;
  items.reserve(static_cast<size_t>(paths.size()));
  for (const QString& path : paths) items.push_back(path.toStdString());
  AddAndReport(items);
}

void MainWindow::AddAndReport(const std::vector<std::string>& paths) {
  ShowAddReport(AddQuietly(paths));
}

core::AddReport MainWindow::AddQuietly(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  // A folder may hold many songs, each asked of its decoder.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  core::AddReport report = core::AddSongs(session_.songs(), paths);
  QApplication::restoreOverrideCursor();
  return report;
}

QString MainWindow::AddRefusalLabel(core::AddRefusal refusal) {
  switch (refusal) {
    case core::AddRefusal::kDuplicate:
      return tr("Already in the list");
    case core::AddRefusal::kMissing:
      return tr("Not found");
    case core::AddRefusal::kNoDecoder:
      return tr("No decoder for the file type");
    case core::AddRefusal::kDamaged:
      return tr("Damaged or empty (the decoder cannot read it)");
    case core::AddRefusal::kPathTooLong:
      return tr("Path longer than 259 bytes");
    case core::AddRefusal::kEmptyFolder:
      return tr("Folders without music files");
    case core::AddRefusal::kUnreadableFolder:
      return tr("Folders that could not be read");
  }
  return {};
}

void MainWindow::ShowAddReport(const core::AddReport& report) {
  if (report.added == 0 && report.refused() == 0) return;
  if (std::getenv("PELLMILL_TRACE")) {
    std::fprintf(stderr, "add %zu %s\n", report.added,
                 report.refused() ? core::DescribeRefusals(report).c_str() : "");
  }
  emit SongsAdded(static_cast<int>(report.added), static_cast<int>(report.refused()));
  if (report.refused() == 0) return;
  QStringList lines;
  for (size_t i = 0; i < core::kAddRefusalCount; ++i) {
    if (report.counts[i] == 0) continue;
    lines << tr("%1: %2")
                 .arg(AddRefusalLabel(static_cast<core::AddRefusal>(i)))
                 .arg(report.counts[i]);
  }
  QStringList details;
  for (const core::AddReport::Refused& r : report.refusedPaths) {
    details << tr("%1: %2").arg(QString::fromStdString(r.path), AddRefusalLabel(r.refusal));
  }
  if (report.refused() > report.refusedPaths.size()) details << QStringLiteral("...");
  // One box for the whole add, never one per file; it does not hold up the window (a second
  // start may hand over more while it is shown).
  auto* box =
      new QMessageBox(QMessageBox::Warning, tr("Add Songs"),
                      tr("%1 added, %2 not added:").arg(report.added).arg(report.refused()) +
                          QLatin1Char('\n') + lines.join(QLatin1Char('\n')),
                      QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("AddReport"));
  box->button(QMessageBox::Ok)->setText(tr("OK"));
  box->setDetailedText(details.join(QLatin1Char('\n')));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void MainWindow::UpdateRowCounts() {
  state_.songRows = static_cast<int>(session_.songs().size());
  state_.urlRows = static_cast<int>(session_.urls().size());
  controls_->RedrawButtons(true);
}

int MainWindow::GetActiveList(int selector) const {
  if (selector == 1) return state_.songListHidden ? 2 : 1;
  return GetActiveListValue(&state_, selector);
}

void MainWindow::OnMessage(uint32_t kind, uint32_t value, const std::string& data) {
  if (kind == platform::kMessageProgress) {
    // Applied with the batch's other events, in order: a report that comes after its song's
    // outcome changes nothing.
    session_.ReportProgress(data, value);
  } else if (kind == platform::kMessageFileList) {
    // A second start sends one list per argument, one message each: what the lists that arrive
    // together did not add is told in one message.
    handed_over_.Merge(AddFileListsQuietly({data}));
    if (!hand_over_pending_) {
      hand_over_pending_ = true;
      QTimer::singleShot(kHandOverGatherMs, this, [this] {
        hand_over_pending_ = false;
        const core::AddReport report = std::move(handed_over_);
        handed_over_ = {};
        ShowAddReport(report);
      });
    }
  }
}

// ---- the list views ----

void MainWindow::BuildLists() {
  song_model_ = new SongTableModel(session_.songs(), this);
  url_model_ = new UrlTableModel(session_.urls(), this);
  connect(song_model_, &CoreListModel::RowsCounted, this, &MainWindow::UpdateRowCounts);
  connect(url_model_, &CoreListModel::RowsCounted, this, &MainWindow::UpdateRowCounts);
  // Both lists take the skin's first list place; without one, the face's lower part.
  QRect place = skin_.lists().empty() ? QRect() : skin_.lists()[0].rect.ToQRect();
  if (place.isEmpty()) place = QRect(8, height() / 2, width() - 16, height() / 2 - 8);
  const auto make = [this, &place](QAbstractItemModel* model, int columns, int (*width)(int),
                                   const char* name) {
    auto* view = new QTableView(this);
    view->setObjectName(QString::fromUtf8(name));
    view->setModel(model);
    view->setGeometry(place);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    for (int c = 0; c < columns; ++c) view->setColumnWidth(c, width(c));
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& p) { ShowRightMenu(view, p); });
    return view;
  };
  song_view_ = make(song_model_, kSongColumns, &SongTableModel::Width, "SongList");
  url_view_ = make(url_model_, kUrlColumns, &UrlTableModel::Width, "UrlList");
  // Sizes and bit rates as wide as they come (a file over a gigabyte, uncompressed multichannel
  // sound) fit their columns in the font the list uses, with the cell's margins.
  const QFontMetrics metrics(song_view_->font());
  const int margin = 2 * song_view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
  const auto fit = [&](int column, const char* widest) {
    song_view_->setColumnWidth(
        column, std::max(SongTableModel::Width(column),
                         metrics.horizontalAdvance(QString::fromLatin1(widest)) + margin));
  };
  fit(kColSize, "8888.88 MB");
  fit(kColBitrate, "88888 kbps");
  url_view_->hide();
  song_view_->show();
  if (std::getenv("PELLMILL_TRACE")) TraceLists();
}

void MainWindow::TraceLists() {
  // What the song list shows, line by line on stderr, for scripts that drive the window.
  const auto cell = [this](int row, int column) {
    return song_model_->index(row, column).data().toString().toStdString();
  };
  // The File Name column shows the name; the whole path is its tooltip.
  const auto path = [this](int row) {
    return song_model_->index(row, kColFileName).data(Qt::ToolTipRole).toString().toStdString();
  };
  connect(song_model_, &QAbstractItemModel::rowsInserted, this,
          [path](const QModelIndex&, int first, int last) {
            for (int r = first; r <= last; ++r) {
              std::fprintf(stderr, "song %d %s\n", r + 1, path(r).c_str());
            }
          });
  connect(song_model_, &QAbstractItemModel::dataChanged, this,
          [this, cell, path](const QModelIndex& top, const QModelIndex& bottom) {
            if (top.column() > kColStatus || bottom.column() < kColStatus) return;
            for (int r = top.row(); r <= bottom.row(); ++r) {
              const std::string reason =
                  song_model_->index(r, kColStatus).data(Qt::ToolTipRole).toString().toStdString();
              std::fprintf(stderr, "status %d [%s] %s%s%s\n", r + 1, cell(r, kColStatus).c_str(),
                           path(r).c_str(), reason.empty() ? "" : ": ", reason.c_str());
            }
          });
  connect(this, &MainWindow::BatchEnded, this, [] { std::fprintf(stderr, "batch ended\n"); });
}

QTableView* MainWindow::VisibleView() const {
  return state_.songListHidden ? url_view_ : song_view_;
}

void MainWindow::ShowSongList() {
  if (!state_.songListHidden) return;
  state_.songListHidden = false;
  url_view_->hide();
  song_view_->show();
  controls_->RedrawButtons(true);
}

void MainWindow::ShowUrlList() {
  if (state_.songListHidden) return;
  state_.songListHidden = true;
  song_view_->hide();
  url_view_->show();
  controls_->RedrawButtons(true);
}

QMenu* MainWindow::PrepareRightMenu(const QPoint& global) {
  QTableView* view = VisibleView();
  if (!view || !view->isVisible() || view->model()->rowCount() == 0) return nullptr;
  if (!QRect(view->mapToGlobal(QPoint(0, 0)), view->size()).contains(global)) return nullptr;
  const bool selected = view->selectionModel() && view->selectionModel()->hasSelection();
  const bool converting = state_.converting;
  // Only songs are played, not addresses; a list can always be saved.
  action(Command::kPlayIt)->setEnabled(selected && view == song_view_);
  action(Command::kEdit)->setEnabled(selected);
  action(Command::kSaveList)->setEnabled(true);
  action(Command::kDelete)->setEnabled(selected && !converting);
  action(Command::kClearList)->setEnabled(!converting);
  UpdateConvertMenu();
  return submenus_[4];
}

void MainWindow::ShowRightMenu(QTableView* view, const QPoint& local) {
  const QPoint global = view->viewport()->mapToGlobal(local);
  if (QMenu* menu = PrepareRightMenu(global)) menu->popup(global);
}

void MainWindow::DeleteSelected() {
  // A batch names its songs by their rows: rows stay while it runs.
  if (state_.converting) return;
  QTableView* view = VisibleView();
  if (!view->selectionModel()) return;
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  int first = rows.front().row();
  for (const QModelIndex& i : rows) first = std::min(first, i.row());
  if (view == song_view_) {
    session_.songs().Delete(static_cast<size_t>(first));
  } else {
    session_.urls().Delete(static_cast<size_t>(first));
  }
}

void MainWindow::ClearVisibleList() {
  if (state_.converting) return;
  QMessageBox ask(QMessageBox::Information, tr("Kib"), tr("Empty Song List?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  ask.setObjectName(QStringLiteral("EmptySongList"));
  ask.button(QMessageBox::Yes)->setText(tr("&Yes"));
  ask.button(QMessageBox::No)->setText(tr("&No"));
  if (ask.exec() != QMessageBox::Yes || state_.converting) return;
  if (VisibleView() == song_view_) {
    session_.songs().Clear();
  } else {
    session_.urls().Clear();
  }
  PostCommand(Id(Command::kStopPlayer));
}

// ---- adding ----

bool MainWindow::OpenFilesDialog() {
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("OpenFiles"));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's own dialog, so that it can carry the button that adds the folder shown.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The dialog lists whatever the plug-ins offer, however many they are.
  dialog.setNameFilters(DialogNameFilters(CombinedFilter(session_.registry())));
  const std::string& favourite = session_.settings().searchFavourFolder;
  if (!favourite.empty() && QFileInfo(QString::fromStdString(favourite)).isDir()) {
    dialog.setDirectory(QString::fromStdString(favourite));
  }
  // Files are chosen in the list; the folder being shown is added, with the music below it, by
  // its own button.
  QString folder;
  auto* add_folder = new QPushButton(tr("Add This &Folder"), &dialog);
  add_folder->setObjectName(QStringLiteral("AddFolder"));
  add_folder->setToolTip(tr("Adds the music in the folder shown and in its subfolders"));
  connect(add_folder, &QPushButton::clicked, &dialog, [&dialog, &folder] {
    folder = dialog.directory().absolutePath();
    // Accepted as it stands: the dialog's own accept would want a file chosen.
    static_cast<QDialog&>(dialog).done(QDialog::Accepted);
  });
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(add_folder, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  AddPaths(folder.isEmpty() ? dialog.selectedFiles() : QStringList{folder});
  return true;
}

void MainWindow::AddUrl() {
  AddUrlDialog dialog(session_.urls(), this);
  if (dialog.exec() == QDialog::Accepted) ShowUrlList();
}

QString MainWindow::HelpPagePath() const {
  // The pages ship in the program folder, one per language.
  return QString::fromStdString(folder_) + (language_.flag()
                                                ? QStringLiteral("help/zh_CN/index.html")
                                                : QStringLiteral("help/en/index.html"));
}

void MainWindow::OpenHelp() {
  const std::string address =
      platform::GetProfileString(session_.settings().file, "CONFIG_INFO", "HELPURL", "", 1024);
  if (!address.empty()) {
    if (!QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(address)))) {
      Tell(QMessageBox::Information, tr("Help"),
           tr("The help page %1 cannot be opened.").arg(QString::fromStdString(address)));
    }
    return;
  }
  const QString page = HelpPagePath();
  if (!QFileInfo(page).isFile()) {
    Tell(QMessageBox::Warning, tr("Help"), tr("The help page %1 is missing.").arg(page));
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page))) {
    Tell(QMessageBox::Information, tr("Help"),
         tr("The help page %1 cannot be opened: no program to show it was found.").arg(page));
  }
}

void MainWindow::KeepLanguage() {
  // The next start opens in the language chosen now.
  core::Settings& settings = session_.settings();
  const int flag = language_.flag();
  if (settings.file.empty()) return;
  if (platform::WriteProfileString(settings.file, "CONFIG_INFO", "LANGUAGE",
                                   std::to_string(flag).c_str())) {
    settings.language = flag;
    return;
  }
  Tell(QMessageBox::Warning, tr("Language"),
       tr("The language cannot be kept for the next start: %1 cannot be written.")
           .arg(QString::fromStdString(settings.file)));
}

void MainWindow::Tell(int icon, const QString& title, const QString& text) {
  QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text, QMessageBox::Ok, this);
  box.button(QMessageBox::Ok)->setText(tr("OK"));
  box.exec();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  // Files and folders alike; a folder gives the music in it.
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  event->acceptProposedAction();
  AddPaths(paths);
}

// ---- the conversion batch ----

void MainWindow::StartConversion(uint32_t command) {
  if (state_.converting) return;
  const core::OutputTypeInfo* type = core::FindOutputTypeByCommand(static_cast<int>(command));
  if (!type || session_.songs().size() == 0) return;
  state_.convertCommand = command;
  {
    ConfirmDialog confirm(session_.Estimate(type->type), this);
    if (confirm.exec() != QDialog::Accepted) return;
  }
  // The workers of a cancelled batch may still be on their way out.
  session_.WaitBatch();
  const core::BatchPlan plan = session_.Plan(type->type);
  if (!plan.ok()) {
    Tell(QMessageBox::Warning, tr("Convert"), QString::fromStdString(plan.error));
    return;
  }
  state_.outputMode = static_cast<int>(type->type);
  state_.lastPercent = 0;
  clock_ = BatchClock{};
  clock_.estimate = plan.estimate.seconds;
  clock_.remaining = static_cast<int>(std::clamp<long long>(plan.estimate.seconds, 0, INT32_MAX));
  batch_rows_ = static_cast<int>(plan.jobs.size() + plan.refused.size());
  core::BatchOptions options;
  options.reportEndpoint = report_endpoint_;
  // Workers and the endpoint only queue; the window thread applies the events in order. The
  // session stops waking once the batch is over, and the window waits for the workers before it
  // goes, so the posted call never outlives the window.
  options.wake = [this] {
    QMetaObject::invokeMethod(
        this, [this] { DrainBatch(); }, Qt::QueuedConnection);
  };
  core::BatchCallbacks callbacks;
  callbacks.progress = [this](const std::string&, uint32_t percent) {
    state_.lastPercent = std::min<uint32_t>(percent, 100);
  };
  // The end is shown outside the drain: the album's save dialog runs a loop of its own.
  callbacks.batchDone = [this] {
    QMetaObject::invokeMethod(
        this, [this] { FinishBatch(); }, Qt::QueuedConnection);
  };
  state_.converting = true;
  std::string error;
  if (!session_.StartBatch(plan, options, std::move(callbacks), &error)) {
    state_.converting = false;
    // Songs that could not be queued already show why; anything else is said here.
    if (!plan.jobs.empty()) {
      Tell(QMessageBox::Warning, tr("Convert"), QString::fromStdString(error));
    }
    controls_->RedrawButtons(true);
    return;
  }
  controls_->SetTimeText(kElapsedText, 0);
  controls_->SetTimeText(kRemainingText, clock_.remaining);
  controls_->RedrawButtons(true);
}

void MainWindow::CancelConversion() {
  if (!state_.converting) return;
  // The songs in conversion and those still queued come back cancelled; the batch ends when the
  // last of them is applied (FinishBatch).
  session_.CancelBatch();
}

void MainWindow::DrainBatch() {
  session_.DrainBatchEvents();
}

void MainWindow::FinishBatch() {
  if (destroyed_ || !state_.converting || session_.batchOpen()) return;
  const bool finished = !session_.batchResults().cancelled;
  EndBatch(finished);
  if (finished) BuildAlbum();
}

int MainWindow::BatchSeconds() const {
  const core::BatchResults& results = session_.batchResults();
  const auto end = results.over ? results.ended : std::chrono::steady_clock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(end - results.started);
  return static_cast<int>(std::clamp<long long>(seconds.count(), 0, INT32_MAX));
}

void MainWindow::EndBatch(bool finished) {
  state_.converting = false;
  // The clock keeps the time the batch took; nothing remains of it. The bar ends full for a
  // finished batch and stays where a stopped one was.
  clock_.elapsed = BatchSeconds();
  clock_.remaining = 0;
  if (const SkinSlider* bar = skin_.FindSlider(kProgressSlider); bar && finished) {
    controls_->SetThumbPosition(kProgressSlider, bar->trackEnd());
  }
  controls_->SetTimeText(kElapsedText, clock_.elapsed);
  controls_->SetTimeText(kRemainingText, clock_.remaining);
  controls_->RedrawButtons(true);
  emit BatchEnded();
}

bool MainWindow::AskStopAndQuit() {
  QMessageBox ask(QMessageBox::Question, tr("Quit"),
                  tr("Songs are still converting. Stop the conversion and quit?"),
                  QMessageBox::NoButton, this);
  ask.setObjectName(QStringLiteral("CloseWhileConverting"));
  QPushButton* stop = ask.addButton(tr("&Stop and quit"), QMessageBox::AcceptRole);
  QPushButton* go_on = ask.addButton(tr("&Go on converting"), QMessageBox::RejectRole);
  stop->setObjectName(QStringLiteral("StopAndQuit"));
  go_on->setObjectName(QStringLiteral("GoOnConverting"));
  ask.setDefaultButton(go_on);
  ask.setEscapeButton(go_on);
  ask.exec();
  return ask.clickedButton() == stop;
}

void MainWindow::BuildMenu() {
  menu_ = new QMenu(this);
  const struct {
    int submenu;
    Command id;
  } items[] = {{0, Command::kLocationFiles}, {0, Command::kInternetUrl}, {1, Command::kSearchSong},
               {1, Command::kSearchAll},     {2, Command::kHelp},        {3, Command::kChinese},
               {3, Command::kEnglish},       {4, Command::kPlayIt},      {4, Command::kEdit},
               {4, Command::kDelete},        {4, Command::kClearList},   {4, Command::kSaveList}};
  // Submenu 4 is the lists' right-button menu.
  for (int i = 0; i < 5; ++i) submenus_.push_back(menu_->addMenu(QString()));
  for (const auto& item : items) {
    QAction* action = submenus_[item.submenu]->addAction(QString());
    const uint32_t id = Id(item.id);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    actions_.insert(id, action);
  }
  BuildConvertMenu();
  // The keys the menus show work anywhere in the window. In a list, Ctrl+C and Ctrl+A mean what
  // the menu says (a language, the search of every drive), not copy and select all: the window's
  // shortcuts are matched before the focused view sees the key.
  const struct {
    QKeySequence keys;
    Command id;
  } keys[] = {{QKeySequence(Qt::CTRL | Qt::Key_L), Command::kLocationFiles},
              {QKeySequence(Qt::CTRL | Qt::Key_I), Command::kInternetUrl},
              {QKeySequence(Qt::CTRL | Qt::Key_S), Command::kSearchSong},
              {QKeySequence(Qt::CTRL | Qt::Key_A), Command::kSearchAll},
              {QKeySequence(Qt::CTRL | Qt::Key_H), Command::kHelp},
              {QKeySequence(Qt::CTRL | Qt::Key_C), Command::kChinese},
              {QKeySequence(Qt::CTRL | Qt::Key_E), Command::kEnglish},
              {QKeySequence(Qt::Key_Delete), Command::kDelete}};
  for (const auto& key : keys) {
    auto* shortcut = new QShortcut(key.keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setObjectName(QStringLiteral("Shortcut%1").arg(Id(key.id)));
    QAction* menuAction = action(key.id);
    if (key.id == Command::kDelete) {
      // The right-button menu's Delete is enabled only while that menu is up and greyed during a
      // batch; the key decides for itself and says why it refuses.
      connect(shortcut, &QShortcut::activated, this, [this] {
        const QItemSelectionModel* selection = VisibleView()->selectionModel();
        if (state_.converting && selection && selection->hasSelection()) {
          Tell(QMessageBox::Information, tr("Song list"),
               tr("Songs cannot be removed while a batch is converting."));
          return;
        }
        OnCommand(Id(Command::kDelete));
      });
    } else {
      connect(shortcut, &QShortcut::activated, menuAction, &QAction::trigger);
    }
  }
}

void MainWindow::Retranslate() {
  setWindowTitle(tr("Velt Audio convert"));
  if (!menu_) return;
  submenus_[0]->setTitle(tr("ADDfile(s)"));
  submenus_[1]->setTitle(tr("AutoSearch"));
  submenus_[2]->setTitle(tr("Help"));
  submenus_[3]->setTitle(tr("Language"));
  submenus_[4]->setTitle(tr("RIGHTMENU"));
  action(Command::kLocationFiles)->setText(tr("&Location files...\t\tCtrl+L"));
  action(Command::kInternetUrl)->setText(tr("&Internet url...\t\tCtrl+I"));
  action(Command::kSearchSong)->setText(tr("Search &Song…\t\tCtrl+S"));
  action(Command::kSearchAll)->setText(tr("Search &All\t\tCtrl+A"));
  action(Command::kHelp)->setText(tr("&Help\t\tCtrl+H"));
  action(Command::kChinese)->setText(tr("&Chinese\t\tCtrl+C"));
  action(Command::kEnglish)->setText(tr("&English\t\tCtrl+E"));
  action(Command::kPlayIt)->setText(tr("&Play it"));
  action(Command::kEdit)->setText(tr("&Edit"));
  action(Command::kDelete)->setText(tr("&Delete"));
  action(Command::kClearList)->setText(tr("&Clear List"));
  action(Command::kSaveList)->setText(tr("&Save List"));
  RetranslateConvertMenu();
  if (song_model_) song_model_->Retitle();
  if (url_model_) url_model_->Retitle();
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    Retranslate();
    // The face's own texts are painted in the language in use.
    RepaintFace(true);
  }
  QWidget::changeEvent(event);
}

void MainWindow::PopupSubmenu(int index) {
  if (index < 0 || index >= submenus_.size()) return;
  submenus_[index]->popup(QCursor::pos());
}

void MainWindow::OnCommand(uint32_t id) {
  if (core::IsConvertCommand(id)) {
    StartConversion(id);
    emit CommandHandled(id);
    return;
  }
  if (OnPlayerCommand(id)) {
    emit CommandHandled(id);
    return;
  }
  if (OnListCommand(id)) {
    emit CommandHandled(id);
    return;
  }
  switch (static_cast<Command>(id)) {
    case Command::kLocationFiles:
      if (OpenFilesDialog()) ShowSongList();
      break;
    case Command::kInternetUrl:
      AddUrl();
      break;
    case Command::kHelp:
      OpenHelp();
      break;
    case Command::kDelete:
      DeleteSelected();
      break;
    case Command::kClearList:
      ClearVisibleList();
      break;
    case Command::kAddMenu:
      PopupSubmenu(0);
      break;
    case Command::kSearchMenu:
      // A running search was stopped by OnListCommand; otherwise the "AutoSearch" menu.
      if (!state_.searching) PopupSubmenu(1);
      break;
    case Command::kHelpMenu:
      PopupSubmenu(2);
      break;
    case Command::kLanguageMenu:
      PopupSubmenu(3);
      break;
    case Command::kChinese:
    case Command::kEnglish:
      if (static_cast<Command>(id) == Command::kChinese ? language_.SwitchToChinese()
                                                        : language_.SwitchToEnglish()) {
        Retranslate();  // at once, not when the posted language-change event arrives
        ShowSongList();
        KeepLanguage();
      }
      break;
    case Command::kCancelBatch:
      CancelConversion();
      break;
    case Command::kMinimise:
      showMinimized();
      break;
    case Command::kClose:
      // The user's close: a batch that still converts is stopped only when the user says so.
      if (state_.converting && !AskStopAndQuit()) break;
      close();
      break;
    case Command::kShowSongList:
      ShowSongList();
      break;
    case Command::kShowUrlList:
      ShowUrlList();
      break;
    case Command::kPreferences:
      OpenPreferencesSheet();
      break;
    default:
      // Search, song properties, list files and the preferences handle
      // their commands once they are built.
      break;
  }
  emit CommandHandled(id);
}

// ---- painting and the pointer ----

void MainWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect r = event->rect();
  if (skin_.backBuffer().isNull()) {
    painter.fillRect(r, QColor(40, 44, 52));
    return;
  }
  painter.drawImage(r.topLeft(), skin_.backBuffer(), r);
  if (!painted_) {
    painted_ = true;
    emit FirstPainted();
  }
}

void MainWindow::RepaintFace(bool compose) {
  if (skin_.backBuffer().isNull()) return;
  if (compose) skin_.Compose();
  controls_->RedrawAll();
  controls_->SetTimeText(kElapsedText, clock_.elapsed);
  controls_->SetTimeText(kRemainingText, clock_.remaining);
  update();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!skin_.resizable() || !skin_.Resize(width(), height())) return;
  setMask(skin_.region());
  if (!skin_.lists().empty()) {
    const QRect place = skin_.lists()[0].rect.ToQRect();
    if (song_view_) song_view_->setGeometry(place);
    if (url_view_) url_view_->setGeometry(place);
  }
  RepaintFace(false);
}

Qt::Edges MainWindow::ResizeEdgesAt(int x, int y) const {
  if (!skin_.resizable()) return {};
  // The border band a press grows the window from; the corner takes a larger square so that it
  // is found inside a rounded outline.
  constexpr int kBand = 5, kCorner = 16;
  const int w = width(), h = height();
  const bool wide = skin_.growsWide(), tall = skin_.growsTall();
  if (wide && tall && x >= w - kCorner && y >= h - kCorner) return Qt::RightEdge | Qt::BottomEdge;
  Qt::Edges edges;
  if (wide && x >= w - kBand) edges |= Qt::RightEdge;
  if (tall && y >= h - kBand) edges |= Qt::BottomEdge;
  return edges;
}

void MainWindow::KeepWindowSize() {
  core::Settings& settings = session_.settings();
  if (!skin_.resizable() || settings.file.empty()) return;
  if (settings.windowWidth == width() && settings.windowHeight == height()) return;
  if (!settings.windowWidth && !settings.windowHeight && width() == skin_.minimumWidth() &&
      height() == skin_.minimumHeight()) {
    return;
  }
  const bool ok = platform::WriteProfileString(settings.file, "CONFIG_INFO", "WINDOWWIDTH",
                                               std::to_string(width()).c_str()) &&
                  platform::WriteProfileString(settings.file, "CONFIG_INFO", "WINDOWHEIGHT",
                                               std::to_string(height()).c_str());
  if (!ok) {
    // The window is closing: there is no one left to tell but the log.
    std::fprintf(stderr, "pellmill: the window size cannot be kept: %s cannot be written\n",
                 settings.file.c_str());
    return;
  }
  settings.windowWidth = width();
  settings.windowHeight = height();
}

void MainWindow::UpdateScreen(const QRect& rect) {
  screen_updates_.push_back(rect);
  update(rect);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  if (const Qt::Edges edges = ResizeEdgesAt(p.x(), p.y())) {
    if (QWindow* window = windowHandle(); window && window->startSystemResize(edges)) return;
    manual_resize_ = edges;
    resize_origin_ = event->globalPosition().toPoint();
    resize_start_ = size();
    return;
  }
  controls_->Press(p.x(), p.y());
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (manual_drag_) {
    move(event->globalPosition().toPoint() - drag_offset_);
    return;
  }
  if (manual_resize_) {
    const QPoint d = event->globalPosition().toPoint() - resize_origin_;
    resize(resize_start_.width() + (manual_resize_ & Qt::RightEdge ? d.x() : 0),
           resize_start_.height() + (manual_resize_ & Qt::BottomEdge ? d.y() : 0));
    return;
  }
  controls_->Move(p.x(), p.y());
  if (!controls_->captured()) {
    const Qt::Edges edges = ResizeEdgesAt(p.x(), p.y());
    if (edges == (Qt::RightEdge | Qt::BottomEdge)) {
      setCursor(Qt::SizeFDiagCursor);
    } else if (edges) {
      setCursor(edges & Qt::RightEdge ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    } else if (resize_cursor_) {
      setCursor(Qt::ArrowCursor);
    }
    resize_cursor_ = edges != Qt::Edges();
  }
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (manual_drag_) {
    manual_drag_ = false;
    return;
  }
  if (manual_resize_) {
    manual_resize_ = {};
    return;
  }
  const QPoint p = event->position().toPoint();
  controls_->Release(p.x(), p.y());
}

void MainWindow::leaveEvent(QEvent* event) {
  // The pointer left the window: whatever was hovered goes back to its look.
  if (!controls_->captured()) controls_->Move(-1, -1);
  QWidget::leaveEvent(event);
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const std::string tip = controls_->TooltipAt(help->pos().x(), help->pos().y());
    if (tip.empty()) {
      QToolTip::hideText();
    } else {
      last_tooltip_ = QString::fromStdString(tip);
      QToolTip::showText(help->globalPos(), last_tooltip_, this);
    }
    return true;
  }
  return QWidget::event(event);
}

void MainWindow::PostCommand(uint32_t id) {
  QMetaObject::invokeMethod(
      this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
}

void MainWindow::Beep() {
  QApplication::beep();
}

void MainWindow::BeginWindowDrag(int x, int y) {
  if (QWindow* window = windowHandle(); window && window->startSystemMove()) return;
  // Without a window manager that moves windows, the window follows the pointer itself.
  manual_drag_ = true;
  drag_offset_ = QPoint(x, y);
}

void MainWindow::SetCapture(bool on) {
  // A pressed widget keeps the pointer until release; nothing more to do than to note it.
  state_.pressedControl = on ? controls_->pressedId() : 0;
}

void MainWindow::SetControlCursor(const std::string& file) {
  if (file.empty()) {
    setCursor(Qt::PointingHandCursor);
    return;
  }
  const QString name = QString::fromStdString(file);
  auto it = cursors_.find(name);
  if (it == cursors_.end()) {
    const QPixmap pixmap(name);
    it = cursors_.insert(name, pixmap.isNull() ? QCursor(Qt::ArrowCursor) : QCursor(pixmap, 0, 0));
  }
  setCursor(*it);
}

void MainWindow::SetArrowCursor() {
  setCursor(Qt::ArrowCursor);
}

void MainWindow::SetTooltipActive(bool active) {
  if (!active) QToolTip::hideText();
}

// SetVolume, Volume and SeekPercent: main_window_player.cpp.

// ---- tick and shutdown ----

void MainWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_) Tick();
}

void MainWindow::Tick() {
  PlayerTick();
  if (state_.converting) {
    // Both clocks come from the batch itself: the time since it started, and what its progress so
    // far says is left (the estimate while too little is done to tell).
    const core::BatchResults& results = session_.batchResults();
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - results.started;
    clock_.elapsed = BatchSeconds();
    clock_.remaining = static_cast<int>(
        std::clamp<long long>(core::RemainingSeconds(elapsed.count(), results.AudioSecondsDone(),
                                                     results.AudioSecondsTotal(), clock_.estimate),
                              0, INT32_MAX));
    if (const SkinSlider* bar = skin_.FindSlider(kProgressSlider)) {
      const int thumb = ProgressThumb(clock_, bar->trackStart(), bar->trackEnd(), batch_rows_,
                                      session_.jobsLeft(), state_.lastPercent);
      controls_->SetThumbPosition(kProgressSlider, thumb);
    }
    controls_->SetTimeText(kElapsedText, clock_.elapsed);
    controls_->SetTimeText(kRemainingText, clock_.remaining);
    ++clock_.tick;
  }
  CollectAlbum();
  controls_->RedrawButtons(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A close from the window system (its close button, a key) asks like the skin's close button;
  // a close the program makes itself (quitting, a signal) never waits for an answer.
  if (event->spontaneous() && state_.converting && !AskStopAndQuit()) {
    event->ignore();
    return;
  }
  OnDestroy();
  event->accept();
}

void MainWindow::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  KeepWindowSize();
  if (timer_) killTimer(timer_);
  timer_ = 0;
  DestroyPlayer();
  StopSearch();
  // A batch still running ends in order: this process's servers end, interrupted songs leave
  // nothing behind, and the workers are gone before the window is.
  if (state_.converting) session_.CancelBatch();
  session_.WaitBatch();
  state_.converting = false;
  skin_.Unload();
  language_.Release();
}

}  // namespace pellmill::ui
