/* The WMA encoder object of the conversion server: it encodes a WAV file into a Windows Media
 * Audio (wmav2) stream in an ASF file on a thread of its own, with the display texts as the file's
 * metadata, while its owner polls the run state.
 *
 * Use: WmaEncCreate; name the source and output files; optionally choose a profile of the
 * collection (WmaEncProfileCount/WmaEncProfileName) or a bit rate; set the display texts;
 * WmaEncStart; poll WmaEncRunState until it is WMAENC_ENDED or WMAENC_FAILED; WmaEncDestroy.
 * The output has the source file's rate and channels. Setters return 0 on success and a negative
 * number on failure; WmaEncError tells why. One thread drives an object; WmaEncStop and the
 * pollers may be called from any thread. */
#ifndef WMAENC_H
#define WMAENC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define WMAENC_API __attribute__((visibility("default")))
#else
#define WMAENC_API
#endif

enum WmaEncRunState {
  WMAENC_IDLE = 0,    /* not started */
  WMAENC_RUNNING = 2, /* encoding */
  WMAENC_ENDED = 4,   /* the whole source was encoded and the output completed */
  WMAENC_FAILED = 5   /* stopped with an error, or by WmaEncStop; WmaEncError tells which */
};

enum WmaEncDisplay {
  WMAENC_TITLE = 0,
  WMAENC_AUTHOR = 1,
  WMAENC_COPYRIGHT = 2,
  WMAENC_DESCRIPTION = 3,
  WMAENC_RATING = 4
};

typedef struct WmaEncoder WmaEncoder;

WMAENC_API WmaEncoder* WmaEncCreate(void);
/* Stops a running encoding (its output is then incomplete) and frees the object. */
WMAENC_API void WmaEncDestroy(WmaEncoder* encoder);

WMAENC_API int32_t WmaEncProfileCount(WmaEncoder* encoder);
WMAENC_API const char* WmaEncProfileName(WmaEncoder* encoder, int32_t index);
WMAENC_API int32_t WmaEncSetProfile(WmaEncoder* encoder, int32_t index);
/* Bits per second when no profile is set (24000 to 320000). */
WMAENC_API int32_t WmaEncSetBitRate(WmaEncoder* encoder, int32_t bits_per_second);
WMAENC_API int32_t WmaEncBitRate(WmaEncoder* encoder);

WMAENC_API int32_t WmaEncSetSourceFile(WmaEncoder* encoder, const char* path);
WMAENC_API int32_t WmaEncSetOutputFile(WmaEncoder* encoder, const char* path);
/* UTF-8; blank or empty texts are left out of the file. */
WMAENC_API int32_t WmaEncSetDisplay(WmaEncoder* encoder, int32_t which, const char* text);

/* Opens the source and the output and starts the encoding thread. */
WMAENC_API int32_t WmaEncStart(WmaEncoder* encoder);
/* Asks a running encoding to stop; it ends in WMAENC_FAILED. */
WMAENC_API void WmaEncStop(WmaEncoder* encoder);
WMAENC_API int32_t WmaEncRunState(WmaEncoder* encoder);
/* Source frames encoded so far, and the source's length in frames (-1 when unknown). */
WMAENC_API int64_t WmaEncFramesDone(WmaEncoder* encoder);
WMAENC_API int64_t WmaEncFramesTotal(WmaEncoder* encoder);
WMAENC_API const char* WmaEncError(WmaEncoder* encoder);

#ifdef __cplusplus
}
#endif

#endif /* WMAENC_H */
