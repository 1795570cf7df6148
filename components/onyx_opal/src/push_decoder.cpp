/*
 * Decodes one file on a thread of its own and hands the PCM to the caller's data routine, with
 * plain functions around it that treat the decoder as an opaque handle. Opening fills the format
 * and sizes the block, running starts the delivery loop, and stopping ends it and joins the
 * thread. The loop and the caller's threads share only atomics and an error text under a mutex, so
 * position and error can be polled during delivery.
 */
#include "push_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pellmill::onyx_opal {

bool PushDecoder::Open(const char* path, LinkedDataFn data) {
  std::string why;
  if (!path || !data) {
    SetError("no file or no data routine");
    return false;
  }
  if (!source_.Open(path, &why)) {
    SetError(why);
    return false;
  }
  data_ = data;
  const av::SourceInfo& in = source_.info();
  format_.format_tag = 1;
  format_.channels = static_cast<uint16_t>(in.channels);
  format_.sample_rate = in.rate;
  format_.bits_per_sample = static_cast<uint16_t>(in.bits);
  format_.block_align = static_cast<uint16_t>(source_.frame_bytes());
  // For 44100 Hz, 16-bit stereo the block is 4 bytes, which gives 176400 bytes per second.
  format_.bytes_per_second = format_.sample_rate * format_.block_align;
  info_.duration = in.length_frames > 0 ? static_cast<uint64_t>(in.length_frames) : 0;
  info_.format = &format_;
  info_.bit_rate =
      in.bit_rate > 0 && in.bit_rate <= UINT32_MAX ? static_cast<uint32_t>(in.bit_rate) : 0;
  // Whole frames only, so a block never splits one.
  block_.resize(LINKED_MAX_BLOCK - LINKED_MAX_BLOCK % source_.frame_bytes());
  return true;
}

bool PushDecoder::Run() {
  if (!source_.IsOpen() || thread_.joinable()) return false;
  stop_ = false;
  // Set before the thread exists, so a caller that polls right after Run does not read 0 and take
  // the delivery for finished.
  delivering_ = 1;
  try {
    thread_ = std::thread([this] { Deliver(); });
  } catch (...) {
    delivering_ = 0;
    SetError("cannot start the decoding thread");
    return false;
  }
  return true;
}

void PushDecoder::Deliver() {
  while (!stop_.load()) {
    const size_t n = source_.Read(block_.data(), block_.size());
    if (n == 0) {
      if (source_.failed()) SetError(source_.error());
      break;
    }
    if (!data_(block_.data(), static_cast<int32_t>(n))) {
      SetError("the decoded sound could not be written");
      break;
    }
    // Counted in frames, and only after the data routine took the block: 8192 bytes of 4-byte
    // frames add 2048.
    position_ += n / source_.frame_bytes();
  }
  delivering_ = 0;
}

void PushDecoder::Stop() {
  // The flag goes up before the abort, so a loop that gets past its read still ends at the next
  // check. The data routine must not call this, because a thread cannot join itself.
  stop_ = true;
  if (thread_.joinable()) {
    source_.Abort();  // a read that waits on the file gives up
    thread_.join();
  }
  delivering_ = 0;
}

void PushDecoder::Position(LinkedPosition* position) const {
  position->position = position_.load();
  position->delivering = delivering_.load();
  position->failed = failed_.load();
}

std::string PushDecoder::error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

void PushDecoder::SetError(std::string why) {
  {
    std::lock_guard lock(error_mutex_);
    // The first reason is kept; later ones are often just its consequences.
    if (error_.empty()) error_ = std::move(why);
  }
  // Raised after the text is stored, so whoever sees the failure also finds its reason.
  failed_ = 1;
}

namespace {
// Why the last open on this thread failed: the error export answers it for a null handle.
thread_local std::string t_open_error;
}  // namespace

void* OpenHandle(const char* path, LinkedDataFn data) {
  auto* decoder = new (std::nothrow) PushDecoder;
  if (!decoder) return nullptr;
  bool ok = false;
  try {
    ok = decoder->Open(path, data);
    // The reason is copied out here because the decoder that holds it is deleted below.
    if (!ok) t_open_error = decoder->error();
  } catch (...) {
    t_open_error = "out of memory";
  }
  if (!ok) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

int32_t InfoOf(void* handle, const LinkedDecoderInfo** info) {
  if (!handle || !info) return 0;
  *info = static_cast<PushDecoder*>(handle)->info();
  return 1;
}

int32_t RunHandle(void* handle) {
  return handle && static_cast<PushDecoder*>(handle)->Run() ? 1 : 0;
}

int32_t StopHandle(void* handle) {
  if (!handle) return 0;
  static_cast<PushDecoder*>(handle)->Stop();
  return 1;
}

int32_t PositionOf(void* handle, LinkedPosition* position) {
  if (!handle || !position) return 0;
  static_cast<PushDecoder*>(handle)->Position(position);
  return 1;
}

void CloseHandle(void* handle) {
  // The destructor stops and joins the thread first, so the data routine is not called after this
  // returns.
  delete static_cast<PushDecoder*>(handle);
}

int32_t ErrorOf(void* handle, char* text, int32_t size) {
  if (!text || size <= 0) return 0;
  const std::string why = handle ? static_cast<PushDecoder*>(handle)->error() : t_open_error;
  // One byte is kept for the terminator: a size of 16 gives at most 15 characters, and a size of 1
  // gives an empty text and the result 0.
  const size_t n = std::min(why.size(), static_cast<size_t>(size) - 1);
  std::memcpy(text, why.data(), n);
  text[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace pellmill::onyx_opal
