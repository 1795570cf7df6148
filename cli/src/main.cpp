// pellmill-cli: the suite without a window.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

namespace pellmill::cli {

// Declared here for the dispatch in main. The parameter list has to agree with the definition, as
// PlanCommand's does in plan_command.cpp; otherwise the program won't link.
int AlbumCommand(const std::vector<std::string>& args);
int PlanCommand(const std::vector<std::string>& args);

namespace {

// Goes to stdout for --help and to stderr after a usage error. It contains a bare percent sign
// ("0-90%"), so it must be passed as an argument or to fputs, never as a printf format. The kinds
// and options named here are plain text and have to be kept in step with the parsers by hand.
const char kUsage[] =
    "usage:\n"
    "  pellmill-cli convert --to wav|mp3|ra|wma|dac|flac|ogg|opus|m4a [--format INDEX]\n"
    "                       [--out DIR] [--jobs N] [--pattern TEXT] [--tree ROOT]\n"
    "                       [--existing rename|skip|replace]\n"
    "                       [--resume|--no-resume] [--resampler nearest|hq]\n"
    "                       [--replaygain|--no-replaygain] [--normalise off|track|album] FILE...\n"
    "      convert the files in one batch, several at a time, with the settings of pellmill.ini;\n"
    "      --pattern names the outputs from their tags ({artist}/{album}/{track:02} {title};\n"
    "      fields title, artist, album, genre, year, track, name), --tree keeps the folders\n"
    "      below ROOT (an empty value turns off what pellmill.ini sets); --resume keeps a\n"
    "      journal in the output folder and skips the songs a resumed batch completed;\n"
    "      --existing says what happens where a file the batch did not write holds an output's\n"
    "      name: rename (the default: the new output is named \"x (2).mp3\"), skip the song, or\n"
    "      replace the file once the conversion succeeded (pellmill.ini: EXISTINGOUTPUT);\n"
    "      --resampler hq changes the rate with a band-limited resampler (nearest: as always);\n"
    "      --replaygain measures every song first (EBU R128) and writes ReplayGain track and\n"
    "      album tags into MP3, FLAC, Ogg, Opus and M4A outputs; --normalise brings WAV, DAC, RA\n"
    "      and WMA outputs to -18 LUFS by the song's (track) or its album's gain, never clipping\n"
    "  pellmill-cli job --kind wav|mp3|ra|wma|dac|flac|ogg|opus|m4a --rate HZ --channels N\n"
    "                   --bits N [--rate-code N] [--extra TEXT] [--tag NAME=TEXT]...\n"
    "                   [--resampler nearest|hq] INPUT OUTPUT\n"
    "      (the fields of TEXT are separated by '|'; NAME is title, artist, album, genre, year,\n"
    "      track, comment or copyright; the rate code is the kbps of MP3, Opus and M4A and the\n"
    "      quality 0-10 of Ogg; FLAC takes --rate 0 --channels 0 for the source's own)\n"
    "      run one conversion job in a conversion server\n"
    "  pellmill-cli decode [--raw] [--stream N] INPUT OUTPUT\n"
    "      write what the input's decoder delivers as WAV (or raw PCM); OUTPUT - is stdout\n"
    "  pellmill-cli info [--stream N] INPUT\n"
    "      what the input's decoder reports; for a DVD or MPEG program stream also its sound\n"
    "      streams (N chooses one of them, as listed)\n"
    "  pellmill-cli plugins\n"
    "      the registered decoder plug-ins\n"
    "  pellmill-cli play [--repeat] FILE...\n"
    "      play the files through the audio output; keys: space pause, left/right jump a tenth,\n"
    "      0-9 jump to 0-90%, n/p next/previous file, q quit\n"
    "  pellmill-cli album OUT.run SONG...\n"
    "      pack converted songs of one output format into a self-playing album (never replaces\n"
    "      OUT.run)\n"
    "  pellmill-cli search [--pattern PATTERN] [--save LIST.sgl] [ROOT...]\n"
    "      find the songs below each ROOT (none: every fixed mount or the favourite folder, as\n"
    "      pellmill.ini says), on the root's mount only, trash folders and folder links left out;\n"
    "      the pattern (default *.*) also chooses the folders entered; print the songs one per\n"
    "      line, and with --save write them as a song list\n"
    "  pellmill-cli plan --to KIND [--format INDEX] [--out DIR] [--pattern TEXT] [--tree ROOT]\n"
    "                    [--existing rename|skip|replace] [--resampler nearest|hq]\n"
    "                    [--program PATH] FILE...\n"
    "      plan the batch as convert would (names, folders) and write one shell-quoted\n"
    "      \"PATH job ...\" command per line, for GNU parallel or a Slurm job array; a line\n"
    "      converts one song alone, so --replaygain and --normalise are refused\n";

}  // namespace

// Leaves i on the value, so the caller's own increment moves on to the next option: with
// {"--kind", "mp3", "a.wav"} and i at 0, out becomes "mp3" and i becomes 1. The value isn't
// examined, so "--kind --rate" takes "--rate" as the kind. When no argument follows, neither i nor
// out changes.
bool OptionValue(const std::vector<std::string>& args, size_t& i, std::string* out) {
  if (i + 1 >= args.size()) return false;
  *out = args[++i];
  return true;
}

// Accepts a decimal number that fills the whole text and lies within min and max, both included.
// On failure out keeps its former value, which callers can use as their "not given" mark.
bool ParseNumber(const std::string& text, long min, long max, long* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but doesn't clear it on success, so an older error would
  // otherwise make a good number fail.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // In order: a number too large for long, a text with no digits such as "", trailing characters
  // as in "12x", and the two limits.
  if (errno || end == text.c_str() || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

// Returns the exit code so that a parser can report and leave in one statement. Writing to stderr
// keeps the text out of the sound or the plan that a command may be sending to stdout.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "pellmill-cli: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

}  // namespace pellmill::cli

int main(int argc, char** argv) {
  using namespace pellmill::cli;
  // With the signal ignored, writing to a pipe whose reader has gone fails with an error instead
  // of ending the process. Decoding to stdout then sees a short write, closes the decoder and
  // reports the failure.
  signal(SIGPIPE, SIG_IGN);
  // Has to come before argv[1] is read; the range argv + 2 below also needs at least two entries.
  if (argc < 2) return UsageError("no command given");
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // Every command answers --help (options after "--" are file names).
  for (const std::string& a : args) {
    if (a == "--") break;
    // Looks through the arguments before any command runs, so the request wins even beside invalid
    // options or an unknown command. A -h meant as an option's value is taken as a request for
    // help as well.
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
  }
  if (command == "convert") return ConvertCommand(args);
  if (command == "job") return JobCommand(args);
  if (command == "decode") return DecodeCommand(args);
  if (command == "info") return InfoCommand(args);
  if (command == "plugins") return PluginsCommand(args);
  if (command == "play") return PlayCommand(args);
  if (command == "album") return AlbumCommand(args);
  if (command == "plan") return PlanCommand(args);
  if (command == "search") return SearchCommand(args);
  // Covers the case where the request for help stands in the command's place, which the loop above
  // doesn't see because args begins after it.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  return UsageError("unknown command " + command);
}
