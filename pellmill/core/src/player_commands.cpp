/*
 * Turns play, pause, stop, skip and seek requests into calls on a SongPlayer, over rows that
 * PlayerRows supplies as a count and a path per row. PlayRow, PlayFrom and Stop end in SetState,
 * which stores the new state and then calls changed. Next, Previous and SongEnded choose a
 * starting row and leave it to PlayFrom to step past rows that will not play.
 */
#include "pellmill/core/player_commands.h"

namespace pellmill::core {

// Keeps a reference to the list, so the list must outlive the returned rows; later edits to it
// show through.
PlayerRows SongListRows(const SongList& songs, std::function<std::optional<size_t>()> selected) {
  return {[&songs] { return songs.size(); },
          [&songs](size_t row) { return row < songs.size() ? songs.Row(row).path : std::string(); },
          std::move(selected)};
}

PlayerCommands::PlayerCommands(SongPlayer& player, PlayerRows rows)
    : player_(player), rows_(std::move(rows)) {}

void PlayerCommands::SetState(bool playing, bool paused, std::optional<size_t> current) {
  playing_ = playing;
  paused_ = paused;
  current_ = current;
  if (changed) changed();
}

bool PlayerCommands::PlayRow(size_t row) {
  player_.Reset();
  if (row >= rows_.count()) {
    SetState(false, false, std::nullopt);
    return false;
  }
  const bool ok = player_.Play(rows_.path(row));
  if (!ok && failed) failed(row, player_.lastError());
  SetState(ok, false, ok ? std::optional<size_t>(row) : std::nullopt);
  return ok;
}

bool PlayerCommands::PlayPause() {
  if (playing_) {
    if (!player_.PauseResume()) return false;
    SetState(false, true, current_);
    return true;
  }
  if (paused_) {
    if (!player_.PauseResume()) return false;
    SetState(true, false, current_);
    return true;
  }
  const size_t count = rows_.count();
  if (count == 0) return false;
  std::optional<size_t> row = rows_.selected ? rows_.selected() : std::nullopt;
  // A selection past the end, such as row 7 of 5, falls back to row 0.
  return PlayRow(row && *row < count ? *row : 0);
}

void PlayerCommands::Stop() {
  player_.Reset();
  SetState(false, false, std::nullopt);
}

// Tries each row at most once, so a wrapping list of unplayable songs still ends, in the stopped
// state.
bool PlayerCommands::PlayFrom(size_t first, int direction, bool wrap) {
  const size_t count = rows_.count();
  size_t row = first;
  for (size_t tried = 0; tried < count; ++tried) {
    if (row >= count) {
      if (!wrap) break;
      row = direction > 0 ? 0 : count - 1;
    }
    if (player_.Play(rows_.path(row))) {
      SetState(true, false, row);
      return true;
    }
    if (failed) failed(row, player_.lastError());
    // Without a working output every row fails alike.
    const PlayFailure why = player_.lastFailure();
    if (why == PlayFailure::kNoOutput || why == PlayFailure::kOutputFailed) break;
    // Stepping back from row 0 of 5 gives 5, which the range check above turns into row 4, or into
    // the end without wrap.
    row = direction > 0 ? row + 1 : (row == 0 ? count : row - 1);
  }
  player_.Reset();
  SetState(false, false, std::nullopt);
  return false;
}

bool PlayerCommands::Next() {
  if (stopped()) return false;
  const bool was_paused = paused_;
  const size_t from = current_ ? *current_ + 1 : 0;
  if (!PlayFrom(from, 1, repeat_)) return false;
  // PlayFrom leaves the song playing, so a paused player is paused again on the new row.
  if (was_paused && player_.PauseResume()) SetState(false, true, current_);
  return true;
}

bool PlayerCommands::Previous() {
  if (stopped()) return false;
  const bool was_paused = paused_;
  const size_t count = rows_.count();
  // Without repeat, row 0 starts over; with repeat and 3 rows it goes to row 2.
  const size_t from = current_ && *current_ > 0 ? *current_ - 1 : (repeat_ ? count - 1 : 0);
  if (!PlayFrom(from, -1, repeat_)) return false;
  if (was_paused && player_.PauseResume()) SetState(false, true, current_);
  return true;
}

bool PlayerCommands::SongEnded(uint64_t generation) {
  if (!player_.HandleEnd(generation)) return false;
  const size_t from = current_ ? *current_ + 1 : 0;
  return PlayFrom(from, 1, repeat_);
}

bool PlayerCommands::Seek(int percent) {
  if (stopped()) return false;
  return player_.SeekPercent(percent);
}

}  // namespace pellmill::core
