// A reader of Windows Media (ASF) files over the audio-source helper that works the way the suite's
// Windows Media decoder expects a reader to: it opens, starts, delivers timed samples and reports
// the end from a thread of its own, through notices to a receiver. Delivery follows a clock that
// the receiver advances: the reader delivers samples up to the time it was given, then sends a
// clock notice and waits for the next time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/av/audio_source.h"

namespace pellmill::cobalt {

enum class ReaderStatus {
  kError = 0,
  kOpened = 1,
  kEndOfFile = 4,
  kStarted = 11,
  kStopped = 12,
  kClosed = 13,
};

// Times are in units of 100 ns. Notices arrive on the reader's thread, one at a time.
class ReaderReceiver {
 public:
  virtual ~ReaderReceiver() = default;
  // ok: whether the open (or the run, for kError) succeeded.
  virtual void OnStatus(ReaderStatus status, bool ok) = 0;
  // One sample of the sound output; false makes the reader stop with an error.
  virtual bool OnSample(uint64_t time, const uint8_t* pcm, size_t bytes) = 0;
  // Everything up to reached was delivered; the receiver hands the reader its next time.
  virtual void OnClock(uint64_t reached) = 0;
};

struct ReaderFacts {
  uint64_t duration = 0;  // 100 ns; 0 when the header does not tell
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 16;
  uint32_t bit_rate = 0;
  bool has_video = false;
  std::string title, author, copyright;  // UTF-8
};

class MediaReader {
 public:
  explicit MediaReader(ReaderReceiver* receiver);
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  // Starts the reader's thread, which opens path and sends kOpened with the result.
  void Open(const std::string& path);
  // Valid after a successful kOpened.
  const ReaderFacts& facts() const { return facts_; }
  // Begins delivery from the start: kStarted, samples and clock notices, then kEndOfFile, or
  // kError when decoding or the receiver failed.
  void Start();
  // The time up to which the reader may deliver.
  void SetClock(uint64_t time);
  // Ends a delivery in progress with kStopped.
  void Stop();
  // The reason of the last failure.
  std::string error() const;

 private:
  enum class Command { kNone, kOpen, kStart, kQuit };
  void Loop();
  void DoOpen();
  void DoDeliver();
  void SetError(std::string why);

  ReaderReceiver* receiver_;
  av::AudioSource source_;
  ReaderFacts facts_;
  std::string path_;
  std::vector<uint8_t> block_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Command command_ = Command::kNone;
  bool stop_ = false;
  uint64_t clock_ = 0;
  std::string error_;
  std::thread thread_;
};

}  // namespace pellmill::cobalt
