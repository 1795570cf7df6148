// The state of the main window that controls, workers and dialogs ask about, and the file-list
// format of the command line and of file-list messages. No widgets.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellmill::ui {

struct MainState {
  int pluginCount = 0;
  uint32_t pressedControl = 0;
  int pressedIndex = -1;
  bool searching = false;
  bool askListName = true;
  int jobFlag = 1;
  bool stopped = true;
  bool playing = false;
  bool repeat = true;
  bool soundOn = true;
  bool mixerMissing = false;  // no system mixer could be opened
  std::atomic<bool> converting{false};
  int leftVolume = 0, rightVolume = 0;
  uint32_t convertCommand = 0;
  int outputMode = 0;  // 2 MP3, 3 WAV, 4 WMA, 5 RA, 6 DAC
  std::atomic<uint32_t> lastPercent{0};
  // Row counts of the two lists and which one is shown.
  std::atomic<int> songRows{0};
  std::atomic<int> urlRows{0};
  std::atomic<bool> songListHidden{false};
};

// The clock and progress bar of a batch, moved by the 500 ms tick while it runs and kept at its
// end.
struct BatchClock {
  int tick = 1;
  int elapsed = 0;         // seconds since the batch started; at its end, the time it took
  int remaining = 0;       // seconds still to go, from the batch's own progress
  long long estimate = 0;  // what the confirm dialog expected, in seconds
  int base = 0;            // progress offset of the jobs already done
};

// Where the progress bar's thumb goes (its start along the track) with rows songs in the batch,
// left jobs not yet finished and the last percent reported: the finished share of the track, and
// for the last job its share filled by the percent (full at 90 %). Never beyond the track's end.
int ProgressThumb(BatchClock& clock, int trackMin, int trackMax, int rows, int left,
                  uint32_t lastPercent);

// QueryState: 0 playing, 2 repeat, 3 sound on, 4 converting, 5 song rows, 6 URL rows, 7 song
// list hidden, 8 searching, 9 no mixer; anything else, and no state, gives 0.
int QueryState(const MainState* state, int selector);

// GetActiveList selectors 2 (song rows) and 3 (output mode); 1 (the visible list) is answered by
// the window, which owns the list widgets. Other selectors give 0.
int GetActiveListValue(const MainState* state, int selector);

// A file list: items separated by the byte 0x01. The first item is a full path; every further
// item is a name in the first item's folder. An empty list, or a first item shorter than 3
// bytes, gives no paths.
std::vector<std::string> ParseFileList(std::string_view text);

}  // namespace pellmill::ui
