/* VIRIV3: an AC-3 (ATSC A/52) frame decoder. The caller cuts the stream into frames; each call
 * decodes one whole frame into 16-bit little-endian PCM with one or two channels: multichannel
 * frames are mixed down to stereo (centre and surrounds at -3 dB, LFE left out, normalised so that
 * the mix cannot clip), so that what the caller receives always has the channel count it reports.
 *
 * The historic exports were numbered; the ordinal of each is given beside it.
 * Threads: one instance is used by one thread at a time; instances are independent.
 */
#ifndef VIRIV3_VIRIV3_H
#define VIRIV3_VIRIV3_H

#include <stdint.h>

#if defined(__GNUC__)
#define VIRIV3_API __attribute__((visibility("default")))
#else
#define VIRIV3_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Samples per channel in one AC-3 frame. */
#define VIRIV3_FRAME_SAMPLES 1536
/* Bytes one decoded frame takes at most: 1536 samples of two 16-bit channels. */
#define VIRIV3_MAX_OUTPUT_BYTES (VIRIV3_FRAME_SAMPLES * 2 * 2)
/* The longest AC-3 frame: 1920 words at 640 kbit/s and 32 kHz (3840 bytes), rounded up. */
#define VIRIV3_MAX_FRAME_BYTES 4096

typedef struct Viriv3 Viriv3;

/* What one call decodes. Pointers are native; the other fields are 32-bit. */
typedef struct Viriv3Params {
  const uint8_t* frame; /* the frame, starting with its sync word 0B 77 */
  int32_t frameBytes;   /* its length */
  void* output;         /* where the PCM goes */
  int32_t outputBytes;  /* room there; at least the frame's output or nothing is written */
  int32_t maxChannels;  /* 1 or 2: channels delivered at most (others are taken as 2) */
  double gain;          /* linear factor on the output, 1.0 for the decoder's own level */
} Viriv3Params;

/* What one call reports. Word 3 is the frame's audio coding mode and word 7 its LFE flag. */
typedef struct Viriv3Result {
  int32_t bytesWritten;    /* 0: bytes of PCM placed in the output (0 on failure) */
  int32_t sampleRate;      /* 1: Hz */
  int32_t channels;        /* 2: channels delivered (1 or 2) */
  int32_t audioCodingMode; /* 3: acmod 0-7 */
  int32_t bitRate;         /* 4: bits per second of the frame */
  int32_t sourceChannels;  /* 5: channels coded in the frame, LFE included */
  int32_t samples;         /* 6: samples per channel delivered */
  int32_t lfe;             /* 7: 1 when the frame carries an LFE channel */
  int32_t reserved[30];
} Viriv3Result;

/* ordinal 3: makes an instance into *slot. flags and version may be 0 / null; the library's
 * interface version is stored in *version when given. Returns 1, or 0 with *slot null. */
VIRIV3_API int32_t Viriv3Create(Viriv3** slot, int32_t flags, int32_t* version);
/* ordinal 1: decodes one frame. Returns 1 and fills result when the frame decoded; 0 when it is
 * damaged, too short or the output has no room (result->bytesWritten 0). The instance stays usable
 * either way. */
VIRIV3_API int32_t Viriv3Decode(Viriv3* d, const Viriv3Params* params, Viriv3Result* result);
/* Forgets the history of the stream (after a jump); the next frame decodes on its own. */
VIRIV3_API void Viriv3Reset(Viriv3* d);
/* ordinal 2: releases the instance (null is allowed). */
VIRIV3_API void Viriv3Release(Viriv3* d, int32_t reserved);

#define VIRIV3_VERSION 1

#ifdef __cplusplus
}
#endif

#endif /* VIRIV3_VIRIV3_H */
