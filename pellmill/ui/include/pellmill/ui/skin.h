// The main window's skin: a folder of bitmaps described by "SKIN.ini". The Skin loads the
// description, builds the window shape and the control shapes from mask bitmaps, and composes the
// window's face into a back buffer. It knows nothing of widgets: the window copies the back buffer
// to the screen and forwards the pointer to SkinControls (controls.h).
//
// Coordinates are window (client) pixels; rectangles are left, top, right, bottom with right and
// bottom exclusive. Colours are stored as R | G << 8 | B << 16.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellmill::ui {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
  bool operator==(const Rect&) const = default;
};

inline uint32_t MakeColour(long r, long g, long b) {
  return static_cast<uint32_t>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// Every pixel of bitmap that does not have colour (R | G << 8 | B << 16), as rows of rectangles.
// A null image gives an empty region.
QRegion RegionFromBitmap(const QImage& bitmap, uint32_t colour);

struct SubFace {
  QImage face, back, over, gray, mask;
  bool shown = false;
  QRegion region;  // already moved to the sub-face's position
  int x = 0, y = 0;
  QRegion shape;             // the region at (0, 0)
  int baseX = 0, baseY = 0;  // the position the skin gives, before the window grew
};

struct SkinButton {
  uint32_t id = 0;
  QRegion region;
  int srcX = 0, srcY = 0;  // where the button's image lies in the state bitmaps
  std::string tip;         // at most 31 bytes
  std::string cursor;      // resolved cursor file, empty when none
  bool mask = false;
  uint32_t colour = 0;
  int face = -1;  // sub-face whose bitmaps paint the button, -1 for the main face
  Rect rect;      // as the skin gives it, before the window grew
  int dx = 0, dy = 0;
};

struct SkinSlider {
  uint32_t id = 0;
  QRegion region;
  int dx = 0, dy = 0;
  std::string tip;
  std::string cursor;
  bool mask = false;
  uint32_t colour = 0;
  Rect thumbSrc;  // the thumb's image in the thumb bitmap
  Rect track;     // range of the thumb's left (horizontal) or top (vertical) edge
  bool thumb = false;
  bool horizontal = false;
  bool thumbMask = false;
  int maskX = 0, maskY = 0;
  QImage thumbBitmap, thumbMaskBitmap;
  Rect thumbRect;  // where the thumb is now
  Rect hit;        // track extended by the thumb
  Rect baseTrack;  // the track the skin gives, before the window grew
  int face = -1;
  int thumbSize() const { return horizontal ? thumbSrc.width() : thumbSrc.height(); }
  int trackStart() const { return horizontal ? track.left : track.top; }
  int trackEnd() const { return horizontal ? track.right : track.bottom; }
  int thumbStart() const { return horizontal ? thumbRect.left : thumbRect.top; }
};

struct SkinText {
  uint32_t id = 0;
  std::string fontFace;  // at most 31 bytes
  Rect rect;
  Rect base;  // before the window grew
};

struct SkinListPlace {
  uint32_t id = 0;
  Rect rect;
  Rect base;
};

// A text the window paints on the face in the language in use ([LABELINFO]); the skin gives it
// in English and the translation supplies the rest.
struct SkinLabel {
  Rect rect, base;
  bool centred = false;
  int pixelSize = 12;
  bool bold = false;
  uint32_t colour = 0;
  std::string fontFace;  // at most 31 bytes
  std::string text;      // English, at most 63 bytes
};

// A text of the skin (label, tooltip, unit) in the language in use.
QString SkinTr(const std::string& english);

// The colours of everything around the face (lists, menus, dialogs), from the [COLORS] section;
// a key the skin leaves out keeps the dark default, so skins without the section still load.
struct SkinColours {
  uint32_t window = MakeColour(40, 47, 59);
  uint32_t base = MakeColour(22, 26, 33);
  uint32_t alternateBase = MakeColour(30, 35, 44);
  uint32_t text = MakeColour(226, 232, 240);
  uint32_t highlight = MakeColour(64, 196, 160);
  uint32_t highlightedText = MakeColour(16, 19, 24);
  uint32_t button = MakeColour(52, 60, 74);
  uint32_t buttonText = MakeColour(226, 232, 240);
  uint32_t disabledText = MakeColour(160, 170, 186);
  uint32_t tooltipBase = MakeColour(20, 24, 30);
  uint32_t tooltipText = MakeColour(226, 232, 240);
  bool operator==(const SkinColours&) const = default;
};

// Button looks.
inline constexpr int kLookNormal = 0;
inline constexpr int kLookDown = 1;
inline constexpr int kLookDisabled = 2;
inline constexpr int kLookHover = -1;

inline constexpr uint32_t kSeekSlider = 51000;
inline constexpr uint32_t kVolumeSlider = 51001;
inline constexpr uint32_t kProgressSlider = 51002;
inline constexpr uint32_t kElapsedText = 50100;
inline constexpr uint32_t kRemainingText = 50101;

class Skin {
 public:
  // The skin folder is programFolder + "SKINS/" (+ name + "/"); when that is not a folder,
  // programFolder + "SKINS/default/".
  explicit Skin(const std::string& programFolder, const std::string& name = {});

  // The loads take the description's name relative to the skin folder; a name of two characters
  // or fewer, or one that leads outside the folder, does nothing. LoadFace comes first.
  void LoadFace(std::string_view file);
  void LoadButtons(std::string_view file);
  void LoadTextsAndLists(std::string_view file);
  void LoadSliders(std::string_view file);
  void Unload();

  // The path of a file named in the description: folder + name, cut to 259 bytes. Empty for an
  // empty name, an absolute name or one with a ".." component: a skin never reaches outside its
  // folder.
  std::string SkinFile(std::string_view name) const;

  const std::string& folder() const { return folder_; }
  const QRegion& region() const { return region_; }
  int width() const { return width_; }
  int height() const { return height_; }
  QImage& backBuffer() { return back_buffer_; }
  const QImage& backBuffer() const { return back_buffer_; }

  const QImage& face() const { return face_; }
  const QImage& back() const { return back_; }
  const QImage& over() const { return over_; }
  const QImage& gray() const { return gray_; }
  const QImage& mask() const { return mask_; }
  const QRegion& mainRegion() const { return main_region_; }

  std::vector<SubFace>& subFaces() { return sub_faces_; }
  const std::vector<SubFace>& subFaces() const { return sub_faces_; }
  std::vector<SkinButton>& buttons() { return buttons_; }
  const std::vector<SkinButton>& buttons() const { return buttons_; }
  std::vector<SkinSlider>& sliders() { return sliders_; }
  const std::vector<SkinSlider>& sliders() const { return sliders_; }
  const std::vector<SkinText>& texts() const { return texts_; }
  const std::vector<SkinListPlace>& lists() const { return lists_; }
  const std::vector<SkinLabel>& labels() const { return labels_; }
  const SkinColours& colours() const { return colours_; }
  int seekHalfWidth() const { return seek_half_width_; }

  // How many regions the mask-region cache has built since construction (one per colour and
  // mask map per pass).
  int maskRegionsBuilt() const { return mask_regions_built_; }

  // Growing: the face bitmaps repeat column STRETCHX and row STRETCHY of [RESIZE] to fill a
  // larger window; a control right of (below) that line moves with the right (bottom) edge, one
  // across it stretches. The size the skin draws is the smallest.
  static constexpr int kMaxGrownSize = 8192;  // no axis grows beyond this
  bool resizable() const { return stretch_x_ >= 0 || stretch_y_ >= 0; }
  bool growsWide() const { return stretch_x_ >= 0; }
  bool growsTall() const { return stretch_y_ >= 0; }
  int minimumWidth() const { return base_width_; }
  int minimumHeight() const { return base_height_; }
  // Lays the face and every control out for a window of w x h (at least the skin's own size;
  // a direction that cannot grow keeps its size) and recomposes the back buffer. False when the
  // layout did not change.
  bool Resize(int w, int h);
  // Where a rectangle the skin gives lies at the current size.
  Rect Place(const Rect& r) const;
  // Draws the whole back buffer afresh from the face and the labels (after a resize or a
  // language switch); the controls are painted over it by their owner.
  void Compose();

  // Index of the sub-face whose region contains the point, in table order, or -1.
  int SubFaceAt(int x, int y) const;

  // Painting into the back buffer. Each returns the rectangle of the back buffer it changed
  // (empty when nothing was drawn) so that the window copies only that to the screen.
  QRect PaintButton(size_t index, int look, bool enabled);
  QRect PaintSlider(size_t index);  // thumb or level fill at its ThumbRect
  QRect EraseSlider(size_t index);  // the thumb or the filled span from the face
  QRect PaintSeekTrack();           // the seek slider's track background from the face
  QRect PaintText(uint32_t id, const std::string& text);  // nothing for an unknown id
  // Moves a slider's thumb so that its start along the axis is position (no clamping) and
  // repaints; returns the changed rectangle.
  QRect MoveThumb(size_t index, int position);

  SkinSlider* FindSlider(uint32_t id, size_t* index = nullptr);
  const SkinText* FindText(uint32_t id) const;

 private:
  QImage LoadBitmap(const std::string& name) const;
  const QRegion& CachedMaskRegion(uint32_t colour, int subFace);
  // Region of a rectangle cut by a mask map colour (shape "MASK"): the sub-face or main mask
  // chosen by the rectangle's centre.
  QRegion MaskedRegion(const Rect& r, uint32_t colour);
  void ClearCache() { cache_.clear(); }
  void UpdateShape();
  void PlaceButton(SkinButton& b);
  void PlaceSlider(SkinSlider& s);
  void DrawLabels(QPainter& painter, const QRect& within, bool dim) const;
  const QImage& FaceBitmap(int subFace) const;
  const QImage& LevelBitmap(int subFace) const;
  QRect PaintFromBitmap(const QImage& bitmap, const QRegion& clip, const QRect& target,
                        QPoint source);

  std::string folder_;
  QRegion region_;
  int width_ = 0, height_ = 0;
  QImage back_buffer_;
  QImage face_, back_, over_, gray_, mask_;
  QRegion main_region_;
  std::vector<SubFace> sub_faces_;
  std::vector<SkinButton> buttons_;
  std::vector<SkinSlider> sliders_;
  std::vector<SkinListPlace> lists_;
  std::vector<SkinText> texts_;
  std::vector<SkinLabel> labels_;
  int seek_half_width_ = 0;
  // The bitmaps as loaded (face, back, over, gray, mask); the members above are them grown.
  QImage loaded_[5];
  bool has_mask_colour_ = false;
  uint32_t mask_colour_ = 0;
  int stretch_x_ = -1, stretch_y_ = -1;
  int base_width_ = 0, base_height_ = 0;
  int grow_x_ = 0, grow_y_ = 0;
  SkinColours colours_;

  struct CacheEntry {
    uint32_t colour;
    int subFace;
    QRegion region;
  };
  std::vector<CacheEntry> cache_;
  int mask_regions_built_ = 0;
};

// Reads the value syntax of "POS", "MASKCOLOR", "BUTTON%d" and "SLIDER%d": numbers read as
// decimal longs with the one character after them skipped, tokens up to the next comma. The text
// must outlive the reader.
class ValueReader {
 public:
  explicit ValueReader(std::string_view text) : text_(text) {}
  long Number();
  std::string Token();
  bool AtEnd() const { return pos_ >= text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// "LISTVIEW%d" and "TEXT%d": split at commas, runs of commas counting as one, empty fields
// skipped.
std::vector<std::string> SplitFields(std::string_view text);

}  // namespace pellmill::ui
