// The volume control: the window's volume slider and sound button over the system mixer's output
// element. It changes the volume and the mute switch of that one element, and only when the user
// acts: opening reads nothing into place, re-routes nothing and unmutes nothing, and closing puts
// nothing back. Changes made by other programs are reported through Watch.
//
// Threads: one owning thread calls everything; the change handler runs on the watcher thread and
// must only post to the owner.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellmill::mixer {

// One output element of a mixer, in the element's own units.
class MixerBackend {
 public:
  virtual ~MixerBackend() = default;
  // Playback channels of the volume (1 for a mono element), 0 without a volume.
  virtual int channels() const = 0;
  // The volume's raw bounds; false without a volume.
  virtual bool Range(long* min, long* max) const = 0;
  virtual bool GetRaw(int channel, long* value) = 0;
  virtual bool SetRaw(int channel, long value) = 0;
  virtual bool hasSwitch() const = 0;
  // on: sound on (not muted). One switch for every channel.
  virtual bool GetSwitch(bool* on) = 0;
  virtual bool SetSwitch(bool on) = 0;
  // Descriptors that become readable when the mixer changed, and the handling of that change.
  virtual std::vector<pollfd> PollDescriptors() = 0;
  virtual void HandleEvents() = 0;
  // What the element is, for messages ("default: Master").
  virtual std::string name() const = 0;
};

// The ALSA simple mixer of the default card: the "Master" element, else "PCM", "Speaker",
// "Headphone", else the first with a playback volume. Null, with *error, when there is no card or
// no such element.
std::unique_ptr<MixerBackend> OpenAlsaMixer(std::string* error);

class VolumeControl {
 public:
  // The value both channels read without a mixer.
  static constexpr uint16_t kNoMixerVolume = 0x8000;

  VolumeControl() = default;
  ~VolumeControl();
  VolumeControl(const VolumeControl&) = delete;
  VolumeControl& operator=(const VolumeControl&) = delete;

  // Opens the default card's mixer. False (no mixer: volume reads 32768, settings are ignored)
  // when there is none; lastError() says why.
  bool Open();
  // Uses a given back-end (tests, other mixers).
  bool Open(std::unique_ptr<MixerBackend> backend);
  // Stops watching and lets go of the mixer. Restores nothing.
  void Close();
  bool isOpen() const { return backend_ != nullptr; }
  const std::string& lastError() const { return error_; }

  // left and right on the 0..65535 scale (a mono element gives its value twice). False, with both
  // at kNoMixerVolume, without a mixer or a volume.
  bool GetVolume(uint16_t* left, uint16_t* right);
  // Two channels: left = b, right = a; one channel: the larger; channels beyond two take the
  // larger too. Nothing without a mixer.
  void SetVolume(uint16_t a, uint16_t b);
  // The sound button. Nothing when the element has no switch.
  void MuteOutput();
  void UnmuteOutput();
  // Whether the output is muted now; false without a switch.
  bool muted();
  bool hasMute() const;

  // Calls changed (on a thread of its own) whenever the mixer changed, by anyone. Replaces an
  // earlier handler; stops with Close.
  bool Watch(std::function<void()> changed);

  // The raw value for a scale value and back, over [min, max], rounded to nearest.
  static long ToRaw(uint16_t value, long min, long max);
  static uint16_t FromRaw(long raw, long min, long max);

 private:
  void StopWatching();
  void WatchLoop();

  std::mutex mutex_;  // the back-end: the owner and the watcher thread both use it
  std::unique_ptr<MixerBackend> backend_;
  std::string error_;
  std::thread watcher_;
  int wake_fd_ = -1;
  std::function<void()> changed_;
};

}  // namespace pellmill::mixer
