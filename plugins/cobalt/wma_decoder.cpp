/*
 * Turns the notices of a threaded reader into calls that block. Open and Run each start the reader
 * and wait on event_ until OnStatus, called from the reader's thread, raises signalled_. In
 * between, OnSample passes PCM to the data callback and OnClock grants the reader another second
 * of stream time. mutex_ guards the signal, the open result and the error text.
 */
#include "wma_decoder.h"

#include <chrono>

namespace pellmill::cobalt {

namespace {
constexpr uint64_t kSecond = 10000000;  // 100 ns units
}

int WmaDecoder::open_wait_ms = 30000;
int WmaDecoder::stall_ms = 15000;

void CopyText(char16_t (&field)[kTextField], const std::string& utf8) {
  size_t out = 0;
  // Stops one unit short of the field's size, so the terminator has room even when the text is
  // cut.
  for (size_t i = 0; i < utf8.size() && out + 1 < kTextField;) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t code = 0xFFFD;
    size_t length = 1;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
    }
    if (length > 1) {
      if (i + length > utf8.size()) break;
      // The mask drops the length bits of the lead byte. For C3 A9 it keeps 3, and the loop makes
      // that 0xE9.
      code = c & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      }
    }
    i += length;
    if (code >= 0x10000) {
      if (out + 2 >= kTextField) break;  // a surrogate pair is never split
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      code -= 0x10000;
      field[out++] = static_cast<char16_t>(0xD800 + (code >> 10));
      field[out++] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      field[out++] = static_cast<char16_t>(code);
    }
  }
  field[out] = u'\0';
}

WmaDecoder::WmaDecoder(LinkedDataFn data) : data_(data) {}

WmaDecoder::~WmaDecoder() {
  if (reader_) reader_->Stop();
  // Done in the body so that the reader's thread has ended, and kClosed has arrived, while the
  // members that notices use still exist.
  reader_.reset();
}

void WmaDecoder::Signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  event_.notify_all();
}

void WmaDecoder::Fail(std::string why) {
  std::lock_guard lock(mutex_);
  // The first reason is kept; a later failure does not replace it.
  if (error_.empty()) error_ = std::move(why);
  failed_ = true;
}

std::string WmaDecoder::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool WmaDecoder::Open(const std::string& path) {
  reader_ = std::make_unique<MediaReader>(this);
  reader_->Open(path);
  std::unique_lock lock(mutex_);
  if (!event_.wait_for(lock, std::chrono::milliseconds(open_wait_ms),
                       [this] { return signalled_; })) {
    error_ = "opening " + path + " did not finish in time";
    return false;
  }
  signalled_ = false;
  if (!status_ok_) {
    // Takes the reader's mutex while holding mutex_. This cannot deadlock because the reader
    // releases its own lock before sending a notice.
    error_ = reader_->error();
    return false;
  }
  // ReadHeader may call Fail, which locks mutex_ itself.
  lock.unlock();
  want_output_ = true;
  return ReadHeader();
}

bool WmaDecoder::ReadHeader() {
  const ReaderFacts& facts = reader_->facts();
  if (facts.channels == 0 || facts.rate == 0) {
    Fail("the file has no sound output");
    return false;
  }
  CopyText(title_, facts.title);
  CopyText(author_, facts.author);
  CopyText(copyright_, facts.copyright);
  duration_ = facts.duration;
  format_.format_tag = 1;
  format_.channels = facts.channels;
  format_.sample_rate = facts.rate;
  format_.bits_per_sample = facts.bits;
  format_.block_align = static_cast<uint16_t>(facts.channels * facts.bits / 8);
  format_.bytes_per_second = facts.rate * format_.block_align;
  info_ = LinkedDecoderInfo{};
  info_.duration = duration_;
  // The record points into this object, so a caller may use it no longer than the decoder lives.
  info_.format = &format_;
  info_.bit_rate = facts.bit_rate;
  return true;
}

const LinkedDecoderInfo* WmaDecoder::Info() {
  if (!want_output_ || !ReadHeader()) return nullptr;
  return &info_;
}

bool WmaDecoder::Run() {
  if (!want_output_ || running_) return true;
  running_ = true;
  finished_ = false;
  {
    std::lock_guard lock(mutex_);
    // Clears a signal left from earlier, which would otherwise pass for the end of this run.
    signalled_ = false;
  }
  reader_->Start();
  // The reader runs to the end of the stream; a reader that delivers nothing new for stall_ms is
  // stopped and the run fails.
  uint64_t seen = delivered_.load();
  auto last_move = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!signalled_) {
    event_.wait_for(lock, std::chrono::milliseconds(200), [this] { return signalled_; });
    if (signalled_) break;
    // The count grows after the data callback returns, so a callback that blocks longer than
    // stall_ms also counts as a stall.
    const uint64_t now_delivered = delivered_.load();
    if (now_delivered != seen) {
      seen = now_delivered;
      last_move = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_move > std::chrono::milliseconds(stall_ms)) {
      lock.unlock();
      Fail("the reader made no progress");
      reader_->Stop();
      lock.lock();
      // Gives the reader up to stall_ms more to answer with kStopped before the run returns as
      // failed.
      event_.wait_for(lock, std::chrono::milliseconds(stall_ms), [this] { return signalled_; });
      break;
    }
  }
  signalled_ = false;
  lock.unlock();
  running_ = false;
  finished_ = true;
  return !failed_.load();
}

void WmaDecoder::Stop() {
  // A run ended this way does not count as failed, since kStopped arrives with ok set.
  if (running_ && reader_) reader_->Stop();
}

void WmaDecoder::Position(LinkedPosition* position) const {
  position->position = last_sample_time_.load();
  position->delivering = finished_.load() ? 0 : 1;
  position->failed = failed_.load() ? 1 : 0;
}

void WmaDecoder::OnStatus(ReaderStatus status, bool ok) {
  switch (status) {
    case ReaderStatus::kOpened: {
      std::lock_guard lock(mutex_);
      status_ok_ = ok;
    }
      Signal();
      break;
    case ReaderStatus::kStarted:
      // Grants the first second before delivery looks at the clock. Each OnClock then adds another
      // at once, going from 10000000 to 20000000, so the callback and the decoding set the pace,
      // not real time.
      next_time_ = kSecond;
      finished_ = false;
      reader_->SetClock(next_time_);
      break;
    case ReaderStatus::kError:
    case ReaderStatus::kEndOfFile:
    case ReaderStatus::kStopped:
      if (!ok) Fail(reader_->error());
      finished_ = true;
      Signal();
      break;
    case ReaderStatus::kClosed:
      Signal();
      break;
  }
}

bool WmaDecoder::OnSample(uint64_t time, const uint8_t* pcm, size_t bytes) {
  // The start of this block, recorded before the callback sees it. With no callback the PCM is
  // dropped but still counted as progress.
  last_sample_time_ = time;
  // Every sample goes out, also past a header duration that is missing or too short.
  if (data_ && !data_(pcm, static_cast<int32_t>(bytes))) return false;
  delivered_ += bytes;
  return true;
}

void WmaDecoder::OnClock(uint64_t) {
  if (finished_.load()) return;
  next_time_ += kSecond;
  reader_->SetClock(next_time_);
}

}  // namespace pellmill::cobalt
