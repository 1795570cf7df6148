/* The job record for one song: built by the main program, copied by value to a conversion server
 * and copied again into every conversion. Integers are little-endian; texts are NUL-terminated
 * UTF-8 in fixed fields. The layout is fixed at 1040 bytes. */
#ifndef PELLMILL_CONVERT_JOB_H
#define PELLMILL_CONVERT_JOB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONVERT_JOB_SIZE 1040
#define CONVERT_JOB_PATH_SIZE 260
#define CONVERT_JOB_EXTRA_SIZE 500
#define CONVERT_JOB_EXTRA_SEPARATOR '\x01'

/* outputKind */
#define OUTPUT_KIND_MP3 2
#define OUTPUT_KIND_WAV 3
#define OUTPUT_KIND_WMA 4
#define OUTPUT_KIND_RA 5
#define OUTPUT_KIND_DAC 6

typedef struct ConvertJob {
  uint32_t rateCode;      /* MP3: kbps; DAC: per-channel rate 75/100/116/140; others 128 */
  int32_t sampleRate;     /* output sample rate in Hz */
  uint16_t channels;      /* output channels, 1 or 2 */
  uint16_t bitsPerSample; /* output bits per sample, 8 or 16 */
  uint16_t outputKind;    /* OUTPUT_KIND_* */
  uint16_t reserved;      /* 0 */
  uint32_t hostValue;     /* 1; the server does not read it */
  char inputPath[CONVERT_JOB_PATH_SIZE];
  char outputPath[CONVERT_JOB_PATH_SIZE];
  char extra[CONVERT_JOB_EXTRA_SIZE]; /* 0x01-separated fields for the WMA and RealAudio writers */
} ConvertJob;

#ifdef __cplusplus
}
static_assert(sizeof(ConvertJob) == CONVERT_JOB_SIZE);
static_assert(offsetof(ConvertJob, rateCode) == 0);
static_assert(offsetof(ConvertJob, sampleRate) == 4);
static_assert(offsetof(ConvertJob, channels) == 8);
static_assert(offsetof(ConvertJob, bitsPerSample) == 10);
static_assert(offsetof(ConvertJob, outputKind) == 12);
static_assert(offsetof(ConvertJob, reserved) == 14);
static_assert(offsetof(ConvertJob, hostValue) == 16);
static_assert(offsetof(ConvertJob, inputPath) == 20);
static_assert(offsetof(ConvertJob, outputPath) == 280);
static_assert(offsetof(ConvertJob, extra) == 540);
#else
_Static_assert(sizeof(ConvertJob) == CONVERT_JOB_SIZE, "ConvertJob is 1040 bytes");
#endif

#endif /* PELLMILL_CONVERT_JOB_H */
