// The colours around the face: the [COLORS] keys, the palette and style sheet made from them, and
// text that stays readable on every background it is drawn on.
#include "pellmill/ui/skin_palette.h"

#include <gtest/gtest.h>

#include "skin_fixture.h"

namespace pellmill::ui {
namespace {

void ExpectReadable(const SkinColours& colours) {
  for (const ColourPair& pair : TextPairs(colours)) {
    EXPECT_GE(ContrastRatio(pair.text, pair.background), kMinimumContrast)
        << pair.use << ": " << pair.text.name().toStdString() << " on "
        << pair.background.name().toStdString();
  }
}

TEST(SkinPalette, ContrastRatioFollowsRelativeLuminance) {
  struct Case {
    QColor a, b;
    double ratio;
  } cases[] = {
      {Qt::black, Qt::white, 21.0},
      {Qt::white, Qt::black, 21.0},  // order does not matter
      {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
      {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
      {QColor(255, 0, 0), Qt::white, 4.00},
      {QColor(40, 47, 59), QColor(40, 47, 59), 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString();
  }
}

TEST(SkinPalette, DefaultSkinIsReadableAsItIs) {
  Skin skin(PELLMILL_BIN_DIR);
  skin.LoadFace("SKIN.ini");
  ASSERT_GT(skin.width(), 0) << "the default skin is not built";
  // The skin's own colours reach the contrast; none had to be replaced.
  EXPECT_EQ(ReadableColours(skin.colours()), skin.colours());
  ExpectReadable(skin.colours());
}

TEST(SkinPalette, ColoursComeFromTheSkinKeysWithDefaultsForTheRest) {
  test::SkinFolder folder;
  folder.Bitmap("Facebm.bmp", 20, 10, Qt::gray);
  folder.Ini(
      "[MAINBMP]\nFACEBM=Facebm.bmp\n"
      "[colors]\nwindow=240,240,232\nBASE=255,255,255\nText=20,20,20\n"
      "ALTERNATEBASE=245,245,245\nHIGHLIGHT=0,70,140\nHIGHLIGHTEDTEXT=255,255,255\n"
      "BUTTON=225,225,225\nDISABLEDTEXT=90,90,90\nTOOLTIPBASE=\n");
  Skin skin(folder.program());
  skin.LoadFace("SKIN.ini");
  const SkinColours& c = skin.colours();
  const SkinColours defaults;
  EXPECT_EQ(c.window, MakeColour(240, 240, 232));
  EXPECT_EQ(c.base, MakeColour(255, 255, 255));
  EXPECT_EQ(c.text, MakeColour(20, 20, 20));
  EXPECT_EQ(c.highlight, MakeColour(0, 70, 140));
  // Keys left out, or left empty, keep the defaults.
  EXPECT_EQ(c.buttonText, defaults.buttonText);
  EXPECT_EQ(c.tooltipBase, defaults.tooltipBase);

  const QPalette palette = SkinPalette(c);
  EXPECT_EQ(palette.color(QPalette::Base), QColor(255, 255, 255));
  EXPECT_EQ(palette.color(QPalette::Window), QColor(240, 240, 232));
  EXPECT_EQ(palette.color(QPalette::Text), QColor(20, 20, 20));
  EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), ToQColor(c.disabledText));
  EXPECT_NE(palette.color(QPalette::Base), SkinPalette(defaults).color(QPalette::Base));
  // The default light button text on this skin's light buttons is the one pair made readable.
  EXPECT_EQ(palette.color(QPalette::ButtonText), QColor(Qt::black));
  ExpectReadable(c);

  const QString sheet = SkinStyleSheet(c);
  EXPECT_NE(sheet, SkinStyleSheet(defaults));
  EXPECT_TRUE(sheet.contains(QStringLiteral("#f0f0e8"))) << "window";
  EXPECT_TRUE(sheet.contains(QStringLiteral("#00468c"))) << "highlight";
  EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << "a colour name left in the style sheet";

  // A skin without the section, and the same folder emptied of keys, read the defaults again.
  folder.Ini("[MAINBMP]\nFACEBM=Facebm.bmp\n");
  skin.LoadFace("SKIN.ini");
  EXPECT_EQ(skin.colours(), defaults);
}

TEST(SkinPalette, UnreadableTextBecomesBlackOrWhite) {
  SkinColours light;
  light.window = light.base = light.alternateBase = MakeColour(235, 235, 235);
  light.text = MakeColour(200, 200, 200);  // pale on pale
  light.button = MakeColour(30, 30, 30);
  light.buttonText = MakeColour(60, 60, 60);  // dark on dark
  light.highlight = MakeColour(64, 196, 160);
  light.highlightedText = light.highlight;  // invisible
  light.disabledText = MakeColour(128, 128, 128);
  const SkinColours fixed = ReadableColours(light);
  EXPECT_EQ(fixed.text, MakeColour(0, 0, 0));
  EXPECT_EQ(fixed.buttonText, MakeColour(255, 255, 255));
  EXPECT_EQ(fixed.highlightedText, MakeColour(0, 0, 0));
  // Backgrounds are the skin's own.
  EXPECT_EQ(fixed.window, light.window);
  EXPECT_EQ(fixed.button, light.button);
  // The pairs that black or white can make readable are; the disabled text has to read on a light
  // window and a dark button at once, which no colour does, and gets the better of the two.
  for (const ColourPair& pair : TextPairs(light)) {
    if (std::string_view(pair.use).starts_with("disabled")) continue;
    EXPECT_GE(ContrastRatio(pair.text, pair.background), kMinimumContrast) << pair.use;
  }
  EXPECT_EQ(SkinPalette(light).color(QPalette::Text), QColor(Qt::black));
  EXPECT_TRUE(SkinStyleSheet(light).contains(QStringLiteral("color: #000000")));
}

}  // namespace
}  // namespace pellmill::ui
