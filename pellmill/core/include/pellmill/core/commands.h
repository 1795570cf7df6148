// The main window's command and control numbers, and the selectors of its state queries. The
// numbers are those of the menu and of the skin ("SKIN.ini" names buttons by them), so they never
// change; code uses the names.
#pragma once

#include <cstdint>

namespace pellmill::core {

// WM_COMMAND-like ids: 400xx from the menu, 500xx from the skinned buttons.
enum class Command : uint32_t {
  // Menu.
  kLocationFiles = 40004,  // "&Location files..."
  kInternetUrl = 40005,    // "&Internet url..."
  kSearchSong = 40006,     // "Search &Song..."
  kSearchAll = 40007,      // "Search &All"
  kHelp = 40008,           // "&Help"
  kChinese = 40012,
  kEnglish = 40013,
  kPlayIt = 40014,
  kEdit = 40015,
  kDelete = 40016,
  kClearList = 40017,
  kSaveList = 40018,

  // Skinned buttons.
  kAddMenu = 50050,     // pops up "ADDfile(s)"
  kSearchMenu = 50051,  // stops a search, or pops up "AutoSearch"
  kOpenList = 50052,    // opens a song-list file
  kSaveListButton = 50053,
  kPreferences = 50054,
  kHelpMenu = 50055,
  kConvertWav = 50056,
  kConvertMp3 = 50057,
  kConvertRa = 50058,
  kConvertWma = 50059,
  kConvertDac = 50060,
  kLanguageMenu = 50062,
  kPlayPause = 50063,
  kStopPlayer = 50064,
  kPlayerBack = 50065,
  kPlayerForward = 50066,
  kSoundToggle = 50067,
  kRepeatToggle = 50068,
  kCancelBatch = 50069,
  kMinimise = 50070,
  kClose = 50071,
  kShowSongList = 50072,
  kShowUrlList = 50073,
};

// The first and last button ids; buttons in between are skin controls.
inline constexpr uint32_t kFirstButton = 50050;
inline constexpr uint32_t kLastButton = 50073;

// Skinned controls that are not buttons.
enum class Control : uint32_t {
  kElapsedText = 50100,
  kRemainingText = 50101,
  kSeekSlider = 51000,
  kVolumeSlider = 51001,
  kProgressSlider = 51002,
};

// QueryState selectors.
enum class StateQuery : int {
  kPlaying = 0,
  kRepeat = 2,
  kSoundOn = 3,
  kConverting = 4,
  kSongRows = 5,
  kUrlRows = 6,
  kSongListHidden = 7,
  kSearching = 8,
};

constexpr uint32_t Id(Command command) {
  return static_cast<uint32_t>(command);
}
constexpr uint32_t Id(Control control) {
  return static_cast<uint32_t>(control);
}

// The five convert buttons, in order WAV, MP3, RA, WMA, DAC.
constexpr bool IsConvertCommand(uint32_t id) {
  return id >= Id(Command::kConvertWav) && id <= Id(Command::kConvertDac);
}

}  // namespace pellmill::core
