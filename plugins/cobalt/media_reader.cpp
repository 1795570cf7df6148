/*
 * Decodes a sound file on a thread of its own and hands the PCM to a receiver in timed blocks. The
 * public calls leave a command, a stop flag or a new clock under mutex_ and wake the thread; Loop
 * takes the command and runs DoOpen or DoDeliver without holding the lock, so Stop and SetClock
 * get through during a delivery. Open must succeed before Start can deliver, and facts_ is filled
 * before kOpened is sent.
 */
#include "media_reader.h"

#include <chrono>

namespace pellmill::cobalt {

namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;  // 100 ns
// Samples of about 93 ms at 44.1 kHz stereo, like the decoder's own packets.
constexpr size_t kSampleBytes = 16384;
// How long the reader waits for the receiver to move the clock on.
constexpr auto kClockWait = std::chrono::seconds(10);

}  // namespace

MediaReader::MediaReader(ReaderReceiver* receiver) : receiver_(receiver) {}

// stop_ ends a delivery in progress and kQuit ends Loop, so both are needed before the join. The
// receiver must still be alive here: it can get notices until the join returns, and kClosed then
// comes from the destroying thread.
MediaReader::~MediaReader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    command_ = Command::kQuit;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  receiver_->OnStatus(ReaderStatus::kClosed, true);
}

void MediaReader::Open(const std::string& path) {
  path_ = path;
  {
    std::lock_guard lock(mutex_);
    command_ = Command::kOpen;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  wake_.notify_all();
}

void MediaReader::Start() {
  {
    std::lock_guard lock(mutex_);
    // Cleared here and not in DoDeliver, so a Stop that arrives before the thread picks up kStart
    // still ends that delivery.
    stop_ = false;
    clock_ = 0;
    command_ = Command::kStart;
  }
  wake_.notify_all();
}

void MediaReader::SetClock(uint64_t time) {
  {
    std::lock_guard lock(mutex_);
    clock_ = time;
  }
  wake_.notify_all();
}

void MediaReader::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

std::string MediaReader::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void MediaReader::SetError(std::string why) {
  std::lock_guard lock(mutex_);
  error_ = std::move(why);
}

void MediaReader::Loop() {
  for (;;) {
    Command command;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return command_ != Command::kNone; });
      command = command_;
      if (command != Command::kQuit) command_ = Command::kNone;
    }
    if (command == Command::kQuit) return;
    if (command == Command::kOpen) DoOpen();
    if (command == Command::kStart) DoDeliver();
  }
}

void MediaReader::DoOpen() {
  std::string why;
  bool ok = false;
  try {
    ok = source_.Open(path_, &why);
  } catch (...) {
    why = "out of memory";
  }
  if (ok) {
    const av::SourceInfo& in = source_.info();
    facts_.rate = in.rate;
    facts_.channels = static_cast<uint16_t>(in.channels);
    facts_.bits = static_cast<uint16_t>(in.bits);
    facts_.bit_rate =
        in.bit_rate > 0 && in.bit_rate <= UINT32_MAX ? static_cast<uint32_t>(in.bit_rate) : 0;
    facts_.has_video = in.has_video;
    // 441000 frames at 44100 Hz become 100000000 units, which is 10 seconds.
    facts_.duration = in.length_frames > 0
                          ? static_cast<uint64_t>(in.length_frames) * kUnitsPerSecond / in.rate
                          : 0;
    facts_.title = source_.Tag("title");
    facts_.author = source_.Tag("author");
    if (facts_.author.empty()) facts_.author = source_.Tag("artist");
    facts_.copyright = source_.Tag("copyright");
    // Rounded down to whole frames: with 6-byte frames the block is 16380 bytes.
    block_.resize(kSampleBytes - kSampleBytes % source_.frame_bytes());
  } else {
    SetError(why);
  }
  receiver_->OnStatus(ReaderStatus::kOpened, ok);
}

void MediaReader::DoDeliver() {
  if (!source_.IsOpen()) {
    SetError("no file is open");
    receiver_->OnStatus(ReaderStatus::kError, false);
    return;
  }
  if (source_.position() != 0 && !source_.SeekToFrame(0)) {
    SetError("cannot go back to the start of the file");
    receiver_->OnStatus(ReaderStatus::kError, false);
    return;
  }
  receiver_->OnStatus(ReaderStatus::kStarted, true);
  const uint64_t rate = facts_.rate;
  for (;;) {
    // The start time of the next block, taken before Read moves the position. With 4096-frame
    // blocks at 44100 Hz the second block starts at 928798. A block that starts below the clock is
    // delivered whole, even if it ends beyond it.
    const uint64_t time = static_cast<uint64_t>(source_.position()) * kUnitsPerSecond / rate;
    {
      std::unique_lock lock(mutex_);
      if (!stop_ && time >= clock_) {
        const uint64_t reached = clock_;
        // The receiver may call SetClock from inside OnClock, and that takes this same mutex. A
        // clock moved on during the call is not missed, since the wait tests its condition before
        // sleeping.
        lock.unlock();
        receiver_->OnClock(reached);
        lock.lock();
        if (!wake_.wait_for(lock, kClockWait, [&] { return stop_ || time < clock_; })) {
          // Set directly because the lock is held; SetError would lock the mutex a second time.
          error_ = "the reader's clock stopped";
          lock.unlock();
          receiver_->OnStatus(ReaderStatus::kError, false);
          return;
        }
      }
      if (stop_) {
        lock.unlock();
        receiver_->OnStatus(ReaderStatus::kStopped, true);
        return;
      }
    }
    size_t n = 0;
    try {
      n = source_.Read(block_.data(), block_.size());
    } catch (...) {
      SetError("out of memory");
      receiver_->OnStatus(ReaderStatus::kError, false);
      return;
    }
    if (n == 0) {
      // An empty read means either the end of the stream or a decoding failure; failed() tells
      // them apart.
      if (source_.failed()) {
        SetError(source_.error());
        receiver_->OnStatus(ReaderStatus::kError, false);
      } else {
        receiver_->OnStatus(ReaderStatus::kEndOfFile, true);
      }
      return;
    }
    if (!receiver_->OnSample(time, block_.data(), n)) {
      SetError("the decoded sound could not be written");
      receiver_->OnStatus(ReaderStatus::kError, false);
      return;
    }
  }
}

}  // namespace pellmill::cobalt
