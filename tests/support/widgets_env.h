// Window tests: one QApplication on the offscreen platform for the whole test program, made before
// the first test and destroyed after the last, with SDL's silent driver so that nothing a window
// plays reaches a real card.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

namespace pellmill::test {

class WidgetsEnvironment : public ::testing::Environment {
 public:
  explicit WidgetsEnvironment(std::string name) : name_(std::move(name)) {}
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    argv_[0] = name_.data();
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app_;
};

// At namespace scope: `const auto* const kQt = test::AddWidgetsEnvironment("ui_window_test");`
inline const ::testing::Environment* AddWidgetsEnvironment(const char* name) {
  return ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment(name));
}

// Waits until done() holds, at most ms milliseconds, keeping the events going.
inline bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QTest::qWait(10);
  }
  return true;
}

}  // namespace pellmill::test
