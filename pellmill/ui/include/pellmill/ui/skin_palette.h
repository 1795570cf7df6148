// The look of everything the skin does not paint itself (lists, headers, scroll bars, menus,
// tooltips, message boxes and dialogs): one palette and one style sheet made from the skin's
// colours and given to the whole application, so every dialog the program opens follows the skin.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <vector>

#include "pellmill/ui/skin.h"

class QApplication;

namespace pellmill::ui {

// Text must stand out from what it is drawn on by at least this contrast ratio.
inline constexpr double kMinimumContrast = 4.5;

QColor ToQColor(uint32_t colour);

// The contrast ratio of two colours, 1 to 21, from their relative luminance (sRGB).
double ContrastRatio(const QColor& a, const QColor& b);

// The skin's colours with every text colour made readable: a text colour that does not reach
// kMinimumContrast on each of the backgrounds it is drawn on becomes black or white, whichever
// stands out more.
SkinColours ReadableColours(const SkinColours& colours);

// One text colour drawn on one background by the palette or the style sheet.
struct ColourPair {
  const char* use;  // what is drawn this way, for messages
  QColor text, background;
};

// Every text-on-background pair the palette and the style sheet of these colours draw.
std::vector<ColourPair> TextPairs(const SkinColours& colours);

// The palette and the style sheet of the skin's colours (made readable first).
QPalette SkinPalette(const SkinColours& colours);
QString SkinStyleSheet(const SkinColours& colours);

// Gives the application the skin's palette and style sheet (on the Fusion style, which draws
// with the palette whatever the desktop's theme).
void ApplySkinLook(QApplication& app, const SkinColours& colours);

}  // namespace pellmill::ui
