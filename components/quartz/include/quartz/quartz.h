/* Quartz: the encoder of the conversion server for FLAC, Ogg Vorbis, Opus (in Ogg) and AAC (in an
 * MP4 file, ".m4a"). It takes interleaved PCM block by block, converts it to what the encoder wants
 * (rate, channels, sample format), encodes and muxes it, and writes the tags as the container's
 * own metadata (Vorbis comments in FLAC and Ogg, MP4 metadata atoms in M4A).
 *
 * Use: QuartzOpen with a path and settings; QuartzWrite for each block; QuartzClose to flush and
 * complete the file (nonzero on success), or QuartzFree to drop an unfinished one. Either call ends
 * the handle. QuartzLastError says why the last failing call of this thread failed, in FFmpeg's
 * words where FFmpeg failed. Handles are independent; one thread uses a handle at a time. */
#ifndef QUARTZ_H
#define QUARTZ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUARTZ_API __attribute__((visibility("default")))
#else
#define QUARTZ_API
#endif

enum QuartzCodec {
  QUARTZ_FLAC = 1,   /* 16-bit FLAC in a native FLAC file */
  QUARTZ_VORBIS = 2, /* Vorbis in Ogg, quality-based */
  QUARTZ_OPUS = 3,   /* Opus in Ogg at 48000 Hz; the header notes the source's own rate */
  QUARTZ_AAC = 4     /* AAC-LC in MP4 */
};

typedef struct QuartzSettings {
  int32_t codec;           /* QuartzCodec */
  int32_t source_rate;     /* the PCM QuartzWrite gets: Hz, */
  int32_t source_channels; /* 1 or 2, interleaved, */
  int32_t source_bits;     /* 8 (unsigned) or 16 (signed little-endian) */
  int32_t rate;            /* of the output; 0 keeps the source's (Opus is always 48000) */
  int32_t channels;        /* of the output, 1 or 2; 0 keeps the source's */
  int32_t bit_rate;        /* Opus and AAC: bits per second */
  int32_t quality;         /* Vorbis: 0 to 10 */
  /* Tags as key/value pairs of UTF-8 texts (FFmpeg's generic names: "title", "artist", "album",
   * "genre", "date", "track", "comment", "copyright"), ended by a null key; may be null. */
  const char* const* tags;
} QuartzSettings;

typedef struct QuartzEncoder QuartzEncoder;

QUARTZ_API QuartzEncoder* QuartzOpen(const char* path, const QuartzSettings* settings);
/* Nonzero while everything was encoded and written. A trailing part of a frame is not taken. */
QUARTZ_API int32_t QuartzWrite(QuartzEncoder* encoder, const void* pcm, int32_t bytes);
QUARTZ_API int32_t QuartzClose(QuartzEncoder* encoder);
QUARTZ_API void QuartzFree(QuartzEncoder* encoder);
QUARTZ_API const char* QuartzLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* QUARTZ_H */
