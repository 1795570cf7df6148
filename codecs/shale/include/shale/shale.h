/* shale: encoder of the DAC compressed audio stream, and a stream writer over it.
 *
 * Two exports make and release an encoder object; the object offers configure, header and encode
 * in the order the conversion server calls them. The ordinal of each export is listed beside it.
 * Every output buffer is SHALE_BUFFER_SIZE bytes and no call writes more.
 *
 * Threads: an encoder or stream writer is used by one thread at a time; separate objects are
 * independent.
 */
#ifndef SHALE_SHALE_H
#define SHALE_SHALE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SHALE_API __attribute__((visibility("default")))
#else
#define SHALE_API
#endif

#define SHALE_ORDINAL_CREATE_ENCODER 1  /* ShaleCreateEncoder */
#define SHALE_ORDINAL_RELEASE_ENCODER 2 /* ShaleReleaseEncoder */

#define SHALE_BUFFER_SIZE 2048
/* Identification text of the first header of a file, and its size with the terminating zero. */
#define SHALE_ID_TEXT "DAC(Digital Audio Compress),Quorvale Veltware"
#define SHALE_ID_TEXT_SIZE 46
/* Quality index 0..3: average bits per second per channel the encoder aims at. */
#define SHALE_QUALITY_COUNT 4
/* Blocks per segment: the writer puts a header before block rounds 0, 16, 32, ... */
#define SHALE_HEADER_INTERVAL 16

typedef struct ShaleEncoder ShaleEncoder;

typedef struct ShaleEncoderOps {
  /* sampleRate and channels (1..15) of the PCM; quality 0..3 = 75, 100, 116, 140 kbit/s per
   * channel; gainShift (0..7) and bandwidthCode (0..127) apply to qualities 2 and 3 (qualities 0
   * and 1 use gain 0 and the narrower bandwidth code 10);
   * textSizeBytes (1..3) is the width of the text length field of headers with text. The
   * arguments marked reserved are ignored. Returns the samples per channel in one block, 0 for
   * a format the stream cannot carry. Starts a new stream: the signal history is cleared. */
  int32_t (*Configure)(ShaleEncoder* self, int32_t sampleRate, int32_t channels, int32_t reserved1,
                       int32_t reserved2, int32_t reserved3, int32_t quality, int32_t gainShift,
                       int32_t bandwidthCode, int32_t reserved4, int32_t textSizeBytes);
  /* Writes a stream header, followed by textSize bytes of text when text is not null and
   * textSize > 0, into out (SHALE_BUFFER_SIZE bytes). Returns the number of bytes written, 0
   * when not configured. The header always ends on a whole byte. */
  int32_t (*Header)(ShaleEncoder* self, const char* text, int32_t textSize, uint8_t* out);
  /* Encodes one block (the samples per block returned by Configure) of one channel, given as
   * 32-bit samples in the 16-bit range, into out (SHALE_BUFFER_SIZE bytes). Channels are encoded
   * in rotation, channel 0 first. Returns the bytes written, 0 on a bad argument. The decoded
   * signal is late by one block: the first decoded block is silence and a block of silence after
   * the last one carries the end of the signal. */
  int32_t (*Encode)(ShaleEncoder* self, int32_t channel, const int32_t* samples, uint8_t* out);
} ShaleEncoderOps;

struct ShaleEncoder {
  const ShaleEncoderOps* ops;
};

/* Ordinal 1. A new encoder, or null when memory is short. */
SHALE_API ShaleEncoder* ShaleCreateEncoder(void);
/* Ordinal 2. Releases an encoder; null is allowed. */
SHALE_API void ShaleReleaseEncoder(ShaleEncoder* encoder);

typedef ShaleEncoder* (*ShaleCreateEncoderFn)(void);
typedef void (*ShaleReleaseEncoderFn)(ShaleEncoder*);

/* ---- Stream writer ------------------------------------------------------------------------
 * Turns 16-bit little-endian interleaved PCM, fed in pieces of any size, into a DAC file with the
 * layout readers expect: a header before block rounds 0, 16, 32, ... of the whole file, the
 * identification text on the first header only, the rest of each piece kept for the next, and
 * only the last block of the file padded with silence (followed by one block of silence that
 * carries the signal's last block out of the encoder). */

typedef struct DacStreamWriter DacStreamWriter;

/* Receives the file's bytes in order. Returns nonzero when all size bytes were written. */
typedef int32_t (*DacWriteFn)(void* context, const void* data, int32_t size);

typedef struct DacStreamParams {
  int32_t sampleRate;
  int32_t channels;      /* 1..15 */
  int32_t quality;       /* 0..3 */
  int32_t gainShift;     /* for qualities 2 and 3; the server uses 0 */
  int32_t bandwidthCode; /* for qualities 2 and 3; the server uses 40 */
} DacStreamParams;

/* Null when the format cannot be carried, write is null or memory is short. */
SHALE_API DacStreamWriter* DacStreamWriterCreate(const DacStreamParams* params, DacWriteFn write,
                                                 void* context);
/* Samples per channel in one block. */
SHALE_API int32_t DacStreamWriterBlockLength(const DacStreamWriter* writer);
/* Encodes every whole block the PCM completes. Returns 1, or 0 when a write failed (the writer
 * then refuses further input). */
SHALE_API int32_t DacStreamWriterFeed(DacStreamWriter* writer, const void* pcm, int32_t bytes);
/* Pads and encodes the kept rest and the closing block. Returns 1, or 0 when a write failed. */
SHALE_API int32_t DacStreamWriterFinish(DacStreamWriter* writer);
SHALE_API void DacStreamWriterDestroy(DacStreamWriter* writer);

#ifdef __cplusplus
}
#endif

#endif /* SHALE_SHALE_H */
