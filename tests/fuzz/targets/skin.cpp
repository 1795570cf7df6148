// A skin description ("SKIN.ini") as a downloaded skin may carry it, over a folder of small
// bitmaps: loading every part, then painting every control, thumb and text as the window does.
#include <stdlib.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "pellmill/ui/skin.h"

using pellmill::ui::Skin;

namespace {

// Set once by LLVMFuzzerInitialize and read for every input. It ends in a slash, so "SKINS/..." is
// appended to it directly.
std::string& ProgramFolder() {
  static std::string folder;
  return folder;
}

// The rectangles are painted in list order over the fill, so a later one covers an earlier one
// where they overlap. A bitmap that cannot be saved aborts the run, since the skin would otherwise
// load without its pictures.
void SaveBitmap(const std::string& path, int w, int h, QColor fill,
                std::initializer_list<std::pair<QRect, QColor>> parts) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  QPainter painter(&image);
  for (const auto& [rect, colour] : parts) painter.fillRect(rect, colour);
  // Painting has to be finished before the image is saved.
  painter.end();
  if (!image.save(QString::fromStdString(path), "BMP")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Qt picks its platform plugin while the application object is constructed, so this must come
  // first. The offscreen plugin needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps references to argc and argv, so both must live as long as the
  // application does; hence the statics.
  static int argc = 1;
  static char name[] = "fuzz_skin";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);

  const std::string folder = pellmill::fuzz::ScratchFolder("skin");
  ProgramFolder() = folder + "/";
  const std::string skin = folder + "/SKINS/fz/";
  std::filesystem::create_directories(skin);
  // The default skin's names and mask colours, at a quarter of its size.
  for (const char* face : {"Facebm.bmp", "Backbm.bmp", "Overbm.bmp", "Graybm.bmp"}) {
    SaveBitmap(
        skin + face, 160, 116, QColor(40, 40, 60),
        {{QRect(4, 12, 10, 10), QColor(200, 80, 80)}, {QRect(50, 90, 60, 6), QColor(80, 200, 80)}});
  }
  // The black area is painted first and the small coloured squares on top of it. The last square
  // covers rows 98 to 109 and so straddles the edge between black and magenta at row 100.
  SaveBitmap(skin + "BtnMask.bmp", 160, 116, QColor(255, 0, 255),
             {{QRect(0, 0, 160, 100), QColor(0, 0, 0)},
              {QRect(143, 2, 6, 6), QColor(57, 195, 90)},
              {QRect(4, 12, 10, 10), QColor(131, 185, 90)},
              {QRect(15, 98, 12, 12), QColor(123, 105, 90)}});
  SaveBitmap(skin + "Thumb.bmp", 18, 18, QColor(220, 220, 220), {});
  SaveBitmap(skin + "ThumbMask.bmp", 18, 18, QColor(0, 0, 0),
             {{QRect(0, 0, 3, 3), QColor(255, 0, 255)}});
  SaveBitmap(skin + "Sub.bmp", 40, 30, QColor(10, 90, 10), {{QRect(2, 2, 8, 8), QColor(1, 2, 3)}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    // Truncation removes the rest of a longer earlier input, and binary mode keeps the bytes as
    // they are. The enclosing block closes the stream, so the file is complete before the skin
    // reads it.
    std::ofstream ini(ProgramFolder() + "SKINS/fz/SKIN.ini", std::ios::binary | std::ios::trunc);
    ini.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Skin skin(ProgramFolder(), "fz");
  FUZZ_CHECK(skin.folder() == ProgramFolder() + "SKINS/fz/");
  skin.LoadFace("SKIN.ini");
  skin.LoadButtons("SKIN.ini");
  skin.LoadTextsAndLists("SKIN.ini");
  skin.LoadSliders("SKIN.ini");
  FUZZ_CHECK(skin.width() >= 0 && skin.height() >= 0);
  // Growing the window lays every control out again from the same description.
  if (size > 0 && skin.Resize(skin.width() + data[0] % 97, skin.height() + data[size - 1] % 61)) {
    // The window grows by 0 to 96 in width and 0 to 60 in height. A one-byte input uses the same
    // byte for both: 200 adds 6 and 17.
    FUZZ_CHECK(skin.width() >= skin.minimumWidth() && skin.height() >= skin.minimumHeight());
  }

  for (size_t i = 0; i < skin.buttons().size() && i < 64; ++i) {
    FUZZ_CHECK(skin.buttons()[i].tip.size() < 32);
    for (int look : {pellmill::ui::kLookNormal, pellmill::ui::kLookDown,
                     pellmill::ui::kLookDisabled, pellmill::ui::kLookHover}) {
      skin.PaintButton(i, look, look != pellmill::ui::kLookDisabled);
    }
  }
  for (size_t i = 0; i < skin.sliders().size() && i < 16; ++i) {
    const auto& s = skin.sliders()[i];
    const int start = s.trackStart(), end = s.trackEnd();
    skin.MoveThumb(i, start);
    // Halving before adding keeps extreme track ends from overflowing int; 5 and 8 give 2 + 4 = 6.
    skin.MoveThumb(i, start / 2 + end / 2);
    skin.MoveThumb(i, end);
    skin.PaintSlider(i);
    skin.EraseSlider(i);
  }
  skin.PaintSeekTrack();
  for (const auto& text : skin.texts()) skin.PaintText(text.id, "01:23:45");
  for (const auto& b : skin.buttons()) {
    const QRect box = b.region.boundingRect();
    // The corner of the bounding box need not belong to the region itself when the region is not a
    // rectangle.
    skin.SubFaceAt(box.x(), box.y());
  }
  return 0;
}
