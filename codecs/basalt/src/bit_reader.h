// Most-significant-bit-first reader over a caller's memory block, through a 4096-byte buffer.
// Bits past the end of the input read as zero.
#ifndef BASALT_BIT_READER_H
#define BASALT_BIT_READER_H

#include <cstdint>
#include <cstring>

namespace basalt {

class BitReader {
 public:
  void Reset(const uint8_t* data, int32_t size) {
    src_ = data;
    srcLeft_ = size > 0 && data ? size : 0;
    validBits_ = 0;
    bitPos_ = 0;
    std::memset(buf_, 0, sizeof buf_);
  }

  // k = 0 .. 32.
  uint32_t Peek(int k) {
    if (k == 0) return 0;
    if (validBits_ - bitPos_ < static_cast<size_t>(k) && srcLeft_ > 0) Refill();
    // The 8 bytes behind the valid data are always zero, so this load never reads stale bits.
    uint64_t v;
    std::memcpy(&v, buf_ + (bitPos_ >> 3), 8);
    v = __builtin_bswap64(v) << (bitPos_ & 7);
    return static_cast<uint32_t>(v >> (64 - k));
  }

  // The next 57 bits, left-aligned, for callers that take many short codes in a row and then
  // Skip what they used (at most 57).
  uint64_t PeekWindow() {
    if (validBits_ - bitPos_ < 57 && srcLeft_ > 0) Refill();
    uint64_t v;
    std::memcpy(&v, buf_ + (bitPos_ >> 3), 8);
    return __builtin_bswap64(v) << (bitPos_ & 7);
  }

  void Skip(int k) {
    bitPos_ += static_cast<size_t>(k);
    // Only reached after Peek tried to refill, so the source is empty when we run past the end.
    if (bitPos_ > validBits_) bitPos_ = validBits_;
  }

  uint32_t Read(int k) {
    const uint32_t v = Peek(k);
    Skip(k);
    return v;
  }

  // Consumes bits, stopping early at the end of the input.
  void SkipBits(int64_t bits) {
    while (bits > 0) {
      const int k = bits > 32 ? 32 : static_cast<int>(bits);
      if (Available() == 0) return;
      Read(k);
      bits -= k;
    }
  }

  void ByteAlign() { Skip((8 - (bitPos_ & 7)) & 7); }

  int64_t Available() const {
    return static_cast<int64_t>(validBits_ - bitPos_) + static_cast<int64_t>(srcLeft_) * 8;
  }

 private:
  void Refill() {
    const size_t start = bitPos_ >> 3;
    const size_t keep = validBits_ / 8 - start;
    if (keep > 0) std::memmove(buf_, buf_ + start, keep);
    bitPos_ &= 7;
    const size_t space = kSize - keep;
    const size_t n = static_cast<size_t>(srcLeft_) < space ? static_cast<size_t>(srcLeft_) : space;
    std::memcpy(buf_ + keep, src_, n);
    src_ += n;
    srcLeft_ -= static_cast<int32_t>(n);
    validBits_ = (keep + n) * 8;
    std::memset(buf_ + keep + n, 0, 8);
  }

  static constexpr size_t kSize = 4096;
  const uint8_t* src_ = nullptr;
  int32_t srcLeft_ = 0;
  // size_t positions: the decoder's per-coefficient stores (16- and 32-bit) cannot alias them, so
  // the compiler keeps them in registers through the parsing loops.
  size_t validBits_ = 0;
  size_t bitPos_ = 0;
  uint8_t buf_[kSize + 8] = {};
};

}  // namespace basalt

#endif
