// The parser behind Mica: MPEG-1 and MPEG-2 program streams from a file or from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace mica {

class ProgramStream {
 public:
  // kind and number as in mica.h; data valid during the call only.
  using Sink = void (*)(void* context, int32_t kind, int32_t number, const uint8_t* data,
                        int32_t bytes);

  ProgramStream();
  ~ProgramStream();
  ProgramStream(const ProgramStream&) = delete;
  ProgramStream& operator=(const ProgramStream&) = delete;

  void SetSink(Sink sink, void* context) {
    sink_ = sink;
    context_ = context;
  }

  // Regular files only (a FIFO would block). False, and closed, otherwise.
  bool OpenFile(const char* path);
  // The bytes stay the caller's and must outlive the parse.
  void OpenMemory(const uint8_t* data, size_t size);
  void Close();
  bool IsOpen() const { return file_ || memory_; }

  // Parses about one pack: start codes until kStepBytes were consumed or the input ends. False
  // once nothing is left.
  bool Step();
  bool AtEnd() const;
  // Bytes; see MicaSeek. -1 without input.
  int64_t Seek(int64_t offset, int origin);
  int64_t Position() const { return base_ + static_cast<int64_t>(begin_); }
  int64_t Size() const { return size_; }
  // Bytes per second from the first pack header that gives it, 0 before.
  int64_t MuxRate() const { return muxRate_; }

  static constexpr size_t kStepBytes = 2048;

 private:
  size_t Available() const { return end_ - begin_; }
  // Makes at least n bytes available from begin_ when the input still has them; returns what is
  // available (possibly less at the end).
  size_t Ensure(size_t n);
  void Consume(size_t n);
  // Skips n bytes that need not be looked at.
  void Skip(int64_t n);
  // Handles the start code at begin_; returns bytes consumed.
  void HandleStartCode();
  void HandlePes(uint8_t id, const uint8_t* packet, size_t bytes);
  size_t ReadMore(uint8_t* dst, size_t room);

  Sink sink_ = nullptr;
  void* context_ = nullptr;
  FILE* file_ = nullptr;
  const uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
  int64_t base_ = 0;  // input offset of buf_[0]
  int64_t next_ = 0;  // input offset of the next byte to read into the buffer
  std::vector<uint8_t> buf_;
  size_t begin_ = 0, end_ = 0;
  bool eof_ = false;  // nothing more to read into the buffer
  int64_t muxRate_ = 0;
};

}  // namespace mica
