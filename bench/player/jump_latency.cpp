// How long the owner thread waits for a jump (back, forward, seek), a pause and its resume, and a
// stop followed by the next Play, while a song plays through the real audio output.
//   player-jump-bench SONG [JUMPS]
// Run with SDL_AUDIODRIVER=dummy or disk (or a real device). Each figure is measured twice: with
// the output as it is (the queue dropped, the device kept open) and with an output that cannot
// drop its queue, which the player closes and opens again around every jump (what every jump cost
// before the output could flush).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/core/player.h"
#include "pellmill/scoria.h"
#include "real_output.h"

namespace {

using Clock = std::chrono::steady_clock;
const PluginDescriptor* g_real = nullptr;
PluginDescriptor g_no_flush;

double g_write_ms = 0;  // time spent in the output's Write, on any thread

int32_t TimedWrite(const void* buffer, int32_t bytes) {
  const auto start = Clock::now();
  const int32_t answer = g_real->Write(buffer, bytes);
  g_write_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return answer;
}

int32_t CommandWithoutFlush(int32_t command, intptr_t value) {
  return command == SCORIA_CMD_FLUSH ? 0 : g_real->Command(command, value);
}

PluginDescriptor g_timed;
const PluginDescriptor* RealOutput() {
  return &g_timed;
}
const PluginDescriptor* OutputWithoutFlush() {
  return &g_no_flush;
}

struct Figures {
  std::vector<double> ms;
  int slowest = -1;  // the step that took longest, in order
  double slowest_write_ms = 0;
  void Time(const std::function<bool()>& step) {
    const auto start = Clock::now();
    const double write_before = g_write_ms;
    if (!step()) std::fprintf(stderr, "a step failed\n");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (slowest < 0 || ms.back() > ms[static_cast<size_t>(slowest)]) {
      slowest = static_cast<int>(ms.size()) - 1;
      slowest_write_ms = g_write_ms - write_before;
    }
  }
  void Print(const char* what) {
    std::sort(ms.begin(), ms.end());
    std::printf("  %-22s median %7.2f ms, max %7.2f ms (step %d of %zu, %.1f ms of it in Write)\n",
                what, ms[ms.size() / 2], ms.back(), slowest + 1, ms.size(), slowest_write_ms);
  }
};

bool Run(pellmill::core::SongPlayer& player, const std::string& song, int jumps) {
  if (!player.Play(song)) {
    std::fprintf(stderr, "%s\n", player.lastError().c_str());
    return false;
  }
  Figures jump, pause, stop;
  for (int i = 0; i < jumps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    switch (i % 3) {
      case 0:
        jump.Time([&] { return player.Forward(); });
        break;
      case 1:
        jump.Time([&] { return player.Back(); });
        break;
      default:
        jump.Time([&] { return player.SeekPercent(i % 90); });
        break;
    }
    if (!player.hasSong() && !player.Play(song)) return false;
  }
  for (int i = 0; i < jumps / 4 + 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pause.Time([&] { return player.PauseResume(); });
    pause.Time([&] { return player.PauseResume(); });
    stop.Time([&] {
      player.Reset();
      return player.Play(song);
    });
  }
  jump.Print("back/forward/seek");
  pause.Print("pause or resume");
  stop.Print("stop and play again");
  player.Reset();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: player-jump-bench SONG [JUMPS]\n");
    return 2;
  }
  const int jumps = argc > 2 ? std::max(3, std::atoi(argv[2])) : 30;
  pellmill::PluginRegistry registry;
  g_real = LoadRealOutput(&registry);
  if (!g_real) return 1;
  g_timed = *g_real;
  g_timed.Write = TimedWrite;
  g_no_flush = g_timed;
  g_no_flush.Command = CommandWithoutFlush;

  pellmill::core::SongPlayer player(&registry);
  std::printf("owner thread's wait, output kept open (flush):\n");
  player.UseOutput(RealOutput);
  if (!Run(player, argv[1], jumps)) return 1;
  std::printf("owner thread's wait, output closed and opened again:\n");
  player.UseOutput(OutputWithoutFlush);
  if (!Run(player, argv[1], jumps)) return 1;
  return 0;
}
