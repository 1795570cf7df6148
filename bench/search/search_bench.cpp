// The music search on a tree, for bench/search/search_vs_find.sh:
//   search_bench walk ROOT      the walk alone (names found, no song opened): prints the count
//   search_bench first ROOT N   the whole search as the window runs it (songs prepared on the
//                               search thread, inserted into the song list on this one): prints
//                               the milliseconds until N songs are in the list, and until the end
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "pellmill/core/music_search.h"
#include "pellmill/core/song_list.h"
#include "pellmill/plugin_registry.h"

using namespace pellmill::core;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

int Walk(const std::string& root) {
  std::atomic<bool> stop{false};
  size_t count = 0;
  WalkForMusic({root}, kDefaultSearchPattern, stop, [&](std::string) { ++count; });
  std::printf("%zu\n", count);
  return 0;
}

int First(const std::string& root, size_t wanted) {
  pellmill::PluginRegistry registry;
  registry.Scan(std::string(PELLMILL_BIN_DIR) + "DllFile/");
  SongList songs(&registry);
  MusicSearch search(songs);
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<SongEntry>> queue;
  bool done = false;
  MusicSearch::Callbacks callbacks;
  callbacks.found = [&](std::vector<SongEntry> batch) {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(batch));
    changed.notify_one();
  };
  callbacks.done = [&](const WalkStats&) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_one();
  };
  const Clock::time_point start = Clock::now();
  double first_ms = -1;
  search.Start({root}, kDefaultSearchPattern, std::move(callbacks));
  for (;;) {
    std::vector<SongEntry> batch;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return !queue.empty() || done; });
      if (queue.empty()) break;
      batch = std::move(queue.front());
      queue.pop_front();
    }
    songs.InsertPrepared(std::move(batch));
    if (first_ms < 0 && songs.size() >= wanted) first_ms = Ms(start);
  }
  search.Wait();
  std::printf("%.1f %.1f %zu\n", first_ms, Ms(start), songs.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "walk" && argc == 3) return Walk(argv[2]);
  if (mode == "first" && argc == 4) return First(argv[2], std::strtoul(argv[3], nullptr, 10));
  std::fprintf(stderr, "usage: search_bench walk ROOT | first ROOT N\n");
  return 2;
}
