/*
 * Turns the colours of a skin into a Qt look in which text stays legible. ReadableColours tests
 * the five text colours against the backgrounds they are drawn on and swaps a poor one for black
 * or white. TextPairs, SkinPalette and SkinStyleSheet each run it on their own argument, so
 * callers pass the skin's colours as they are and the three results agree. ApplySkinLook then
 * installs the style, the palette and the style sheet, in that order. Nothing is kept between
 * calls.
 */
#include "pellmill/ui/skin_palette.h"

#include <QApplication>
#include <QStyleFactory>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace pellmill::ui {

namespace {

// Undoes the sRGB curve, turning a channel of 0 to 255 into linear light from 0 to 1. Near black
// the curve is a straight line: 10 gives 0.039, which is under the limit, so the result is 0.039 /
// 12.92 = 0.003.
double Linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Green counts most and blue least,
// as they do to the eye.
double Luminance(const QColor& c) {
  return 0.2126 * Linear(c.red()) + 0.7152 * Linear(c.green()) + 0.0722 * Linear(c.blue());
}

// The worst case decides, because one text colour has to serve on all the backgrounds given.
double LeastContrast(const QColor& text, std::initializer_list<uint32_t> backgrounds) {
  // 21 is the highest ratio there is, white against black, so it can't hide a lower one; an empty
  // list would return it unchanged.
  double least = 21;
  for (uint32_t b : backgrounds) least = std::min(least, ContrastRatio(text, ToQColor(b)));
  return least;
}

// The text colour as it is when it reads well on every background, else black or white.
uint32_t Readable(uint32_t text, std::initializer_list<uint32_t> backgrounds) {
  // One background below the minimum is enough to give up the skin's colour.
  if (LeastContrast(ToQColor(text), backgrounds) >= kMinimumContrast) return text;
  const uint32_t black = MakeColour(0, 0, 0), white = MakeColour(255, 255, 255);
  // Black and white are compared by their worst background too, and a tie goes to white. The
  // winner isn't tested against kMinimumContrast again: with a dark and a light background in one
  // list it is merely the better of the two.
  return LeastContrast(ToQColor(white), backgrounds) >= LeastContrast(ToQColor(black), backgrounds)
             ? white
             : black;
}

// Gives "#rrggbb", the form a style sheet takes: 0x0000FF, which is red here, becomes "#ff0000".
QString Css(uint32_t colour) {
  return ToQColor(colour).name(QColor::HexRgb);
}

}  // namespace

// Red sits in the lowest byte, then green, then blue, the reverse of the usual 0xRRGGBB.
// 0x00FF8000 therefore gives red 0, green 128, blue 255. The top byte is ignored.
QColor ToQColor(uint32_t colour) {
  return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// The order of the arguments doesn't matter, since the lighter colour always goes on top. Adding
// 0.05 keeps the divisor above zero for black: white on black is 1.05 / 0.05 = 21, and two equal
// colours give 1.
double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Only text colours change; the backgrounds pass through untouched, so no result depends on the
// order of these lines. Running it on its own result changes nothing. A text colour put on a new
// background elsewhere needs that background in its list here.
SkinColours ReadableColours(const SkinColours& in) {
  SkinColours c = in;
  // Plain text is drawn on dialogs, lists (both row colours) and menus.
  c.text = Readable(in.text, {in.window, in.base, in.alternateBase});
  c.buttonText = Readable(in.buttonText, {in.button});
  c.highlightedText = Readable(in.highlightedText, {in.highlight});
  c.tooltipText = Readable(in.tooltipText, {in.tooltipBase});
  // A single colour serves disabled text on dialogs, in lists and on buttons, so one poor pair
  // replaces it in all three places.
  c.disabledText = Readable(in.disabledText, {in.window, in.base, in.button});
  return c;
}

// Pairs the corrected colours, not the skin's own, with a label for each use. The nine pairs match
// the backgrounds listed in ReadableColours, and the two should change together.
std::vector<ColourPair> TextPairs(const SkinColours& colours) {
  const SkinColours c = ReadableColours(colours);
  auto q = ToQColor;
  return {
      {"dialog and menu text", q(c.text), q(c.window)},
      {"list and field text", q(c.text), q(c.base)},
      {"alternate list rows", q(c.text), q(c.alternateBase)},
      {"buttons, headers and tabs", q(c.buttonText), q(c.button)},
      {"selection and menu item under the pointer", q(c.highlightedText), q(c.highlight)},
      {"tooltips", q(c.tooltipText), q(c.tooltipBase)},
      {"disabled text on dialogs", q(c.disabledText), q(c.window)},
      {"disabled text in lists and fields", q(c.disabledText), q(c.base)},
      {"disabled buttons", q(c.disabledText), q(c.button)},
  };
}

QPalette SkinPalette(const SkinColours& colours) {
  const SkinColours c = ReadableColours(colours);
  const QColor button = ToQColor(c.button);
  QPalette p;
  // setColor with a group fills that group alone, so each has to be set. Active and Inactive come
  // out alike, which keeps a window's colours steady when it loses the focus.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor text = ToQColor(disabled ? c.disabledText : c.text);
    p.setColor(group, QPalette::Window, ToQColor(c.window));
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, ToQColor(c.base));
    p.setColor(group, QPalette::AlternateBase, ToQColor(c.alternateBase));
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Button, button);
    p.setColor(group, QPalette::ButtonText, ToQColor(disabled ? c.disabledText : c.buttonText));
    p.setColor(group, QPalette::Highlight, ToQColor(c.highlight));
    p.setColor(group, QPalette::HighlightedText, ToQColor(c.highlightedText));
    p.setColor(group, QPalette::ToolTipBase, ToQColor(c.tooltipBase));
    p.setColor(group, QPalette::ToolTipText, ToQColor(c.tooltipText));
    p.setColor(group, QPalette::PlaceholderText, ToQColor(c.disabledText));
    p.setColor(group, QPalette::BrightText, ToQColor(c.highlight));
    p.setColor(group, QPalette::Link, ToQColor(c.highlight));
    // darker(120) divides the brightness by 1.2, so a value of 240 becomes 200.
    p.setColor(group, QPalette::LinkVisited, ToQColor(c.highlight).darker(120));
    // The five edge shades derive from the button colour, as a skin has none of its own for them.
    // A brightness of 100 gives 150, 120, and about 77, 59 and 33 from Light down to Shadow.
    p.setColor(group, QPalette::Light, button.lighter(150));
    p.setColor(group, QPalette::Midlight, button.lighter(120));
    p.setColor(group, QPalette::Mid, button.darker(130));
    p.setColor(group, QPalette::Dark, button.darker(170));
    p.setColor(group, QPalette::Shadow, button.darker(300));
  }
  return p;
}

QString SkinStyleSheet(const SkinColours& colours) {
  const SkinColours c = ReadableColours(colours);
  // The @ words stand for colours and are filled in below. A new one needs an entry in names, or
  // it stays in the sheet as text that is no colour.
  QString sheet = QStringLiteral(R"(
QToolTip { color: @tiptext; background-color: @tipbase; border: 1px solid @highlight; padding: 2px; }
QDialog, QMessageBox { background-color: @window; color: @text; }
QLabel, QCheckBox, QRadioButton { color: @text; }
QLabel:disabled, QCheckBox:disabled, QRadioButton:disabled { color: @disabled; }
QGroupBox { color: @text; border: 1px solid @button; border-radius: 3px; margin-top: 1.1em; padding: 4px 2px 2px 2px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QTableView, QTreeView, QListView {
  background-color: @base; alternate-background-color: @alternate; color: @text;
  gridline-color: @button; border: 1px solid @button;
  selection-background-color: @highlight; selection-color: @hightext;
}
QTableView:disabled, QTreeView:disabled, QListView:disabled { color: @disabled; }
QHeaderView { background-color: @button; }
QHeaderView::section {
  background-color: @button; color: @buttontext; padding: 2px 6px; border: none;
  border-right: 1px solid @window; border-bottom: 1px solid @window;
}
QTableCornerButton::section { background-color: @button; border: none; }
QScrollBar:vertical { background: @base; width: 12px; margin: 0; }
QScrollBar:horizontal { background: @base; height: 12px; margin: 0; }
QScrollBar::handle { background: @button; border-radius: 4px; margin: 2px; }
QScrollBar::handle:hover { background: @disabled; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QMenu { background-color: @window; color: @text; border: 1px solid @button; padding: 2px; }
QMenu::item { padding: 4px 24px 4px 24px; }
QMenu::item:selected { background-color: @highlight; color: @hightext; }
QMenu::item:disabled { color: @disabled; }
QMenu::separator { height: 1px; background: @button; margin: 3px 6px; }
QLineEdit, QComboBox, QSpinBox, QPlainTextEdit, QTextEdit {
  background-color: @base; color: @text; border: 1px solid @button; border-radius: 2px;
  padding: 2px 4px; selection-background-color: @highlight; selection-color: @hightext;
}
QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, QPlainTextEdit:disabled,
QTextEdit:disabled { color: @disabled; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus { border-color: @highlight; }
QComboBox QAbstractItemView {
  background-color: @base; color: @text; border: 1px solid @button;
  selection-background-color: @highlight; selection-color: @hightext;
}
QPushButton {
  background-color: @button; color: @buttontext; border: 1px solid @button; border-radius: 3px;
  padding: 3px 10px;
}
QPushButton:hover, QPushButton:default, QPushButton:focus { border-color: @highlight; }
QPushButton:pressed { background-color: @highlight; color: @hightext; }
QPushButton:disabled { color: @disabled; }
QTabWidget::pane { border: 1px solid @button; background-color: @window; top: -1px; }
QTabBar::tab {
  background-color: @button; color: @buttontext; padding: 4px 9px; border: 1px solid @button;
  border-bottom: none; border-top-left-radius: 3px; border-top-right-radius: 3px;
}
QTabBar::tab:selected { background-color: @window; color: @text; }
QTabBar::tab:disabled { color: @disabled; }
QProgressBar { background-color: @base; color: @text; border: 1px solid @button; text-align: center; }
QProgressBar::chunk { background-color: @highlight; }
)");
  // Longer names first, so that none is replaced inside another.
  const std::pair<const char*, uint32_t> names[] = {{"@tiptext", c.tooltipText},
                                                    {"@tipbase", c.tooltipBase},
                                                    {"@hightext", c.highlightedText},
                                                    {"@highlight", c.highlight},
                                                    {"@alternate", c.alternateBase},
                                                    {"@buttontext", c.buttonText},
                                                    {"@button", c.button},
                                                    {"@disabled", c.disabledText},
                                                    {"@window", c.window},
                                                    {"@base", c.base},
                                                    {"@text", c.text}};
  // Were @button replaced before @buttontext, the latter would turn into something like
  // "#ff0000text". The inserted values hold no @, so a replacement can't create a new name.
  for (const auto& [name, colour] : names) sheet.replace(QLatin1String(name), Css(colour));
  return sheet;
}

// Can be called again for another skin, as each of the three settings replaces the one before.
void ApplySkinLook(QApplication& app, const SkinColours& colours) {
  // create returns null when the style isn't available, and the current style then stays. The
  // application takes ownership of the new one. The style goes first because changing it can reset
  // the palette.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  app.setPalette(SkinPalette(colours));
  app.setStyleSheet(SkinStyleSheet(colours));
}

}  // namespace pellmill::ui
