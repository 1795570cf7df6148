// Scoria: the wave-output plug-in over SDL2 audio. SDL is loaded on the first Open, not linked:
// every host loads the plug-ins of DllFile/ when it scans them (each conversion server too), and
// SDL with the libraries it needs would cost each of them time and memory for nothing. The song
// player writes PCM into a queue of ours; SDL's audio thread takes it in periods; a feeder thread
// asks the player for more. The decoder therefore never runs on the audio thread, and the audio
// thread never waits for a lock that a refill holds for long.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "pellmill/platform/dynlib.h"
#include "pellmill/plugin.h"
#include "pellmill/scoria.h"

namespace {

// The few SDL functions the output uses, from the library loaded at run time.
struct Sdl {
  decltype(&SDL_SetHint) SetHint = nullptr;
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&SDL_GetError) GetError = nullptr;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
};

// Loads SDL once; false, with *error, when it is not installed.
bool LoadSdl(Sdl* sdl, void** library, std::string* error) {
  if (*library) return true;
  std::string why;
  void* handle = pellmill::platform::LoadLibrary("libSDL2-2.0.so.0", &why);
  if (!handle) {
    *error = "the audio library SDL2 is not installed: " + why;
    return false;
  }
  auto find = [&](auto* slot, const char* name) {
    *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(
        pellmill::platform::FindSymbol(handle, name));
    return *slot != nullptr;
  };
  if (!find(&sdl->SetHint, "SDL_SetHint") || !find(&sdl->InitSubSystem, "SDL_InitSubSystem") ||
      !find(&sdl->QuitSubSystem, "SDL_QuitSubSystem") || !find(&sdl->GetError, "SDL_GetError") ||
      !find(&sdl->OpenAudioDevice, "SDL_OpenAudioDevice") ||
      !find(&sdl->CloseAudioDevice, "SDL_CloseAudioDevice") ||
      !find(&sdl->PauseAudioDevice, "SDL_PauseAudioDevice")) {
    *error = "the audio library SDL2 lacks a function the output needs";
    pellmill::platform::UnloadLibrary(handle);
    *sdl = Sdl{};
    return false;
  }
  *library = handle;
  return true;
}

constexpr size_t kQueueBytes = size_t{SCORIA_WRITE_MAX} * SCORIA_QUEUE_WRITES;
// Periods the device must play from an empty queue before the last written sound counts as played:
// one for SDL's own buffer, one for the device's.
constexpr int kDrainPeriods = 2;
constexpr int kPeriodFrames = 4096;
// The feeder asks for more once this much of the queue is free.
constexpr size_t kRefillBelow = kQueueBytes / 2;

// Never destroyed (see TheOutput): SDL is shut down by SCORIA_CMD_SHUTDOWN on the host's thread.
class Output {
 public:
  Output() : queue_(kQueueBytes) {}

  int32_t Command(int32_t command, intptr_t value) {
    switch (command) {
      case PLUGIN_CMD_OUTPUT_RATE:
        rate_ = static_cast<int>(value);
        return 1;
      case PLUGIN_CMD_OUTPUT_CHANNELS:
        channels_ = static_cast<int>(value);
        return 1;
      case PLUGIN_CMD_OUTPUT_BITS:
        bits_ = static_cast<int>(value);
        return 1;
      case SCORIA_CMD_PENDING:
        return Pending();
      case SCORIA_CMD_FLUSH:
        return Flush();
      case SCORIA_CMD_SHUTDOWN:
        Shutdown();
        return 1;
      case SCORIA_CMD_PERIOD_FRAMES: {
        if (value == 0) value = kPeriodFrames;
        if (value < 256 || value > 32768) return 0;
        int frames = 256;
        while (frames * 2 <= value) frames *= 2;
        period_frames_ = frames;
        return 1;
      }
      default:
        return 0;
    }
  }

  int32_t Open(const PluginRefill* refill) {
    if (!refill || !refill->refill) {
      Close();
      return Fail("no refill routine");
    }
    if (device_ != 0 && rate_ == open_rate_ && channels_ == open_channels_ && bits_ == open_bits_ &&
        period_frames_ == open_period_frames_) {
      // The same format as the open device: keep it, paused and empty, with its feeder.
      sdl_.PauseAudioDevice(device_, 1);
      {
        std::lock_guard lock(mutex_);
        DropQueue();
        running_ = stopped_ = false;
        refill_ = refill->refill;
      }
      SetError("");
      return 1;
    }
    Close();
    if (rate_ <= 0 || rate_ > 384000 || channels_ < 1 || channels_ > 8 ||
        (bits_ != 8 && bits_ != 16)) {
      std::string reason = "unsupported format: ";
      reason += std::to_string(rate_) + " Hz, ";
      reason += std::to_string(channels_) + " channels, ";
      reason += std::to_string(bits_) + " bits";
      return Fail(reason);
    }
    if (!sdl_ready_) {
      std::string why;
      if (!LoadSdl(&sdl_, &sdl_library_, &why)) return Fail(why);
      // The audio system brings SDL's event system with it, which would otherwise take SIGINT and
      // SIGTERM from the host and turn them into events nobody reads: the host would not end.
      sdl_.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
      if (sdl_.InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return Fail(std::string("the audio system cannot start: ") + sdl_.GetError());
      }
      sdl_ready_ = true;
    }
    SDL_AudioSpec want{};
    want.freq = rate_;
    want.format = bits_ == 16 ? AUDIO_S16LSB : AUDIO_U8;
    want.channels = static_cast<Uint8>(channels_);
    // At most a quarter of the queue per period, so the feeder (which refills at half) keeps
    // ahead of the device whatever the format.
    const int frame_bytes = channels_ * (bits_ / 8);
    int frames = period_frames_;
    while (frames > 256 && static_cast<size_t>(frames) * frame_bytes > kQueueBytes / 4) frames /= 2;
    want.samples = static_cast<Uint16>(frames);
    want.callback = &Output::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to what the device takes, so the queue holds the song's
    // own PCM.
    device_ = sdl_.OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return Fail(std::string("the audio device cannot open: ") + sdl_.GetError());
    open_rate_ = rate_;
    open_channels_ = channels_;
    open_bits_ = bits_;
    open_period_frames_ = period_frames_;
    {
      std::lock_guard lock(mutex_);
      head_ = size_ = 0;
      periods_ = seen_periods_ = 0;
      dry_periods_ = kDrainPeriods;
      writes_ = 0;
      silence_ = have.silence;
      quit_ = false;
      running_ = false;
    }
    {
      std::lock_guard lock(mutex_);
      refill_ = refill->refill;
    }
    feeder_ = std::thread(&Output::Feed, this);
    SetError("");
    return 1;
  }

  // Waits while the queue lacks room (the player's start refills and the feeder's may meet), so
  // no block is ever dropped; gives up only when the output closes or stays stopped.
  int32_t Write(const void* data, int32_t bytes) {
    if (device_ == 0 || !data || bytes < 0) return Fail("the output is not open");
    const size_t n = static_cast<size_t>(bytes);
    if (n > SCORIA_WRITE_MAX) return Fail("a write larger than the output takes");
    bool start = false;
    {
      std::unique_lock lock(mutex_);
      if (n > kQueueBytes - size_) {
        if (!running_ && !stopped_) {
          running_ = true;
          lock.unlock();
          sdl_.PauseAudioDevice(device_, 0);
          lock.lock();
        }
        ++waiting_writes_;
        const bool room = wake_.wait_for(lock, std::chrono::seconds(2),
                                         [&] { return quit_ || n <= kQueueBytes - size_; });
        --waiting_writes_;
        if (!room || quit_) return Fail("the output queue is full");
      }
      const auto* p = static_cast<const uint8_t*>(data);
      size_t tail = (head_ + size_) % kQueueBytes;
      const size_t first = std::min(n, kQueueBytes - tail);
      std::memcpy(queue_.data() + tail, p, first);
      std::memcpy(queue_.data(), p + first, n - first);
      size_ += n;
      if (n > 0) {
        ++writes_;
        dry_periods_ = 0;
      }
      start = !running_ && !stopped_;
      if (start) running_ = true;
    }
    if (start) sdl_.PauseAudioDevice(device_, 0);
    return 1;
  }

  void Start() {
    if (device_ == 0) return;
    {
      std::lock_guard lock(mutex_);
      stopped_ = false;
      running_ = true;
    }
    sdl_.PauseAudioDevice(device_, 0);
  }

  void Stop() {
    if (device_ == 0) return;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      running_ = false;
    }
    sdl_.PauseAudioDevice(device_, 1);
  }

  void Close() {
    if (feeder_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        quit_ = true;
      }
      wake_.notify_all();
      feeder_.join();
    }
    if (device_ != 0) {
      sdl_.CloseAudioDevice(device_);
      device_ = 0;
      open_rate_ = open_channels_ = open_bits_ = open_period_frames_ = 0;
    }
    std::lock_guard lock(mutex_);
    head_ = size_ = 0;
    dry_periods_ = kDrainPeriods;
    running_ = stopped_ = false;
    refill_ = nullptr;
  }

  // Closes the device and shuts SDL's audio down, in order, on the caller's thread; a later Open
  // starts it again. SDL's library stays loaded: its threads may not be gone the moment it quits.
  void Shutdown() {
    Close();
    if (sdl_ready_) sdl_.QuitSubSystem(SDL_INIT_AUDIO);
    sdl_ready_ = false;
  }

  const char* LastError() {
    std::lock_guard lock(error_mutex_);
    return error_.c_str();
  }

 private:
  int32_t Fail(const std::string& reason) {
    SetError(reason);
    return 0;
  }
  void SetError(const std::string& reason) {
    std::lock_guard lock(error_mutex_);
    error_ = reason;
  }

  // Under mutex_: the queue empty, counted as played out.
  void DropQueue() {
    head_ = size_ = 0;
    dry_periods_ = kDrainPeriods;
  }

  int32_t Flush() {
    if (device_ == 0) return 0;
    {
      std::lock_guard lock(mutex_);
      DropQueue();
    }
    // A Write waiting for room finds it now.
    wake_.notify_all();
    return 1;
  }

  int32_t Pending() {
    std::lock_guard lock(mutex_);
    if (size_ > 0) return static_cast<int32_t>(std::min<size_t>(size_, INT32_MAX));
    return dry_periods_ < kDrainPeriods ? 1 : 0;
  }

  static void Callback(void* self, Uint8* stream, int length) {
    static_cast<Output*>(self)->Take(stream, static_cast<size_t>(length));
  }

  void Take(uint8_t* stream, size_t length) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      const size_t n = std::min(length, size_);
      const size_t first = std::min(n, kQueueBytes - head_);
      std::memcpy(stream, queue_.data() + head_, first);
      std::memcpy(stream + first, queue_.data(), n - first);
      head_ = (head_ + n) % kQueueBytes;
      size_ -= n;
      if (n < length) {
        std::memset(stream + n, silence_, length - n);
        if (n == 0 && dry_periods_ < kDrainPeriods) ++dry_periods_;
      }
      ++periods_;
      // The feeder sleeps until half the queue is free; a waiting Write wants every period.
      wake = waiting_writes_ > 0 || kQueueBytes - size_ >= kRefillBelow;
    }
    if (wake) wake_.notify_all();
  }

  // Once half the queue is free, asks for blocks until no whole block fits or a refill writes
  // nothing (then again after the next period): one wake-up per half queue, not per period.
  void Feed() {
    std::unique_lock lock(mutex_);
    uint64_t writes_before = writes_;
    bool wrote = true;
    while (!quit_) {
      wake_.wait(lock, [&] {
        const size_t room = kQueueBytes - size_;
        return quit_ || (wrote && room >= SCORIA_WRITE_MAX) ||
               (periods_ != seen_periods_ && room >= kRefillBelow);
      });
      if (quit_) break;
      seen_periods_ = periods_;
      writes_before = writes_;
      void (*refill)() = refill_;
      lock.unlock();
      if (refill) refill();
      lock.lock();
      wrote = writes_ != writes_before;
    }
  }

  std::vector<uint8_t> queue_;
  std::mutex mutex_;  // the queue and the counters below
  std::condition_variable wake_;
  size_t head_ = 0, size_ = 0;
  uint64_t periods_ = 0, seen_periods_ = 0, writes_ = 0;
  int dry_periods_ = kDrainPeriods;
  int waiting_writes_ = 0;
  uint8_t silence_ = 0;
  bool quit_ = false, running_ = false, stopped_ = false;
  std::thread feeder_;
  void (*refill_)() = nullptr;

  // Host thread only.
  SDL_AudioDeviceID device_ = 0;
  Sdl sdl_;
  void* sdl_library_ = nullptr;
  bool sdl_ready_ = false;
  int rate_ = 44100, channels_ = 2, bits_ = 16;
  int period_frames_ = kPeriodFrames;
  // The open device's format.
  int open_rate_ = 0, open_channels_ = 0, open_bits_ = 0, open_period_frames_ = 0;

  std::mutex error_mutex_;
  std::string error_;
};

// Deliberately never destroyed. A destructor would run at exit or when the library is unloaded,
// with the loader's lock held: quitting SDL there joins SDL's device hot-plug thread, which may be
// waiting for that same lock in dlopen, and the process would never end. Hosts shut the output
// down with SCORIA_CMD_SHUTDOWN instead; one that does not leaves it to the process's end.
Output& TheOutput() {
  static Output* const output = new Output;
  return *output;
}

int32_t Open(const void* arg) {
  return TheOutput().Open(static_cast<const PluginRefill*>(arg));
}
int32_t Seek(int32_t, int32_t) {
  return 0;
}
void Start() {
  TheOutput().Start();
}
int32_t Read(void*, int32_t) {
  return 0;
}
int32_t Write(const void* buffer, int32_t bytes) {
  return TheOutput().Write(buffer, bytes);
}
void Stop() {
  TheOutput().Stop();
}
void Close() {
  TheOutput().Close();
}
int32_t GetInfo(int32_t) {
  return 0;
}
int32_t Command(int32_t command, intptr_t value) {
  return TheOutput().Command(command, value);
}

const PluginDescriptor kDescriptor = {
    .size = sizeof(PluginDescriptor),
    .name = "Scoria wave output",
    .filter = "#",
    .flags = 0,
    .Open = Open,
    .Seek = Seek,
    .Start = Start,
    .Read = Read,
    .Write = Write,
    .Auxiliary = nullptr,
    .Stop = Stop,
    .Close = Close,
    .GetInfo = GetInfo,
    .Command = Command,
};

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}

extern "C" PLUGIN_EXPORT const char* ScoriaLastError(void) {
  return TheOutput().LastError();
}
