// The skinned controls at run time: which controls are enabled and drawn latched, the pointer
// protocol that turns a press and release into a command, slider dragging with its volume and
// seek arithmetic, and the time texts. Plain logic over a Skin; the window supplies a
// ControlHost for everything that reaches outside (commands, cursor, capture, screen).
#pragma once

#include <QRect>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pellmill/ui/skin.h"

namespace pellmill::ui {

// QueryState selectors of the main window.
enum StateSelector : int {
  kStatePlaying = 0,
  kStateRepeat = 2,
  kStateSoundOn = 3,
  kStateConverting = 4,
  kStateSongRows = 5,
  kStateUrlRows = 6,
  kStateSongListHidden = 7,
  kStateSearching = 8,
  kStateNoMixer = 9,  // no system mixer: the sound button and the volume slider are greyed
};
using StateQuery = std::function<int(int selector)>;

// The enable rules, in their order: while converting only the controls usable during a batch;
// otherwise the list switches need URL rows; otherwise everything but "stop conversion" and the
// progress bar when the visible list has rows, else only the controls that need no rows.
bool ControlEnabled(uint32_t id, const StateQuery& state);
// Drawn down (latched) in the current state.
bool ControlOn(uint32_t id, const StateQuery& state);
// A toggle keeps its latched look after release instead of returning to look 0.
bool KeepsLookAfterRelease(uint32_t id);

// "%02d:%02d:%02d   h:m:s"; empty for negative seconds.
std::string TimeText(int seconds);

// Volume 0..65535 from a volume slider's thumb; -1 when the track has no length.
int VolumeFromThumb(const SkinSlider& slider);
// Thumb start for a volume.
int ThumbForVolume(const SkinSlider& slider, int volume);
// Percent to seek to for a thumb offset, -1 when the track is shorter than 100 pixels.
int SeekPercentFromOffset(const SkinSlider& slider, int offset);
// Thumb start that shows a play position in percent.
int ThumbForPercent(const SkinSlider& slider, int percent);

class ControlHost {
 public:
  virtual ~ControlHost() = default;
  virtual void PostCommand(uint32_t id) = 0;
  virtual void Beep() = 0;
  virtual void BeginWindowDrag(int x, int y) = 0;
  virtual void SetCapture(bool on) = 0;
  // The cursor of a control (its cursor file, empty when the skin names none), or the arrow.
  virtual void SetControlCursor(const std::string& file) = 0;
  virtual void SetArrowCursor() = 0;
  virtual void SetTooltipActive(bool active) = 0;
  virtual void TooltipButtonChanged(size_t /*index*/) {}
  virtual void UpdateScreen(const QRect& rect) = 0;  // copy that part of the back buffer
  virtual void SetVolume(int volume) = 0;            // both channels, 0..65535
  virtual int Volume() = 0;                          // the larger channel, or -1 without a mixer
  virtual void SeekPercent(int percent) = 0;
  // Why a greyed control cannot be used, shown as its tooltip (empty: the skin's own tip).
  virtual std::string DisabledTip(uint32_t /*id*/) { return {}; }
};

class SkinControls {
 public:
  SkinControls(Skin& skin, StateQuery state, ControlHost& host)
      : skin_(skin), state_(std::move(state)), host_(host) {}

  // Hit tests: the identifier under the point, or 0; the index is remembered.
  uint32_t HitTestButton(int x, int y);
  uint32_t HitTestSlider(int x, int y);

  void Press(int x, int y);
  void Move(int x, int y);
  void Release(int x, int y);

  // Every button in table order with its state look.
  void RedrawButtons(bool toScreen);
  // Seek track, every slider, the volume thumb from the mixer, every button.
  void RedrawAll();
  void DrawButton(size_t index, int look, bool toScreen);
  // Moves the thumb so that its start is at position (clamped), drawing to the screen.
  void SetThumbPosition(uint32_t id, int position);
  int DragThumb(int coordinate, size_t slider);
  void SetVolumeFromThumb();
  void SyncVolumeThumb();
  void SeekFromThumb(int offset);
  void SetTimeText(uint32_t id, int seconds);

  // Tooltip text of the button under the point (empty over no button).
  std::string TooltipAt(int x, int y);

  uint32_t pressedId() const { return pressed_id_; }
  int pressedIndex() const { return pressed_index_; }
  int hoverIndex() const { return hover_index_; }
  bool captured() const { return capture_; }

 private:
  bool Enabled(uint32_t id) const { return ControlEnabled(id, state_); }
  bool On(uint32_t id) const { return ControlOn(id, state_); }
  int StateLook(size_t index) const;
  // Paints the volume slider's region from the greyed face, or back from the face with its level
  // when it is usable again; returns the changed rectangle.
  QRect PaintVolumeLook(size_t index, bool greyed);
  void Screen(const QRect& r) {
    if (!r.isEmpty()) host_.UpdateScreen(r);
  }

  Skin& skin_;
  StateQuery state_;
  ControlHost& host_;
  uint32_t pressed_id_ = 0;
  int pressed_index_ = -1;
  int hover_index_ = -1;
  int tooltip_index_ = -1;
  int last_button_ = -1;
  int last_slider_ = -1;
  int anchor_x_ = 0, anchor_y_ = 0;
  bool capture_ = false;
  bool pressed_over_ = true;  // the pressed button is drawn with its pressed look
  // The look each button was last drawn with ((look + 1) * 2 + enabled; -1 unknown), so that a
  // redraw of all buttons repaints only those whose look changes.
  std::vector<int> drawn_;
  bool volume_greyed_ = false;
};

}  // namespace pellmill::ui
