// Decoder state and the frame decoder behind MpegAudioDecoder. Everything a stream needs lives in
// one DecoderCore inside the decoder object: no heap memory, no globals besides the read-only
// tables.
#ifndef GARNET_CORE_H
#define GARNET_CORE_H

#include <cstdint>

namespace garnet {

// Supplies input bytes: the decoder object's (virtual) ReadInput.
using InputFn = int32_t (*)(void* owner, uint8_t* buffer, int32_t length);

struct FrameHeader {
  int32_t id;
  int32_t layer;  // 1, 2, 3; 4 for the reserved value; 0 before any frame was parsed
  int32_t protection;
  int32_t bitrateIndex;
  int32_t samplingFrequency;
  int32_t padding;
  int32_t privateBit;
  int32_t mode;
  int32_t modeExtension;
  int32_t copyright;
  int32_t original;
  int32_t emphasis;
};

struct GranuleInfo {
  int32_t part23Length;
  int32_t bigValues;
  int32_t globalGain;
  int32_t scalefacCompress;
  int32_t windowSwitching;
  int32_t blockType;
  int32_t mixed;
  int32_t tableSelect[3];
  int32_t subblockGain[3];
  int32_t region0Count;
  int32_t region1Count;
  int32_t preflag;
  int32_t scalefacScale;
  int32_t count1Table;
};

struct Scalefactors {
  uint8_t l[23];
  uint8_t s[13][3];
};

enum { kBitBufferSize = 4096, kReservoirSize = 4096 };

struct DecoderCore {
  // Input.
  InputFn input;
  void* owner;
  const uint8_t* memData;
  int32_t memSize;
  int32_t memPos;

  // Bit reader. Eight spare bytes behind the buffer stay zero so that peeking never reads
  // outside it.
  uint8_t buf[kBitBufferSize + 8];
  int32_t validBits;
  int32_t bitPos;
  int32_t eof;
  uint32_t frameBits;

  // Sync lock: 12 bits until the first frame, then the sync word, ID and layer of that frame
  // (15 bits); the protection bit may change from frame to frame.
  uint32_t syncPattern;
  int32_t syncWidth;
  // Free-format layer III: the unpadded frame length in bytes, measured once as the distance from
  // the first free-format header to the next one like it; 0 until measured.
  int32_t freeFrameBytes;

  // Current header and derived values.
  FrameHeader hdr;
  int32_t channels;
  int32_t bound;
  int32_t sblimit;
  int32_t allocTable;  // cached layer II table choice, -1 none
  uint16_t crc;

  // Layer I/II state.
  uint8_t alloc[2][32];
  uint8_t scfsi[2][32];
  uint8_t scfIndex[2][32][3];

  // Layer III reservoir.
  uint8_t res[kReservoirSize];
  int32_t resWrite;     // ring index of the next byte appended
  int32_t resAppended;  // bytes appended (a)
  int32_t resBitsRead;  // reader position in bits from the start of the history

  // Layer III per-channel state.
  int32_t mainDataBegin;
  int32_t scfsiL3[2][4];
  GranuleInfo gr[2][2];
  Scalefactors sf[2];
  uint8_t isMax[2][23];  // MPEG-2 intensity: illegal is_pos of each long band
  uint8_t isMaxShort[2][13];
  int32_t nonzero[2];  // lines up to which the granule's values may be non-zero
  alignas(16) float xr[2][576];
  alignas(16) float overlap[2][32][18];

  // Synthesis.
  alignas(16) int16_t ring[2][1024];
  int32_t ringOffset[2];
  int32_t synthReset;
  // A channel whose subband values once left the Q14 input range, or made the 16-bit matrixing
  // limit an intermediate value, is synthesised on its wide ring from then on (until the next
  // reset), its 16-bit ring widened at the switch. The wide rings (2 x 1024 values) are allocated
  // at the first switch and freed by CoreDestroy.
  uint8_t wide[2];
  double* ringWide;

  // Output.
  int32_t channelCode;
  int32_t rateCode;
  int32_t framesPerCall;
  int16_t* out;
  int32_t outCount;
};

// Life cycle.
void CoreConstruct(DecoderCore& c, InputFn input, void* owner);
void CoreDestroy(DecoderCore& c);
void CoreResetStream(DecoderCore& c);    // decoding state, memory input and bit reader
void CoreResetDecoding(DecoderCore& c);  // decoding state only
void CoreClearInput(DecoderCore& c);     // memory input and bit reader

// Bit reader.
uint32_t PeekSlow(DecoderCore& c, int32_t n);
void Skip(DecoderCore& c, int32_t n);

// The next n bits (1..32) when at least n are held.
inline uint32_t PeekHeld(const DecoderCore& c, int32_t n) {
  const uint8_t* p = c.buf + (c.bitPos >> 3);
  const uint64_t w = (uint64_t(p[0]) << 32) | (uint64_t(p[1]) << 24) | (uint64_t(p[2]) << 16) |
                     (uint64_t(p[3]) << 8) | uint64_t(p[4]);
  return static_cast<uint32_t>(w >> (40 - (c.bitPos & 7) - n)) &
         static_cast<uint32_t>((uint64_t(1) << n) - 1);
}

// Peek(n), n = 0..32: the next n bits, refilling when fewer are held; bits beyond the end of the
// input read as zero.
inline uint32_t Peek(DecoderCore& c, int32_t n) {
  if (n <= 0) return 0;
  if (c.validBits - c.bitPos < n) return PeekSlow(c, n);
  return PeekHeld(c, n);
}

inline uint32_t ReadBits(DecoderCore& c, int32_t n) {
  if (n > 0 && c.validBits - c.bitPos >= n) {
    const uint32_t v = PeekHeld(c, n);
    c.bitPos += n;
    c.frameBits += static_cast<uint32_t>(n);
    return v;
  }
  const uint32_t v = Peek(c, n);
  Skip(c, n);
  return v;
}

// Moves `bytes` bytes of the stream (8 bits at a time, whatever the alignment) into the layer III
// reservoir ring; missing input reads as zero.
void AppendMainData(DecoderCore& c, int32_t bytes);

// Frame level. FindAndParseHeader returns false when no sync word is left in the input.
bool FindAndParseHeader(DecoderCore& c);
// Decodes one frame; returns false when no frame could be found (end of input).
bool DecodeFrame(DecoderCore& c);
int32_t SampleRate(const DecoderCore& c);

// Layer III: bytes of main data a frame carries. Free format (bit-rate index 0) takes its length
// from freeFrameBytes; negative when there is no length to go by (free format not yet measured,
// the forbidden bit-rate index).
int32_t MainDataLength(const FrameHeader& h, int32_t channels, int32_t freeFrameBytes = 0);

// Free format: measures the frame length of the free-format frame whose header was just read, as
// the distance to the next header with the same sync word, ID, layer, sample rate and mode (bit
// rate index 0), minus the frame's padding byte. Returns 0 when no such header follows within the
// bit reader's reach. Reads ahead without consuming.
int32_t MeasureFreeFormat(DecoderCore& c);

// Layers.
void DecodeLayer1(DecoderCore& c);
void DecodeLayer2(DecoderCore& c);
void DecodeLayer3(DecoderCore& c);

// Synthesis of one time slot of 32 subband values per channel (ch1 null for one channel).
void SynthesizeSlot(DecoderCore& c, const float* ch0, const float* ch1);
// Layer III: one time slot where each channel keeps its own ring (slot per channel).
void SynthesizeSlotL3(DecoderCore& c, const float* ch0, const float* ch1);

}  // namespace garnet

#endif
