// Adding songs through the core as the window does (duplicate check, decoder lookup, the decoder's
// Open / GetInfo / Seek / Close under its registry lock, the list events): 1,000 and then 10,000
// short songs, half WAV made with sox, half MP3 made with lame, into fresh lists. Prints the time
// per song and how much 10,000 cost against 1,000; a list that grows worse than linearly (a
// duplicate check that walks every row) shows as a ratio far above 10. Exits 1 above 12.
//   song_list_bench [PROGRAM_FOLDER]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pellmill/core/song_list.h"
#include "pellmill/plugin_registry.h"

namespace fs = std::filesystem;
using pellmill::core::AddResult;
using pellmill::core::SongList;

namespace {

// Counts the rows a list view would insert.
class Counter : public pellmill::core::ListObserver {
 public:
  void Inserted(size_t, size_t count) override { rows += count; }
  size_t rows = 0;
};

double AddAll(const pellmill::PluginRegistry& registry, const std::vector<std::string>& paths) {
  SongList list(&registry);
  Counter counter;
  list.Subscribe(&counter);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& p : paths) {
    if (list.AddSong(p) != AddResult::kAdded) {
      std::fprintf(stderr, "not added: %s\n", p.c_str());
      std::exit(1);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  list.Unsubscribe(&counter);
  if (counter.rows != paths.size()) std::exit(1);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : PELLMILL_BIN_DIR;
  char pattern[] = "/tmp/pellmill-song-list-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  const std::string wav = (work / "tone.wav").string(), mp3 = (work / "tone.mp3").string();
  const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + wav +
                           "' synth 0.5 sine 440 2>/dev/null && lame --quiet -b 128 '" + wav +
                           "' '" + mp3 + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "song_list_bench: sox and lame are needed to make the songs\n");
    return 1;
  }
  // Every song is its own path; hard links keep 10,000 of them from filling the disk.
  auto make_songs = [&](const std::string& name, int count) {
    fs::create_directory(work / name);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const bool is_mp3 = i % 2;
      fs::path p = work / name / ("song" + std::to_string(i) + (is_mp3 ? ".mp3" : ".wav"));
      fs::create_hard_link(is_mp3 ? mp3 : wav, p);
      paths.push_back(p.string());
    }
    return paths;
  };
  const std::vector<std::string> small = make_songs("small", 1000);
  const std::vector<std::string> large = make_songs("large", 10000);

  pellmill::PluginRegistry registry;
  registry.Scan(program + "DllFile/");
  if (!registry.Find("a.wav") || !registry.Find("a.mp3")) {
    std::fprintf(stderr, "song_list_bench: no wav or mp3 decoder in %sDllFile/\n", program.c_str());
    fs::remove_all(work);
    return 1;
  }
  // Each measure is the best of three runs, after one that warms the file-system caches.
  auto best = [&](const std::vector<std::string>& paths) {
    AddAll(registry, paths);
    double t = AddAll(registry, paths);
    for (int i = 0; i < 2; ++i) t = std::min(t, AddAll(registry, paths));
    return t;
  };
  const double t_small = best(small);
  const double t_large = best(large);
  fs::remove_all(work);

  const double ratio = t_large / t_small;
  std::printf("adding 1,000 songs:  %.3f s, %.1f us per song\n", t_small, t_small / 1000 * 1e6);
  std::printf("adding 10,000 songs: %.3f s, %.1f us per song\n", t_large, t_large / 10000 * 1e6);
  std::printf("10,000 / 1,000: %.2f (at most 12)\n", ratio);
  return ratio <= 12.0 ? 0 : 1;
}
