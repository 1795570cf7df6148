/* Linked decoders: libraries that push decoded PCM into a routine of the conversion server from
 * threads of their own, instead of being pulled through a plug-in's Read.
 *
 *   library              inputs           export prefix   ordinals
 *   libonyx.so           avi              Onyx...         3 open .. 8 close
 *   libopal.so           ra, rm           Opal...         3 open .. 8 close
 *   DllFile/cobalt.so    asf, wma, wmv    Dec...WMA       by name
 *
 * Each library exports the six functions below under the names of its row (LINKED_*_NAMES), and
 * may export a seventh that gives the reason of a failure.
 *
 * Call order: open, info, run, then position (polled, about twice a second, from the server's
 * main thread) until the decoder no longer delivers, then stop and close. The data routine is
 * called on the decoder's own thread, one call at a time, during or after run; stop and close wait
 * until the thread no longer calls it. One handle is used by one thread at a time, except that
 * position may be called while the decoder's thread delivers.
 */
#ifndef PELLMILL_LINKED_DECODER_H
#define PELLMILL_LINKED_DECODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest byte count a decoder passes to the data routine in one call. */
#define LINKED_MAX_BLOCK 49152

/* Format of the delivered PCM: interleaved, little-endian, 16-bit signed or 8-bit unsigned. */
typedef struct LinkedWaveFormat {
  uint16_t format_tag; /* 1: PCM */
  uint16_t channels;   /* 1 or 2 */
  uint32_t sample_rate;
  uint32_t bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample; /* 8 or 16 */
} LinkedWaveFormat;

/* What info points at; valid until close. */
typedef struct LinkedDecoderInfo {
  uint32_t reserved[2];
  /* Total duration in the decoder's position unit (cobalt: 100 ns; Onyx and Opal: frames of the
   * delivered PCM); 0 when unknown. A hint for progress only: the end of the stream is what
   * delivering says. */
  uint64_t duration;
  uint32_t reserved2;
  const LinkedWaveFormat* format;
  uint32_t reserved3;
  uint32_t bit_rate; /* of the input, bits per second; 0 when unknown */
} LinkedDecoderInfo;

/* What position fills. */
typedef struct LinkedPosition {
  uint64_t position;  /* of the last PCM delivered, in the unit of the duration */
  int32_t delivering; /* nonzero while the decoder still delivers; 0 once it has ended */
  int32_t failed;     /* nonzero when it ended on a failure (the error export tells why) */
} LinkedPosition;

/* The server's routine: bytes (at most LINKED_MAX_BLOCK) of PCM in the delivered format. Returns
 * nonzero when they were taken; on 0 the decoder stops and ends with failed set. */
typedef int32_t (*LinkedDataFn)(const void* buffer, int32_t bytes);

/* Ordinal 3. reserved and value are 0 and are not used. Returns the handle, or null when the file
 * cannot be opened or has no sound. */
typedef void* (*LinkedOpenFn)(int32_t reserved, const char* path, int32_t value, LinkedDataFn data);
/* Ordinal 4. Sets *info to the decoder's record. Nonzero on success, 0 when it has none. */
typedef int32_t (*LinkedInfoFn)(void* handle, const LinkedDecoderInfo** info);
/* Ordinal 5. Called with 0, 0, -1, -1 (unused). Starts the delivery; nonzero on success. Onyx and
 * Opal return at once; cobalt returns only after the end of the stream. */
typedef int32_t (*LinkedRunFn)(void* handle, int32_t from, int32_t flags, int32_t to, int32_t rate);
/* Ordinal 6. Stops the delivery and waits for the decoder's thread. Nonzero on success. */
typedef int32_t (*LinkedStopFn)(void* handle);
/* Ordinal 7. Fills *position. 1 on success, 0 when nothing is open. */
typedef int32_t (*LinkedPositionFn)(void* handle, LinkedPosition* position);
/* Ordinal 8. Stops and releases the handle. */
typedef void (*LinkedCloseFn)(void* handle);
/* Optional. Copies the reason of the failure (NUL-terminated, cut to size) into text and returns
 * its length; 0 when there was none. A null handle asks why the last open failed. */
typedef int32_t (*LinkedErrorFn)(void* handle, char* text, int32_t size);

#define LINKED_ONYX_LIBRARY "libonyx.so"
#define LINKED_OPAL_LIBRARY "libopal.so"
#define LINKED_COBALT_LIBRARY "DllFile/cobalt.so"

/* Names in the order open, info, run, stop, position, close, error. */
#define LINKED_ONYX_NAMES                                                             \
  {                                                                                   \
    "OnyxOpen", "OnyxGetInfo", "OnyxRun", "OnyxStop", "OnyxGetPosition", "OnyxClose", \
        "OnyxGetError"                                                                \
  }
#define LINKED_OPAL_NAMES                                                             \
  {                                                                                   \
    "OpalOpen", "OpalGetInfo", "OpalRun", "OpalStop", "OpalGetPosition", "OpalClose", \
        "OpalGetError"                                                                \
  }
#define LINKED_COBALT_NAMES                                                                      \
  {                                                                                              \
    "DecOpenWMA", "DecGetWMAInfo", "DecRunWMA", "DecStopWMA", "DecGetCurWMAInfo", "DecCloseWMA", \
        "DecGetWMAError"                                                                         \
  }

#ifdef __cplusplus
}
#endif

#endif /* PELLMILL_LINKED_DECODER_H */
