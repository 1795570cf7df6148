// DVD LPCM: the format byte of the packet header and the conversion of its samples to 16-bit
// little-endian PCM with at most two channels.
#pragma once

#include <cstdint>

namespace pellmill::jasper {

struct LpcmFormat {
  int32_t bits = 0;        // 16, 20 or 24
  int32_t sampleRate = 0;  // Hz
  int32_t channels = 0;    // in the stream, 1-8
  // Bytes of one group: two samples of every channel at 20 and 24 bits, one at 16 bits.
  int32_t GroupBytes() const;
  int32_t SamplesPerGroup() const { return bits == 16 ? 1 : 2; }
  // Channels delivered: the stream's, or two when it has more.
  int32_t OutChannels() const { return channels > 2 ? 2 : channels; }
  int32_t OutGroupBytes() const { return SamplesPerGroup() * OutChannels() * 2; }
};

// The format from the byte at offset 4 of the packet header (quantisation, rate, channels).
LpcmFormat ParseLpcmFormat(uint8_t formatByte);
// The channel-mode code reported for a channel count 1-8.
int32_t LpcmChannelModeCode(int32_t channels);

// Converts groups whole groups of in (big-endian samples, 20- and 24-bit ones cut to their upper 16
// bits) into out. Streams of more than two channels are mixed to stereo: the first two channels
// are left and right, every further one goes into both at -3 dB, scaled so the mix cannot clip.
// Returns the bytes written (groups * f.OutGroupBytes()).
int32_t ConvertLpcm(const LpcmFormat& f, const uint8_t* in, int32_t groups, int16_t* out);

}  // namespace pellmill::jasper
