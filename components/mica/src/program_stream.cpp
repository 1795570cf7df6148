// MPEG program streams (ISO/IEC 11172-1 system streams and ISO/IEC 13818-1 program streams), as
// DVD-Video carries them: pack headers, the system header and PES packets.
#include "mica/program_stream.h"

#include <algorithm>
#include <cstring>

#include "mica/mica.h"
#include "pellmill/platform/files.h"

namespace mica {

namespace {

// Room for the largest PES packet (6 + 65535 bytes) with some left to read ahead.
constexpr size_t kBufferBytes = 1 << 17;
constexpr size_t kReadBytes = 1 << 15;

constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kProgramEnd = 0xB9;
constexpr uint8_t kPrivateStream1 = 0xBD;

}  // namespace

// The buffer gets its full size here and is never resized; Ensure slides the unread bytes down
// inside it.
ProgramStream::ProgramStream() : buf_(kBufferBytes) {}

ProgramStream::~ProgramStream() {
  Close();
}

// Forgets the input, the position and the mux rate but keeps the sink, which outlives a change of
// file.
void ProgramStream::Close() {
  if (file_) fclose(file_);
  file_ = nullptr;
  memory_ = nullptr;
  size_ = base_ = next_ = 0;
  begin_ = end_ = 0;
  eof_ = false;
  muxRate_ = 0;
}

bool ProgramStream::OpenFile(const char* path) {
  Close();
  if (!path) return false;
  int64_t size = 0;
  file_ = pellmill::platform::OpenRegularStream(path, nullptr, &size);
  if (!file_) return false;
  size_ = size;
  return true;
}

void ProgramStream::OpenMemory(const uint8_t* data, size_t size) {
  Close();
  // Null data still counts as an open, empty input: memory_ must be non-null for IsOpen, and the
  // size of 0 keeps this byte from being read.
  static const uint8_t kNothing = 0;
  memory_ = data ? data : &kNothing;
  size_ = data ? static_cast<int64_t>(size) : 0;
}

// A short read is not yet the end: eof_ is set only when a read brings nothing. A read error that
// yields no bytes ends the input in the same way.
size_t ProgramStream::ReadMore(uint8_t* dst, size_t room) {
  if (eof_ || room == 0) return 0;
  size_t got = 0;
  if (memory_) {
    const int64_t left = size_ - next_;
    got = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(room)));
    if (got) std::memcpy(dst, memory_ + next_, got);
  } else if (file_) {
    got = fread(dst, 1, room, file_);
  }
  next_ += static_cast<int64_t>(got);
  if (got == 0) eof_ = true;
  return got;
}

// Reads in pieces of up to 32 KiB until n bytes are there. n must not exceed the buffer's 128 KiB:
// with a full buffer room is 0, eof_ stays false and the loop would not end. The largest request
// is 6 + 65535 = 65541 bytes.
size_t ProgramStream::Ensure(size_t n) {
  while (Available() < n && !eof_) {
    // Unread bytes move to the front when the next piece would not fit behind them or when none
    // are left. base_ grows by what begin_ loses, so Position() stays the same, but pointers into
    // buf_ taken before the call no longer fit.
    if (begin_ > 0 && (end_ + kReadBytes > buf_.size() || begin_ == end_)) {
      std::memmove(buf_.data(), buf_.data() + begin_, Available());
      base_ += static_cast<int64_t>(begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const size_t room = std::min(kReadBytes, buf_.size() - end_);
    end_ += ReadMore(buf_.data() + end_, room);
  }
  return Available();
}

void ProgramStream::Consume(size_t n) {
  begin_ += std::min(n, Available());
}

void ProgramStream::Skip(int64_t n) {
  const size_t here = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(Available())));
  Consume(here);
  n -= static_cast<int64_t>(here);
  // Only the part beyond the buffer needs a seek. Skip(2000) with 500 bytes buffered consumes 500
  // and seeks 1500 further; Seek stops at the end of the input.
  if (n > 0) Seek(Position() + n, 0);
}

bool ProgramStream::AtEnd() const {
  if (!IsOpen()) return true;
  // The comparison with size_ reports the end as soon as the last byte is consumed, before an
  // empty read has set eof_.
  return Available() == 0 && (eof_ || next_ >= size_);
}

int64_t ProgramStream::Seek(int64_t offset, int origin) {
  if (!IsOpen()) return -1;
  int64_t target = offset;
  if (origin == 1) target = Position() + offset;
  if (origin == 2) target = size_ + offset;
  // Asking for the current place must return before the buffer is dropped below, or each query
  // would force a fresh read.
  if (origin == 1 && offset == 0) return Position();
  target = std::clamp<int64_t>(target, 0, size_);
  // If the file can't be moved, the buffer and the position stay as they were.
  if (file_ && fseeko(file_, static_cast<off_t>(target), SEEK_SET) != 0) return Position();
  base_ = next_ = target;
  begin_ = end_ = 0;
  eof_ = false;
  return target;
}

bool ProgramStream::Step() {
  if (!IsOpen()) return false;
  const int64_t start = Position();
  while (Position() - start < static_cast<int64_t>(kStepBytes)) {
    // Fewer than four bytes can't hold a start code with its id, so the rest is dropped and
    // parsing ends.
    if (Ensure(4) < 4) {
      Consume(Available());
      return false;
    }
    const uint8_t* p = buf_.data() + begin_;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) {
      // Out of step: look for the next start code prefix in what is buffered.
      const uint8_t* q = p + 1;
      const uint8_t* last = buf_.data() + end_ - 3;
      while (q <= last && !(q[0] == 0 && q[1] == 0 && q[2] == 1)) ++q;
      Consume(static_cast<size_t>(q - p));
      continue;
    }
    HandleStartCode();
  }
  return !AtEnd();
}

// Step has made sure of four bytes beginning with 00 00 01. Each path consumes at least three
// bytes, which keeps Step moving forward. Pointers into buf_ are taken after Ensure, since it may
// move the data.
void ProgramStream::HandleStartCode() {
  const uint8_t id = buf_[begin_ + 3];
  if (id == kPackStart) {
    if (Ensure(5) < 5) return Consume(Available());
    const uint8_t kind = buf_[begin_ + 4];
    if ((kind & 0xC0) == 0x40) {  // MPEG-2 pack header: 14 bytes and up to 7 of stuffing
      if (Ensure(14) < 14) return Consume(Available());
      const uint8_t* p = buf_.data() + begin_;
      // The rate is 22 bits in units of 50 bytes per second, followed by two marker bits. Bytes 01
      // 89 C3 give 16384 + 8768 + 48 = 25200, so 1260000 bytes per second.
      const int64_t rate = (int64_t{p[10]} << 14) | (int64_t{p[11]} << 6) | (p[12] >> 2);
      if (muxRate_ == 0 && rate > 0) muxRate_ = rate * 50;
      return Skip(14 + (p[13] & 7));
    }
    if ((kind & 0xF0) == 0x20) {  // MPEG-1 pack header: 12 bytes
      if (Ensure(12) < 12) return Consume(Available());
      const uint8_t* p = buf_.data() + begin_;
      // The same 22 bits, split 7 + 8 + 7 here, with a marker bit before and after them that the
      // mask and the last shift remove.
      const int64_t rate = (int64_t{p[9]} & 0x7F) << 15 | (int64_t{p[10]} << 7) | (p[11] >> 1);
      if (muxRate_ == 0 && rate > 0) muxRate_ = rate * 50;
      return Skip(12);
    }
    return Consume(4);
  }
  // The id byte is left in place because it may itself be the first zero of the next prefix, as in
  // 00 00 01 00 00 01 BA.
  if (id < kProgramEnd) return Consume(3);  // not a system start code: keep looking
  if (id == kProgramEnd) return Consume(4);
  if (Ensure(6) < 6) return Consume(Available());
  const size_t length = (size_t{buf_[begin_ + 4]} << 8) | buf_[begin_ + 5];
  const bool sound =
      id == kPrivateStream1 || (id >= 0xC0 && id <= 0xC7) || (id >= 0xD0 && id <= 0xD7);
  if (length == 0) return Consume(6);  // unbounded (video only): find the next start code
  // Unwanted packets are passed over by their length, so start codes inside their payload are not
  // looked at.
  if (!sound || !sink_) return Skip(static_cast<int64_t>(6 + length));
  if (Ensure(6 + length) < 6 + length) return Consume(Available());  // cut off by the end
  HandlePes(id, buf_.data() + begin_ + 6, length);
  Consume(6 + length);
}

// Finds the end of the PES header and passes on what follows. The top bits 10 mark the MPEG-2
// form, which no MPEG-1 header byte handled below shares. A packet whose header fills or overruns
// it is dropped.
void ProgramStream::HandlePes(uint8_t id, const uint8_t* d, size_t n) {
  size_t off = 0;
  if (n >= 3 && (d[0] & 0xC0) == 0x80) {  // MPEG-2 PES header
    // d[2] counts the optional header bytes after the first three: with d[2] = 5, a single time
    // stamp, the payload starts at 8.
    off = 3 + size_t{d[2]};
  } else {  // MPEG-1: stuffing, buffer size, time stamps
    while (off < n && off < 16 && d[off] == 0xFF) ++off;
    if (off < n && (d[off] & 0xC0) == 0x40) off += 2;
    if (off >= n) return;
    const uint8_t c = d[off];
    // 0010 leads one five-byte time stamp, 0011 two of them, and 0x0F stands for none. Anything
    // else is no header known here, and the packet is dropped.
    if ((c & 0xF0) == 0x20) {
      off += 5;
    } else if ((c & 0xF0) == 0x30) {
      off += 10;
    } else if (c == 0x0F) {
      off += 1;
    } else {
      return;
    }
  }
  if (off >= n) return;
  const uint8_t* payload = d + off;
  size_t bytes = n - off;
  int32_t kind = 0;
  int32_t number = 0;
  if (id == kPrivateStream1) {
    const uint8_t sub = payload[0];
    size_t header = 4;
    if (sub >= 0x80 && sub <= 0x87) {
      kind = MICA_KIND_AC3;
    } else if (sub >= 0x88 && sub <= 0x8F) {
      kind = MICA_KIND_DTS;
    } else if (sub >= 0x90 && sub <= 0x97) {
      kind = MICA_KIND_SDDS;
    } else if (sub >= 0xA0 && sub <= 0xA7) {
      kind = MICA_KIND_LPCM;
      // Only the substream id goes, since the receiver needs the format bytes behind it.
      header = 1;
    } else {
      return;  // sub-pictures and others
    }
    // The low three bits number the stream within its kind: 0x8A is DTS stream 2.
    number = sub & 7;
    if (bytes <= header) return;
    payload += header;
    bytes -= header;
  } else {
    kind = id >= 0xD0 ? MICA_KIND_MPEG_EXT : MICA_KIND_MPEG;
    number = id & 7;
  }
  // The payload points into buf_, so the caller consumes the packet only after this returns.
  // HandleStartCode has already checked that sink_ is set.
  sink_(context_, kind, number, payload, static_cast<int32_t>(bytes));
}

}  // namespace mica
