/* Schist: the RealAudio encoder of the conversion server. It writes a RealMedia file with one
 * RealAudio 1.0 (14.4K) stream: 8000 Hz mono, whatever the PCM it is given (it resamples and mixes
 * down), and the title, author, copyright and description as the file's metadata.
 *
 * Exports, by ordinal:
 *   3 SchistOpen(path, settings)       creates the file; a handle, or null on failure
 *   5 SchistWrite(handle, pcm, bytes)  nonzero while everything was encoded and written
 *   6 SchistClose(handle)              flushes, completes the file's header and closes; nonzero on
 *                                      success. The handle is gone either way.
 * SchistLastError() says why the last failing call of this thread failed. Handles are independent;
 * one thread uses a handle at a time. */
#ifndef SCHIST_H
#define SCHIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SCHIST_API __attribute__((visibility("default")))
#else
#define SCHIST_API
#endif

/* The PCM that SchistWrite gets: format tag 1 (integer PCM), 1 or 2 interleaved channels, 8-bit
 * unsigned or 16-bit signed little-endian. bytes_per_second and block_align must agree with the
 * rest (rate x block align, channels x bits / 8). */
#pragma pack(push, 1)
typedef struct SchistFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t sample_rate;
  uint32_t bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extra_size;
} SchistFormat;
#pragma pack(pop)

typedef struct SchistSettings {
  const char* title; /* each text: UTF-8, or null when absent */
  const char* author;
  const char* copyright;
  const char* description;
  uint8_t reserved[32]; /* 0 */
  int32_t audiences;    /* target audiences (bit set); the 14.4K stream serves them all */
  int32_t version;      /* 1 */
  int32_t content;      /* content kind 0-3; the 14.4K stream has one coding for every kind */
  const SchistFormat* format;
} SchistSettings;

typedef struct SchistEncoder SchistEncoder;

SCHIST_API SchistEncoder* SchistOpen(const char* path, const SchistSettings* settings); /* 3 */
SCHIST_API int32_t SchistWrite(SchistEncoder* handle, const void* pcm, int32_t bytes);  /* 5 */
SCHIST_API int32_t SchistClose(SchistEncoder* handle);                                  /* 6 */
SCHIST_API const char* SchistLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* SCHIST_H */
