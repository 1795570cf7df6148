// Time from Play to the first block handed to the audio output, over repeated starts of one song.
//   player-start-bench SONG [RUNS]
// Run with SDL_AUDIODRIVER=disk (or a real device). The output is wrapped so that its first Write
// stops the clock; Play itself returns after the ten start refills.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pellmill/core/player.h"
#include "real_output.h"

namespace {

using Clock = std::chrono::steady_clock;
const PluginDescriptor* g_real = nullptr;
PluginDescriptor g_timed;
Clock::time_point g_first_write;
bool g_written = false;

int32_t TimedWrite(const void* buffer, int32_t bytes) {
  if (!g_written) {
    g_first_write = Clock::now();
    g_written = true;
  }
  return g_real->Write(buffer, bytes);
}

const PluginDescriptor* TimedOutput() {
  return &g_timed;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: player-start-bench SONG [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  pellmill::PluginRegistry registry;
  g_real = LoadRealOutput(&registry);
  if (!g_real) return 1;
  g_timed = *g_real;
  g_timed.Write = TimedWrite;

  pellmill::core::SongPlayer player(&registry);
  player.UseOutput(TimedOutput);
  std::vector<double> first, whole;
  for (int i = 0; i < runs; ++i) {
    g_written = false;
    const auto start = Clock::now();
    if (!player.Play(argv[1])) {
      std::fprintf(stderr, "%s\n", player.lastError().c_str());
      return 1;
    }
    const auto end = Clock::now();
    first.push_back(Ms(g_first_write - start));
    whole.push_back(Ms(end - start));
    player.Reset();
  }
  std::sort(first.begin(), first.end());
  std::sort(whole.begin(), whole.end());
  std::printf("Play to first block: median %.2f ms, max %.2f ms (limit 100 ms)\n",
              first[first.size() / 2], first.back());
  std::printf("Play with its ten start blocks: median %.2f ms, max %.2f ms\n",
              whole[whole.size() / 2], whole.back());
  return first.back() < 100.0 ? 0 : 1;
}
