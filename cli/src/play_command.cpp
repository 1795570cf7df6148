// play: the preview player in a terminal. The same SongPlayer and commands as the window; keys
// pause, jump and skip; a one-line display shows where the song stands. Without a terminal it
// plays the files one after another and reports each on stderr.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "pellmill/core/player.h"
#include "pellmill/core/player_commands.h"
#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"

namespace pellmill::cli {

namespace {

const char kPlayHelp[] =
    "usage: pellmill-cli play [--repeat] FILE...\n"
    "  play the files one after another through the audio output (SDL; SDL_AUDIODRIVER chooses\n"
    "  the driver)\n"
    "  --repeat   start again with the first file after the last\n"
    "keys (in a terminal):\n"
    "  space  pause or resume     left/right  back or forward a tenth of the song\n"
    "  0-9    jump to 0%..90%     n/p         next or previous file\n"
    "  q      quit\n"
    "exit status: 0 when every file played, 1 when a file or the audio output failed\n";

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 'q';
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
}

// Raw keys while the command runs; the terminal gets its settings back however the loop ends.
class RawTerminal {
 public:
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  bool active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int PlayCommand(const std::vector<std::string>& args) {
  bool repeat = false;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kPlayHelp, stdout);
      return kExitOk;
    }
    if (a == "--repeat") {
      repeat = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("play: unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return UsageError("play needs at least one FILE");

  // Only the decoders of these files' extensions are loaded (a cache in the user's runtime folder
  // remembers which library serves what), so playing one MP3 does not map FFmpeg for the others.
  PluginRegistry registry;
  std::vector<std::string> extensions;
  for (const std::string& f : files) extensions.emplace_back(platform::Extension(f));
  const std::string plugins = platform::ProgramFolder() + "DllFile/";
  registry.ScanFor(plugins, extensions, PluginCachePath(plugins));
  core::SongPlayer player(&registry);
  if (!player.LoadOutput(platform::ProgramFolder())) {
    std::fprintf(stderr, "pellmill-cli: playback is not available: %s\n",
                 player.lastError().c_str());
    return kExitFailed;
  }

  // The end of a song arrives on the output's thread; it only posts to this loop.
  int end_pipe[2];
  if (pipe2(end_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "pellmill-cli: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  player.SetEndHandler([fd = end_pipe[1]](uint64_t generation) {
    [[maybe_unused]] ssize_t n = write(fd, &generation, sizeof generation);
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  core::PlayerCommands commands(
      player, {[&] { return files.size(); }, [&](size_t row) { return files[row]; }, nullptr});
  commands.setRepeat(repeat);
  int failures = 0;
  bool output_failed = false;
  const bool display = isatty(STDERR_FILENO);
  commands.failed = [&](size_t row, const std::string& reason) {
    ++failures;
    const core::PlayFailure why = player.lastFailure();
    output_failed = why == core::PlayFailure::kNoOutput || why == core::PlayFailure::kOutputFailed;
    std::fprintf(stderr, "%spellmill-cli: %s\n", display ? "\r\033[K" : "",
                 output_failed ? reason.c_str() : (reason.empty() ? files[row] : reason).c_str());
  };
  std::optional<size_t> announced;
  commands.changed = [&] {
    if (commands.current() && commands.current() != announced && !display) {
      std::fprintf(stderr, "playing %s\n", files[*commands.current()].c_str());
    }
    announced = commands.current();
  };

  RawTerminal terminal;
  // Nobody at the keys: longer device periods (three quarters of a second at 44.1 kHz, the most
  // SDL takes) wake the audio thread an eighth as often. In a terminal the default keeps jumps
  // prompt.
  if (!terminal.active()) player.SetOutputPeriod(32768);
  for (size_t row = 0; row < files.size() && commands.stopped() && !output_failed; ++row) {
    commands.PlayRow(row);
  }

  bool quit = false;
  std::string last_line;
  while (!quit && !commands.stopped() && !output_failed) {
    pollfd fds[3] = {{end_pipe[0], POLLIN, 0},
                     {g_signal_pipe[0], POLLIN, 0},
                     {STDIN_FILENO, static_cast<short>(terminal.active() ? POLLIN : 0), 0}};
    // The display is redrawn five times a second; without it only a key, a signal or the end of
    // a song wakes the loop.
    const int ready = poll(fds, 3, display ? 200 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) quit = true;
    if (fds[0].revents & POLLIN) {
      uint64_t generation = 0;
      while (read(end_pipe[0], &generation, sizeof generation) == sizeof generation) {
        commands.SongEnded(generation);
      }
    }
    if (terminal.active() && (fds[2].revents & POLLIN)) {
      char keys[16];
      const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
      for (ssize_t i = 0; i < n; ++i) {
        const char k = keys[i];
        // Arrow keys arrive as ESC [ C (right) and ESC [ D (left).
        if (k == '\033' && i + 2 < n && keys[i + 1] == '[') {
          if (keys[i + 2] == 'C') commands.Forward();
          if (keys[i + 2] == 'D') commands.Back();
          i += 2;
        } else if (k == ' ') {
          commands.PlayPause();
        } else if (k >= '0' && k <= '9') {
          commands.Seek((k - '0') * 10);
        } else if (k == 'n') {
          commands.Next();
        } else if (k == 'p') {
          commands.Previous();
        } else if (k == 'q' || k == 'Q' || k == 4) {
          quit = true;
        }
      }
    }
    if (display && commands.current()) {
      char line[512];
      std::snprintf(line, sizeof line, "\r\033[K[%zu/%zu] %s  %5.1f%%  %s", *commands.current() + 1,
                    files.size(), BaseName(files[*commands.current()]).c_str(),
                    commands.SliderPercent(), commands.paused() ? "paused" : "playing");
      if (line != last_line) {
        std::fputs(line, stderr);
        std::fflush(stderr);
        last_line = line;
      }
    }
  }
  commands.Stop();
  if (display) std::fputs("\r\033[K", stderr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  for (int fd : {end_pipe[0], end_pipe[1], g_signal_pipe[0], g_signal_pipe[1]}) close(fd);
  return failures > 0 || output_failed ? kExitFailed : kExitOk;
}

}  // namespace pellmill::cli
