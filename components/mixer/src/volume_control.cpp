/*
 * Translates between a 16-bit volume scale and the raw range of one mixer element, and reports
 * outside changes from a watcher thread. Volume and switch calls take mutex_, because the watcher
 * uses the same back-end. Opening first closes what was open. Watch needs an open back-end and
 * starts a thread that polls its descriptors together with an eventfd; StopWatching writes to that
 * eventfd and joins the thread.
 */
#include "pellmill/mixer/volume_control.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pellmill::mixer {

VolumeControl::~VolumeControl() {
  Close();
}

bool VolumeControl::Open() {
  std::string why;
  auto backend = OpenAlsaMixer(&why);
  if (!backend) {
    Close();
    error_ = why;
    return false;
  }
  return Open(std::move(backend));
}

bool VolumeControl::Open(std::unique_ptr<MixerBackend> backend) {
  Close();
  if (!backend) return false;
  std::lock_guard lock(mutex_);
  backend_ = std::move(backend);
  error_.clear();
  return true;
}

void VolumeControl::Close() {
  // The watcher must be joined before the lock is taken: it locks mutex_ itself, and joining it
  // while holding the mutex could wait for ever. It also has to be gone before the back-end is.
  StopWatching();
  std::lock_guard lock(mutex_);
  backend_.reset();
}

long VolumeControl::ToRaw(uint16_t value, long min, long max) {
  if (max <= min) return min;
  const long double span = static_cast<long double>(max) - min;
  // The span is never negative, so adding a half and truncating rounds to nearest even when min is
  // below zero. Over 0..87, 32768 gives 43.5007 + 0.5, so 44, and FromRaw turns 44 into 33144.
  return min + static_cast<long>(span * value / 65535.0L + 0.5L);
}

uint16_t VolumeControl::FromRaw(long raw, long min, long max) {
  // An empty range would otherwise divide by zero.
  if (max <= min) return 0;
  raw = std::clamp(raw, min, max);
  const long double span = static_cast<long double>(max) - min;
  return static_cast<uint16_t>((raw - min) * 65535.0L / span + 0.5L);
}

bool VolumeControl::GetVolume(uint16_t* left, uint16_t* right) {
  *left = *right = kNoMixerVolume;
  std::lock_guard lock(mutex_);
  long min = 0, max = 0, l = 0, r = 0;
  if (!backend_ || backend_->channels() < 1 || !backend_->Range(&min, &max)) return false;
  if (!backend_->GetRaw(0, &l)) return false;
  r = l;
  // Both reads must succeed before either result is stored, so a failure leaves both at
  // kNoMixerVolume.
  if (backend_->channels() >= 2 && !backend_->GetRaw(1, &r)) return false;
  *left = FromRaw(l, min, max);
  *right = FromRaw(r, min, max);
  return true;
}

void VolumeControl::SetVolume(uint16_t a, uint16_t b) {
  std::lock_guard lock(mutex_);
  long min = 0, max = 0;
  if (!backend_ || backend_->channels() < 1 || !backend_->Range(&min, &max)) return;
  const int channels = backend_->channels();
  const uint16_t larger = std::max(a, b);
  if (channels == 1) {
    backend_->SetRaw(0, ToRaw(larger, min, max));
    return;
  }
  backend_->SetRaw(0, ToRaw(b, min, max));
  backend_->SetRaw(1, ToRaw(a, min, max));
  for (int c = 2; c < channels; ++c) backend_->SetRaw(c, ToRaw(larger, min, max));
}

void VolumeControl::MuteOutput() {
  std::lock_guard lock(mutex_);
  if (backend_ && backend_->hasSwitch()) backend_->SetSwitch(false);
}

void VolumeControl::UnmuteOutput() {
  std::lock_guard lock(mutex_);
  if (backend_ && backend_->hasSwitch()) backend_->SetSwitch(true);
}

bool VolumeControl::muted() {
  std::lock_guard lock(mutex_);
  bool on = true;
  return backend_ && backend_->hasSwitch() && backend_->GetSwitch(&on) && !on;
}

bool VolumeControl::hasMute() const {
  return backend_ && backend_->hasSwitch();
}

bool VolumeControl::Watch(std::function<void()> changed) {
  StopWatching();
  if (!backend_) return false;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  // Set before the thread starts, which lets the loop read it without a lock.
  changed_ = std::move(changed);
  watcher_ = std::thread(&VolumeControl::WatchLoop, this);
  return true;
}

// Must not run on the watcher thread, which can't join itself, so the change handler may not call
// Close or Watch. A watcher that has already returned still needs the join. The eventfd is closed
// after it because the loop polls it.
void VolumeControl::StopWatching() {
  if (watcher_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    watcher_.join();
  }
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
}

void VolumeControl::WatchLoop() {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard lock(mutex_);
      if (!backend_) return;
      fds = backend_->PollDescriptors();
    }
    // The wake entry goes last, where back() finds it, and the loop over the mixer's entries
    // leaves it out. The poll waits without the mutex, so the owner can use the mixer meanwhile.
    fds.push_back({wake_fd_, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno != EINTR) return;
    if (fds.back().revents & POLLIN) return;
    bool any = false;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      // A card that went away: nothing more will come.
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      any = any || fds[i].revents != 0;
    }
    if (!any) continue;
    {
      std::lock_guard lock(mutex_);
      // backend_ is still there: Close joins this thread before it resets the pointer.
      backend_->HandleEvents();
    }
    // Called with the mutex released, so a slow handler doesn't hold up the owner's volume calls.
    if (changed_) changed_();
  }
}

}  // namespace pellmill::mixer
