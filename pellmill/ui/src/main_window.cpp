#include "pellmill/ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHelpEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimerEvent>
#include <QToolTip>
#include <QWindow>

namespace pellmill::ui {

namespace {

constexpr uint32_t kCmdLocationFiles = 40004;
constexpr uint32_t kCmdInternetUrl = 40005;
constexpr uint32_t kCmdSearchSong = 40006;
constexpr uint32_t kCmdSearchAll = 40007;
constexpr uint32_t kCmdHelp = 40008;
constexpr uint32_t kCmdChinese = 40012;
constexpr uint32_t kCmdEnglish = 40013;
constexpr uint32_t kCmdMinimise = 50070;
constexpr uint32_t kCmdClose = 50071;

}  // namespace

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
  return true;
}

bool Language::LoadStartup() {
  return Install("Pellmill936");
}

bool Language::SwitchToChinese() {
  if (active_) return false;
  if (kept_) {
    active_ = std::move(kept_);
    QCoreApplication::installTranslator(active_.get());
    return true;
  }
  return Install("Lingot936");
}

bool Language::SwitchToEnglish() {
  if (!active_) return false;
  QCoreApplication::removeTranslator(active_.get());
  kept_ = std::move(active_);
  return true;
}

void Language::Release() {
  if (active_ && QCoreApplication::instance()) QCoreApplication::removeTranslator(active_.get());
  active_.reset();
  kept_.reset();
}

// ---- MainWindow ----

MainWindow::MainWindow(std::string programFolder, int languageFlag)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      folder_(std::move(programFolder)),
      skin_(folder_),
      language_(folder_),
      songs_(&registry_) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setObjectName(QStringLiteral("Pell_Mill"));
  if (languageFlag != 0) language_.LoadStartup();
  controls_ = std::make_unique<SkinControls>(
      skin_, [this](int selector) { return QueryState(selector); },
      static_cast<ControlHost&>(*this));
  songs_.SetChangeFn([this](size_t) {
    QMetaObject::invokeMethod(
        this, [this] { UpdateRowCounts(); }, Qt::QueuedConnection);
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
  if (skin_.width() > 0 && skin_.height() > 0) {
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
  Retranslate();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableGeometry();
    move(desk.x() + (desk.width() - width()) / 2, desk.y() + (desk.height() - height()) / 2);
  }
  timer_ = startTimer(500);
  return true;
}

void MainWindow::StartBackground(const std::string& startupFiles) {
  state_.pluginCount = static_cast<int>(registry_.Scan(folder_ + "DllFile/"));
  if (!startupFiles.empty()) AddFileList(startupFiles);
}

void MainWindow::AddFileList(const std::string& list) {
  for (const std::string& path : ParseFileList(list)) songs_.AddSong(path);
  UpdateRowCounts();
}

void MainWindow::UpdateRowCounts() {
  state_.songRows = static_cast<int>(songs_.size());
  controls_->RedrawButtons(true);
}

int MainWindow::GetActiveList(int selector) const {
  // The list views arrive with the song list's window code; until then the song list is the
  // visible one.
  if (selector == 1) return state_.songListHidden ? 2 : 1;
  return GetActiveListValue(&state_, selector);
}

void MainWindow::OnMessage(uint32_t kind, uint32_t value, const std::string& data) {
  if (kind == 1) {
    if (!state_.converting) return;
    songs_.SetConvertStatus(data, value);
    state_.lastPercent = value;
  } else if (kind == 2) {
    AddFileList(data);
  }
}

void MainWindow::BuildMenu() {
  menu_ = new QMenu(this);
  const struct {
    int submenu;
    uint32_t id;
  } items[] = {{0, kCmdLocationFiles}, {0, kCmdInternetUrl}, {1, kCmdSearchSong},
               {1, kCmdSearchAll},     {2, kCmdHelp},        {3, kCmdChinese},
               {3, kCmdEnglish}};
  for (int i = 0; i < 4; ++i) submenus_.push_back(menu_->addMenu(QString()));
  for (const auto& item : items) {
    QAction* action = submenus_[item.submenu]->addAction(QString());
    const uint32_t id = item.id;
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    actions_.insert(id, action);
  }
}

void MainWindow::Retranslate() {
  setWindowTitle(tr("Velt Audio convert"));
  if (!menu_) return;
  submenus_[0]->setTitle(tr("ADDfile(s)"));
  submenus_[1]->setTitle(tr("AutoSearch"));
  submenus_[2]->setTitle(tr("Help"));
  submenus_[3]->setTitle(tr("Language"));
  actions_[kCmdLocationFiles]->setText(tr("&Location files...\t\tCtrl+L"));
  actions_[kCmdInternetUrl]->setText(tr("&Internet url...\t\tCtrl+I"));
  actions_[kCmdSearchSong]->setText(tr("Search &Song…\t\tCtrl+S"));
  actions_[kCmdSearchAll]->setText(tr("Search &All\t\tCtrl+A"));
  actions_[kCmdHelp]->setText(tr("&Help\t\tCtrl+H"));
  actions_[kCmdChinese]->setText(tr("&Chinese\t\tCtrl+C"));
  actions_[kCmdEnglish]->setText(tr("&English\t\tCtrl+E"));
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) Retranslate();
  QWidget::changeEvent(event);
}

void MainWindow::PopupSubmenu(int index) {
  if (index < 0 || index >= submenus_.size()) return;
  submenus_[index]->popup(QCursor::pos());
}

void MainWindow::OnCommand(uint32_t id) {
  switch (id) {
    case 50050:
      PopupSubmenu(0);
      break;
    case 50051:
      // A running music search is stopped here once the search exists.
      if (!state_.searching) PopupSubmenu(1);
      break;
    case 50055:
      PopupSubmenu(2);
      break;
    case 50062:
      PopupSubmenu(3);
      break;
    case kCmdChinese:
    case kCmdEnglish:
      if (id == kCmdChinese ? language_.SwitchToChinese() : language_.SwitchToEnglish()) {
        state_.songListHidden = false;
        Retranslate();  // at once, not when the posted language-change event arrives
      }
      break;
    case 50068:
      state_.repeat = !state_.repeat;
      break;
    case kCmdMinimise:
      showMinimized();
      break;
    case kCmdClose:
      close();
      break;
    default:
      // Song list views, adding files, search, conversion, the player, the mixer and the
      // preferences handle their commands once they are built.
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

void MainWindow::UpdateScreen(const QRect& rect) {
  screen_updates_.push_back(rect);
  update(rect);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  controls_->Press(p.x(), p.y());
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (manual_drag_) {
    move(event->globalPosition().toPoint() - drag_offset_);
    return;
  }
  controls_->Move(p.x(), p.y());
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (manual_drag_) {
    manual_drag_ = false;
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

void MainWindow::SetVolume(int volume) {
  // The mixer keeps the volume once it is built; until then the window remembers it.
  state_.leftVolume = state_.rightVolume = volume;
}

int MainWindow::Volume() {
  // No mixer yet: the volume thumb stays where the user put it.
  return -1;
}

void MainWindow::SeekPercent(int) {
  // The preview player seeks once it exists.
}

// ---- tick and shutdown ----

void MainWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_) Tick();
}

void MainWindow::Tick() {
  // The seek bar, the batch clock and the progress bar join the tick with the player and the
  // conversion batch; the buttons follow the state on every tick.
  controls_->RedrawButtons(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  OnDestroy();
  event->accept();
}

void MainWindow::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (timer_) killTimer(timer_);
  timer_ = 0;
  skin_.Unload();
  language_.Release();
  registry_.UnloadAll();
}

}  // namespace pellmill::ui
