// The player's commands as the main window offers them (Play it, play/pause, stop, back, forward,
// the end of a song, the seek slider), with the window's playing, paused and stopped flags and the
// index of the row being played. The window and pellmill-cli drive the same object: the window
// from its menu, buttons and tick, the command line from its keys. Owner thread only, like the
// SongPlayer it drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pellmill/core/player.h"
#include "pellmill/core/song_list.h"

namespace pellmill::core {

// The rows the player walks: how many there are, the file of a row, and the row the user
// selected (nullopt: none).
struct PlayerRows {
  std::function<size_t()> count;
  std::function<std::string(size_t row)> path;
  std::function<std::optional<size_t>()> selected;
};

// The song list's rows (column 1 is the file), with the window's selection.
PlayerRows SongListRows(const SongList& songs, std::function<std::optional<size_t>()> selected);

class PlayerCommands {
 public:
  PlayerCommands(SongPlayer& player, PlayerRows rows);

  // "&Play it" and a double-click: plays the row. False when the row cannot be played (the
  // reason in player().lastError()); the flags then say stopped.
  bool PlayRow(size_t row);
  // Play/pause button: pauses a playing song, resumes a paused one, otherwise plays the selected
  // row (the first row when none is selected). The flags follow what really happened.
  bool PlayPause();
  // Stop button: stops and forgets the current row.
  void Stop();
  // Back and forward buttons: a tenth of the song.
  bool Back() { return player_.Back(); }
  bool Forward() { return player_.Forward(); }
  // Skip to the next or previous row (wrapping with repeat on), keeping the player's state:
  // a stopped player stays stopped. Rows that cannot be played are passed over.
  bool Next();
  bool Previous();
  // A song ended (the end handler's notice, handed to the owner thread): the next row plays; after
  // the last row, row 0 with repeat on, otherwise the player stops. Rows that cannot be played are
  // passed over, each row at most once. Stale notices are ignored. True when a song plays on.
  bool SongEnded(uint64_t generation);
  // Seek slider released at percent: only while a song plays or is paused.
  bool Seek(int percent);
  // Where the seek slider stands (the tick): 0 to 100.
  double SliderPercent() { return player_.PositionPercent(); }

  void setRepeat(bool on) { repeat_ = on; }
  bool repeat() const { return repeat_; }
  // The row being played or paused, or nullopt.
  std::optional<size_t> current() const { return current_; }
  bool playing() const { return playing_; }
  bool paused() const { return paused_; }
  bool stopped() const { return !playing_ && !paused_; }

  SongPlayer& player() { return player_; }

  // Called after every change of the flags or of the current row (redraw the play/pause button,
  // mark the row). Owner thread.
  std::function<void()> changed;
  // Called for each row that could not be played, with the reason. Owner thread.
  std::function<void(size_t row, const std::string& reason)> failed;

 private:
  // Plays rows from first on in the given direction until one plays or every row was tried.
  bool PlayFrom(size_t first, int direction, bool wrap);
  void SetState(bool playing, bool paused, std::optional<size_t> current);

  SongPlayer& player_;
  PlayerRows rows_;
  bool repeat_ = false;
  bool playing_ = false;
  bool paused_ = false;
  std::optional<size_t> current_;
};

}  // namespace pellmill::core
