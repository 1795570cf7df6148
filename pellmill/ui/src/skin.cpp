/*
 * Turns a skin's description files and bitmaps into a window shape, placed controls and a back
 * buffer that the paint methods update piece by piece. LoadFace has to come first: it clears the
 * previous skin, and the loaders for buttons, sliders, texts and labels place their entries with
 * the masks and sub faces it read. Resize works everything out again from kept base rectangles and
 * untouched bitmaps, so repeated resizing does not add up errors. Compose draws faces and labels
 * but no control states, so controls have to be painted again after it. The paint methods return
 * the window rectangle that changed, or an empty one when they had nothing to draw.
 */
#include "pellmill/ui/skin.h"

#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <utility>

#include "pellmill/platform/paths.h"
#include "pellmill/platform/profile.h"
#include "pellmill/platform/text.h"

namespace pellmill::ui {

using platform::EqualsIgnoreCase;
using platform::ProfileFile;

namespace {

// The cuts further down pass one less than these sizes: 259 for a path, 31 for a tip.
constexpr size_t kPathSize = 260;
constexpr size_t kTipSize = 32;
constexpr size_t kValueSize = 260;

// The pixel loops here read scan lines as QRgb, four bytes a pixel, so a bitmap in another format
// would be misread. A null image passes through and stays null.
QImage ToRgb32(QImage image) {
  if (image.isNull() || image.format() == QImage::Format_RGB32) return image;
  return image.convertToFormat(QImage::Format_RGB32);
}

// Key("BUTTON", 0) gives BUTTON0. The buffer holds the longest prefix used here and the 20 digits
// of the largest 64-bit number.
std::string Key(const char* prefix, size_t n) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s%zu", prefix, n);
  return buffer;
}

// Returns false just for empty text and then leaves *colour alone, which is how a default
// survives. Text without digits still counts as a colour and reads as 0, 0, 0.
bool ReadColour(std::string_view text, uint32_t* colour) {
  if (text.empty()) return false;
  ValueReader reader(text);
  // Each call moves the reader, so the three are separate statements: the order in which call
  // arguments are evaluated is not fixed, and red and blue could change places.
  long r = reader.Number();
  long g = reader.Number();
  long b = reader.Number();
  *colour = MakeColour(r, g, b);
  return true;
}

// The [COLORS] keys; each one the skin leaves out or leaves empty keeps its default.
SkinColours ReadColours(const ProfileFile& ini) {
  SkinColours c;
  const std::pair<const char*, uint32_t*> keys[] = {
      {"WINDOW", &c.window},
      {"BASE", &c.base},
      {"ALTERNATEBASE", &c.alternateBase},
      {"TEXT", &c.text},
      {"HIGHLIGHT", &c.highlight},
      {"HIGHLIGHTEDTEXT", &c.highlightedText},
      {"BUTTON", &c.button},
      {"BUTTONTEXT", &c.buttonText},
      {"DISABLEDTEXT", &c.disabledText},
      {"TOOLTIPBASE", &c.tooltipBase},
      {"TOOLTIPTEXT", &c.tooltipText},
  };
  // The result is dropped on purpose: when a key is missing, the empty text leaves the default
  // from SkinColours in place.
  for (const auto& [key, colour] : keys) ReadColour(ini.GetString("COLORS", key, "", 32), colour);
  return c;
}

// Window coordinates of a description are kept within a range far beyond any screen, so that the
// sums the layout makes (a track plus a thumb, a rectangle's width) cannot overflow.
constexpr long kMaxCoordinate = 1 << 20;

int Coordinate(long v) {
  return static_cast<int>(std::clamp(v, -kMaxCoordinate, kMaxCoordinate));
}

// The four reads must stay in this order, which is the order of the fields in the text.
Rect ReadRect(ValueReader& reader) {
  Rect r;
  r.left = Coordinate(reader.Number());
  r.top = Coordinate(reader.Number());
  r.right = Coordinate(reader.Number());
  r.bottom = Coordinate(reader.Number());
  return r;
}

QRect BoxOf(const QRegion& region) {
  return region.boundingRect();
}

// The bitmap with column x repeated grow more times (nine-slice growth along one axis). A line
// outside the bitmap leaves it as it is.
QImage Widen(const QImage& src, int x, int grow) {
  // With no stretch line x is -1, so an axis that does not grow returns the shared image without
  // copying pixels.
  if (src.isNull() || grow <= 0 || x < 0 || x >= src.width()) return src;
  const int w = src.width();
  QImage out(w + grow, src.height(), QImage::Format_RGB32);
  for (int y = 0; y < src.height(); ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    // With a width of 5, x 2 and grow 3, columns 0 to 2 are copied, columns 3 to 5 repeat column
    // 2, and the old columns 3 and 4 land at 6 and 7.
    std::copy(in, in + x + 1, o);
    std::fill(o + x + 1, o + x + 1 + grow, in[x]);
    std::copy(in + x + 1, in + w, o + x + 1 + grow);
  }
  return out;
}

// The same growth downwards. With y 2 and grow 3, rows 0 to 2 stay, rows 3 to 5 repeat row 2, and
// row 6 comes from the old row 3.
QImage Heighten(const QImage& src, int y, int grow) {
  if (src.isNull() || grow <= 0 || y < 0 || y >= src.height()) return src;
  QImage out(src.width(), src.height() + grow, QImage::Format_RGB32);
  const size_t line = static_cast<size_t>(src.width()) * sizeof(QRgb);
  for (int row = 0; row < out.height(); ++row) {
    const int from = row <= y ? row : (row <= y + grow ? y : row - grow);
    std::memcpy(out.scanLine(row), src.constScanLine(from), line);
  }
  return out;
}

}  // namespace

// The skin's own text is the lookup key. Qt returns the key itself when it finds no translation,
// so such a label still shows as written.
QString SkinTr(const std::string& english) {
  if (english.empty()) return {};
  return QCoreApplication::translate("pellmill::ui::Skin", english.c_str());
}

// The region holds the pixels that differ from the colour, so the colour marks what is cut away. A
// null bitmap gives an empty region.
QRegion RegionFromBitmap(const QImage& bitmap, uint32_t colour) {
  QRegion result;
  if (bitmap.isNull()) return result;
  const QImage image = ToRgb32(bitmap);
  // Red sits in the lowest byte here but in the third byte of a QRgb, so the channels are compared
  // one by one: 0x0000FF is pure red as a skin colour and pure blue as a QRgb.
  const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  auto has_colour = [&](QRgb p) { return qRed(p) == r && qGreen(p) == g && qBlue(p) == b; };
  // Each row gives sorted, separated runs: the banded form setRects takes. A row with the same
  // runs as the row above only makes that band taller, so a shape costs one rectangle per change
  // of outline, not per row. Bands go in per block of about 2000 rectangles so that no single
  // region call gets a huge list.
  std::vector<QRect> rects;
  rects.reserve(100);
  size_t band_start = 0;  // first rectangle of the last band in rects
  auto flush = [&] {
    if (rects.empty()) return;
    QRegion part;
    part.setRects(rects.data(), static_cast<int>(rects.size()));
    result = result.isEmpty() ? part : result.united(part);
    rects.clear();
    band_start = 0;
  };
  std::vector<QRect> row_runs;
  const int w = image.width(), h = image.height();
  for (int y = 0; y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    row_runs.clear();
    int x = 0;
    // Each pass skips pixels of the key colour, then takes the run up to the next one. With K for
    // the key, the row K A A K A gives a run at 1 of width 2 and a run at 4 of width 1.
    while (x < w) {
      while (x < w && has_colour(row[x])) ++x;
      const int x0 = x;
      while (x < w && !has_colour(row[x])) ++x;
      // A row that ends in key pixels leaves x0 at w, and no run of width 0 may be added.
      if (x > x0) row_runs.emplace_back(x0, y, x - x0, 1);
    }
    if (row_runs.empty()) continue;
    const size_t band_size = rects.size() - band_start;
    // The last band must also end right above this row. After blank rows the same outline has to
    // start a new band, or the gap would be filled.
    bool same = !rects.empty() && band_size == row_runs.size() &&
                rects[band_start].y() + rects[band_start].height() == y;
    for (size_t i = 0; same && i < row_runs.size(); ++i) {
      same = rects[band_start + i].x() == row_runs[i].x() &&
             rects[band_start + i].width() == row_runs[i].width();
    }
    if (same) {
      for (size_t i = band_start; i < rects.size(); ++i) rects[i].setHeight(rects[i].height() + 1);
      continue;
    }
    // Flushing before the row is added keeps a band whole inside one block, so band_start stays a
    // valid index into rects. A single row with more than 2000 runs still goes in as one block.
    if (rects.size() + row_runs.size() > 2000) flush();
    band_start = rects.size();
    rects.insert(rects.end(), row_runs.begin(), row_runs.end());
  }
  flush();
  return result;
}

// Reads an optional sign and digits, then steps over the one character after them. "12,-5" gives
// 12 and then -5; an empty field, or the end of the text, gives 0.
long ValueReader::Number() {
  size_t p = pos_;
  while (p < text_.size() && std::isspace(static_cast<unsigned char>(text_[p]))) ++p;
  size_t start = p;
  bool negative = false;
  if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) {
    negative = text_[p] == '-';
    ++p;
  }
  long value = 0;
  size_t digits = p;
  while (p < text_.size() && std::isdigit(static_cast<unsigned char>(text_[p]))) {
    // Further digits are consumed but no longer added, so the value stays below 1000000000 and
    // fits a 32-bit long: 12345678901 reads as 123456789.
    if (value < 100000000L) value = value * 10 + (text_[p] - '0');
    ++p;
  }
  // Without digits nothing is consumed but the separator that follows, as the C library does.
  if (p == digits) p = pos_;
  (void)start;
  pos_ = p < text_.size() ? p + 1 : p;
  return negative ? -value : value;
}

// Returns the text up to the next comma, spaces included. An empty field gives an empty string and
// still moves on by one field, so later fields keep their meaning; at the end the result stays
// empty.
std::string ValueReader::Token() {
  if (pos_ >= text_.size()) return {};
  size_t comma = text_.find(',', pos_);
  if (comma == std::string_view::npos) comma = text_.size();
  std::string token(text_.substr(pos_, comma - pos_));
  pos_ = comma < text_.size() ? comma + 1 : comma;
  return token;
}

// Empty fields are dropped, unlike in ValueReader, so later ones move up: "3,,7" gives two fields,
// 3 and 7.
std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t p = 0;
  while (p <= text.size()) {
    size_t comma = text.find(',', p);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > p) fields.emplace_back(text.substr(p, comma - p));
    // Once the last field is taken, p becomes size + 1 and ends the loop.
    p = comma + 1;
  }
  return fields;
}

// The program folder must end with a slash, because SKINS/ is appended directly. An empty name
// means the SKINS folder itself, and a folder that does not exist is replaced by default/, which
// is not checked in turn.
Skin::Skin(const std::string& programFolder, const std::string& name) {
  const std::string base = programFolder + "SKINS/";
  folder_ = name.empty() ? base : base + name + "/";
  if (!platform::IsDirectory(folder_)) folder_ = base + "default/";
}

// Builds a path inside the skin's folder. An empty result stands for "no file", and the loaders
// stop or return a null image on it.
std::string Skin::SkinFile(std::string_view name) const {
  if (name.empty()) return {};
  std::string relative(name);
  // Done before the checks below, so that names written with backslashes are split into parts the
  // same way.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (relative.front() == '/') return {};
  size_t p = 0;
  while (p <= relative.size()) {
    size_t slash = relative.find('/', p);
    if (slash == std::string::npos) slash = relative.size();
    // A part is refused just when it is exactly "..": "..\x.bmp" gives an empty path, while
    // "a..b.bmp" passes.
    if (relative.compare(p, slash - p, "..") == 0 && slash - p == 2) return {};
    p = slash + 1;
  }
  return platform::CutUtf8(folder_ + relative, kPathSize - 1);
}

// An empty name, a refused one and a file Qt cannot read all give a null image. LoadFace runs this
// on several threads at once, so it must not change the object.
QImage Skin::LoadBitmap(const std::string& name) const {
  const std::string path = SkinFile(name);
  if (path.empty()) return {};
  return ToRgb32(QImage(QString::fromStdString(path)));
}

// The first sub face whose region holds the point wins, hidden ones included; -1 stands for the
// main face. Regions are in window coordinates.
int Skin::SubFaceAt(int x, int y) const {
  for (size_t i = 0; i < sub_faces_.size(); ++i) {
    if (sub_faces_[i].region.contains(QPoint(x, y))) return static_cast<int>(i);
  }
  return -1;
}

// The controls go too, so after LoadFace the other loaders have to run again. The skin's folder is
// kept.
void Skin::Unload() {
  face_ = back_ = over_ = gray_ = mask_ = QImage();
  main_region_ = region_ = QRegion();
  sub_faces_.clear();
  labels_.clear();
  for (QImage& image : loaded_) image = QImage();
  has_mask_colour_ = false;
  // -1 turns stretching off along an axis; Place and Resize test for 0 or more.
  stretch_x_ = stretch_y_ = -1;
  base_width_ = base_height_ = grow_x_ = grow_y_ = 0;
  buttons_.clear();
  sliders_.clear();
  texts_.clear();
  lists_.clear();
  back_buffer_ = QImage();
  width_ = height_ = 0;
  seek_half_width_ = 0;
  colours_ = SkinColours();
}

void Skin::LoadFace(std::string_view file) {
  Unload();
  // A name of two characters or fewer counts as none. The previous skin has already been cleared,
  // so the result is an empty skin.
  if (file.size() <= 2) return;
  const std::string path = SkinFile(file);
  if (path.empty()) return;
  ProfileFile ini;
  ini.Load(path);
  colours_ = ReadColours(ini);

  // The five window-sized bitmaps are most of the start-up's work: they are decoded side by side.
  const std::string names[] = {ini.GetString("MAINBMP", "FACEBM", "Facebm.bmp", kPathSize),
                               ini.GetString("MAINBMP", "BACKBM", "Backbm.bmp", kPathSize),
                               ini.GetString("MAINBMP", "OVERBM", "Overbm.bmp", kPathSize),
                               ini.GetString("MAINBMP", "GRAYBM", "Graybm.bmp", kPathSize),
                               ini.GetString("MAINBMP", "BTNMASK", "BtnMask.bmp", kPathSize)};
  QImage* targets[] = {&face_, &back_, &over_, &gray_, &mask_};
  std::vector<std::future<QImage>> pending;
  // The first bitmap is left for this thread. The tasks hold a reference to names, which is sound
  // because their futures are collected before names goes out of scope, and a future from
  // std::async waits in its destructor.
  for (size_t i = 1; i < std::size(names); ++i) {
    pending.push_back(
        std::async(std::launch::async, [this, &names, i] { return LoadBitmap(names[i]); }));
  }
  face_ = LoadBitmap(names[0]);
  // pending starts with the second name, hence the shift by one.
  for (size_t i = 1; i < std::size(names); ++i) *targets[i] = pending[i - 1].get();
  // These copies are never grown: Resize stretches them afresh each time. QImage shares its
  // pixels, so keeping them costs little until a grown version is made.
  for (size_t i = 0; i < std::size(targets); ++i) loaded_[i] = *targets[i];
  has_mask_colour_ = ReadColour(ini.GetString("MAINBMP", "MASKCOLOR", "", 32), &mask_colour_);

  // Sections past the last one present would all be empty; they are not looked up one by one
  // (a count of millions must not stall the start).
  const int wanted = std::max(0, ini.GetInt("MAIN", "SUBFACENUM", 0));
  int last_present = 0;
  for (const std::string& section : ini.SectionNames()) {
    // The size test asks for something after the seven letters; SUBFACE12 gives 12.
    if (section.size() > 7 && EqualsIgnoreCase(std::string_view(section).substr(0, 7), "SUBFACE")) {
      last_present = std::max(last_present, platform::ParseProfileInt(section.substr(7)));
    }
  }
  // With a count of 1000000 and SUBFACE3 as the last section, three entries are made.
  const int count = std::min(wanted, last_present);
  sub_faces_.resize(static_cast<size_t>(std::max(0, count)));
  for (int n = 1; n <= count; ++n) {
    // Sections count from 1 and the vector from 0, so SUBFACE1 is entry 0. A missing number in
    // between keeps an empty entry, and the ones after it keep their index.
    SubFace& sf = sub_faces_[static_cast<size_t>(n - 1)];
    const std::string section = Key("SUBFACE", static_cast<size_t>(n));
    sf.face = LoadBitmap(ini.GetString(section, "FACEBM", "", kPathSize));
    sf.back = LoadBitmap(ini.GetString(section, "BACKBM", "", kPathSize));
    sf.over = LoadBitmap(ini.GetString(section, "OVERBM", "", kPathSize));
    sf.gray = LoadBitmap(ini.GetString(section, "GRAYBM", "", kPathSize));
    sf.mask = LoadBitmap(ini.GetString(section, "BTNMASK", "", kPathSize));
    const std::string pos_value = ini.GetString(section, "POS", "", kValueSize);
    ValueReader pos(pos_value);
    sf.x = Coordinate(pos.Number());
    sf.y = Coordinate(pos.Number());
    sf.shown = ini.GetInt(section, "SHOW", 0) != 0;
    uint32_t sub_colour = 0;
    // A mask colour without a mask bitmap leaves the region empty; without a mask colour the whole
    // face rectangle counts.
    if (ReadColour(ini.GetString(section, "MASKCOLOR", "", 32), &sub_colour)) {
      sf.region = RegionFromBitmap(sf.mask, sub_colour);
    } else if (!sf.face.isNull()) {
      sf.region = QRegion(0, 0, sf.face.width(), sf.face.height());
    }
    // The shape stays at the origin while the region moves to window coordinates. Resize shifts
    // the shape to each new place instead of moving the region again.
    sf.shape = sf.region;
    sf.baseX = sf.x;
    sf.baseY = sf.y;
    sf.region.translate(sf.x, sf.y);
  }

  // Needs the sub-face regions from above and sets width_ and height_, which the base size and the
  // stretch checks below rely on.
  UpdateShape();
  base_width_ = width_;
  base_height_ = height_;
  // A stretch line must lie inside the face, away from its last column or row, or the window
  // keeps its size along that axis.
  const int sx = ini.GetInt("RESIZE", "STRETCHX", -1), sy = ini.GetInt("RESIZE", "STRETCHY", -1);
  if (width_ > 0 && height_ > 0) {
    // With a window and face 300 wide, 1 to 298 are accepted.
    stretch_x_ = sx > 0 && sx < std::min(width_, face_.width()) - 1 ? sx : -1;
    stretch_y_ = sy > 0 && sy < std::min(height_, face_.height()) - 1 ? sy : -1;
  }
  Compose();
}

// The window's shape is the main face's region joined with those of the shown sub faces. A mask
// colour without a mask bitmap adds nothing for the main face, even if there is a face.
void Skin::UpdateShape() {
  if (has_mask_colour_) {
    main_region_ = RegionFromBitmap(mask_, mask_colour_);
  } else if (!face_.isNull()) {
    main_region_ = QRegion(0, 0, face_.width(), face_.height());
  } else {
    main_region_ = QRegion();
  }
  region_ = main_region_;
  for (const SubFace& sf : sub_faces_) {
    if (sf.shown) region_ = region_.united(sf.region);
  }
  const QRect box = region_.boundingRect();
  // Measured from the window's origin, not from the region's left edge, so bitmap and window
  // coordinates stay the same: a region that starts at 10 and is 90 wide gives a width of 100.
  width_ = region_.isEmpty() ? 0 : box.x() + box.width();
  height_ = region_.isEmpty() ? 0 : box.y() + box.height();
}

// Starts again from black, so whatever the paint methods had drawn is lost. An empty shape drops
// the buffer, and the paint methods then return empty rectangles.
void Skin::Compose() {
  if (width_ <= 0 || height_ <= 0) {
    back_buffer_ = QImage();
    return;
  }
  if (back_buffer_.size() != QSize(width_, height_)) {
    back_buffer_ = QImage(width_, height_, QImage::Format_RGB32);
  }
  back_buffer_.fill(Qt::black);
  QPainter painter(&back_buffer_);
  if (!face_.isNull()) painter.drawImage(QPoint(0, 0), face_, QRect(0, 0, width_, height_));
  for (const SubFace& sf : sub_faces_) {
    if (!sf.shown || sf.face.isNull()) continue;
    // The face is a full rectangle, but just the part inside its masked region may cover what lies
    // below.
    painter.setClipRegion(sf.region);
    painter.drawImage(QPoint(sf.x, sf.y), sf.face);
  }
  painter.setClipping(false);
  DrawLabels(painter, back_buffer_.rect(), false);
}

void Skin::DrawLabels(QPainter& painter, const QRect& within, bool dim) const {
  for (const SkinLabel& l : labels_) {
    const QRect r = l.rect.ToQRect();
    // The centre decides which labels belong to an area: one that sticks out over a button's edge
    // is redrawn with the button, one that merely touches it is not.
    if (!within.contains(r.center())) continue;
    QFont font(QString::fromStdString(l.fontFace));
    font.setPixelSize(std::clamp(l.pixelSize, 4, 200));
    font.setBold(l.bold);
    painter.setFont(font);
    QColor ink(l.colour & 0xFF, (l.colour >> 8) & 0xFF, (l.colour >> 16) & 0xFF);
    if (dim) ink.setAlpha(110);
    painter.setPen(ink);
    painter.drawText(r, (l.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter,
                     SkinTr(l.text));
  }
}

// Takes base coordinates; a rectangle already placed would be moved twice. With the line at 100
// and a growth of 50, 20 to 80 stays, 120 to 180 becomes 170 to 230, and 20 to 180, which crosses
// the line, becomes 20 to 230.
Rect Skin::Place(const Rect& r) const {
  Rect p = r;
  if (stretch_x_ >= 0 && grow_x_ > 0) {
    if (r.left > stretch_x_) {
      p.left += grow_x_;
      p.right += grow_x_;
    } else if (r.right > stretch_x_) {
      p.right += grow_x_;
    }
  }
  if (stretch_y_ >= 0 && grow_y_ > 0) {
    if (r.top > stretch_y_) {
      p.top += grow_y_;
      p.bottom += grow_y_;
    } else if (r.bottom > stretch_y_) {
      p.bottom += grow_y_;
    }
  }
  return p;
}

// The window never gets smaller than its base size: with a base of 300, asking for 250 gives no
// growth and asking for 380 gives 80. False means nothing changed. After true the back buffer
// holds faces and labels, and the controls must be painted again.
bool Skin::Resize(int w, int h) {
  if (base_width_ <= 0 || base_height_ <= 0) return false;
  // Each look is a whole bitmap of the window's size: the size is bounded so that six of them
  // stay within memory.
  const int gx = stretch_x_ >= 0
                     ? std::clamp(w - base_width_, 0, std::max(0, kMaxGrownSize - base_width_))
                     : 0;
  const int gy = stretch_y_ >= 0
                     ? std::clamp(h - base_height_, 0, std::max(0, kMaxGrownSize - base_height_))
                     : 0;
  if (gx == grow_x_ && gy == grow_y_) return false;
  // Where each thumb stood along its track, to put it at the same place on the new one.
  std::vector<double> fractions;
  // Taken before any track moves. A thumb 40 into a track of 200 gives 0.2 and lands 50 into a
  // track of 250; a track without length gives 0.
  for (const SkinSlider& s : sliders_) {
    const int length = s.trackEnd() - s.trackStart();
    fractions.push_back(length > 0 ? double(s.thumbStart() - s.trackStart()) / length : 0.0);
  }
  grow_x_ = gx;
  grow_y_ = gy;
  QImage* targets[] = {&face_, &back_, &over_, &gray_, &mask_};
  // loaded_ has the same order as targets: face, back, over, gray, mask.
  for (size_t i = 0; i < std::size(targets); ++i) {
    *targets[i] = Heighten(Widen(loaded_[i], stretch_x_, gx), stretch_y_, gy);
  }
  // The mask has just changed size, so a region cached from the old one would cut the controls
  // wrongly.
  ClearCache();
  for (SubFace& sf : sub_faces_) {
    // A rectangle without size cannot cross a stretch line, so a sub face moves as a whole or
    // stays, and is never stretched.
    const Rect at = Place(Rect{sf.baseX, sf.baseY, sf.baseX, sf.baseY});
    sf.x = at.left;
    sf.y = at.top;
    sf.region = sf.shape.translated(sf.x, sf.y);
  }
  UpdateShape();
  // Controls come after the sub faces, because their placement looks up the moved regions and the
  // grown masks.
  for (SkinButton& b : buttons_) PlaceButton(b);
  for (size_t i = 0; i < sliders_.size(); ++i) {
    SkinSlider& s = sliders_[i];
    s.track = Place(s.baseTrack);
    // Sets the thumb's position across the track; its position along the track follows from the
    // kept fraction.
    PlaceSlider(s);
    const int position =
        s.trackStart() +
        static_cast<int>(std::lround(fractions[i] * (s.trackEnd() - s.trackStart())));
    const int delta = position - s.thumbStart();
    if (s.horizontal) {
      s.thumbRect.left += delta;
      s.thumbRect.right += delta;
    } else {
      s.thumbRect.top += delta;
      s.thumbRect.bottom += delta;
    }
  }
  ClearCache();
  for (SkinListPlace& l : lists_) l.rect = Place(l.base);
  for (SkinText& t : texts_) t.rect = Place(t.base);
  for (SkinLabel& l : labels_) l.rect = Place(l.base);
  Compose();
  return true;
}

// Can be called again after each resize, because b.rect keeps the base coordinates and the results
// go into other fields. Mask, colour and offsets must be set before.
void Skin::PlaceButton(SkinButton& b) {
  const Rect r = Place(b.rect);
  b.region = b.mask ? MaskedRegion(r, b.colour) : QRegion(r.ToQRect());
  const QRect box = BoxOf(b.region);
  // Turns window coordinates into bitmap ones: a box at 120 with dx 100 is read from column 20.
  b.srcX = box.x() - b.dx;
  b.srcY = box.y() - b.dy;
  b.face = SubFaceAt(box.x() + box.width() / 2, box.y() + box.height() / 2);
}

void Skin::PlaceSlider(SkinSlider& s) {
  const int tw = s.thumbSrc.width(), th = s.thumbSrc.height();
  // The track gives the places where the thumb can start, so the hit area reaches one thumb
  // further: a track from 0 to 200 with a thumb of 12 answers from 0 to 212.
  s.hit = s.horizontal ? Rect{s.track.left, s.track.top, s.track.right + tw, s.track.bottom}
                       : Rect{s.track.left, s.track.top, s.track.right, s.track.bottom + th};
  s.region = s.mask ? MaskedRegion(s.hit, s.colour) : QRegion(s.hit.ToQRect());
  // The thumb keeps its offset from the track's start across the cross axis.
  if (s.horizontal) {
    s.thumbRect.top = s.track.top;
    s.thumbRect.bottom = s.track.top + th;
  } else {
    s.thumbRect.left = s.track.left;
    s.thumbRect.right = s.track.left + tw;
  }
  s.face = SubFaceAt((s.hit.left + s.hit.right) / 2, (s.hit.top + s.hit.bottom) / 2);
}

// Scanning a mask is slow and many controls can share a colour, so each pair of colour and sub
// face is built once per pass. The reference holds just as long as its entry stays in the cache;
// MaskedRegion uses it at once.
const QRegion& Skin::CachedMaskRegion(uint32_t colour, int subFace) {
  for (const CacheEntry& e : cache_) {
    if (e.colour == colour && e.subFace == subFace) return e.region;
  }
  const QImage& map = subFace >= 0 ? sub_faces_[static_cast<size_t>(subFace)].mask : mask_;
  QRegion region = RegionFromBitmap(map, colour);
  if (subFace >= 0) {
    // A sub face's mask has its own origin, so the region is shifted into window coordinates.
    const SubFace& sf = sub_faces_[static_cast<size_t>(subFace)];
    region.translate(sf.x, sf.y);
  }
  ++mask_regions_built_;
  cache_.push_back({colour, subFace, std::move(region)});
  return cache_.back().region;
}

// The control is the part of the rectangle painted in its colour on the mask: the cached region
// holds the pixels of other colours, and taking it away leaves that part. Without a mask bitmap
// the whole rectangle stays.
QRegion Skin::MaskedRegion(const Rect& r, uint32_t colour) {
  QRegion region(r.ToQRect());
  const int sf = SubFaceAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  const QImage& map = sf >= 0 ? sub_faces_[static_cast<size_t>(sf)].mask : mask_;
  if (map.isNull()) return region;
  return region.subtracted(CachedMaskRegion(colour, sf));
}

// Must follow LoadFace, whose masks and sub faces PlaceButton reads. A name that is too short or
// refused leaves the current buttons as they are.
void Skin::LoadButtons(std::string_view file) {
  if (file.size() <= 2) return;
  const std::string path = SkinFile(file);
  if (path.empty()) return;
  ProfileFile ini;
  ini.Load(path);
  const int count = ini.GetInt("MAIN", "BUTTONNUM", 0);
  buttons_.clear();
  for (int n = 0; n < count; ++n) {
    const std::string value =
        ini.GetString("BTNINFO", Key("BUTTON", static_cast<size_t>(n)), "", kValueSize);
    // The first missing entry ends the list, so a huge count does not keep the loop running.
    if (value.empty()) break;
    ValueReader reader(value);
    SkinButton b;
    b.id = static_cast<uint32_t>(reader.Number());
    b.rect = ReadRect(reader);
    b.dx = Coordinate(reader.Number());
    b.dy = Coordinate(reader.Number());
    // Fields are taken strictly in file order; leaving one read out would shift the meaning of
    // those after it.
    b.tip = platform::CutUtf8(reader.Token(), kTipSize - 1);
    b.cursor = SkinFile(reader.Token());
    b.mask = EqualsIgnoreCase(reader.Token(), "MASK");
    const long red = reader.Number(), green = reader.Number(), blue = reader.Number();
    b.colour = MakeColour(red, green, blue);
    PlaceButton(b);
    buttons_.push_back(std::move(b));
  }
  // The cache serves one pass. Clearing it here keeps a later load or resize from finding regions
  // of old masks.
  ClearCache();
}

void Skin::LoadSliders(std::string_view file) {
  if (file.size() <= 2) return;
  const std::string path = SkinFile(file);
  if (path.empty()) return;
  ProfileFile ini;
  ini.Load(path);
  const int count = ini.GetInt("MAIN", "SLIDERNUM", 0);
  sliders_.clear();
  for (int n = 0; n < count; ++n) {
    const std::string value =
        ini.GetString("SLIDER", Key("SLIDER", static_cast<size_t>(n)), "", kValueSize);
    if (value.empty()) break;
    ValueReader reader(value);
    SkinSlider s;
    s.id = static_cast<uint32_t>(reader.Number());
    s.horizontal = EqualsIgnoreCase(reader.Token(), "H");
    s.track = ReadRect(reader);
    s.thumbSrc = ReadRect(reader);
    s.dx = Coordinate(reader.Number());
    s.dy = Coordinate(reader.Number());
    s.tip = platform::CutUtf8(reader.Token(), kTipSize - 1);
    s.cursor = SkinFile(reader.Token());
    const std::string kind = reader.Token();
    s.thumb = EqualsIgnoreCase(kind, "THUMB");
    s.mask = EqualsIgnoreCase(kind, "MASK");
    // The three colour fields exist just for MASK; for another kind the thumb file follows
    // directly.
    if (s.mask) {
      const long red = reader.Number(), green = reader.Number(), blue = reader.Number();
      s.colour = MakeColour(red, green, blue);
    }
    // Read even when it is not used, to keep the reader in step with the fields behind it.
    const std::string thumb_file = reader.Token();
    if (s.thumb) s.thumbBitmap = LoadBitmap(thumb_file);
    s.thumbMask = EqualsIgnoreCase(reader.Token(), "BTNMASK");
    const std::string thumb_mask_file = reader.Token();
    if (s.thumbMask) {
      s.thumbMaskBitmap = LoadBitmap(thumb_mask_file);
      if (!s.thumbMaskBitmap.isNull()) {
        s.maskX = Coordinate(reader.Number());
        s.maskY = Coordinate(reader.Number());
      }
    }
    // The unplaced track is kept because Resize places it anew each time.
    s.baseTrack = s.track;
    s.track = Place(s.baseTrack);
    // The thumb begins at the start of the track until MoveThumb is called.
    s.thumbRect = {s.track.left, s.track.top, s.track.left + s.thumbSrc.width(),
                   s.track.top + s.thumbSrc.height()};
    PlaceSlider(s);
    sliders_.push_back(std::move(s));
  }
  ClearCache();
  if (const SkinSlider* seek = FindSlider(kSeekSlider)) {
    // A thumb source from 10 to 21 gives 12 / 2 = 6. PaintSeekTrack adds this on both sides.
    seek_half_width_ = (seek->thumbSrc.right - seek->thumbSrc.left + 1) / 2;
  }
}

void Skin::LoadTextsAndLists(std::string_view file) {
  if (file.size() <= 2) return;
  const std::string path = SkinFile(file);
  if (path.empty()) return;
  ProfileFile ini;
  ini.Load(path);
  // A field the line lacks reads as 0, so a short line gives a control with zero coordinates, not
  // a read past the end.
  auto number = [](const std::vector<std::string>& f, size_t i) {
    return i < f.size() ? platform::ParseProfileInt(f[i]) : 0;
  };
  auto coordinate = [&](const std::vector<std::string>& f, size_t i) {
    return Coordinate(number(f, i));
  };
  lists_.clear();
  // There is no count for these sections: numbering starts at 0 and the first missing or empty
  // entry ends the list.
  for (size_t n = 0;; ++n) {
    const std::string value = ini.GetString("LISTVIEWINFO", Key("LISTVIEW", n), "", kValueSize);
    if (value.empty()) break;
    const auto f = SplitFields(value);
    const Rect base{coordinate(f, 1), coordinate(f, 2), coordinate(f, 3), coordinate(f, 4)};
    lists_.push_back({static_cast<uint32_t>(number(f, 0)), Place(base), base});
  }
  texts_.clear();
  for (size_t n = 0;; ++n) {
    const std::string value = ini.GetString("TEXTINFO", Key("TEXT", n), "", kValueSize);
    if (value.empty()) break;
    const auto f = SplitFields(value);
    SkinText t;
    t.id = static_cast<uint32_t>(number(f, 0));
    t.fontFace = f.size() > 1 ? platform::CutUtf8(f[1], 31) : std::string();
    t.base = Rect{coordinate(f, 2), coordinate(f, 3), coordinate(f, 4), coordinate(f, 5)};
    t.rect = Place(t.base);
    texts_.push_back(std::move(t));
  }
  labels_.clear();
  for (size_t n = 0;; ++n) {
    const std::string value = ini.GetString("LABELINFO", Key("LABEL", n), "", kValueSize);
    if (value.empty()) break;
    // Read with ValueReader, so an empty field keeps its place here, unlike in the two lists
    // above.
    ValueReader reader(value);
    SkinLabel l;
    l.base = ReadRect(reader);
    l.rect = Place(l.base);
    l.centred = reader.Number() != 0;
    l.pixelSize = static_cast<int>(std::clamp(reader.Number(), 4L, 200L));
    l.bold = reader.Number() != 0;
    const long red = reader.Number(), green = reader.Number(), blue = reader.Number();
    l.colour = MakeColour(red, green, blue);
    l.fontFace = platform::CutUtf8(reader.Token(), 31);
    // The text ends at the next comma, so it cannot contain one.
    l.text = platform::CutUtf8(reader.Token(), 63);
    labels_.push_back(std::move(l));
  }
  // Labels are part of the composed picture, and LoadFace composed it before they were known.
  if (!labels_.empty()) Compose();
}

// Returns null for an unknown id and then leaves *index alone. The pointer refers into sliders_,
// so loading sliders again ends it.
SkinSlider* Skin::FindSlider(uint32_t id, size_t* index) {
  for (size_t i = 0; i < sliders_.size(); ++i) {
    if (sliders_[i].id == id) {
      if (index) *index = i;
      return &sliders_[i];
    }
  }
  return nullptr;
}

const SkinText* Skin::FindText(uint32_t id) const {
  for (const SkinText& t : texts_) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

const QImage& Skin::FaceBitmap(int subFace) const {
  return subFace >= 0 ? sub_faces_[static_cast<size_t>(subFace)].face : face_;
}

// The filled part of a level slider comes from the over look on the main face but from the back
// look on a sub face.
const QImage& Skin::LevelBitmap(int subFace) const {
  return subFace >= 0 ? sub_faces_[static_cast<size_t>(subFace)].back : over_;
}

// source is the bitmap point that lands on the target's top left corner. The result is the box of
// clip and target within the window, so with an irregular clip it can cover pixels that did not
// change.
QRect Skin::PaintFromBitmap(const QImage& bitmap, const QRegion& clip, const QRect& target,
                            QPoint source) {
  if (bitmap.isNull() || back_buffer_.isNull() || target.isEmpty() || clip.isEmpty()) return {};
  QPainter painter(&back_buffer_);
  painter.setClipRegion(clip);
  painter.drawImage(target.topLeft(), bitmap, QRect(source, target.size()));
  return (clip.boundingRect() & target) & back_buffer_.rect();
}

QRect Skin::PaintButton(size_t index, int look, bool enabled) {
  if (index >= buttons_.size()) return {};
  const SkinButton& b = buttons_[index];
  const QImage* bitmap = nullptr;
  const bool sub = b.face >= 0;
  const SubFace* sf = sub ? &sub_faces_[static_cast<size_t>(b.face)] : nullptr;
  // A disabled button asked for its normal look gets the gray one; a look not listed here counts
  // as "over".
  switch (look) {
    case kLookNormal:
      bitmap = enabled ? (sub ? &sf->face : &face_) : (sub ? &sf->gray : &gray_);
      break;
    case kLookDown:
      bitmap = sub ? &sf->back : &back_;
      break;
    case kLookDisabled:
      bitmap = sub ? &sf->gray : &gray_;
      break;
    default:
      bitmap = sub ? &sf->over : &over_;
      break;
  }
  const QRect box = BoxOf(b.region);
  // A look without a bitmap paints nothing, so the previous look stays visible and no label is
  // drawn again.
  const QRect changed = PaintFromBitmap(*bitmap, b.region, box, QPoint(b.srcX, b.srcY));
  if (!changed.isEmpty() && !labels_.empty()) {
    // A label on a button is drawn over each of its looks, faded while it cannot be used.
    QPainter painter(&back_buffer_);
    painter.setClipRegion(b.region);
    DrawLabels(painter, box, bitmap == &gray_ || (sub && bitmap == &sf->gray));
  }
  return changed;
}

namespace {

// The span a level slider fills: its thumb rectangle extended to the start of the level (the
// track's left end, or its bottom end for a vertical slider).
QRect LevelSpan(const SkinSlider& s) {
  Rect r = s.thumbRect;
  if (s.horizontal) {
    r.left = std::min(r.left, s.track.left);
  } else {
    r.bottom = std::max(r.bottom, s.track.bottom);
  }
  return r.ToQRect();
}

}  // namespace

// Draws in one of three ways: a level slider fills its span from a look bitmap, a plain thumb is
// copied from its own bitmap, and a masked thumb is combined with the face pixel by pixel. The
// first two do not restore the face, so a moved slider must be erased first.
QRect Skin::PaintSlider(size_t index) {
  if (index >= sliders_.size() || back_buffer_.isNull()) return {};
  const SkinSlider& s = sliders_[index];
  if (!s.thumb) {
    // With the track's left at 10 and the thumb from 60 to 72, the span runs from 10 to 72.
    const QRect span = LevelSpan(s);
    return PaintFromBitmap(LevelBitmap(s.face), s.region, span,
                           QPoint(span.x() - s.dx, span.y() - s.dy));
  }
  if (s.thumbBitmap.isNull()) return {};
  const QRect target = s.thumbRect.ToQRect();
  if (!s.thumbMask || s.thumbMaskBitmap.isNull()) {
    return PaintFromBitmap(s.thumbBitmap, s.region, target,
                           QPoint(s.thumbSrc.left, s.thumbSrc.top));
  }
  // Masked thumb: the face is kept where the mask is black and the thumb shows where it is white,
  // bit by bit as a raster AND / AND NOT / OR would combine them.
  const QRect area(s.track.left, s.track.top, s.track.width() + s.thumbSrc.width(),
                   s.track.height() + s.thumbSrc.height());
  // The face is put back over the track first, because the loop below keeps whatever the buffer
  // holds wherever the mask is black; an older thumb would show through.
  QRect changed = PaintFromBitmap(face_, QRegion(area), area, area.topLeft());
  const QRect bounds = back_buffer_.rect();
  // Only the part of the thumb that lies on the window is visited, however large the skin says
  // the thumb is.
  const QRect visible = target & bounds;
  // Offsets into the thumb of its first visible pixel: a thumb at x -5 starts with its column 5.
  const int y0 = visible.y() - target.y(), x0 = visible.x() - target.x();
  for (int y = y0; y < y0 + visible.height(); ++y) {
    const int by = target.y() + y;
    const int ty = s.thumbSrc.top + y, my = s.maskY + y;
    // The source and mask positions come from the skin and may lie outside their bitmaps; such
    // rows, and such pixels below, keep the face.
    if (by < 0 || by >= bounds.height() || ty < 0 || ty >= s.thumbBitmap.height() || my < 0 ||
        my >= s.thumbMaskBitmap.height()) {
      continue;
    }
    QRgb* out = reinterpret_cast<QRgb*>(back_buffer_.scanLine(by));
    const QRgb* thumb = reinterpret_cast<const QRgb*>(s.thumbBitmap.constScanLine(ty));
    const QRgb* mask = reinterpret_cast<const QRgb*>(s.thumbMaskBitmap.constScanLine(my));
    for (int x = x0; x < x0 + visible.width(); ++x) {
      const int bx = target.x() + x, tx = s.thumbSrc.left + x, mx = s.maskX + x;
      if (bx < 0 || bx >= bounds.width() || tx < 0 || tx >= s.thumbBitmap.width() || mx < 0 ||
          mx >= s.thumbMaskBitmap.width()) {
        continue;
      }
      // Without the alpha byte, 0xFFFFFF takes the thumb's pixel and 0 keeps the face. A gray such
      // as 0x808080 mixes single bits and is no smooth blend.
      const QRgb m = mask[mx] & 0xFFFFFF;
      out[bx] = 0xFF000000u | ((out[bx] & ~m) & 0xFFFFFF) | (thumb[tx] & m);
    }
  }
  return changed | (target & bounds);
}

// Works on the thumb's current place, so it has to run before thumbRect changes. A level slider is
// erased over its filled span and within its region, which spares its neighbours.
QRect Skin::EraseSlider(size_t index) {
  if (index >= sliders_.size()) return {};
  const SkinSlider& s = sliders_[index];
  const QRect span = s.thumb ? s.thumbRect.ToQRect() : LevelSpan(s);
  const QRegion clip = s.thumb ? QRegion(span) : s.region;
  return PaintFromBitmap(FaceBitmap(s.face), clip, span, QPoint(span.x() - s.dx, span.y() - s.dy));
}

QRect Skin::PaintSeekTrack() {
  const SkinSlider* s = FindSlider(kSeekSlider);
  if (!s) return {};
  // The track gives thumb starts, so the area is widened by a whole thumb to cover one standing at
  // the far end.
  const QRect area(s->track.left, s->track.top, s->track.width() + 2 * seek_half_width_,
                   s->track.height() + 1);
  return PaintFromBitmap(face_, QRegion(area), area, area.topLeft());
}

// position is the window coordinate where the thumb is to start. It is not limited here, so the
// caller has to keep it on the track. The result covers the old and the new place.
QRect Skin::MoveThumb(size_t index, int position) {
  if (index >= sliders_.size()) return {};
  SkinSlider& s = sliders_[index];
  QRect changed = EraseSlider(index);
  const int delta = position - s.thumbStart();
  if (s.horizontal) {
    s.thumbRect.left += delta;
    s.thumbRect.right += delta;
  } else {
    s.thumbRect.top += delta;
    s.thumbRect.bottom += delta;
  }
  // Comes between erasing and painting; after PaintSlider it would wipe the new thumb away.
  if (s.thumb && s.id == kSeekSlider) changed |= PaintSeekTrack();
  changed |= PaintSlider(index);
  return changed;
}

QRect Skin::PaintText(uint32_t id, const std::string& text) {
  const SkinText* t = FindText(id);
  if (!t || back_buffer_.isNull()) return {};
  const QRect rect = t->rect.ToQRect();
  // Puts the main face back first, so a new text replaces the old one instead of being drawn over
  // it.
  QRect changed = PaintFromBitmap(face_, QRegion(rect), rect, rect.topLeft());
  QPainter painter(&back_buffer_);
  painter.setClipRect(rect);
  QFont font(QString::fromStdString(t->fontFace));
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // The text starts 10 pixels in and 2 down, and the size is reduced by as much so that it ends at
  // the rectangle's edge; max keeps a tiny rectangle from getting a negative size.
  painter.drawText(QRect(rect.x() + 10, rect.y() + 2, std::max(0, rect.width() - 10),
                         std::max(0, rect.height() - 2)),
                   Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(text));
  return (changed | rect) & back_buffer_.rect();
}

}  // namespace pellmill::ui
