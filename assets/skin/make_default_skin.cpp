// Draws the default skin of the main window: the face in its four looks, the mask map with the
// window shape and one colour per control, the seek thumb with its mask, and SKIN.ini, all from
// the control table below, and the program's icon.
// Usage: make_default_skin <skin folder> [icon file]
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <cstdio>
#include <vector>

namespace {

// The background and the mask both build the window outline from these three values, so the drawn
// corners and the corners cut out by the mask change together.
constexpr int kWidth = 640;
constexpr int kHeight = 464;
constexpr int kRadius = 22;
// Marks the pixels outside the window in the mask map and is written to SKIN.ini as MASKCOLOR. No
// control may have this colour; MaskColourOf keeps clear of it because its blue stays at 90.
const QColor kMaskColour(255, 0, 255);

enum class Icon {
  kAdd,
  kSearch,
  kOpen,
  kSave,
  kPrefs,
  kHelp,
  kLanguage,
  kConvert,
  kStopBatch,
  kPlay,
  kStop,
  kBack,
  kForward,
  kRepeat,
  kSound,
  kMinimise,
  kClose,
  kTab
};
enum class Shape { kRound, kRoundRect, kTab };
// Unscoped, unlike Icon, so a bare kBack below means the pressed look, while the arrow icon has to
// be written Icon::kBack.
enum Look { kFace, kBack, kOver, kGray };

struct Control {
  int id;
  QRect rect;
  Icon icon;
  Shape shape;
  const char* label;  // drawn text (convert buttons)
  const char* tip;
  // Counted from 1 in table order. MaskColourOf turns it into the colour that both BtnMask.bmp and
  // the control's BUTTON line use, so it must be unique in the table.
  int maskIndex;  // colour index in the mask map
};

// Layout: title bar, tool row, convert row, list tabs, list place, progress row, player row.
std::vector<Control> Controls() {
  // The order of the add calls matters twice: it gives each control its mask index and its BUTTON
  // number in SKIN.ini. A control inserted in the middle renumbers those after it, but as the map
  // and the ini come from the same table they stay in step.
  std::vector<Control> c;
  int index = 1;
  auto add = [&](int id, QRect r, Icon icon, Shape shape, const char* label, const char* tip) {
    c.push_back({id, r, icon, shape, label, tip, index++});
  };
  add(50070, QRect(572, 10, 22, 22), Icon::kMinimise, Shape::kRound, "", "Minimise");
  add(50071, QRect(600, 10, 22, 22), Icon::kClose, Shape::kRound, "", "Close");
  const struct {
    int id;
    Icon icon;
    const char* tip;
  } tools[] = {{50050, Icon::kAdd, "Add files"},       {50051, Icon::kSearch, "Search music"},
               {50052, Icon::kOpen, "Open song list"}, {50053, Icon::kSave, "Save song list"},
               {50054, Icon::kPrefs, "Preferences"},   {50055, Icon::kHelp, "Help"},
               {50062, Icon::kLanguage, "Language"}};
  // Seven 40-pixel buttons in steps of 46 start at 18 and 294, so the last one ends at 334, just
  // left of the separator drawn at 343. An eighth tool would run over it.
  int x = 18;
  for (const auto& t : tools) {
    add(t.id, QRect(x, 48, 40, 40), t.icon, Shape::kRoundRect, "", t.tip);
    x += 46;
  }
  const struct {
    int id;
    const char* label;
    const char* tip;
  } formats[] = {{50056, "WAV", "Convert to WAV"},
                 {50057, "MP3", "Convert to MP3"},
                 {50058, "RA", "Convert to RealAudio"},
                 {50059, "WMA", "Convert to WMA"},
                 {50060, "DAC", "Convert to DAC"}};
  // Five buttons in steps of 44 start at 356 and the last ends at 572, which leaves 10 pixels
  // before the stop button at 582. That one ends at 622, the same 18-pixel margin as on the left.
  x = 356;
  for (const auto& f : formats) {
    add(f.id, QRect(x, 48, 40, 40), Icon::kConvert, Shape::kRoundRect, f.label, f.tip);
    x += 44;
  }
  add(50069, QRect(582, 48, 40, 40), Icon::kStopBatch, Shape::kRoundRect, "", "Stop conversion");
  add(50072, QRect(18, 100, 92, 24), Icon::kTab, Shape::kTab, "", "Song list");
  add(50073, QRect(112, 100, 92, 24), Icon::kTab, Shape::kTab, "", "URL list");
  add(50065, QRect(18, 398, 36, 36), Icon::kBack, Shape::kRound, "", "Previous song");
  add(50063, QRect(60, 392, 48, 48), Icon::kPlay, Shape::kRound, "", "Play / Pause");
  add(50066, QRect(114, 398, 36, 36), Icon::kForward, Shape::kRound, "", "Next song");
  add(50064, QRect(156, 398, 36, 36), Icon::kStop, Shape::kRound, "", "Stop");
  add(50068, QRect(500, 398, 36, 36), Icon::kRepeat, Shape::kRound, "", "Repeat list");
  add(50067, QRect(542, 398, 36, 36), Icon::kSound, Shape::kRound, "", "Sound on / off");
  return c;
}

// Sliders and texts (window coordinates).
const QRect kListPlace(18, 126, 604, 222);     // x, y, width, height
// The height is 0 because the thumb supplies it: WriteIni adds the thumb's 18 pixels and gets a
// slider from 408 to 426. The width is the travel of the thumb's left edge, so the groove has to
// be one thumb wider, 284 pixels.
const QRect kSeekTrack(206, 408, 266, 0);      // thumb left edge runs 206..472
const QRect kThumb(0, 0, 18, 18);              // seek thumb image
const QRect kProgressTrack(160, 362, 320, 8);  // level bar 160..480
const QRect kVolumeTrack(594, 390, 14, 56);    // vertical level, top 390 .. bottom 446
const QRect kElapsedText(18, 356, 136, 20);
const QRect kRemainingText(486, 356, 136, 20);

// The column and the row the face repeats when the window grows: they cross nothing but the
// background and the list well, so controls right of the column and below the row simply move.
constexpr int kStretchX = 345;
// Row 240 falls inside the list place, which starts at 126 and is 222 high, so the tabs are above
// it and the progress and player rows below it.
constexpr int kStretchY = 240;

// Texts on the face: the window paints them in the language in use, so the bitmaps carry none.
struct Label {
  // The two tab labels repeat the rectangles of their tabs in Controls. Moving a tab means
  // changing both, or its name stays behind.
  QRect rect;
  bool centred;
  int pixelSize;
  bool bold;
  QColor colour;
  const char* text;
};
// The same colour as the ink DrawControl starts from, so the tab names match the icons of the face
// look.
const QColor kTabInk(232, 238, 245);
const Label kLabels[] = {
    {QRect(110, 8, 300, 28), false, 11, false, QColor(140, 152, 170), "audio batch converter"},
    {QRect(18, 100, 92, 24), true, 12, true, kTabInk, "Songs"},
    {QRect(112, 100, 92, 24), true, 12, true, kTabInk, "URLs"},
};

// Green falls by 5 with each index, which alone makes the colours differ, and the fixed blue keeps
// them apart from the black window and the magenta outside. Index 1 gives 57,195,90 and index 2
// gives 94,190,90. The formula holds up to index 40, where green reaches 0; the table now uses 1
// to 23.
QColor MaskColourOf(int index) {
  return QColor((index * 37) % 200 + 20, 200 - index * 5, 90);
}

QColor Accent() {
  return QColor(64, 196, 160);
}

// Both the looks and the mask map take their outline from here, so a control's area in the map
// follows its drawn shape.
QPainterPath ControlPath(const Control& c) {
  QPainterPath path;
  // Half a pixel inwards puts the centre line of the one-pixel rim on pixel centres. A button at x
  // 18, 40 wide, gets an outline from 18.5 to 57.5, and the rim fills whole columns 18 and 57
  // instead of smearing over two.
  const QRectF r = QRectF(c.rect).adjusted(0.5, 0.5, -0.5, -0.5);
  switch (c.shape) {
    case Shape::kRound:
      path.addEllipse(r);
      break;
    case Shape::kRoundRect:
      path.addRoundedRect(r, 9, 9);
      break;
    case Shape::kTab:
      path.addRoundedRect(r, 6, 6);
      break;
  }
  return path;
}

// Must run first on a fresh image, since it paints the whole body. It also switches smoothing on,
// and the controls and levels drawn later with the same painter rely on that.
void DrawBackground(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath body;
  body.addRoundedRect(QRectF(0.5, 0.5, kWidth - 1, kHeight - 1), kRadius, kRadius);
  QLinearGradient bg(0, 0, 0, kHeight);
  bg.setColorAt(0, QColor(52, 60, 74));
  // At 0.12 of 464 rows this tone is reached near row 56, so the title bar takes up the quick
  // change and the rest fades slowly.
  bg.setColorAt(0.12, QColor(40, 47, 59));
  bg.setColorAt(1, QColor(26, 31, 40));
  p.fillPath(body, bg);
  p.setPen(QPen(QColor(96, 108, 128), 1));
  p.drawPath(body);
  // Title.
  QFont title("DejaVu Sans", 13, QFont::Bold);
  p.setFont(title);
  p.setPen(QColor(226, 232, 240));
  p.drawText(QRect(22, 8, 200, 28), Qt::AlignLeft | Qt::AlignVCenter, "pellmill");
  // Separator between the tools and the convert buttons.
  p.setPen(QColor(70, 80, 96));
  // Column 343 lies between the last tool, which ends at 334, and the first convert button at 356.
  p.drawLine(343, 52, 343, 84);
  // List place: a sunken well.
  p.setPen(QColor(16, 19, 24));
  p.setBrush(QColor(20, 24, 30));
  // The frame is drawn outside the list place, its line centred 2.5 pixels away, so a list that
  // fills its rectangle leaves the border visible.
  p.drawRoundedRect(QRectF(kListPlace).adjusted(-2.5, -2.5, 2.5, 2.5), 4, 4);
  // Time text panels: pale display glass, dark digits.
  for (const QRect& r : {kElapsedText, kRemainingText}) {
    // Gradient points are in window coordinates, not relative to the shape, so each panel needs
    // its own gradient from its own top and bottom.
    QLinearGradient glass(0, r.top(), 0, r.bottom());
    glass.setColorAt(0, QColor(206, 224, 190));
    glass.setColorAt(1, QColor(178, 200, 160));
    p.setPen(QColor(30, 36, 30));
    p.setBrush(glass);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
  // Progress groove.
  p.setPen(QColor(14, 17, 22));
  p.setBrush(QColor(30, 35, 44));
  p.drawRoundedRect(QRectF(kProgressTrack).adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
  // Seek groove under the thumb's travel.
  const QRectF groove(kSeekTrack.left(), kSeekTrack.top() + kThumb.height() / 2 - 3,
                      kSeekTrack.width() + kThumb.width(), 6);
  p.setBrush(QColor(22, 26, 33));
  p.drawRoundedRect(groove, 3, 3);
  // Volume groove.
  p.drawRoundedRect(QRectF(kVolumeTrack).adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
}

// Every icon is drawn around the origin in units of a 40-pixel button; the painter is moved and
// scaled to fit the control. Pen widths scale along, so the 2.4 line is 1.32 pixels wide on a
// 22-pixel button. The cases may change pen, brush and font freely, because save and restore
// enclose them; each must leave by break so that restore is reached.
void DrawIcon(QPainter& p, const Control& c, const QColor& ink, Look look, bool on) {
  // The pressed look shifts the icon slightly right and one pixel down, so that it seems to sink
  // with the button.
  const QPointF m = QRectF(c.rect).center() + (look == kBack ? QPointF(0.5, 1) : QPointF(0, 0));
  // The shorter side decides: 40 gives 1, 36 gives 0.9, 48 gives 1.2 and 22 gives 0.55.
  const double s = std::min(c.rect.width(), c.rect.height()) / 40.0;
  p.save();
  p.translate(m);
  p.scale(s, s);
  QPen pen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Solid shapes go through fillPath, which ignores the pen, so they don't grow by half a line
  // width as a stroked shape would.
  auto filled = [&](const QPainterPath& path) { p.fillPath(path, ink); };
  switch (c.icon) {
    case Icon::kAdd: {
      p.drawLine(QPointF(-3, 8), QPointF(-3, -9));
      p.drawLine(QPointF(-3, -9), QPointF(5, -6));
      QPainterPath head;
      head.addEllipse(QPointF(-7, 8), 4.5, 3.5);
      filled(head);
      p.drawLine(QPointF(8, 2), QPointF(8, 12));
      p.drawLine(QPointF(3, 7), QPointF(13, 7));
      break;
    }
    case Icon::kSearch:
      p.drawEllipse(QPointF(-3, -3), 7.5, 7.5);
      p.setPen(QPen(ink, 3.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(3, 3), QPointF(10, 10));
      break;
    case Icon::kOpen: {
      QPainterPath folder;
      folder.moveTo(-11, -7);
      folder.lineTo(-4, -7);
      folder.lineTo(-1, -4);
      folder.lineTo(11, -4);
      folder.lineTo(11, 9);
      folder.lineTo(-11, 9);
      folder.closeSubpath();
      p.drawPath(folder);
      p.drawLine(QPointF(-11, 0), QPointF(11, 0));
      break;
    }
    case Icon::kSave:
      p.drawRoundedRect(QRectF(-10, -10, 20, 20), 2, 2);
      p.drawRect(QRectF(-5, -10, 10, 6));
      p.drawRect(QRectF(-6, 2, 12, 8));
      break;
    case Icon::kPrefs: {
      for (int i = 0; i < 8; ++i) {
        // Each tooth starts from the unrotated state. Without the inner save and restore the
        // angles would add up: 0, 45, 135 and so on.
        p.save();
        p.rotate(i * 45);
        p.drawLine(QPointF(0, -7), QPointF(0, -11));
        p.restore();
      }
      p.drawEllipse(QPointF(0, 0), 7, 7);
      p.drawEllipse(QPointF(0, 0), 2.5, 2.5);
      break;
    }
    case Icon::kHelp: {
      p.drawEllipse(QPointF(0, 0), 11, 11);
      // The two curves join at (4, -4) and end at (0, 3), which leaves room for the dot at 7.
      QPainterPath q;
      q.moveTo(-4, -4);
      q.cubicTo(-4, -9, 4, -9, 4, -4);
      q.cubicTo(4, -1, 0, -1, 0, 3);
      p.drawPath(q);
      QPainterPath dot;
      dot.addEllipse(QPointF(0, 7), 1.6, 1.6);
      filled(dot);
      break;
    }
    case Icon::kLanguage:
      p.drawEllipse(QPointF(0, 0), 11, 11);
      p.drawEllipse(QPointF(0, 0), 5, 11);
      p.drawLine(QPointF(-11, 0), QPointF(11, 0));
      p.drawLine(QPointF(-9, -6), QPointF(9, -6));
      p.drawLine(QPointF(-9, 6), QPointF(9, 6));
      break;
    case Icon::kConvert: {
      QFont f("DejaVu Sans", 9, QFont::Bold);
      p.setFont(f);
      // The text box covers only -14 to 2, so the format name sits in the upper part and the arrow
      // below has rows 5 to 13 to itself.
      p.drawText(QRectF(-20, -14, 40, 16), Qt::AlignCenter, c.label);
      p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(-8, 9), QPointF(7, 9));
      p.drawLine(QPointF(3, 5), QPointF(7, 9));
      p.drawLine(QPointF(3, 13), QPointF(7, 9));
      break;
    }
    case Icon::kStopBatch: {
      p.drawEllipse(QPointF(0, 0), 11, 11);
      QPainterPath sq;
      sq.addRoundedRect(QRectF(-5, -5, 10, 10), 1.5, 1.5);
      // The square is red in every look but the gray one, where a coloured spot would make the
      // disabled button look usable.
      p.fillPath(sq, look == kGray ? ink : QColor(232, 96, 88));
      break;
    }
    case Icon::kPlay: {
      // The pause bars belong to the pressed look, which stands for the switched-on state; the
      // other looks show the triangle.
      if (on) {
        QPainterPath bars;
        bars.addRoundedRect(QRectF(-8, -10, 6, 20), 1.5, 1.5);
        bars.addRoundedRect(QRectF(2, -10, 6, 20), 1.5, 1.5);
        filled(bars);
      } else {
        QPainterPath tri;
        tri.moveTo(-6, -11);
        tri.lineTo(11, 0);
        tri.lineTo(-6, 11);
        tri.closeSubpath();
        filled(tri);
      }
      break;
    }
    case Icon::kStop: {
      QPainterPath sq;
      sq.addRoundedRect(QRectF(-8, -8, 16, 16), 2, 2);
      filled(sq);
      break;
    }
    case Icon::kBack:
    case Icon::kForward: {
      // Mirrors the triangle: its tip is at 3 for forward and at -3 for back.
      const double d = c.icon == Icon::kBack ? -1 : 1;
      QPainterPath tri;
      tri.moveTo(-8 * d, -8);
      tri.lineTo(3 * d, 0);
      tri.lineTo(-8 * d, 8);
      tri.closeSubpath();
      filled(tri);
      QPainterPath bar;
      // A rectangle is given by its left edge, so the bar can't be mirrored by a factor alone: 5
      // to 8 on the right becomes -8 to -5 on the left.
      bar.addRect(QRectF(d > 0 ? 5 : -8, -8, 3, 16));
      filled(bar);
      break;
    }
    case Icon::kRepeat: {
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
      // arc runs from 30 to 270 degrees; its start, near (8.7, -4), is where the arrow head below
      // is placed.
      p.drawArc(QRectF(-10, -8, 20, 16), 30 * 16, 240 * 16);
      QPainterPath head;
      head.moveTo(7, -11);
      head.lineTo(12, -4);
      head.lineTo(4, -3);
      head.closeSubpath();
      filled(head);
      break;
    }
    case Icon::kSound: {
      QPainterPath body;
      body.moveTo(-11, -4);
      body.lineTo(-6, -4);
      body.lineTo(1, -10);
      body.lineTo(1, 10);
      body.lineTo(-6, 4);
      body.lineTo(-11, 4);
      body.closeSubpath();
      filled(body);
      if (on) {
        // Starting at -50 degrees and spanning 100 centres both waves on three o'clock, so they
        // open to the right of the speaker.
        p.drawArc(QRectF(-2, -6, 10, 12), -50 * 16, 100 * 16);
        p.drawArc(QRectF(-4, -11, 18, 22), -50 * 16, 100 * 16);
      } else {
        p.drawLine(QPointF(5, -5), QPointF(12, 5));
        p.drawLine(QPointF(12, -5), QPointF(5, 5));
      }
      break;
    }
    case Icon::kMinimise:
      // The title buttons are small, scale 0.55, so a width of 4 is needed to get a line of 2.2
      // pixels.
      p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(-8, 2), QPointF(8, 2));
      break;
    case Icon::kClose:
      p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(-7, -7), QPointF(7, 7));
      p.drawLine(QPointF(7, -7), QPointF(-7, 7));
      break;
    case Icon::kTab:
      // The tab's name is one of the labels.
      break;
  }
  p.restore();
}

// One control in one look. The pressed look doubles as the switched-on look of the toggles.
void DrawControl(QPainter& p, const Control& c, Look look) {
  const QPainterPath path = ControlPath(c);
  const QRectF r = c.rect;
  QLinearGradient fill(0, r.top(), 0, r.bottom());
  // These are the values of the face look. A case below sets only what differs, so the gray look
  // keeps this rim and the face look keeps both.
  QColor ink(232, 238, 245);
  QColor rim(18, 22, 28);
  switch (look) {
    case kFace:
      fill.setColorAt(0, QColor(78, 90, 110));
      fill.setColorAt(1, QColor(50, 58, 72));
      break;
    case kOver:
      fill.setColorAt(0, QColor(98, 114, 140));
      fill.setColorAt(1, QColor(64, 76, 96));
      ink = QColor(255, 255, 255);
      rim = Accent();
      break;
    case kBack:
      fill.setColorAt(0, QColor(30, 36, 46));
      fill.setColorAt(1, QColor(44, 52, 66));
      ink = Accent().lighter(115);
      rim = Accent().darker(140);
      break;
    case kGray:
      fill.setColorAt(0, QColor(58, 62, 70));
      fill.setColorAt(1, QColor(46, 50, 56));
      ink = QColor(104, 110, 120);
      break;
  }
  // Comes after the switch to replace the fill it chose; the white ink and the accent rim of the
  // hover look stay.
  if (c.icon == Icon::kClose && look == kOver) {
    fill.setColorAt(0, QColor(226, 86, 76));
    fill.setColorAt(1, QColor(180, 56, 50));
  }
  p.fillPath(path, fill);
  p.setPen(QPen(rim, 1));
  p.drawPath(path);
  // The pressed and gray looks go without the highlight and so appear flat. Tabs skip it because
  // the arc follows a round top, not their wide one.
  if ((look == kFace || look == kOver) && c.shape != Shape::kTab) {
    // A soft top highlight gives the raised look.
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // Half the height is taken off the bottom, so the ellipse lies in the upper half, and 30 to
    // 150 degrees draws only its top. On a 40-pixel button the ellipse is 34 wide and 18 high.
    p.drawArc(QRectF(r).adjusted(3, 2, -3, -r.height() / 2), 30 * 16, 120 * 16);
  }
  const bool on = look == kBack;
  DrawIcon(p, c, ink, look, on);
}

// Fills both tracks completely or leaves the empty grooves of DrawBackground. The hover and
// pressed images thus hold a full level at the very place where the face and gray images hold an
// empty one.
void DrawLevels(QPainter& p, bool filled) {
  if (!filled) return;
  QLinearGradient progress(kProgressTrack.left(), 0, kProgressTrack.right(), 0);
  progress.setColorAt(0, Accent().darker(130));
  progress.setColorAt(1, Accent().lighter(120));
  p.setPen(Qt::NoPen);
  p.setBrush(progress);
  p.drawRoundedRect(kProgressTrack, 3, 3);
  // Runs from bottom to top, so the low end is green and the loud end turns yellow and then
  // orange.
  QLinearGradient volume(0, kVolumeTrack.bottom(), 0, kVolumeTrack.top());
  volume.setColorAt(0, Accent().darker(120));
  volume.setColorAt(0.7, QColor(220, 210, 96));
  volume.setColorAt(1, QColor(236, 120, 80));
  p.setBrush(volume);
  p.drawRoundedRect(kVolumeTrack, 3, 3);
}

// Each look is a complete picture of the window with all controls in that look. The four images
// share one coordinate system, so a control's rectangle fits any of them.
QImage DrawLook(const std::vector<Control>& controls, Look look) {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  // RGB32 has no transparency, so the corners outside the body stay black here; the window shape
  // is carried by the mask map.
  image.fill(QColor(0, 0, 0));
  QPainter p(&image);
  DrawBackground(p);
  for (const Control& c : controls) DrawControl(p, c, look);
  DrawLevels(p, look == kOver || look == kBack);
  return image;
}

QImage DrawMask(const std::vector<Control>& controls) {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(kMaskColour);
  QPainter p(&image);
  // No smoothing: every pixel is exactly the window's colour, a control's colour or the mask
  // colour.
  p.setRenderHint(QPainter::Antialiasing, false);
  QPainterPath body;
  // No half-pixel inset here, unlike the drawn body: there is no rim to align, and the fill has to
  // reach the outermost rows and columns.
  body.addRoundedRect(QRectF(0, 0, kWidth, kHeight), kRadius, kRadius);
  p.fillPath(body, QColor(0, 0, 0));
  // Painted after the body, which would otherwise cover the controls' colours.
  for (const Control& c : controls) p.fillPath(ControlPath(c), MaskColourOf(c.maskIndex));
  return image;
}

QImage DrawThumb(bool mask) {
  QImage image(kThumb.size(), QImage::Format_RGB32);
  // The corners around the knob take the window's main tone, the one DrawBackground reaches at
  // 0.12; in the mask they are black.
  image.fill(mask ? Qt::black : QColor(40, 47, 59));
  QPainter p(&image);
  // The mask must hold pure black and white, so only the visible image is smoothed.
  p.setRenderHint(QPainter::Antialiasing, !mask);
  const QRectF knob = QRectF(kThumb).adjusted(1, 1, -1, -1);
  if (mask) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    return image;
  }
  // The centre sits up and to the left of the knob's middle, as if lit from there. The radius is
  // 16 * 0.7 = 11.2, so the dark last colour appears only towards the lower right.
  QRadialGradient g(knob.center() - QPointF(2, 3), knob.width() * 0.7);
  g.setColorAt(0, QColor(240, 246, 250));
  g.setColorAt(0.6, Accent().lighter(110));
  g.setColorAt(1, Accent().darker(160));
  p.setPen(QPen(QColor(16, 20, 26), 1));
  p.setBrush(g);
  p.drawEllipse(knob);
  return image;
}

// The program's icon: the note of the add button turning into an arrow, on the window's colours.
QImage DrawProgramIcon(int size) {
  // Unlike the skin images, the icon carries its own transparency, so it needs no mask.
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are on a 64-unit grid; the size of 128 that main asks for doubles them.
  p.scale(size / 64.0, size / 64.0);
  QLinearGradient bg(0, 0, 0, 64);
  bg.setColorAt(0, QColor(66, 76, 94));
  bg.setColorAt(1, QColor(28, 33, 42));
  p.setPen(QPen(QColor(110, 122, 142), 1.5));
  p.setBrush(bg);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
  const QColor ink = Accent().lighter(115);
  p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(24, 44), QPointF(24, 14));
  p.drawLine(QPointF(24, 14), QPointF(38, 19));
  QPainterPath head;
  head.addEllipse(QPointF(17, 44), 8, 6);
  p.fillPath(head, ink);
  p.drawLine(QPointF(34, 40), QPointF(52, 40));
  p.drawLine(QPointF(45, 33), QPointF(52, 40));
  p.drawLine(QPointF(45, 47), QPointF(52, 40));
  return image;
}

QString Colour(const QColor& c) {
  return QString("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Writes the numbers the images were drawn from, so it must be given the same table as DrawLook
// and DrawMask. Returns false if the file can't be opened or the stream reports an error.
bool WriteIni(const QString& path, const std::vector<Control>& controls) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QTextStream out(&file);
  out << "; The default skin of pellmill, drawn by make_default_skin.\r\n";
  out << "[MAINBMP]\r\nFACEBM=Facebm.bmp\r\nBACKBM=Backbm.bmp\r\nOVERBM=Overbm.bmp\r\n"
         "GRAYBM=Graybm.bmp\r\nBTNMASK=BtnMask.bmp\r\nMASKCOLOR="
      << Colour(kMaskColour) << "\r\n\r\n";
  // The button count follows the table, but the counts of sliders, texts and list views are typed
  // in. Adding a line to one of those sections means raising its number here.
  out << "[MAIN]\r\nSUBFACENUM=0\r\nBUTTONNUM=" << controls.size()
      << "\r\nSLIDERNUM=3\r\nTEXTNUM=2\r\nLISTVIEWNUM=1\r\n\r\n";
  out << "[BTNINFO]\r\n";
  for (size_t i = 0; i < controls.size(); ++i) {
    const Control& c = controls[i];
    const QRect& r = c.rect;
    // Right and bottom are written as left + width and top + height, one past the last pixel;
    // QRect::right() would give one less. The first line reads
    // BUTTON0=50070,572,10,594,32,0,0,Minimise,,MASK,57,195,90. The tip is not quoted, so a comma
    // in it would add a field.
    out << "BUTTON" << i << "=" << c.id << "," << r.left() << "," << r.top() << ","
        << r.left() + r.width() << "," << r.top() + r.height() << ",0,0," << c.tip << ",,MASK,"
        << Colour(MaskColourOf(c.maskIndex)) << "\r\n";
  }
  const int seekRight = kSeekTrack.left() + kSeekTrack.width();
  out << "\r\n[SLIDER]\r\n";
  // Comes out as 206,408,472,426: the right edge is where the thumb's left edge stops, not where
  // the groove ends.
  out << "SLIDER0=51000,H," << kSeekTrack.left() << "," << kSeekTrack.top() << "," << seekRight
      << "," << kSeekTrack.top() + kThumb.height() << ",0,0," << kThumb.width() << ","
      << kThumb.height() << ",0,0,Seek,,THUMB,Thumb.bmp,BTNMASK,ThumbMask.bmp,0,0\r\n";
  out << "SLIDER1=51001,V," << kVolumeTrack.left() << "," << kVolumeTrack.top() << ","
      << kVolumeTrack.left() + kVolumeTrack.width() << ","
      << kVolumeTrack.top() + kVolumeTrack.height() << ",0,0," << kVolumeTrack.width()
      << ",0,0,0,Volume,,LEVEL,,,\r\n";
  out << "SLIDER2=51002,H," << kProgressTrack.left() << "," << kProgressTrack.top() << ","
      << kProgressTrack.left() + kProgressTrack.width() << ","
      << kProgressTrack.top() + kProgressTrack.height() << ",0,0,0," << kProgressTrack.height()
      << ",0,0,Conversion progress,,LEVEL,,,\r\n";
  // Uses the same exclusive right and bottom as the button lines: the list place becomes
  // 18,126,622,348.
  auto rect = [](const QRect& r) {
    return QString("%1,%2,%3,%4")
        .arg(r.left())
        .arg(r.top())
        .arg(r.left() + r.width())
        .arg(r.top() + r.height());
  };
  out << "\r\n[LISTVIEWINFO]\r\nLISTVIEW0=50000," << rect(kListPlace) << "\r\n";
  out << "\r\n[TEXTINFO]\r\nTEXT0=50100,DejaVu Sans Mono," << rect(kElapsedText)
      << "\r\nTEXT1=50101,DejaVu Sans Mono," << rect(kRemainingText) << "\r\n";
  out << "\r\n[LABELINFO]\r\n";
  for (size_t i = 0; i < std::size(kLabels); ++i) {
    const Label& l = kLabels[i];
    // The text goes last, after its font. The second label reads
    // LABEL1=18,100,110,124,1,12,1,232,238,245,DejaVu Sans,Songs.
    out << "LABEL" << i << "=" << rect(l.rect) << "," << (l.centred ? 1 : 0) << "," << l.pixelSize
        << "," << (l.bold ? 1 : 0) << "," << Colour(l.colour) << ",DejaVu Sans," << l.text
        << "\r\n";
  }
  out << "\r\n[RESIZE]\r\nSTRETCHX=" << kStretchX << "\r\nSTRETCHY=" << kStretchY << "\r\n";
  // The lists, menus and dialogs around the face, in the face's own dark tones.
  out << "\r\n[COLORS]\r\nWINDOW=40,47,59\r\nBASE=22,26,33\r\nALTERNATEBASE=30,35,44\r\n"
         "TEXT=226,232,240\r\nHIGHLIGHT=64,196,160\r\nHIGHLIGHTEDTEXT=16,19,24\r\n"
         "BUTTON=52,60,74\r\nBUTTONTEXT=226,232,240\r\nDISABLEDTEXT=160,170,186\r\n"
         "TOOLTIPBASE=20,24,30\r\nTOOLTIPTEXT=226,232,240\r\n";
  return out.status() == QTextStream::Ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_default_skin <skin folder> [icon file]\n");
    return 2;
  }
  // Must be set before QGuiApplication is constructed, which picks the platform plug-in. With
  // offscreen the tool runs without a display, for instance in a build; the application object is
  // still needed to draw text.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // The result is not looked at here: if the folder can't be made, the saves below fail and clear
  // ok.
  QDir().mkpath(folder);
  // One table serves the looks, the mask map and the ini, which is what keeps them in agreement.
  const std::vector<Control> controls = Controls();
  const struct {
    Look look;
    const char* name;
  } looks[] = {
      {kFace, "Facebm.bmp"}, {kBack, "Backbm.bmp"}, {kOver, "Overbm.bmp"}, {kGray, "Graybm.bmp"}};
  bool ok = true;
  // With &= every save is attempted even after one has failed; && would skip the rest.
  for (const auto& l : looks) ok &= DrawLook(controls, l.look).save(folder + "/" + l.name, "BMP");
  ok &= DrawMask(controls).save(folder + "/BtnMask.bmp", "BMP");
  ok &= DrawThumb(false).save(folder + "/Thumb.bmp", "BMP");
  ok &= DrawThumb(true).save(folder + "/ThumbMask.bmp", "BMP");
  ok &= WriteIni(folder + "/SKIN.ini", controls);
  if (argc == 3) ok &= DrawProgramIcon(128).save(QString::fromLocal8Bit(argv[2]), "PNG");
  if (!ok) {
    std::fprintf(stderr, "make_default_skin: cannot write the skin into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
