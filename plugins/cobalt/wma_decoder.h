// The Windows Media decoder behind cobalt's named exports: one reader, one open file per process,
// PCM pushed into the caller's data routine from the reader's thread while DecRunWMA waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media_reader.h"
#include "pellmill/linked_decoder.h"

namespace pellmill::cobalt {

inline constexpr size_t kTextField = 128;  // UTF-16 characters, with the terminating NUL

class WmaDecoder : public ReaderReceiver {
 public:
  explicit WmaDecoder(LinkedDataFn data);
  ~WmaDecoder() override;

  // Opens path and reads its header and sound format; false with error() on failure.
  bool Open(const std::string& path);
  // The info record, filled again from the reader.
  const LinkedDecoderInfo* Info();
  // Delivers the whole file into the data routine and returns when it ended. False when the
  // reader failed, the data routine refused a sample, or the reader stalled.
  bool Run();
  void Stop();
  void Position(LinkedPosition* position) const;
  std::string error() const;

  uint64_t duration() const { return duration_; }
  uint32_t bit_rate() const { return info_.bit_rate; }
  const LinkedWaveFormat& format() const { return format_; }
  const char16_t* title() const { return title_; }
  const char16_t* author() const { return author_; }
  const char16_t* copyright() const { return copyright_; }

  // Longest waits; tests make them short.
  static int open_wait_ms;
  static int stall_ms;

 private:
  void OnStatus(ReaderStatus status, bool ok) override;
  bool OnSample(uint64_t time, const uint8_t* pcm, size_t bytes) override;
  void OnClock(uint64_t reached) override;
  void Signal();
  void Fail(std::string why);
  bool ReadHeader();

  LinkedDataFn data_;
  LinkedWaveFormat format_{};
  LinkedDecoderInfo info_{};
  char16_t title_[kTextField] = {};
  char16_t author_[kTextField] = {};
  char16_t copyright_[kTextField] = {};
  uint64_t duration_ = 0;

  // The wait object: private to this decoder, so servers converting at once never meet.
  mutable std::mutex mutex_;
  std::condition_variable event_;
  bool signalled_ = false;
  bool status_ok_ = false;
  std::string error_;

  std::atomic<uint64_t> next_time_{0};
  std::atomic<uint64_t> last_sample_time_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
  bool running_ = false;
  bool want_output_ = false;

  std::unique_ptr<MediaReader> reader_;  // last member: its thread stops first
};

// Copies UTF-8 text into a UTF-16 field of kTextField characters, cut to fit and terminated.
void CopyText(char16_t (&field)[kTextField], const std::string& utf8);

}  // namespace pellmill::cobalt
