// The skin loader: window shape from the mask map, sub-faces, buttons and sliders cut from the
// mask map with the region cache, texts and list places, defaults of a broken skin, and file
// names that must stay inside the skin folder.
#include "pellmill/ui/skin.h"

#include <gtest/gtest.h>

#include "skin_fixture.h"

namespace pellmill::ui {
namespace {

using test::Paint;
using test::SkinFolder;

const ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment);

const QColor kMagenta(255, 0, 255);

Skin LoadAll(const SkinFolder& f) {
  Skin skin(f.program());
  skin.LoadFace("SKIN.ini");
  skin.LoadButtons("SKIN.ini");
  skin.LoadTextsAndLists("SKIN.ini");
  skin.LoadSliders("SKIN.ini");
  return skin;
}

TEST(RegionFromBitmap, KeepsEveryPixelNotOfTheColour) {
  QImage mask(20, 10, QImage::Format_RGB32);
  mask.fill(kMagenta);
  Paint(mask, QRect(2, 1, 5, 3), Qt::black);
  Paint(mask, QRect(10, 1, 4, 3), Qt::red);
  const QRegion region = RegionFromBitmap(mask, MakeColour(255, 0, 255));
  EXPECT_EQ(region, QRegion(2, 1, 5, 3).united(QRegion(10, 1, 4, 3)));
  EXPECT_TRUE(RegionFromBitmap(QImage(), 0).isEmpty());
}

TEST(RegionFromBitmap, BuildsLargeShapesInBlocks) {
  // A checkerboard column pattern gives far more than 2000 runs.
  QImage mask(200, 100, QImage::Format_RGB32);
  mask.fill(Qt::white);
  for (int x = 0; x < 200; x += 2) Paint(mask, QRect(x, 0, 1, 100), Qt::black);
  const QRegion region = RegionFromBitmap(mask, MakeColour(255, 255, 255));
  EXPECT_EQ(region.rectCount(), 100);  // every column merges into one rectangle
  for (int x = 0; x < 200; ++x) EXPECT_EQ(region.contains(QPoint(x, 50)), x % 2 == 0) << x;
}

TEST(SkinFace, WindowShapeFromMaskColourOrFaceRectangle) {
  struct Case {
    const char* name;
    const char* maskColour;  // nullptr: no MASKCOLOR key
    QColor maskFill;
    QRegion expected;
  } cases[] = {
      {"no mask colour: the face rectangle", nullptr, kMagenta, QRegion(0, 0, 40, 30)},
      {"mask all of the colour: empty", "255,0,255", kMagenta, QRegion()},
      {"mask without the colour: full rectangle", "255,0,255", Qt::black, QRegion(0, 0, 50, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SkinFolder f;
    f.Bitmap("Facebm.bmp", 40, 30, Qt::blue);
    f.Bitmap("BtnMask.bmp", 50, 20, c.maskFill);
    f.Ini(std::string("[MAINBMP]\n") + (c.maskColour ? "MASKCOLOR=" : "") +
          (c.maskColour ? c.maskColour : "") + "\n");
    Skin skin = LoadAll(f);
    EXPECT_EQ(skin.region(), c.expected);
    EXPECT_EQ(skin.width(), c.expected.isEmpty() ? 0 : c.expected.boundingRect().right() + 1);
    EXPECT_EQ(skin.backBuffer().isNull(), c.expected.isEmpty());
  }
}

TEST(SkinFace, ShapeAwayFromOriginKeepsTheWindowOrigin) {
  SkinFolder f;
  f.Bitmap("Facebm.bmp", 60, 60, Qt::blue);
  QImage mask = f.Bitmap("BtnMask.bmp", 60, 60, kMagenta);
  Paint(mask, QRect(10, 20, 20, 10), Qt::black);
  f.Save("BtnMask.bmp", mask);
  f.Ini("[MAINBMP]\nMASKCOLOR=255, 0, 255\n");
  Skin skin = LoadAll(f);
  EXPECT_EQ(skin.width(), 30);
  EXPECT_EQ(skin.height(), 30);
  EXPECT_EQ(skin.region(), QRegion(10, 20, 20, 10));
}

TEST(SkinFace, MissingOrBrokenSkinGivesDefaults) {
  SkinFolder f;
  // No SKIN.ini: the default bitmap names still load, the window is the face rectangle.
  f.Bitmap("Facebm.bmp", 32, 16, Qt::green);
  Skin skin = LoadAll(f);
  EXPECT_EQ(skin.region(), QRegion(0, 0, 32, 16));
  EXPECT_TRUE(skin.buttons().empty());
  EXPECT_TRUE(skin.sliders().empty());
  EXPECT_EQ(skin.backBuffer().pixelColor(5, 5), QColor(Qt::green));

  // Values cut short read as 0 or empty; a table stops at its first missing key.
  f.Ini(
      "[MAIN]\nBUTTONNUM=3\nSLIDERNUM=2\n[BTNINFO]\nBUTTON0=50050,1,2,11\nBUTTON2=50051,0,0,5,5\n"
      "[SLIDER]\nSLIDER0=51001,V,4,2\n");
  Skin cut = LoadAll(f);
  ASSERT_EQ(cut.buttons().size(), 1u);
  EXPECT_EQ(cut.buttons()[0].id, 50050u);
  EXPECT_TRUE(cut.buttons()[0].region.isEmpty());  // rectangle (1, 2, 11, 0) is empty
  EXPECT_TRUE(cut.buttons()[0].tip.empty());
  ASSERT_EQ(cut.sliders().size(), 1u);
  EXPECT_EQ(cut.sliders()[0].track, (Rect{4, 2, 0, 0}));
  EXPECT_FALSE(cut.sliders()[0].horizontal);

  // A folder without SKIN.ini and without bitmaps: nothing at all, and no crash while painting.
  SkinFolder empty;
  Skin none = LoadAll(empty);
  EXPECT_EQ(none.width(), 0);
  EXPECT_TRUE(none.PaintButton(0, kLookNormal, true).isEmpty());
  EXPECT_TRUE(none.PaintText(kElapsedText, "x").isEmpty());
}

TEST(SkinFace, FileNamesStayInsideTheSkinFolder) {
  SkinFolder f;
  Skin skin(f.program());
  EXPECT_EQ(skin.SkinFile("Face.bmp"), f.skins() + "Face.bmp");
  EXPECT_EQ(skin.SkinFile("sub\\Face.bmp"), f.skins() + "sub/Face.bmp");
  EXPECT_EQ(skin.SkinFile("../Face.bmp"), "");
  EXPECT_EQ(skin.SkinFile("sub/../../x.bmp"), "");
  EXPECT_EQ(skin.SkinFile("..\\x.bmp"), "");
  EXPECT_EQ(skin.SkinFile("/etc/passwd"), "");
  EXPECT_EQ(skin.SkinFile(""), "");
  // A bitmap outside the folder is not read, and neither is a description outside it.
  QImage outside(8, 8, QImage::Format_RGB32);
  outside.fill(Qt::red);
  outside.save(QString::fromStdString(f.program() + "Outside.bmp"), "BMP");
  f.Ini("[MAINBMP]\nFACEBM=../Outside.bmp\n");
  Skin loaded = LoadAll(f);
  EXPECT_TRUE(loaded.face().isNull());
  f.Bitmap("Facebm.bmp", 8, 8, Qt::blue);
  std::ofstream(f.program() + "Evil.ini") << "[MAINBMP]\nFACEBM=Facebm.bmp\n";
  loaded.LoadFace("../Evil.ini");
  EXPECT_TRUE(loaded.face().isNull());
  // Names of two characters or fewer do nothing.
  loaded.LoadFace("ab");
  EXPECT_EQ(loaded.width(), 0);
}

// Main face 100 x 60; sub-face 1 (hidden) at (50, 0) of 50 x 60 with its own mask map in which
// a button's colour also appears; sub-face 2 (shown) at (0, 40).
class SubFaceSkin : public ::testing::Test {
 protected:
  void SetUp() override {
    f.Bitmap("Facebm.bmp", 100, 60, Qt::darkGray);
    f.Bitmap("Backbm.bmp", 100, 60, Qt::darkRed);
    f.Bitmap("Overbm.bmp", 100, 60, Qt::darkGreen);
    f.Bitmap("Graybm.bmp", 100, 60, Qt::gray);
    QImage mask = f.Bitmap("BtnMask.bmp", 100, 60, Qt::black);
    Paint(mask, QRect(5, 5, 10, 10), Qt::red);   // button 0
    Paint(mask, QRect(20, 5, 10, 10), Qt::red);  // button 1: same colour, same map
    f.Save("BtnMask.bmp", mask);
    f.Bitmap("SubFace.bmp", 50, 60, Qt::yellow);
    f.Bitmap("SubBack.bmp", 50, 60, Qt::cyan);
    QImage sub_mask = f.Bitmap("SubMask.bmp", 50, 60, Qt::black);
    Paint(sub_mask, QRect(10, 10, 6, 6), Qt::red);  // at window (60, 10)
    f.Save("SubMask.bmp", sub_mask);
    f.Bitmap("Strip.bmp", 100, 10, Qt::white);
    f.Ini(
        "[MAIN]\nSUBFACENUM=2\nBUTTONNUM=4\n"
        "[SUBFACE0]\nFACEBM=Strip.bmp\nSHOW=1\n"
        "[SUBFACE1]\nFACEBM=SubFace.bmp\nBACKBM=SubBack.bmp\nBTNMASK=SubMask.bmp\nPOS=50,0\n"
        "SHOW=0\n"
        "[SUBFACE2]\nFACEBM=Strip.bmp\nPOS=0,55\nSHOW=1\n"
        "[BTNINFO]\n"
        "BUTTON0=50050,0,0,20,20,0,0,First,,MASK,255,0,0\n"
        "BUTTON1=50051,18,0,40,20,0,0,Second,,mask,255,0,0\n"
        "BUTTON2=50052,55,5,75,25,50,0,On the hidden sub-face,,MASK,255,0,0\n"
        "BUTTON3=50053,80,40,90,50,0,0,No pixel of its colour,,MASK,0,255,0\n");
  }
  SkinFolder f;
};

TEST_F(SubFaceSkin, SubFacesCountFromOneAndOnlyShownOnesJoinTheWindow) {
  Skin skin = LoadAll(f);
  ASSERT_EQ(skin.subFaces().size(), 2u);
  EXPECT_EQ(skin.subFaces()[0].x, 50);  // "SUBFACE0" was never read
  EXPECT_FALSE(skin.subFaces()[0].shown);
  EXPECT_EQ(skin.subFaces()[1].region, QRegion(0, 55, 100, 10));
  // The shown strip reaches below the main face; the hidden sub-face adds nothing.
  EXPECT_EQ(skin.height(), 65);
  EXPECT_EQ(skin.width(), 100);
  EXPECT_EQ(skin.backBuffer().pixelColor(70, 30), QColor(Qt::darkGray));
  EXPECT_EQ(skin.backBuffer().pixelColor(70, 58), QColor(Qt::white));
}

TEST_F(SubFaceSkin, ButtonsFromMaskMapsWithTheRegionCache) {
  Skin skin = LoadAll(f);
  ASSERT_EQ(skin.buttons().size(), 4u);
  const auto& b = skin.buttons();
  EXPECT_EQ(b[0].region, QRegion(5, 5, 10, 10));
  EXPECT_EQ(b[1].region, QRegion(20, 5, 10, 10));  // keyword compared ignoring case
  EXPECT_EQ(b[0].tip, "First");
  // The hidden sub-face's centre test picks its mask map (moved to its position) ...
  EXPECT_EQ(b[2].region, QRegion(60, 10, 6, 6));
  EXPECT_EQ(b[2].face, 0);
  EXPECT_EQ(b[2].srcX, 10);  // its image lies in the sub-face's own bitmaps
  EXPECT_EQ(b[3].region, QRegion());
  // ... one region per colour and map: red on the main map once, red on the sub-face once,
  // green on the main map once.
  EXPECT_EQ(skin.maskRegionsBuilt(), 3);

  // ... and its bitmaps paint the button.
  const QRect changed = skin.PaintButton(2, kLookDown, true);
  EXPECT_EQ(changed, QRect(60, 10, 6, 6));
  EXPECT_EQ(skin.backBuffer().pixelColor(62, 12), QColor(Qt::cyan));
  EXPECT_EQ(skin.backBuffer().pixelColor(59, 12), QColor(Qt::darkGray));
  // Main-face buttons take the main bitmaps, clipped to their shape.
  skin.PaintButton(0, kLookHover, true);
  EXPECT_EQ(skin.backBuffer().pixelColor(6, 6), QColor(Qt::darkGreen));
  EXPECT_EQ(skin.backBuffer().pixelColor(2, 2), QColor(Qt::darkGray));
  skin.PaintButton(0, kLookNormal, false);
  EXPECT_EQ(skin.backBuffer().pixelColor(6, 6), QColor(Qt::gray));
}

TEST(SkinSliders, FieldsKindsAndThumbRectangles) {
  SkinFolder f;
  f.Bitmap("Facebm.bmp", 200, 100, Qt::darkGray);
  f.Bitmap("Overbm.bmp", 200, 100, Qt::green);
  QImage mask = f.Bitmap("BtnMask.bmp", 200, 100, Qt::black);
  Paint(mask, QRect(10, 60, 50, 6), QColor(0, 0, 255));
  f.Save("BtnMask.bmp", mask);
  QImage thumb = f.Bitmap("Thumb.bmp", 20, 10, Qt::blue);
  f.Ini(
      "[MAIN]\nSLIDERNUM=3\n[SLIDER]\n"
      "SLIDER0=51000,H,10,20,110,30,2,0,12,10,0,0,Seek,,THUMB,Thumb.bmp,,,\n"
      "SLIDER1=51001,V,150,10,160,90,0,0,10,4,0,0,Volume,,LEVEL,,,\n"
      // Kind MASK: the colour comes before the thumb file field.
      "SLIDER2=51002,H,10,60,50,66,0,0,0,6,0,0,Progress,,MASK,0,0,255,Thumb.bmp,,\n");
  Skin skin = LoadAll(f);
  ASSERT_EQ(skin.sliders().size(), 3u);
  const SkinSlider& seek = skin.sliders()[0];
  EXPECT_TRUE(seek.thumb && seek.horizontal);
  EXPECT_FALSE(seek.thumbBitmap.isNull());
  EXPECT_EQ(seek.thumbRect, (Rect{10, 20, 20, 30}));
  EXPECT_EQ(seek.hit, (Rect{10, 20, 120, 30}));
  EXPECT_EQ(skin.seekHalfWidth(), 5);  // (12 - 2 + 1) / 2
  const SkinSlider& volume = skin.sliders()[1];
  EXPECT_FALSE(volume.horizontal || volume.thumb);
  EXPECT_EQ(volume.hit, (Rect{150, 10, 160, 94}));
  const SkinSlider& progress = skin.sliders()[2];
  EXPECT_TRUE(progress.mask);
  EXPECT_EQ(progress.colour, MakeColour(0, 0, 255));
  EXPECT_TRUE(progress.thumbBitmap.isNull());  // only kind THUMB loads a thumb
  EXPECT_EQ(progress.region, QRegion(10, 60, 40, 6));

  // Moving a thumb erases it from the face and draws it at the new place.
  const QRect changed = skin.MoveThumb(0, 50);
  EXPECT_TRUE(changed.contains(QRect(50, 20, 10, 10)));
  EXPECT_EQ(skin.backBuffer().pixelColor(55, 25), QColor(Qt::blue));
  EXPECT_EQ(skin.backBuffer().pixelColor(12, 25), QColor(Qt::darkGray));
  // A level slider fills from the start of its level to its thumb from the hover bitmap.
  skin.MoveThumb(1, 50);
  EXPECT_EQ(skin.backBuffer().pixelColor(155, 70), QColor(Qt::green));
  EXPECT_EQ(skin.backBuffer().pixelColor(155, 40), QColor(Qt::darkGray));
}

TEST(SkinSliders, MaskedThumbShowsTheFaceWhereItsMaskIsBlack) {
  SkinFolder f;
  f.Bitmap("Facebm.bmp", 100, 40, Qt::darkGray);
  f.Bitmap("Thumb.bmp", 10, 10, Qt::blue);
  QImage mask = f.Bitmap("ThumbMask.bmp", 30, 10, Qt::black);
  Paint(mask, QRect(22, 0, 6, 10), Qt::white);  // the thumb's mask lies at (20, 0)
  f.Save("ThumbMask.bmp", mask);
  f.Ini(
      "[MAIN]\nSLIDERNUM=2\n[SLIDER]\n"
      "SLIDER0=51000,H,10,10,60,20,0,0,10,10,0,0,Seek,,THUMB,Thumb.bmp,BTNMASK,ThumbMask.bmp,20,0\n"
      // A thumb far larger than any window must not stall the drawing.
      "SLIDER1=51000,H,0,0,10,10,0,0,900000000,900000000,0,0,Big,,THUMB,Thumb.bmp,btnmask,"
      "ThumbMask.bmp,0,0\n");
  Skin skin = LoadAll(f);
  ASSERT_EQ(skin.sliders().size(), 2u);
  EXPECT_TRUE(skin.sliders()[0].thumbMask);
  EXPECT_EQ(skin.sliders()[0].maskX, 20);
  skin.MoveThumb(0, 30);
  EXPECT_EQ(skin.backBuffer().pixelColor(34, 15), QColor(Qt::blue));      // mask white
  EXPECT_EQ(skin.backBuffer().pixelColor(31, 15), QColor(Qt::darkGray));  // mask black
  EXPECT_EQ(skin.backBuffer().pixelColor(12, 15), QColor(Qt::darkGray));  // old place erased
  EXPECT_FALSE(skin.PaintSlider(1).isEmpty());
}

// Coordinates far beyond any screen are limited when read, so that a track plus its thumb, or the
// width of a text place, stays a valid number.
TEST(SkinSliders, CoordinatesBeyondAnyScreenAreLimited) {
  SkinFolder f;
  f.Bitmap("Facebm.bmp", 100, 40, Qt::darkGray);
  f.Bitmap("Thumb.bmp", 10, 10, Qt::blue);
  f.Ini(
      "[MAIN]\nSLIDERNUM=1\n[SLIDER]\n"
      "SLIDER0=51000,H,0,0,999999999,10,-999999999,0,999999999,10,0,0,Seek,,THUMB,Thumb.bmp,,\n"
      "[TEXTINFO]\nTEXT0=50100,Mono,-2147483648,0,2147483647,20\n");
  Skin skin = LoadAll(f);
  ASSERT_EQ(skin.sliders().size(), 1u);
  const SkinSlider& s = skin.sliders()[0];
  EXPECT_GT(s.hit.right, s.track.right);
  EXPECT_GT(s.thumbRect.right, s.thumbRect.left);
  skin.MoveThumb(0, s.trackEnd());
  ASSERT_EQ(skin.texts().size(), 1u);
  EXPECT_GT(skin.texts()[0].rect.width(), 0);
  EXPECT_FALSE(skin.PaintText(kElapsedText, "00:00").isEmpty());
}

TEST(SkinTexts, ListPlacesAndTextsSplitAtCommaRuns) {
  SkinFolder f;
  f.Bitmap("Facebm.bmp", 300, 100, Qt::white);
  f.Ini(
      "[LISTVIEWINFO]\nLISTVIEW0=50000,,10,20,,290,80\nLISTVIEW2=1,1,1,1,1\n"
      "[TEXTINFO]\nTEXT0=50100,DejaVu Sans Mono,10,80,200,98\n"
      "TEXT1=50101,A face name far longer than thirty-one bytes,0,0,1,1\n");
  Skin skin = LoadAll(f);
  ASSERT_EQ(skin.lists().size(), 1u);
  EXPECT_EQ(skin.lists()[0].id, 50000u);
  EXPECT_EQ(skin.lists()[0].rect, (Rect{10, 20, 290, 80}));
  ASSERT_EQ(skin.texts().size(), 2u);
  EXPECT_EQ(skin.texts()[0].fontFace, "DejaVu Sans Mono");
  EXPECT_EQ(skin.texts()[1].fontFace.size(), 31u);
  // Drawing a time text changes only its rectangle and leaves dark pixels in it.
  const QRect changed = skin.PaintText(kElapsedText, "01:02:05   h:m:s");
  EXPECT_EQ(changed, QRect(10, 80, 190, 18));
  bool ink = false;
  for (int x = 20; x < 150 && !ink; ++x) {
    for (int y = 82; y < 96 && !ink; ++y)
      ink = skin.backBuffer().pixelColor(x, y).lightness() < 128;
  }
  EXPECT_TRUE(ink);
  EXPECT_TRUE(skin.PaintText(4242, "x").isEmpty());
}

// A skin that grows: column 20 and row 15 of the face repeat; a control right of (below) them
// moves with that edge, one across them stretches, and the shape comes from the grown mask map.
TEST(SkinResize, ControlsFollowTheirEdgesAndTheShapeFollowsTheSize) {
  SkinFolder f;
  QImage face = f.Bitmap("Facebm.bmp", 40, 30, Qt::blue);
  Paint(face, QRect(30, 0, 10, 30), Qt::green);  // right of the stretch column
  f.Save("Facebm.bmp", face);
  QImage mask = f.Bitmap("BtnMask.bmp", 40, 30, Qt::black);
  Paint(mask, QRect(39, 29, 1, 1), kMagenta);  // the bottom-right corner is cut off
  Paint(mask, QRect(32, 2, 4, 4), QColor(10, 20, 30));
  f.Save("BtnMask.bmp", mask);
  f.Ini(
      "[MAINBMP]\nMASKCOLOR=255,0,255\n[MAIN]\nBUTTONNUM=2\nSLIDERNUM=1\n"
      "[BTNINFO]\nBUTTON0=50050,2,2,8,8,0,0,Add files,,,\n"
      "BUTTON1=50071,32,2,36,6,0,0,Close,,MASK,10,20,30\n"
      "[SLIDER]\nSLIDER0=51000,H,4,20,24,24,0,0,4,4,0,0,Seek,,LEVEL,,,\n"
      "[LISTVIEWINFO]\nLISTVIEW0=50000,2,10,38,18\n"
      "[TEXTINFO]\nTEXT0=50101,DejaVu Sans Mono,25,22,38,28\n"
      "[LABELINFO]\nLABEL0=2,24,18,29,0,9,1,200,200,200,DejaVu Sans,Songs\n"
      "[RESIZE]\nSTRETCHX=20\nSTRETCHY=15\n");
  Skin skin = LoadAll(f);
  ASSERT_TRUE(skin.resizable());
  EXPECT_EQ(skin.minimumWidth(), 40);
  EXPECT_EQ(skin.minimumHeight(), 30);
  skin.MoveThumb(0, 14);  // half way along the track
  ASSERT_TRUE(skin.Resize(100, 80));
  EXPECT_FALSE(skin.Resize(100, 80));  // nothing changed
  EXPECT_EQ(skin.width(), 100);
  EXPECT_EQ(skin.height(), 80);
  EXPECT_EQ(skin.backBuffer().size(), QSize(100, 80));
  EXPECT_FALSE(skin.region().contains(QPoint(99, 79)));
  EXPECT_TRUE(skin.region().contains(QPoint(98, 79)));
  EXPECT_EQ(skin.backBuffer().pixelColor(95, 40), QColor(Qt::green));
  EXPECT_EQ(skin.backBuffer().pixelColor(60, 40), QColor(Qt::blue));
  // The left button stays, the masked one moves right with its shape, the list stretches both
  // ways, the track stretches and keeps its thumb half way, the texts go down (and right).
  EXPECT_EQ(skin.buttons()[0].region, QRegion(2, 2, 6, 6));
  EXPECT_EQ(skin.buttons()[1].region, QRegion(92, 2, 4, 4));
  EXPECT_EQ(skin.lists()[0].rect, (Rect{2, 10, 98, 68}));
  const SkinSlider& s = skin.sliders()[0];
  EXPECT_EQ(s.track, (Rect{4, 70, 84, 74}));
  EXPECT_EQ(s.thumbStart(), 44);
  EXPECT_EQ(s.thumbRect.top, 70);
  EXPECT_EQ(skin.texts()[0].rect, (Rect{85, 72, 98, 78}));
  EXPECT_EQ(skin.labels()[0].rect, (Rect{2, 74, 18, 79}));
  // Back to the smallest size; anything below it is the smallest size.
  ASSERT_TRUE(skin.Resize(10, 10));
  EXPECT_EQ(skin.width(), 40);
  EXPECT_EQ(skin.buttons()[1].region, QRegion(32, 2, 4, 4));
  EXPECT_EQ(skin.lists()[0].rect, (Rect{2, 10, 38, 18}));
}

TEST(SkinResize, SkinsWithoutOrWithBrokenStretchLinesKeepTheirSize) {
  for (const char* resize :
       {"", "[RESIZE]\nSTRETCHX=40\nSTRETCHY=-3\n", "[RESIZE]\nSTRETCHX=0\nSTRETCHY=29\n"}) {
    SCOPED_TRACE(resize);
    SkinFolder f;
    f.Bitmap("Facebm.bmp", 40, 30, Qt::blue);
    f.Ini(std::string("[LISTVIEWINFO]\nLISTVIEW0=50000,2,10,38,18\n") + resize);
    Skin skin = LoadAll(f);
    EXPECT_FALSE(skin.resizable());
    EXPECT_FALSE(skin.Resize(100, 80));
    EXPECT_EQ(skin.width(), 40);
    EXPECT_EQ(skin.lists()[0].rect, (Rect{2, 10, 38, 18}));
  }
  // One axis alone may grow.
  SkinFolder f;
  f.Bitmap("Facebm.bmp", 40, 30, Qt::blue);
  f.Ini("[RESIZE]\nSTRETCHY=10\n");
  Skin skin = LoadAll(f);
  ASSERT_TRUE(skin.Resize(100, 80));
  EXPECT_EQ(QSize(skin.width(), skin.height()), QSize(40, 80));
}

// Labels are painted by the skin on the face and over the button under them, in every look;
// the bitmaps need not carry any text.
TEST(SkinLabels, PaintedOnTheFaceAndOverTheirButton) {
  SkinFolder f;
  f.Bitmap("Facebm.bmp", 120, 40, Qt::black);
  f.Bitmap("Backbm.bmp", 120, 40, Qt::black);
  f.Ini(
      "[MAIN]\nBUTTONNUM=1\n[BTNINFO]\nBUTTON0=50072,0,0,60,40,0,0,Song list,,,\n"
      "[LABELINFO]\nLABEL0=0,0,60,40,1,14,1,255,255,255,DejaVu Sans,Songs\n"
      "LABEL1=60,0,120,40,0,14,0,255,255,0,DejaVu Sans,URLs\nLABEL2=\n");
  Skin skin = LoadAll(f);
  ASSERT_EQ(skin.labels().size(), 2u);
  EXPECT_EQ(skin.labels()[0].text, "Songs");
  EXPECT_TRUE(skin.labels()[0].centred);
  EXPECT_TRUE(skin.labels()[0].bold);
  EXPECT_EQ(skin.labels()[1].colour, MakeColour(255, 255, 0));
  auto inked = [&](const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        n += skin.backBuffer().pixel(x, y) != qRgb(0, 0, 0);
    return n;
  };
  EXPECT_GT(inked(QRect(0, 0, 60, 40)), 20);
  EXPECT_GT(inked(QRect(60, 0, 60, 40)), 20);
  // The pressed look comes from a bitmap without the text; the label is drawn over it.
  skin.PaintButton(0, kLookDown, true);
  EXPECT_GT(inked(QRect(0, 0, 60, 40)), 20);
}

TEST(ValueSyntax, NumbersTokensAndFields) {
  ValueReader r(" 12, -3,abc , x,7");
  EXPECT_EQ(r.Number(), 12);
  EXPECT_EQ(r.Number(), -3);
  EXPECT_EQ(r.Token(), "abc ");
  EXPECT_EQ(r.Token(), " x");
  EXPECT_EQ(r.Number(), 7);
  EXPECT_EQ(r.Number(), 0);
  EXPECT_EQ(r.Token(), "");
  EXPECT_EQ(MakeColour(256 + 1, 2, 3), 0x030201u);
  EXPECT_EQ(SplitFields(",,a,,b c,"), (std::vector<std::string>{"a", "b c"}));
}

}  // namespace
}  // namespace pellmill::ui
