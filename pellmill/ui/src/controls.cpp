/*
 * Answers which controls are usable or on, converts slider positions to volume, percent and back,
 * and turns pointer events into looks, thumb movement and host calls. A press tries the buttons,
 * then the sliders, and otherwise starts a window drag; Move and Release continue what Press
 * began. The hit tests leave the index they found in last_button_ or last_slider_, and the callers
 * read it straight afterwards, so the test has to come first. Painting goes into the skin's back
 * buffer, and the rectangle it returns is passed to Screen.
 */
#include "pellmill/ui/controls.h"

#include <QPainter>
#include <algorithm>
#include <cstdio>

namespace pellmill::ui {

namespace {

// Controls usable while a batch converts.
bool EnabledWhileConverting(uint32_t id) {
  switch (id) {
    case 50055:
    case 50062:
    case 50063:
    case 50064:
    case 50065:
    case 50066:
    case 50067:
    case 50068:
    case 50069:
    case 50070:
    case 50071:
    case kSeekSlider:
    case kVolumeSlider:
      return true;
    default:
      return false;
  }
}

// Controls usable when the visible list has no rows.
bool EnabledWhenEmpty(uint32_t id) {
  switch (id) {
    case 50050:
    case 50051:
    case 50052:
    case 50054:
    case 50055:
    case 50062:
    case 50067:
    case 50068:
    case 50070:
    case 50071:
    case kVolumeSlider:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ControlEnabled(uint32_t id, const StateQuery& state) {
  // Without a mixer there is no volume to set or output to mute, batch or not.
  if ((id == 50067 || id == kVolumeSlider) && state(kStateNoMixer)) return false;
  // A running conversion is answered before any row count, so 50072 and 50073 are off during a
  // batch even when the URL list has rows.
  if (state(kStateConverting)) return EnabledWhileConverting(id);
  if (id == 50072 || id == 50073) return state(kStateUrlRows) > 0;
  const int rows = state(kStateSongListHidden) ? state(kStateUrlRows) : state(kStateSongRows);
  // 50069 is refused here and is missing from the empty-list set, so it is usable only during a
  // conversion. The progress slider is in neither set and is never enabled.
  if (rows > 0) return id != 50069 && id != kProgressSlider;
  return EnabledWhenEmpty(id);
}

bool ControlOn(uint32_t id, const StateQuery& state) {
  switch (id) {
    case 50051:
      return state(kStateSearching) != 0;
    case 50063:
      return state(kStatePlaying) != 0;
    case 50067:
      return state(kStateSoundOn) != 0;
    case 50068:
      return state(kStateRepeat) != 0;
    default:
      return false;
  }
}

// These are the same four ids that ControlOn can report as on, so a toggle added there belongs
// here too. Release leaves their look alone, and RedrawButtons later paints them from the state.
bool KeepsLookAfterRelease(uint32_t id) {
  return id == 50051 || id == 50063 || id == 50067 || id == 50068;
}

std::string TimeText(int seconds) {
  if (seconds < 0) return {};
  char buffer[64];
  // Hours are not wrapped into days. 3725 seconds gives 01:02:05, three blanks and then the unit.
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d   ", seconds / 3600, (seconds % 3600) / 60,
                seconds % 60);
  // The unit follows the language in use.
  return buffer + SkinTr("h:m:s").toStdString();
}

int VolumeFromThumb(const SkinSlider& s) {
  if (s.horizontal) {
    const long long length = s.track.right - s.track.left;
    if (length == 0) return -1;
    return static_cast<int>((s.thumbRect.left - s.track.left) * 65535LL / length);
  }
  // A vertical slider is loudest at the top, so the distance is measured up from the bottom. With
  // a track from 20 to 120 and the thumb at 45, 75 * 65535 / 100 gives 49151. A track without
  // length gives -1.
  const long long length = s.track.bottom - s.track.top;
  if (length == 0) return -1;
  return static_cast<int>((s.track.bottom - s.thumbRect.top) * 65535LL / length);
}

int ThumbForVolume(const SkinSlider& s, int volume) {
  if (s.horizontal) {
    return s.track.left + static_cast<int>((s.track.right - s.track.left) * 1LL * volume / 65535);
  }
  return s.track.bottom - static_cast<int>(volume * 1LL * (s.track.bottom - s.track.top) / 65535);
}

int SeekPercentFromOffset(const SkinSlider& s, int offset) {
  // One percent is a whole number of pixels: a 300-pixel track has a step of 3, so offset 61 is 20
  // percent. A track under 100 pixels has a step of 0 and gives -1.
  const int step = (s.track.right - s.track.left) / 100;
  if (step <= 0) return -1;
  return offset / step;
}

int ThumbForPercent(const SkinSlider& s, int percent) {
  // Uses the same whole-pixel step as SeekPercentFromOffset: 20 percent of a track from 40 to 340
  // is 40 + 20 * 3 = 100.
  return s.track.left + percent * ((s.track.right - s.track.left) / 100);
}

uint32_t SkinControls::HitTestButton(int x, int y) {
  const auto& buttons = skin_.buttons();
  const QPoint p(x, y);
  // The button hit last is tried first, so where regions overlap the pointer stays with it until
  // it leaves that region. The bounds check covers an index remembered from a longer button table.
  if (last_button_ >= 0 && static_cast<size_t>(last_button_) < buttons.size() &&
      buttons[static_cast<size_t>(last_button_)].region.contains(p)) {
    return buttons[static_cast<size_t>(last_button_)].id;
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (!buttons[i].region.isEmpty() && buttons[i].region.contains(p)) {
      last_button_ = static_cast<int>(i);
      return buttons[i].id;
    }
  }
  last_button_ = -1;
  return 0;
}

uint32_t SkinControls::HitTestSlider(int x, int y) {
  const auto& sliders = skin_.sliders();
  // Sliders are hit by rectangle, not by region, and the first match in table order wins.
  for (size_t i = 0; i < sliders.size(); ++i) {
    const Rect& r = sliders[i].hit;
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
      last_slider_ = static_cast<int>(i);
      return sliders[i].id;
    }
  }
  last_slider_ = -1;
  return 0;
}

int SkinControls::StateLook(size_t index) const {
  if (index >= skin_.buttons().size()) return kLookNormal;
  return On(skin_.buttons()[index].id) ? kLookDown : kLookNormal;
}

void SkinControls::DrawButton(size_t index, int look, bool toScreen) {
  if (index >= skin_.buttons().size()) return;
  const bool enabled = Enabled(skin_.buttons()[index].id);
  const QRect r = skin_.PaintButton(index, look, enabled);
  if (drawn_.size() != skin_.buttons().size()) drawn_.assign(skin_.buttons().size(), -1);
  // Packs look and enabled state into one number from 0 to 7, for example 5 for an enabled button
  // drawn down, which leaves -1 to mean not drawn yet.
  drawn_[index] = (look + 1) * 2 + (enabled ? 1 : 0);
  if (toScreen) Screen(r);
}

void SkinControls::RedrawButtons(bool toScreen) {
  const auto& buttons = skin_.buttons();
  for (size_t i = 0; i < buttons.size(); ++i) {
    const uint32_t id = buttons[i].id;
    const bool enabled = Enabled(id);
    const int look = !enabled ? kLookDisabled : On(id) ? kLookDown : kLookNormal;
    if (static_cast<int>(i) == pressed_index_) continue;  // the press owns its look
    if (i < drawn_.size() && drawn_[i] == (look + 1) * 2 + (enabled ? 1 : 0)) continue;
    DrawButton(i, look, toScreen);
  }
  // A hovered button's recorded look differs from its state look, so the loop has already
  // repainted it. Forgetting it lets the next Move draw the hover again.
  hover_index_ = -1;
}

void SkinControls::Press(int x, int y) {
  const uint32_t id = HitTestButton(x, y);
  // Button ids must stay below kSeekSlider. Move also takes a pressed id from there upwards to be
  // a slider drag.
  if (id != 0 && id < kSeekSlider) {
    if (!Enabled(id)) {
      host_.Beep();
      return;
    }
    const size_t index = static_cast<size_t>(last_button_);
    host_.SetTooltipActive(false);
    host_.SetCapture(true);
    capture_ = true;
    pressed_id_ = id;
    pressed_index_ = last_button_;
    host_.SetControlCursor(skin_.buttons()[index].cursor);
    // A pressed button must not count as hovered too, or Move would restore its look a second time
    // when the pointer leaves.
    if (hover_index_ == pressed_index_) hover_index_ = -1;
    // A toggle that is on is drawn normal while held, so the press already shows the opposite
    // state.
    DrawButton(index, On(id) ? kLookNormal : kLookDown, true);
    return;
  }
  const uint32_t slider_id = HitTestSlider(x, y);
  if (slider_id != 0) {
    if (!Enabled(slider_id)) return;
    const size_t index = static_cast<size_t>(last_slider_);
    host_.SetTooltipActive(false);
    host_.SetCapture(true);
    capture_ = true;
    pressed_id_ = slider_id;
    anchor_x_ = x;
    anchor_y_ = y;
    const SkinSlider& s = skin_.sliders()[index];
    host_.SetControlCursor(s.cursor);
    const int c = s.horizontal ? x : y;
    // A press on the thumb itself moves nothing yet; the anchor set above makes later moves
    // relative to this point.
    if (c >= s.thumbStart() && c < s.thumbStart() + s.thumbSize()) return;
    (s.horizontal ? anchor_x_ : anchor_y_) = s.thumbStart() + s.thumbSize() / 2;
    // With the anchor at the thumb's middle, the thumb centres on the pointer: start 100, size 20
    // and a press at 160 give 100 + (160 - 110) = 150.
    const int offset = DragThumb(c, index);
    if (slider_id == kVolumeSlider) SetVolumeFromThumb();
    if (slider_id == kSeekSlider) SeekFromThumb(offset);
    return;
  }
  host_.BeginWindowDrag(x, y);
}

void SkinControls::Move(int x, int y) {
  // A captured slider follows the pointer wherever it goes, and no hit test runs here that could
  // replace last_slider_.
  if (pressed_id_ >= kSeekSlider && capture_ && last_slider_ >= 0 &&
      static_cast<size_t>(last_slider_) < skin_.sliders().size()) {
    const SkinSlider& s = skin_.sliders()[static_cast<size_t>(last_slider_)];
    DragThumb(s.horizontal ? x : y, static_cast<size_t>(last_slider_));
    // Volume follows the drag at once, while a seek waits for Release.
    if (pressed_id_ == kVolumeSlider) SetVolumeFromThumb();
    return;
  }
  const uint32_t id = HitTestButton(x, y);
  if (id != 0) {
    const int index = last_button_;
    const SkinButton& b = skin_.buttons()[static_cast<size_t>(index)];
    const bool enabled = Enabled(id);
    if (enabled) host_.SetControlCursor(b.cursor);
    // The tip is switched on only when the button changes, so after a press has hidden it, it
    // stays hidden until the pointer has left that button.
    if (index != tooltip_index_) {
      host_.SetTooltipActive(true);
      host_.TooltipButtonChanged(static_cast<size_t>(index));
      tooltip_index_ = index;
    }
    // Only a control whose look changes is painted again.
    if (hover_index_ >= 0 && hover_index_ != index) {
      DrawButton(static_cast<size_t>(hover_index_), StateLook(static_cast<size_t>(hover_index_)),
                 true);
      hover_index_ = -1;
    }
    if (pressed_id_ == 0) {
      if (enabled && !On(id) && hover_index_ != index) {
        DrawButton(static_cast<size_t>(index), kLookHover, true);
        hover_index_ = index;
      }
    } else if (pressed_index_ >= 0) {
      const bool over = index == pressed_index_;
      // pressed_over_ limits the repaint to the moments when the pointer leaves or re-enters the
      // held button.
      if (over != pressed_over_) {
        const int look = On(pressed_id_) ? kLookNormal : kLookDown;
        DrawButton(static_cast<size_t>(pressed_index_),
                   over ? look : StateLook(static_cast<size_t>(pressed_index_)), true);
        pressed_over_ = over;
      }
    }
    return;
  }
  if (tooltip_index_ >= 0) {
    tooltip_index_ = -1;
    host_.SetArrowCursor();
    host_.SetTooltipActive(false);
  }
  if (hover_index_ >= 0) {
    DrawButton(static_cast<size_t>(hover_index_), StateLook(static_cast<size_t>(hover_index_)),
               true);
    hover_index_ = -1;
  }
  if (pressed_index_ >= 0 && pressed_id_ != kSeekSlider && pressed_over_) {
    DrawButton(static_cast<size_t>(pressed_index_), StateLook(static_cast<size_t>(pressed_index_)),
               true);
    pressed_over_ = false;
  }
}

void SkinControls::Release(int x, int y) {
  if (capture_) {
    host_.SetCapture(false);
    capture_ = false;
  }
  host_.SetTooltipActive(false);
  if (pressed_id_ == 0) return;
  const uint32_t id = HitTestButton(x, y);
  if (id != 0) host_.SetControlCursor(skin_.buttons()[static_cast<size_t>(last_button_)].cursor);
  // The index is compared as well as the id, because two buttons may share an id. Releasing
  // anywhere else cancels the command.
  if (pressed_index_ >= 0 && id == pressed_id_ && last_button_ == pressed_index_) {
    host_.PostCommand(pressed_id_);
  }
  if (pressed_id_ == kSeekSlider) {
    size_t index = 0;
    if (SkinSlider* s = skin_.FindSlider(kSeekSlider, &index)) {
      Screen(skin_.PaintSlider(index));
      SeekFromThumb(s->thumbStart() - s->trackStart());
    }
  } else if (pressed_index_ >= 0 && !KeepsLookAfterRelease(pressed_id_)) {
    DrawButton(static_cast<size_t>(pressed_index_), kLookNormal, true);
  }
  pressed_id_ = 0;
  pressed_index_ = -1;
  pressed_over_ = true;
}

int SkinControls::DragThumb(int coordinate, size_t index) {
  if (index >= skin_.sliders().size()) return 0;
  SkinSlider& s = skin_.sliders()[index];
  const int start = s.trackStart(), end = s.trackEnd();
  // Keeps the low 16 bits as a signed number, so 65531 becomes -5, a point left of or above the
  // window.
  int c = static_cast<int16_t>(coordinate);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  c = std::clamp(c, start, std::max(start, end + s.thumbSize()));
  int& anchor = s.horizontal ? anchor_x_ : anchor_y_;
  const int position = std::clamp(s.thumbStart() + (c - anchor), start, std::max(start, end));
  if (position != s.thumbStart()) Screen(skin_.MoveThumb(index, position));
  // The anchor follows the confined pointer, so the next call adds just the new movement. The
  // result is the thumb's distance from the track start, as SeekPercentFromOffset expects.
  anchor = c;
  return position - start;
}

void SkinControls::SetThumbPosition(uint32_t id, int position) {
  size_t index = 0;
  SkinSlider* s = skin_.FindSlider(id, &index);
  if (!s) return;
  position = std::max(position, s->trackStart());
  // MoveThumb does not clamp, so the limits are applied here. The upper one lies a thumb's length
  // beyond the track end, further than DragThumb goes.
  position = std::min(position, s->trackEnd() + s->thumbSize());
  if (position == s->thumbStart()) return;
  Screen(skin_.MoveThumb(index, position));
}

void SkinControls::SetVolumeFromThumb() {
  const SkinSlider* s = skin_.FindSlider(kVolumeSlider);
  if (!s) return;
  const int volume = VolumeFromThumb(*s);
  if (volume >= 0) host_.SetVolume(volume);
}

QRect SkinControls::PaintVolumeLook(size_t index, bool greyed) {
  QImage& back = skin_.backBuffer();
  if (index >= skin_.sliders().size() || back.isNull()) return {};
  const SkinSlider& s = skin_.sliders()[index];
  const bool sub = s.face >= 0 && static_cast<size_t>(s.face) < skin_.subFaces().size();
  const SubFace* face = sub ? &skin_.subFaces()[static_cast<size_t>(s.face)] : nullptr;
  const QImage& bitmap =
      greyed ? (sub ? face->gray : skin_.gray()) : (sub ? face->face : skin_.face());
  const QRect area = s.region.boundingRect() & back.rect();
  if (bitmap.isNull() || area.isEmpty()) return {};
  {
    // The inner block ends this painter before PaintSlider draws on the same image, since an image
    // takes one active painter at a time.
    QPainter painter(&back);
    painter.setClipRegion(s.region);
    // The source is the area moved back by the slider's offset: with dx 30, window column 200 is
    // read from bitmap column 170.
    painter.drawImage(area.topLeft(), bitmap, area.translated(-s.dx, -s.dy));
  }
  if (!greyed) skin_.PaintSlider(index);
  return area;
}

void SkinControls::SyncVolumeThumb() {
  // During a press the pointer owns the thumb, and a volume reported by the host must not pull it
  // away.
  if (capture_) return;
  size_t index = 0;
  SkinSlider* s = skin_.FindSlider(kVolumeSlider, &index);
  if (!s) return;
  const bool greyed = !Enabled(kVolumeSlider) && state_(kStateNoMixer);
  if (greyed != volume_greyed_) {
    volume_greyed_ = greyed;
    Screen(PaintVolumeLook(index, greyed));
  }
  if (greyed) return;
  const int volume = host_.Volume();
  if (volume < 0) return;
  const int position = ThumbForVolume(*s, std::min(volume, 65535));
  if (position != s->thumbStart()) Screen(skin_.MoveThumb(index, position));
}

void SkinControls::SeekFromThumb(int offset) {
  // Without playback the thumb may still be dragged, but no seek is sent.
  if (!state_(kStatePlaying)) return;
  const SkinSlider* s = skin_.FindSlider(kSeekSlider);
  if (!s) return;
  const int percent = SeekPercentFromOffset(*s, offset);
  if (percent >= 0) host_.SeekPercent(percent);
}

void SkinControls::SetTimeText(uint32_t id, int seconds) {
  // A negative time leaves the text already on the face, where TimeText would have given an empty
  // one.
  if (seconds < 0) return;
  Screen(skin_.PaintText(id, TimeText(seconds)));
}

void SkinControls::RedrawAll() {
  // Clearing the records makes RedrawButtons paint again even the buttons whose state has not
  // changed, except one being held.
  drawn_.assign(skin_.buttons().size(), -1);
  volume_greyed_ = false;  // the slider is painted afresh below
  // The track background comes first because it would cover the seek thumb painted in the loop.
  skin_.PaintSeekTrack();
  for (size_t i = 0; i < skin_.sliders().size(); ++i) skin_.PaintSlider(i);
  SyncVolumeThumb();
  RedrawButtons(true);
}

std::string SkinControls::TooltipAt(int x, int y) {
  const int remembered = last_button_, remembered_slider = last_slider_;
  const uint32_t id = HitTestButton(x, y);
  std::string tip =
      id != 0 ? skin_.buttons()[static_cast<size_t>(last_button_)].tip : std::string();
  // A greyed control says why it cannot be used; a slider shows its own tip.
  const uint32_t slider = id == 0 ? HitTestSlider(x, y) : 0;
  if (slider != 0) tip = skin_.sliders()[static_cast<size_t>(last_slider_)].tip;
  // The skin gives its tips in English; they are shown in the language in use.
  tip = SkinTr(tip).toStdString();
  const uint32_t control = id != 0 ? id : slider;
  if (control != 0 && !Enabled(control)) {
    if (std::string why = host_.DisabledTip(control); !why.empty()) tip = std::move(why);
  }
  // The tooltip lookup must leave no trace: a drag in Move relies on last_slider_, and the next
  // button test starts from last_button_.
  last_button_ = remembered;
  last_slider_ = remembered_slider;
  return tip;
}

}  // namespace pellmill::ui
