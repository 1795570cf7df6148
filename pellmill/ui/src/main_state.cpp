/*
 * Answers numbered questions about the window's state, places the progress thumb and splits file
 * lists into paths. Nothing is remembered here: ProgressThumb keeps its base in the caller's clock
 * between ticks. Both query functions give 0 for a null state or an unknown selector.
 */
#include "pellmill/ui/main_state.h"

#include <algorithm>

namespace pellmill::ui {

int QueryState(const MainState* s, int selector) {
  if (!s) return 0;
  switch (selector) {
    case 0:
      return s->playing ? 1 : 0;
    case 2:
      return s->repeat ? 1 : 0;
    case 3:
      return s->soundOn ? 1 : 0;
    case 4:
      return s->converting ? 1 : 0;
    case 5:
      return s->songRows;
    case 6:
      return s->urlRows;
    case 7:
      return s->songListHidden ? 1 : 0;
    case 8:
      return s->searching ? 1 : 0;
    case 9:
      return s->mixerMissing ? 1 : 0;
    default:
      return 0;
  }
}

int GetActiveListValue(const MainState* s, int selector) {
  if (!s) return 0;
  if (selector == 2) return s->songRows;
  if (selector == 3) return s->outputMode;
  return 0;
}

// On a track from 0 to 300 with 3 rows, 3 left gives base 100 and 2 left gives 200. The last song
// keeps that 200 and adds 100 / 90 = 1 per percent, so 50 percent stands at 250.
int ProgressThumb(BatchClock& clock, int trackMin, int trackMax, int rows, int left,
                  uint32_t lastPercent) {
  const int length = trackMax - trackMin;
  if (left == 1) {
    const unsigned share = static_cast<unsigned>(length - clock.base) / 90u;
    const long long position = trackMin + clock.base + static_cast<long long>(share) * lastPercent;
    return static_cast<int>(std::min<long long>(position, trackMax));
  }
  // A list emptied during the batch leaves nothing to divide by: the bar stays at its start.
  clock.base = rows > 0 ? (length / rows) * (rows - left + 1) : 0;
  return std::min(trackMin + clock.base, trackMax);
}

// Later names get the first path's folder: "/m/a.mp3" followed by "b.mp3" yields "/m/b.mp3". A
// first item shorter than 3 bytes makes the whole result empty.
std::vector<std::string> ParseFileList(std::string_view text) {
  std::vector<std::string> paths;
  size_t end = text.find('\x01');
  const std::string_view first = text.substr(0, end);
  if (first.size() < 3) return paths;
  paths.emplace_back(first);
  const size_t slash = first.rfind('/');
  const std::string prefix(slash == std::string_view::npos ? std::string_view()
                                                           : first.substr(0, slash + 1));
  while (end != std::string_view::npos) {
    const size_t start = end + 1;
    end = text.find('\x01', start);
    const std::string_view name =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (name.empty()) continue;
    paths.push_back(prefix + std::string(name));
  }
  return paths;
}

}  // namespace pellmill::ui
