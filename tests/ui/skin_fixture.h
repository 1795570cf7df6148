// A scratch program folder with a skin made of small bitmaps painted in plain colours, and a
// Qt environment on the offscreen platform (fonts for the time texts).
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <fstream>
#include <memory>
#include <string>

#include "test_support.h"

namespace pellmill::test {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "ui_test";
      static char* argv[] = {name, nullptr};
      app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};

// Program folder "<scratch>/" with "SKINS/" in it.
class SkinFolder {
 public:
  SkinFolder() { std::filesystem::create_directories(skins()); }
  std::string program() const { return dir_.path() + "/"; }
  std::string skins() const { return dir_.path() + "/SKINS/"; }
  void Ini(const std::string& text) const { std::ofstream(skins() + "SKIN.ini") << text; }
  // A w x h bitmap of one colour, with rectangles painted over it.
  QImage Bitmap(const std::string& name, int w, int h, QColor fill) const {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(fill);
    Save(name, image);
    return image;
  }
  void Save(const std::string& name, const QImage& image) const {
    image.save(QString::fromStdString(skins() + name), "BMP");
  }

 private:
  ScratchDir dir_;
};

inline void Paint(QImage& image, QRect r, QColor c) {
  QPainter p(&image);
  p.fillRect(r, c);
}

}  // namespace pellmill::test
