/* basalt: decoder of the DAC compressed audio stream.
 *
 * The library turns a DAC stream held in the caller's memory into 32-bit PCM, one channel block at
 * a time, and clips such samples to 16-bit PCM. Hosts that load it at run time look the three
 * exports up by name; the ordinal of each is listed beside it.
 *
 * Calling order: DacCreateDecoder; SetInput with the whole stream (or a part that starts at a
 * header); ReadHeader; ReadText (a null buffer skips it) whenever textLength is not 0, because the
 * text lies between the header and the first block; DecodeBlock K times per round, K =
 * channelCount + extraChannel, channel 0 first; at a segment boundary ReadHeader (and ReadText)
 * again; DacDestroyDecoder.
 *
 * Threads: a decoder is used by one thread at a time; decoders on different threads are
 * independent (the transform tables they share are read-only once built).
 */
#ifndef BASALT_BASALT_H
#define BASALT_BASALT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BASALT_API __attribute__((visibility("default")))
#else
#define BASALT_API
#endif

/* Ordinals of the exports. */
#define BASALT_ORDINAL_CREATE_DECODER 1  /* DacCreateDecoder */
#define BASALT_ORDINAL_DESTROY_DECODER 2 /* DacDestroyDecoder */
#define BASALT_ORDINAL_CLIP_TO_PCM16 3   /* DacClipToPcm16 */

/* Filled by ReadHeader. 48 bytes, little-endian, no pointers: the layout is fixed because the
 * record crosses to playback plug-ins. */
typedef struct DacStreamInfo {
  int32_t sampleRate;       /* Hz */
  int32_t channelCount;     /* header field */
  int32_t layoutCode;       /* header field, passed through; 15 = channelCodes are valid */
  uint8_t channelCodes[16]; /* one per channel; written only when layoutCode is 15 */
  int32_t extraChannel;     /* 0 or 1: one more channel takes part in the block rotation */
  int32_t shortBlocks;      /* 0 or 1 */
  int32_t blockLength;      /* samples per channel per block: 32, 64, 128 or 256 */
  int32_t nominalBitRate;   /* bits per second */
  int32_t textLength;       /* bytes of text after the header, 0 when there is none */
} DacStreamInfo;

#ifdef __cplusplus
static_assert(sizeof(DacStreamInfo) == 48, "DacStreamInfo is a fixed 48-byte record");
static_assert(offsetof(DacStreamInfo, channelCodes) == 12, "DacStreamInfo layout");
static_assert(offsetof(DacStreamInfo, extraChannel) == 28, "DacStreamInfo layout");
static_assert(offsetof(DacStreamInfo, blockLength) == 36, "DacStreamInfo layout");
static_assert(offsetof(DacStreamInfo, textLength) == 44, "DacStreamInfo layout");
#else
_Static_assert(sizeof(DacStreamInfo) == 48, "DacStreamInfo is a fixed 48-byte record");
_Static_assert(offsetof(DacStreamInfo, textLength) == 44, "DacStreamInfo layout");
#endif

typedef struct DacDecoder DacDecoder;

/* The decoder's operations, in slot order. */
typedef struct DacDecoderOps {
  /* Slot 1. Makes size bytes at data the input and restarts bit reading at its first bit. The
   * memory stays the caller's and must stay valid while the decoder reads it. The overlap store
   * and the channel turn are kept, so a stream may be handed over in parts that start at headers.
   * Returns 0. */
  int32_t (*SetInput)(DacDecoder* self, const void* data, int32_t size);
  /* Slot 2. Parses a header at the current bit position. Returns 1 and fills *info, or 0 when the
   * header is rejected (info untouched); no block is decoded until a header is accepted. */
  int32_t (*ReadHeader)(DacDecoder* self, DacStreamInfo* info);
  /* Slot 3. With a buffer: copies up to length further text bytes and returns their number. With
   * a null buffer: skips the rest of the text and returns how many bytes were skipped. Returns 0
   * when the header has no text. */
  int32_t (*ReadText)(DacDecoder* self, char* buffer, int32_t length);
  /* Slot 4. Decodes the next block into blockLength samples of the channel whose turn it is.
   * Returns 1 when input remains after the block, 0 when the input is exhausted (the samples are
   * valid in both cases; the part of a block past the end of the input decodes as zero bits). */
  int32_t (*DecodeBlock)(DacDecoder* self, int32_t* out);
} DacDecoderOps;

/* Every decoder starts with its operations table. */
struct DacDecoder {
  const DacDecoderOps* ops;
};

/* Ordinal 1. A new decoder, or null when memory is short. */
BASALT_API DacDecoder* DacCreateDecoder(void);
/* Ordinal 2. Releases a decoder; null is allowed. */
BASALT_API void DacDestroyDecoder(DacDecoder* decoder);
/* Ordinal 3. dst[i] = src[i] limited to -32768 .. 32767; a count of 0 or less does nothing. */
BASALT_API void DacClipToPcm16(const int32_t* src, int16_t* dst, int32_t count);

typedef DacDecoder* (*DacCreateDecoderFn)(void);
typedef void (*DacDestroyDecoderFn)(DacDecoder*);
typedef void (*DacClipToPcm16Fn)(const int32_t*, int16_t*, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* BASALT_BASALT_H */
