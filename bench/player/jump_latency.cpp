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
#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"
#include "pellmill/scoria.h"

namespace {

using Clock = std::chrono::steady_clock;
const PluginDescriptor* g_real = nullptr;
PluginDescriptor g_no_flush;

int32_t CommandWithoutFlush(int32_t command, intptr_t value) {
  return command == SCORIA_CMD_FLUSH ? 0 : g_real->Command(command, value);
}

const PluginDescriptor* RealOutput() {
  return g_real;
}
const PluginDescriptor* OutputWithoutFlush() {
  return &g_no_flush;
}

struct Figures {
  std::vector<double> ms;
  void Time(const std::function<bool()>& step) {
    const auto start = Clock::now();
    if (!step()) std::fprintf(stderr, "a step failed\n");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  void Print(const char* what) {
    std::sort(ms.begin(), ms.end());
    std::printf("  %-22s median %7.2f ms, max %7.2f ms (%zu)\n", what, ms[ms.size() / 2], ms.back(),
                ms.size());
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
  const std::string folder = pellmill::platform::ProgramFolder();
  pellmill::PluginRegistry registry;
  registry.Scan(folder + "DllFile/");
  std::string why;
  void* scoria = pellmill::platform::LoadLibrary(folder + "DllFile/scoria.so", &why);
  if (!scoria) {
    std::fprintf(stderr, "no audio output: %s\n", why.c_str());
    return 1;
  }
  auto entry =
      reinterpret_cast<GetVeltAudioFn>(pellmill::platform::FindSymbol(scoria, PLUGIN_ENTRY_NAME));
  g_real = entry();
  g_no_flush = *g_real;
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
