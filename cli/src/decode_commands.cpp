// decode, info and plugins: what the decoder plug-ins make of a file.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "pellmill/core/song_list.h"
#include "pellmill/linked_decoder.h"
#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"

namespace pellmill::cli {

namespace {

// Takes the bytes out by shifting, lowest first, so the result doesn't depend on the host's byte
// order: 0x12345678 is stored as 78 56 34 12.
void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Fills a complete 44-byte PCM header. DecodeCommand calls it twice, first with a length too large
// to be real and later with the counted bytes, so both calls must produce the same size and
// layout.
void WavHeaderBytes(unsigned char out[44], uint32_t rate, uint16_t channels, uint16_t bits,
                    uint64_t data) {
  // Bytes in one sample frame: 16-bit stereo gives 16 / 8 * 2 = 4, and at 44100 Hz the byte rate
  // further down becomes 176400.
  uint16_t align = static_cast<uint16_t>(bits / 8 * channels);
  // The RIFF size is the data size plus the 36 header bytes that follow that field. Clamping at
  // 0xFFFFFFFF - 36 keeps the sum within 32 bits; without it a long recording would wrap round to
  // a small size.
  uint32_t data32 = data > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(data);
  std::memcpy(out, "RIFF", 4);
  PutLe32(out + 4, data32 + 36);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  PutLe32(out + 16, 16);
  out[20] = 1, out[21] = 0;
  out[22] = static_cast<unsigned char>(channels), out[23] = 0;
  PutLe32(out + 24, rate);
  PutLe32(out + 28, rate * align);
  out[32] = static_cast<unsigned char>(align), out[33] = 0;
  out[34] = static_cast<unsigned char>(bits), out[35] = 0;
  std::memcpy(out + 36, "data", 4);
  PutLe32(out + 40, data32);
}

// Opens the decoder for a file; prints the reason and returns null when there is none.
const PluginEntry* OpenDecoder(PluginRegistry& registry, const std::string& input) {
  registry.Scan(platform::ProgramFolder() + "DllFile/");
  if (!platform::FileExists(input)) {
    std::fprintf(stderr, "pellmill-cli: %s: no such file\n", input.c_str());
    return nullptr;
  }
  const PluginEntry* entry = registry.Find(input);
  if (!entry) {
    std::fprintf(stderr, "pellmill-cli: %s: no decoder plug-in reads files with this extension\n",
                 input.c_str());
    return nullptr;
  }
  if (!entry->descriptor->Open(input.c_str())) {
    std::fprintf(stderr, "pellmill-cli: %s: the decoder %s cannot read it\n", input.c_str(),
                 entry->descriptor->name ? entry->descriptor->name : entry->path.c_str());
    return nullptr;
  }
  return entry;
}

// Chooses the sound stream of a program stream (--stream N); false, with the reason printed, when
// the decoder refuses it.
bool SelectStream(const PluginDescriptor* d, const std::string& input, long stream) {
  // A negative number means that no --stream was given, so the decoder's own choice stands.
  if (stream < 0) return true;
  const int32_t got =
      d->Command ? d->Command(PLUGIN_CMD_SELECT_STREAM, static_cast<intptr_t>(stream)) : 0;
  // The selected stream is read back instead of relying on the return value alone. A decoder
  // without Command yields 0 here, which would look like success, so --stream 3 passes only if the
  // decoder then reports 3 as selected.
  if (got >= 0 && d->GetInfo(PLUGIN_INFO_SELECTED_STREAM) == stream) return true;
  std::fprintf(stderr, "pellmill-cli: %s has no sound stream %ld that can be decoded\n",
               input.c_str(), stream);
  return false;
}

// The --stream N option among args (removed from them); -1 when absent, -2 when malformed.
long TakeStreamOption(std::vector<std::string>& args) {
  // Takes out the option together with its value, so the callers see only their own arguments:
  // {"--stream", "3", "a", "b"} returns 3 and leaves {"a", "b"}. Only the first occurrence is
  // handled; a second one stays in the list.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--stream") continue;
    long n = -2;
    if (i + 1 < args.size() && !ParseNumber(args[i + 1], 0, PLUGIN_STREAM_TABLE_SIZE - 1, &n)) {
      n = -2;
    }
    // The end is capped at the list's size because --stream may be the last argument, with no
    // value after it to erase.
    args.erase(args.begin() + static_cast<ptrdiff_t>(i),
               args.begin() + static_cast<ptrdiff_t>(std::min(i + 2, args.size())));
    return n;
  }
  return -1;
}

// A plug-in whose record delivers no PCM but whose library pushes it through the Windows Media
// decoder's named exports: the sound comes from those, as in a conversion.
struct PushedOutput {
  // Held at namespace scope because the callback receives just a buffer and a byte count, with no
  // pointer through which to pass the destination. As a result only one pushed decode can run at a
  // time.
  std::FILE* out = nullptr;
  uint64_t total = 0;
  // Cleared by WritePushed alone, which lets DecodeCommand tell a failed write from a failed
  // decode.
  bool ok = true;
} g_pushed;

int32_t WritePushed(const void* buffer, int32_t bytes) {
  // The sign is tested first, since a negative count cast to size_t would turn into an enormous
  // length.
  if (bytes < 0 || std::fwrite(buffer, 1, static_cast<size_t>(bytes), g_pushed.out) !=
                       static_cast<size_t>(bytes)) {
    g_pushed.ok = false;
    return 0;
  }
  g_pushed.total += static_cast<uint64_t>(bytes);
  return 1;
}

// Decodes input through the named exports when the plug-in's library has them. Returns false when
// it has none; otherwise *ok tells whether decoding and writing succeeded (with the reason
// printed).
bool DecodePushed(const PluginEntry& entry, const std::string& input, std::FILE* out,
                  uint64_t* total, bool* ok) {
  const char* names[] = LINKED_COBALT_NAMES;
  void* fns[6];
  // The first six names are all required, even though only three of them are called below. If one
  // is missing the function returns false before touching the output, and DecodeCommand uses the
  // record's Read instead.
  for (int i = 0; i < 6; ++i) {
    fns[i] = entry.library ? platform::FindSymbol(entry.library, names[i]) : nullptr;
    if (!fns[i]) return false;
  }
  auto open = reinterpret_cast<LinkedOpenFn>(fns[0]);
  auto run = reinterpret_cast<LinkedRunFn>(fns[2]);
  auto close = reinterpret_cast<LinkedCloseFn>(fns[5]);
  // The seventh name is optional, so the pointer can be null and is tested before each use.
  auto error = reinterpret_cast<LinkedErrorFn>(platform::FindSymbol(entry.library, names[6]));
  // Resets the count and the flag before the library is given the callback.
  g_pushed = PushedOutput{out};
  void* handle = open(0, input.c_str(), 0, WritePushed);
  char why[256] = "";
  if (!handle) {
    if (error) error(nullptr, why, sizeof why);
    // The buffer starts out empty, so a general text is printed when the library has no error
    // function or leaves no message.
    std::fprintf(stderr, "pellmill-cli: %s: %s\n", input.c_str(), *why ? why : "cannot be read");
    *ok = false;
    return true;
  }
  const bool ran = run(handle, 0, 0, -1, -1) != 0;
  // The message is fetched while the handle is still open, because the close below ends its use.
  if (!ran && error) error(handle, why, sizeof why);
  close(handle);
  // Stays silent when a write failed, since DecodeCommand reports that itself and a second message
  // would blame the decoder.
  if (!ran && g_pushed.ok) {
    std::fprintf(stderr, "pellmill-cli: decoding %s failed: %s\n", input.c_str(), why);
  }
  *ok = ran;
  *total = g_pushed.total;
  return true;
}

}  // namespace

// Everything that can be refused is checked before the output is created, so a wrong option or an
// unreadable input leaves an existing output file as it was. Once OpenDecoder has succeeded, each
// early return has to close the decoder.
int DecodeCommand(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  const long stream = TakeStreamOption(args);
  if (stream == -2) return UsageError("decode: --stream needs a number from 0 to 47");
  bool raw = false;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (a == "--raw") {
      raw = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return UsageError("decode: unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return UsageError("decode needs INPUT and OUTPUT");
  const std::string& input = files[0];
  const std::string& output = files[1];

  PluginRegistry registry;
  const PluginEntry* entry = OpenDecoder(registry, input);
  if (!entry) return 1;
  const PluginDescriptor* d = entry->descriptor;
  if (!SelectStream(d, input, stream)) {
    d->Close();
    return 1;
  }
  // Asked after the stream was chosen, because these values go into the header and have to
  // describe the stream that is decoded.
  int32_t rate = d->GetInfo(PLUGIN_INFO_SAMPLE_RATE);
  int32_t channels = d->GetInfo(PLUGIN_INFO_CHANNELS);
  int32_t bits = d->GetInfo(PLUGIN_INFO_BITS);

  bool to_stdout = output == "-";
  // Has to come before fopen, whose "wb" mode would empty the input before a byte of it was
  // decoded.
  if (!to_stdout && platform::SameFile(input, output)) {
    d->Close();
    std::fprintf(stderr, "pellmill-cli: the output is the input file itself\n");
    return 1;
  }
  std::FILE* out = to_stdout ? stdout : std::fopen(output.c_str(), "wb");
  if (!out) {
    d->Close();
    std::fprintf(stderr, "pellmill-cli: cannot create %s: %s\n", output.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::vector<char> stdio_buffer(1 << 17);
  std::setvbuf(out, stdio_buffer.data(), _IOFBF, stdio_buffer.size());
  unsigned char header[44];
  if (!raw) {
    // Unknown length while streaming: the largest one a header can state.
    WavHeaderBytes(header, static_cast<uint32_t>(rate), static_cast<uint16_t>(channels),
                   static_cast<uint16_t>(bits), 0xFFFFFFFFull);
    // Also reserves the first 44 bytes of a file, which are overwritten once the length is known.
    // On stdout this header is final.
    std::fwrite(header, 1, sizeof header, out);
  }
  d->Start();
  const int capacity = ReadCapacity(d);
  std::vector<unsigned char> buffer(static_cast<size_t>(capacity));
  uint64_t total = 0;
  bool write_ok = true;
  bool pushed_ok = true;
  // The record's own file is closed first: the library holds one open file at a time.
  if (platform::FindSymbol(entry->library, "DecOpenWMA")) d->Close();
  if (DecodePushed(*entry, input, out, &total, &pushed_ok)) {
    write_ok = g_pushed.ok;
    // A decoding failure has already had its message printed, so the command ends here. A write
    // failure goes on to the common report at the end.
    if (!pushed_ok && write_ok) {
      if (!to_stdout) std::fclose(out);
      return 1;
    }
  } else {
    for (;;) {
      int32_t n = d->Read(buffer.data(), capacity);
      // Zero or a negative count ends the loop. A count above the capacity ends it too, as fwrite
      // would otherwise read past the buffer.
      if (n <= 0 || n > capacity) break;
      if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
        write_ok = false;
        break;
      }
      total += static_cast<uint64_t>(n);
    }
  }
  d->Stop();
  d->Close();
  // Only a named file is rewound and given its true length: 1000000 bytes of sound put 1000000 in
  // the data size and 1000036 in the RIFF size.
  if (!raw && !to_stdout && write_ok) {
    WavHeaderBytes(header, static_cast<uint32_t>(rate), static_cast<uint16_t>(channels),
                   static_cast<uint16_t>(bits), total);
    write_ok = std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(header, 1, 44, out) == 44;
  }
  // Output is buffered, so a full disk may show up only at the flush or the close. Both results
  // count, and stdout is flushed but not closed.
  if (std::fflush(out) != 0) write_ok = false;
  if (!to_stdout && std::fclose(out) != 0) write_ok = false;
  if (!write_ok) {
    std::fprintf(stderr, "pellmill-cli: writing %s failed: %s\n", output.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

int InfoCommand(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  const long stream = TakeStreamOption(args);
  if (stream == -2) return UsageError("info: --stream needs a number from 0 to 47");
  if (args.size() != 1) return UsageError("info needs one INPUT");
  PluginRegistry registry;
  const PluginEntry* entry = OpenDecoder(registry, args[0]);
  if (!entry) return 1;
  const PluginDescriptor* d = entry->descriptor;
  if (!SelectStream(d, args[0], stream)) {
    d->Close();
    return 1;
  }
  // The position reached at the end serves as the length in the decoder's own unit, printed beside
  // the time worked out below.
  int32_t length = d->Seek(0, PLUGIN_SEEK_END);
  std::printf("file:        %s\n", args[0].c_str());
  std::printf("decoder:     %s (%s)\n", d->name ? d->name : "", entry->path.c_str());
  std::printf("sample rate: %d Hz\n", d->GetInfo(PLUGIN_INFO_SAMPLE_RATE));
  std::printf("channels:    %d\n", d->GetInfo(PLUGIN_INFO_CHANNELS));
  std::printf("bits:        %d\n", d->GetInfo(PLUGIN_INFO_BITS));
  std::printf("bit rate:    %d bit/s (%d kbps)\n", d->GetInfo(PLUGIN_INFO_BIT_RATE),
              core::KbpsOf(d->GetInfo(PLUGIN_INFO_BIT_RATE)));
  // Read as the song list reads it, so that both show the same length.
  const uint32_t ms =
      core::DecoderDurationMs(*d, platform::FileSize(args[0]), d->GetInfo(PLUGIN_INFO_BIT_RATE));
  if (ms > 0) {
    std::printf("length:      %s (%d in the decoder's position unit)\n",
                core::PreciseLengthText(ms).c_str(), length);
  } else {
    std::printf("length:      unknown (%d in the decoder's position unit)\n", length);
  }
  // The sound streams of a program stream, numbered for --stream.
  PluginStreamEntry table[PLUGIN_STREAM_TABLE_SIZE] = {};
  // The table is requested only if the decoder announces one and has a Command to fill it. It
  // starts zeroed, so slots left untouched read as empty.
  if (d->GetInfo(PLUGIN_INFO_STREAM_TABLE) > 0 && d->Command &&
      d->Command(PLUGIN_CMD_STREAM_TABLE, reinterpret_cast<intptr_t>(table)) > 0) {
    const int32_t selected = d->GetInfo(PLUGIN_INFO_SELECTED_STREAM);
    std::printf("streams:\n");
    for (int32_t n = 0; n < PLUGIN_STREAM_TABLE_SIZE; ++n) {
      // Forces a terminator, so that printf stops inside the field even if the decoder filled it
      // completely.
      table[n].text[sizeof table[n].text - 1] = '\0';
      // Empty slots are passed over without renumbering: with slots 0 and 2 in use the list shows
      // 0 and 2, the very numbers --stream accepts.
      if (!table[n].text[0]) continue;
      std::printf("  %c %2d  %s\n", n == selected ? '*' : ' ', n, table[n].text);
    }
  }
  d->Close();
  return 0;
}

// Lists what the scan registered without opening any sound file. The scan's warnings are printed
// after the list, and they don't change the exit code.
int PluginsCommand(const std::vector<std::string>& args) {
  if (!args.empty()) return UsageError("plugins takes no arguments");
  PluginRegistry registry;
  std::string folder = platform::ProgramFolder() + "DllFile/";
  registry.Scan(folder);
  std::printf("decoder plug-ins in %s:\n", folder.c_str());
  for (const PluginEntry& e : registry.entries()) {
    std::string extensions;
    for (const std::string& x : e.extensions) extensions += (extensions.empty() ? "" : " ") + x;
    std::string file(platform::BaseName(e.path));
    std::printf("  %-28s %-16s flags 0x%04x  %s\n", e.descriptor->name ? e.descriptor->name : "?",
                file.c_str(), e.descriptor->flags, extensions.c_str());
  }
  if (registry.entries().empty()) std::printf("  (none)\n");
  for (const std::string& w : registry.warnings()) std::printf("  warning: %s\n", w.c_str());
  return 0;
}

}  // namespace pellmill::cli
