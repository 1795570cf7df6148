// Frame-header scanning for the MPEG audio plug-in: tag boundaries, the first frame, frame
// boundaries after a jump, and the average bit rate. Works on a seekable file and never reads more
// than small pieces of it at a time.
#ifndef MPADEC_MPEG_SCAN_H
#define MPADEC_MPEG_SCAN_H

#include <cstdint>
#include <cstdio>

namespace mpadec {

struct FrameInfo {
  int32_t id;          // 1 MPEG-1, 0 MPEG-2 lower sampling frequencies
  int32_t layer;       // 1..3
  int32_t bitrate;     // kbit/s, 0 for free format
  int32_t sampleRate;  // Hz
  int32_t channels;
  int32_t length;   // bytes, 0 for free format
  int32_t samples;  // per channel
};

// Parses a 4-byte header; false for anything the decoder cannot play (no 0xFFF sync, reserved
// layer, forbidden bit rate, reserved sample rate).
bool ParseHeader(const uint8_t* p, FrameInfo* out);

// The part of the file that holds audio: after ID3v2 tags at the start, before ID3v1 and APE tags
// at the end.
struct AudioSpan {
  int64_t start;
  int64_t end;
};
AudioSpan FindAudioSpan(FILE* f, int64_t fileLength);

// Finds the first frame at or after `from` (and before `end`) that the next frame confirms (same
// version, layer and sample rate where it should start). `like`, when given, must also match.
// Returns -1 when there is none.
int64_t FindFrame(FILE* f, int64_t from, int64_t end, const FrameInfo* like, FrameInfo* found);

// Whether the frame at `first` is a Xing/Info or VBRI header frame: a layer III frame that
// carries stream facts instead of sound.
bool IsInfoFrame(FILE* f, int64_t first, const FrameInfo& info);

// Average bit rate in bit/s of the stream whose first frame is at `first`: from a Xing/Info or
// VBRI header when the first frame carries one, otherwise from the frame headers.
int32_t AverageBitRate(FILE* f, int64_t first, int64_t end, const FrameInfo& info);

}  // namespace mpadec

#endif
