// pellmill: the skinned main window. One instance per user: a second start hands its files to
// the running one through the endpoint "Pell_Mill" and ends.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/core/session.h"
#include "pellmill/core/settings.h"
#include "pellmill/platform/endpoint.h"
#include "pellmill/platform/keystore.h"
#include "pellmill/platform/paths.h"
#include "pellmill/realmedia/environment.h"
#include "pellmill/ui/main_window.h"
#include "pellmill/ui/preferences.h"
#include "pellmill/ui/skin_palette.h"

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

// SIGTERM: the handler only writes to a pipe, which the window thread watches.
int g_term_pipe[2] = {-1, -1};

void OnTerm(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_term_pipe[1], &byte, 1);
  errno = saved;
}

// How long an orderly end after SIGTERM may take before the process ends regardless.
constexpr auto kTermGrace = std::chrono::seconds(3);

// On SIGTERM the window ends as a close does (a running batch cancelled, the player shut down),
// without asking; whatever still holds it after kTermGrace does not keep the process alive.
bool WatchForTerm(QApplication& app) {
  if (pipe2(g_term_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnTerm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGTERM, &action, nullptr) != 0) return false;
  auto* notifier = new QSocketNotifier(g_term_pipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
    char bytes[16];
    while (read(g_term_pipe[0], bytes, sizeof bytes) > 0) {
    }
    notifier->setEnabled(false);
    std::thread([] {
      std::this_thread::sleep_for(kTermGrace);
      static const char text[] = "pellmill: ended by SIGTERM before its orderly end was over\n";
      [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text, sizeof text - 1);
      _exit(128 + SIGTERM);
    }).detach();
    // exit, not quit: quit closes the windows first, and a close may ask the user. Every event
    // loop ends, a dialog's too; the window then ends in order as it is destroyed.
    QApplication::exit(0);
  });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto entered = std::chrono::steady_clock::now();
  const std::vector<std::string> lists = FileLists(argc, argv);
  if (HandToRunningInstance(lists)) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("pellmill"));
  QApplication::setQuitOnLastWindowClosed(true);
  if (!WatchForTerm(app)) std::perror("pellmill: cannot watch for SIGTERM");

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
  // Lists, menus and every dialog take the colours of the skin the window was made from.
  pellmill::ui::ApplySkinLook(app, window.skin().colours());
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
    // Files and folders of the command line, in one add and at most one message.
    window.AddFileLists(lists);
  });
  const int code = app.exec();
  target = nullptr;
  listener.Stop();
  realMedia.Release();
  return code;
}
