// A DAC file for the decoder plug-in: held in memory and split at its headers, decoded round by
// round with basalt. One file at a time; Close returns the reader to its state after construction.
#pragma once

#include <cstdint>
#include <vector>

#include "basalt/basalt.h"

namespace pellmill::dacdec {

class DacReader {
 public:
  DacReader() = default;
  ~DacReader();
  DacReader(const DacReader&) = delete;
  DacReader& operator=(const DacReader&) = delete;

  // False for anything that is not a readable DAC file; the reader is then closed.
  bool Open(const char* path);
  void Close() { Release(); }
  bool IsOpen() const { return open; }
  // Positions are bytes of the file; a jump lands on the header at or before the target.
  int32_t Seek(int32_t offset, int32_t origin);
  // Whole frames of 16-bit PCM, one or two channels; 0 at the end.
  int32_t Read(void* buffer, int32_t capacity);
  int32_t GetInfo(int32_t question) const;

 private:
  static constexpr int kMaxRound = 16;   // channels in the rotation
  static constexpr int kMaxBlock = 256;  // samples per channel per block
  static constexpr int kSegmentRounds =
      16;  // rounds between headers, for positions inside a segment

  void IndexSegments();
  int32_t SegmentEnd(size_t s) const;
  void Release();
  void MoveTo(size_t to);
  bool DecodeRound();
  int32_t Position() const;

  bool open = false;
  std::vector<uint8_t> file;
  std::vector<int32_t> segments;  // byte offsets of the headers
  DacDecoder* decoder = nullptr;
  DacStreamInfo info{};
  int rotation = 0;  // K: blocks per round
  int outChannels = 0;

  size_t segment = 0;      // segment being decoded
  bool needHeader = true;  // the segment's header has not been read yet
  int roundsInSegment = 0;
  bool dropRound = true;  // the first round after a start or a jump only primes the overlap
  bool ended = false;

  int32_t block[kMaxRound][kMaxBlock] = {};
  int16_t pcm[kMaxBlock * 2] = {};
  int pcmBytes = 0;  // bytes of the current round in pcm
  int pcmRead = 0;
};

}  // namespace pellmill::dacdec
