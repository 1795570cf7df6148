// The main window's preview player and volume: the player's buttons, "&Play it" and a
// double-click on a row, the seek slider, the end of a song, the sound button and the volume
// slider over the system mixer.
//
// Threads. The player's end notice arrives on the audio output's thread and the mixer's change
// notice on its watcher thread; both only post to the window thread, which does everything else.
#include <QAbstractButton>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "pellmill/ui/main_window.h"

namespace pellmill::ui {

using core::Command;
using core::Id;

namespace {

// Draws the row being played in bold, with a mark in its number column.
class PlayingRowDelegate : public QStyledItemDelegate {
 public:
  PlayingRowDelegate(std::function<int()> playing, QObject* parent)
      : QStyledItemDelegate(parent), playing_(std::move(playing)) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.row() != playing_()) return;
    option->font.setBold(true);
    if (index.column() == kColId) option->text = QStringLiteral("\u25B6 ") + option->text;
  }

 private:
  std::function<int()> playing_;
};

bool OutputFailure(core::PlayFailure why) {
  return why == core::PlayFailure::kNoOutput || why == core::PlayFailure::kOutputFailed;
}

}  // namespace

void MainWindow::CreatePlayer() {
  player_ = std::make_unique<core::SongPlayer>(&session_.registry());
  if (!player_->LoadOutput(folder_)) {
    player_error_ = tr("Playback is disabled: the audio output cannot be loaded.\n%1")
                        .arg(QString::fromStdString(player_->lastError()));
    // Noted in the log only: a start without sound is no error of its own, and a box there would
    // stand in front of every user without a sound card. The first player command answers with
    // this reason.
    std::fprintf(stderr, "pellmill: %s\n", player_error_.toLocal8Bit().constData());
  }
  // The end of a song is noticed on the output's thread: only a post from there.
  player_->SetEndHandler([this](uint64_t generation) {
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (!player_commands_) return;
          output_failed_ = false;
          play_failures_.clear();
          player_commands_->SongEnded(generation);
          ReportPlayFailures();
        },
        Qt::QueuedConnection);
  });
  player_commands_ = std::make_unique<core::PlayerCommands>(
      *player_, core::SongListRows(session_.songs(), [this] { return FirstSelectedSong(); }));
  player_commands_->setRepeat(state_.repeat);
  player_commands_->changed = [this] { SyncPlayerState(); };
  player_commands_->failed = [this](size_t row, const std::string& reason) {
    if (OutputFailure(player_->lastFailure())) {
      output_failed_ = true;
      play_failures_ = QStringList{QString::fromStdString(reason)};
      return;
    }
    if (play_failures_.size() < 10) {
      play_failures_ << tr("Song %1: %2").arg(row + 1).arg(QString::fromStdString(reason));
    }
  };

  if (song_view_) {
    song_view_->setItemDelegate(new PlayingRowDelegate([this] { return playingRow(); }, this));
    connect(song_view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
      if (!index.isValid() || RefuseWithoutOutput()) return;
      play_failures_.clear();
      output_failed_ = false;
      player_commands_->PlayRow(static_cast<size_t>(index.row()));
      ReportPlayFailures();
    });
  }

  UseMixer(nullptr);
}

void MainWindow::UseMixer(std::unique_ptr<mixer::MixerBackend> backend) {
  volume_.Close();
  // Read, never set, until the user moves the slider or presses the sound button.
  state_.mixerMissing = !(backend ? volume_.Open(std::move(backend)) : volume_.Open());
  if (!state_.mixerMissing) {
    uint16_t left = 0, right = 0;
    volume_.GetVolume(&left, &right);
    state_.leftVolume = left;
    state_.rightVolume = right;
    if (volume_.hasMute()) state_.soundOn = !volume_.muted();
    volume_.Watch([this] {
      QMetaObject::invokeMethod(
          this, [this] { SyncVolumeFromMixer(); }, Qt::QueuedConnection);
    });
  } else {
    state_.leftVolume = state_.rightVolume = mixer::VolumeControl::kNoMixerVolume;
  }
  controls_->SyncVolumeThumb();
  controls_->RedrawButtons(true);
}

void MainWindow::DestroyPlayer() {
  // The output's thread ends with the player, so no end notice follows.
  if (player_commands_) {
    player_commands_->changed = nullptr;
    player_commands_->failed = nullptr;
    player_commands_->Stop();
  }
  player_commands_.reset();
  if (player_) player_->UnloadOutput();
  player_.reset();
  volume_.Close();
}

int MainWindow::playingRow() const {
  if (!player_commands_ || !player_commands_->current()) return -1;
  return static_cast<int>(*player_commands_->current());
}

std::optional<size_t> MainWindow::FirstSelectedSong() const {
  if (!song_view_ || !song_view_->selectionModel()) return std::nullopt;
  const QModelIndexList rows = song_view_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  int first = rows.front().row();
  for (const QModelIndex& i : rows) first = std::min(first, i.row());
  return static_cast<size_t>(first);
}

bool MainWindow::RefuseWithoutOutput() {
  if (playerAvailable()) return false;
  Tell(QMessageBox::Warning, tr("Play"), player_error_);
  return true;
}

void MainWindow::ReportPlayFailures() {
  if (play_failures_.isEmpty()) return;
  const QString text =
      output_failed_
          ? tr("The audio output cannot be opened, so nothing can be played.\n%1")
                .arg(play_failures_.front())
          : tr("These songs cannot be played:\n%1").arg(play_failures_.join(QLatin1Char('\n')));
  play_failures_.clear();
  output_failed_ = false;
  std::fprintf(stderr, "pellmill: %s\n", text.toLocal8Bit().constData());
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Play"), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("PlayFailed"));
  box->button(QMessageBox::Ok)->setText(tr("OK"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
}

bool MainWindow::OnPlayerCommand(uint32_t id) {
  switch (static_cast<Command>(id)) {
    case Command::kPlayIt:
    case Command::kPlayPause:
    case Command::kStopPlayer:
    case Command::kPlayerBack:
    case Command::kPlayerForward:
      break;
    case Command::kSoundToggle:
      if (state_.soundOn) {
        volume_.MuteOutput();
      } else {
        volume_.UnmuteOutput();
      }
      state_.soundOn = !state_.soundOn;
      controls_->RedrawButtons(true);
      return true;
    case Command::kRepeatToggle:
      state_.repeat = !state_.repeat;
      if (player_commands_) player_commands_->setRepeat(state_.repeat);
      controls_->RedrawButtons(true);
      return true;
    default:
      return false;
  }
  if (!player_commands_) return true;
  core::PlayerCommands& commands = *player_commands_;
  const Command command = static_cast<Command>(id);
  if (command == Command::kStopPlayer) {
    commands.Stop();
    return true;
  }
  if (RefuseWithoutOutput()) return true;
  play_failures_.clear();
  output_failed_ = false;
  switch (command) {
    case Command::kPlayIt:
      // The song list's first selected row; the URL list holds addresses, which are not played.
      if (state_.songListHidden) break;
      if (const std::optional<size_t> row = FirstSelectedSong()) commands.PlayRow(*row);
      break;
    case Command::kPlayPause:
      if (!commands.PlayPause() && commands.paused()) {
        play_failures_ << QString::fromStdString(player_->lastError());
        output_failed_ = true;
      }
      break;
    case Command::kPlayerBack:
      commands.Back();
      break;
    case Command::kPlayerForward:
      commands.Forward();
      break;
    default:
      break;
  }
  ReportPlayFailures();
  return true;
}

void MainWindow::SyncPlayerState() {
  if (!player_commands_) return;
  const bool was_playing = state_.playing;
  state_.playing = player_commands_->playing();
  state_.stopped = player_commands_->stopped();
  if (player_commands_->stopped()) {
    if (const SkinSlider* seek = skin_.FindSlider(kSeekSlider)) {
      controls_->SetThumbPosition(kSeekSlider, seek->trackStart());
    }
  }
  if (was_playing != state_.playing) controls_->RedrawButtons(true);
  if (song_view_) song_view_->viewport()->update();
  if (std::getenv("PELLMILL_TRACE")) {
    // For scripts that drive the window: what the player does, one line per change.
    if (player_commands_->stopped()) {
      std::fprintf(stderr, "player stopped\n");
    } else {
      std::fprintf(stderr, "player %s %d\n", state_.playing ? "playing" : "paused",
                   playingRow() + 1);
    }
  }
  emit PlayerChanged();
}

void MainWindow::PlayerTick() {
  if (!state_.playing || !player_commands_) return;
  const SkinSlider* seek = skin_.FindSlider(kSeekSlider);
  // The user's hand on the thumb wins until it lets go.
  if (!seek || (controls_->captured() && controls_->pressedId() == kSeekSlider)) return;
  const int percent = static_cast<int>(player_commands_->SliderPercent());
  controls_->SetThumbPosition(kSeekSlider, ThumbForPercent(*seek, std::clamp(percent, 0, 100)));
}

void MainWindow::SyncVolumeFromMixer() {
  if (!volume_.isOpen()) return;
  uint16_t left = 0, right = 0;
  if (volume_.GetVolume(&left, &right)) {
    state_.leftVolume = left;
    state_.rightVolume = right;
  }
  if (volume_.hasMute()) state_.soundOn = !volume_.muted();
  controls_->SyncVolumeThumb();
  controls_->RedrawButtons(true);
}

// ---- ControlHost: the sliders ----

void MainWindow::SetVolume(int volume) {
  const auto v = static_cast<uint16_t>(std::clamp(volume, 0, 65535));
  state_.leftVolume = state_.rightVolume = v;
  volume_.SetVolume(v, v);
}

std::string MainWindow::DisabledTip(uint32_t id) {
  if ((id == Id(Command::kSoundToggle) || id == kVolumeSlider) && state_.mixerMissing) {
    return tr("No sound mixer was found: the volume cannot be set.").toStdString();
  }
  return {};
}

int MainWindow::Volume() {
  if (!volume_.isOpen()) return -1;  // no mixer: the thumb stays where the user put it
  uint16_t left = 0, right = 0;
  if (!volume_.GetVolume(&left, &right)) return -1;
  return std::max(left, right);
}

void MainWindow::SeekPercent(int percent) {
  if (player_commands_) player_commands_->Seek(percent);
}

}  // namespace pellmill::ui
