// pellmill: the skinned main window. One instance per user: a second start hands its files to
// the running one through the endpoint "Pell_Mill" and ends.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pellmill/core/session.h"
#include "pellmill/core/settings.h"
#include "pellmill/platform/endpoint.h"
#include "pellmill/platform/keystore.h"
#include "pellmill/platform/paths.h"
#include "pellmill/realmedia/environment.h"
#include "pellmill/ui/main_window.h"
#include "pellmill/ui/preferences.h"

namespace {

constexpr const char* kEndpoint = "Pell_Mill";

// The files of the command line as file lists: an argument that already is a list (items
// separated by 0x01) as it is, every other one as a list of its own absolute path.
std::vector<std::string> FileLists(int argc, char** argv) {
  std::vector<std::string> lists;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.empty()) continue;
    if (arg.find('\x01') == std::string::npos) {
      std::error_code ec;
      const auto absolute = std::filesystem::absolute(arg, ec);
      if (!ec) arg = absolute.lexically_normal().string();
    }
    lists.push_back(std::move(arg));
  }
  return lists;
}

bool HandToRunningInstance(const std::vector<std::string>& lists) {
  const int fd = pellmill::platform::ConnectEndpoint(kEndpoint);
  if (fd < 0) return false;
  for (const std::string& list : lists) {
    pellmill::platform::SendEndpointMessage(fd, pellmill::platform::kMessageFileList, 0,
                                            list.data(), list.size());
  }
  close(fd);
  return true;
}

// Milliseconds since the process started (from /proc, 10 ms resolution), -1 when unknown.
long long MillisecondsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  size_t pos = paren + 2;
  // Field 22 (start time in clock ticks after boot); the text after ')' starts at field 3.
  for (int field = 3; field < 22 && pos != std::string::npos; ++field) {
    pos = text.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return -1;
  const double start = std::strtod(text.c_str() + pos, nullptr) / sysconf(_SC_CLK_TCK);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>((now.tv_sec + now.tv_nsec / 1e9 - start) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const auto entered = std::chrono::steady_clock::now();
  const std::vector<std::string> lists = FileLists(argc, argv);
  if (HandToRunningInstance(lists)) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("pellmill"));
  QApplication::setQuitOnLastWindowClosed(true);

  // The session (plug-ins, lists, settings, batch) lives longer than the window that shows it.
  pellmill::core::Session session({pellmill::platform::ProgramFolder(), {}, {}});
  // The RealMedia codec environment, from the session's settings file, for the life of the window.
  pellmill::platform::KeyStore keys;
  pellmill::realmedia::Environment realMedia;
  realMedia.Prepare(pellmill::platform::ProgramFolder(),
                    pellmill::core::SettingsFilePath(pellmill::platform::ProgramFolder()), keys);
  // The last step of reading the settings: the shell menu follows "ISSHELLMENU".
  pellmill::ui::ApplyStartupSettings(session);
  pellmill::ui::MainWindow window(session, session.settings().language);
  std::atomic<pellmill::ui::MainWindow*> target{&window};

  pellmill::platform::EndpointListener listener;
  std::string error;
  const bool listening = listener.Start(
      kEndpoint,
      [&target](uint32_t kind, uint32_t value, const std::string& data) {
        pellmill::ui::MainWindow* w = target.load();
        if (!w) return;
        QMetaObject::invokeMethod(
            w, [w, kind, value, data] { w->OnMessage(kind, value, data); }, Qt::QueuedConnection);
      },
      &error);
  if (!listening) {
    // Another instance came up between the first look and now.
    if (HandToRunningInstance(lists)) return 0;
    std::fprintf(stderr, "pellmill: %s\n", error.c_str());
  } else {
    // The servers report progress to this window's endpoint.
    window.SetReportEndpoint(kEndpoint);
  }

  if (!window.Create()) return 0;
  if (std::getenv("PELLMILL_STARTUP_TIMING")) {
    QObject::connect(&window, &pellmill::ui::MainWindow::FirstPainted, [entered] {
      const auto since_main = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - entered)
                                  .count();
      std::fprintf(stderr,
                   "pellmill: window painted %lld ms after process start (%lld ms after main)\n",
                   MillisecondsSinceProcessStart(), static_cast<long long>(since_main));
    });
  }
  window.show();
  QTimer::singleShot(0, &window, [&window, &lists] {
    window.StartBackground({});
    for (const std::string& list : lists) window.AddFileList(list);
  });
  const int code = app.exec();
  target = nullptr;
  listener.Stop();
  realMedia.Release();
  return code;
}
