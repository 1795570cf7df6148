// The album player. Usage: Chorale FOLDER (the folder the unpacker filled). Plays every song of the
// index "_Chorale_.qz" in order and prints one line per song; ends with 0 when every song played.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/album_format.h"
#include "pellmill/av/audio_source.h"
#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/signals.h"
#include "pellmill/plugin.h"
#include "pellmill/scoria.h"

// The output compiled into this program, for albums that carry no output plug-in.
extern "C" const PluginDescriptor* GetVeltAudio(void);
extern "C" const char* ScoriaLastError(void);

namespace {

// The handler does nothing but set this flag. The read loop, the wait for the device and the song
// loop in main poll it, so a signal takes effect between blocks.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}

// Both the size of the buffer in main and the capacity of each read; the two must stay equal, or
// Read could run past the buffer.
constexpr int32_t kBlock = SCORIA_WRITE_MAX;

// A plug-in library from the album's folder.
const PluginDescriptor* LoadPlugin(const std::string& path, void** handle, std::string* error) {
  *handle = pellmill::platform::LoadLibrary(path, error);
  if (!*handle) return nullptr;
  auto entry =
      reinterpret_cast<GetVeltAudioFn>(pellmill::platform::FindSymbol(*handle, PLUGIN_ENTRY_NAME));
  const PluginDescriptor* d = entry ? entry() : nullptr;
  // A library without the entry symbol and an entry that returns null end here alike.
  if (!d) *error = path + " is not a plug-in";
  return d;
}

// The decoder of one song: a plug-in of the album, or the FFmpeg helper.
class Song {
 public:
  // A null plugin selects the FFmpeg helper for the whole life of the object. The descriptor is
  // only borrowed.
  explicit Song(const PluginDescriptor* plugin) : plugin_(plugin) {}
  ~Song() { Close(); }
  // Reads the format once after opening, so that Output can compare it with the device's before
  // the first block. A refused song leaves open_ false, and Close then does nothing.
  bool Open(const std::string& path, std::string* error) {
    if (plugin_) {
      if (!plugin_->Open(path.c_str())) {
        *error = "the decoder refused it";
        return false;
      }
      open_ = true;
      rate_ = plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE);
      channels_ = plugin_->GetInfo(PLUGIN_INFO_CHANNELS);
      bits_ = plugin_->GetInfo(PLUGIN_INFO_BITS);
      plugin_->Start();
      return true;
    }
    if (!source_.Open(path, error)) return false;
    open_ = true;
    rate_ = int32_t(source_.info().rate);
    channels_ = int32_t(source_.info().channels);
    // This path asks for no sample width: the output is always opened with 16 bits for it.
    bits_ = 16;
    return true;
  }
  int32_t Read(void* buffer, int32_t capacity) {
    if (plugin_) return plugin_->Read(buffer, capacity);
    return int32_t(source_.Read(buffer, size_t(capacity)));
  }
  // Asked once Read has returned 0 or less, to tell a broken song from a finished one. For a
  // plug-in it is always false, so the end of its data counts as the end of the song.
  bool failed() const { return !plugin_ && source_.failed(); }
  void Close() {
    if (!open_) return;
    // Cleared first, so that the destructor can follow an explicit Close without stopping the
    // decoder twice.
    open_ = false;
    if (plugin_) {
      plugin_->Stop();
      plugin_->Close();
    } else {
      source_.Close();
    }
  }
  int32_t rate() const { return rate_; }
  int32_t channels() const { return channels_; }
  int32_t bits() const { return bits_; }

 private:
  const PluginDescriptor* plugin_;
  pellmill::av::AudioSource source_;
  bool open_ = false;
  int32_t rate_ = 0, channels_ = 0, bits_ = 0;
};

void NoRefill() {}

// The output across songs: songs of one format follow each other without a gap; a new format
// waits for the device to play what it holds, then opens it again.
class Output {
 public:
  // The error function may be null; Reason then gives an empty text.
  Output(const PluginDescriptor* out, const char* (*error)()) : out_(out), error_(error) {}
  ~Output() { Finish(); }

  // Returns true when the song ended or a signal stopped it. The device stays open with sound
  // still in it, so that the next song can join on without a gap.
  bool Play(Song* song, std::vector<unsigned char>* buffer, std::string* error) {
    if (!Reopen(song->rate(), song->channels(), song->bits(), error)) return false;
    while (!g_stop) {
      int32_t n = song->Read(buffer->data(), kBlock);
      if (n <= 0) break;
      if (!out_->Write(buffer->data(), n)) {
        *error = std::string("the audio output failed: ") + Reason();
        // Close and not Finish, as a failed device is not waited for. With open_ false the next
        // song opens it again even in the same format. The reason was fetched before, so closing
        // cannot change it.
        Close();
        return false;
      }
    }
    if (song->failed()) {
      *error = "the song could not be decoded to its end";
      return false;
    }
    return true;
  }
  // Lets the device play everything it holds, then closes it.
  void Finish() {
    // Asks every 10 ms what is still unplayed; a signal cuts the wait short and the device is
    // closed at once.
    while (open_ && !g_stop && out_->Command(SCORIA_CMD_PENDING, 0) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Close();
  }

 private:
  // After a song of 44100 Hz, 2 channels and 16 bits, another such song returns at once, while one
  // of 48000 Hz drains and closes the device, sets the three values and opens it anew.
  bool Reopen(int32_t rate, int32_t channels, int32_t bits, std::string* error) {
    if (open_ && rate == rate_ && channels == channels_ && bits == bits_) return true;
    Finish();
    out_->Command(PLUGIN_CMD_OUTPUT_RATE, rate);
    out_->Command(PLUGIN_CMD_OUTPUT_CHANNELS, channels);
    out_->Command(PLUGIN_CMD_OUTPUT_BITS, bits);
    // Written from here: the feeder's requests need no answer.
    static const PluginRefill refill = {NoRefill};
    if (!out_->Open(&refill)) {
      *error = std::string("the audio output cannot open: ") + Reason();
      return false;
    }
    // The format is stored only after a successful open; after a failure open_ stays false, so the
    // old values cannot match.
    open_ = true;
    rate_ = rate;
    channels_ = channels;
    bits_ = bits;
    return true;
  }
  void Close() {
    if (open_) out_->Close();
    open_ = false;
  }
  const char* Reason() const { return error_ ? error_() : ""; }

  const PluginDescriptor* out_;
  const char* (*error_)();
  bool open_ = false;
  int32_t rate_ = 0, channels_ = 0, bits_ = 0;
};

}  // namespace

// Exit codes: 0 for success or --help, 1 when the setup or a song failed, 2 for a wrong argument
// count, 130 after a signal.
int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: Chorale FOLDER\n  plays the songs of an unpacked album\n");
    return argc == 2 ? 0 : 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  pellmill::platform::OnSignals({SIGINT, SIGTERM, SIGHUP}, OnSignal);

  std::ifstream in(folder + pellmill::album::kAlbumIndexName, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pellmill::album::AlbumIndex index;
  std::string reason;
  // The iterators read the stream's buffer directly and leave its state flags alone, so this
  // catches an index that could not be opened.
  if (!in.good() && !in.eof()) reason = "cannot read the index";
  if (!reason.empty() || !pellmill::album::ParseAlbumIndex(text, &index, &reason)) {
    std::fprintf(stderr, "Chorale: %s\n", reason.c_str());
    return 1;
  }

  // The output: the album's plug-in when it carries one, else our own copy.
  void* outLib = nullptr;
  const PluginDescriptor* out = nullptr;
  const char* (*outError)() = nullptr;
  std::string error;
  // Opening the file only tests that it exists. A plug-in that is there but does not load ends the
  // program; the compiled-in output does not step in.
  if (std::ifstream(folder + "scoria.so").good()) {
    out = LoadPlugin(folder + "scoria.so", &outLib, &error);
    if (out)
      outError = reinterpret_cast<ScoriaLastErrorFn>(
          pellmill::platform::FindSymbol(outLib, SCORIA_LAST_ERROR_NAME));
  } else {
    out = GetVeltAudio();
    outError = ScoriaLastError;
  }
  if (!out) {
    std::fprintf(stderr, "Chorale: no audio output: %s\n", error.c_str());
    return 1;
  }
  void* decLib = nullptr;
  const PluginDescriptor* decoder = nullptr;
  // The extension belongs to the whole album, so one decoder serves all songs. Any other extension
  // leaves decoder null, and Song uses the FFmpeg helper.
  if (index.extension == "ra" || index.extension == "dac") {
    const std::string name = index.extension == "ra" ? "loess.so" : "marl.so";
    decoder = LoadPlugin(folder + name, &decLib, &error);
    if (!decoder) {
      std::fprintf(stderr, "Chorale: cannot load the decoder: %s\n", error.c_str());
      return 1;
    }
  }

  std::vector<unsigned char> buffer(kBlock);
  // Lives outside the loop, so the device can stay open from one song to the next.
  Output output(out, outError);
  int failed = 0;
  const size_t total = index.songs.size();
  for (size_t i = 0; i < total && !g_stop; ++i) {
    const std::string& name = index.songs[i];
    std::printf("Chorale: playing %zu/%zu %s\n", i + 1, total, name.c_str());
    std::fflush(stdout);
    // Destroyed at the end of each pass, which closes the shared decoder before the next song
    // opens it.
    Song song(decoder);
    // A song that fails is reported and counted, and the next one still gets its turn.
    if (!song.Open(folder + name, &error) || !output.Play(&song, &buffer, &error)) {
      std::fprintf(stderr, "Chorale: %s: %s\n", name.c_str(), error.c_str());
      ++failed;
    }
  }
  // Comes before the test of g_stop, so a signal during the last song's remaining sound also gives
  // 130.
  output.Finish();
  if (g_stop) return 130;
  return failed ? 1 : 0;
}
