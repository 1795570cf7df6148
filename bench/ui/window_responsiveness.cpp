// How responsive the window stays while five conversion servers work: the real window (offscreen
// platform) converts a list of songs to MP3 with five workers, and a timer on the window thread
// measures its own lateness every 10 ms. Prints the delay percentiles; the target is a 99th
// percentile under 50 ms.
//
// Usage: window_responsiveness [songs] [seconds per song]   (default 10 songs of 60 s)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pellmill/ui/dialogs.h"
#include "pellmill/ui/main_window.h"
#include "test_support.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int songs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  QApplication app(argc, argv);

  pellmill::test::ScratchDir scratch;
  const std::string out = scratch / "out";
  std::ofstream(scratch / "pellmill.ini")
      << "[PREFERENCE]\nOUTMP3PATH=" << out << "\nOUTMP3FORMAT=4\nMULTHREADNUM=5\n";
  pellmill::core::Session session(
      {PELLMILL_BIN_DIR, scratch / "pellmill.ini", scratch / "My Musilc/"});
  pellmill::ui::MainWindow window(session, 0);
  if (!window.Create()) return 1;
  window.show();
  window.StartBackground({});

  std::string list;
  for (int i = 0; i < songs; ++i) {
    const std::string path = scratch / ("song" + std::to_string(i) + ".wav");
    pellmill::test::WriteWav(path, 44100, 2, 16,
                             pellmill::test::TonePcm16(44100u * static_cast<unsigned>(seconds), 2));
    list += list.empty() ? path : "\x01" + path.substr(path.rfind('/') + 1);
  }
  window.AddFileList(list);
  std::printf("%zu songs of %d s, 44100 Hz stereo, to MP3 with 5 workers\n", session.songs().size(),
              seconds);

  // Lateness of a 10 ms timer on the window thread: first for 5 s with the window idle (what the
  // machine's load alone costs), then while the batch runs.
  std::vector<double> idle, late;
  std::vector<double>* samples = &idle;
  QElapsedTimer clock;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(10);
  qint64 last = 0;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last) samples->push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
    last = now;
  });
  // Accept the confirm dialog as soon as it shows.
  QTimer accept;
  QObject::connect(&accept, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<pellmill::ui::ConfirmDialog*>(QApplication::activeModalWidget())) {
      accept.stop();
      d->accept();
    }
  });
  accept.start(5);
  QObject::connect(&window, &pellmill::ui::MainWindow::BatchEnded, &app, [&] {
    probe.stop();
    app.quit();
  });
  QElapsedTimer wall;
  clock.start();
  probe.start();
  QTimer::singleShot(5000, [&] {
    samples = &late;
    last = 0;
    window.OnCommand(50057);  // Convert to MP3: the confirm dialog runs its own loop
    wall.start();
  });
  // The dialog's loop runs inside OnCommand; the batch then runs in the application's loop.
  app.exec();

  if (late.empty()) {
    std::printf("no samples\n");
    return 1;
  }
  std::sort(idle.begin(), idle.end());
  std::sort(late.begin(), late.end());
  const auto pct = [](const std::vector<double>& v, double p) {
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
  };
  std::printf("idle window, event-loop delay over %zu samples: p50 %.2f ms, p99 %.2f ms\n",
              idle.size(), pct(idle, 0.5), pct(idle, 0.99));
  std::printf("batch: %.1f s, peak servers at once: %d\n", wall.elapsed() / 1000.0,
              session.batch().peakConcurrency());
  std::printf(
      "event-loop delay over %zu samples: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
      late.size(), pct(late, 0.5), pct(late, 0.9), pct(late, 0.99), late.back());
  std::printf("target p99 < 50 ms: %s\n", pct(late, 0.99) < 50 ? "met" : "NOT met");
  return 0;
}
