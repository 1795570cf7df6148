/* The job record for one song: built by the main program, copied by value to a conversion server
 * and copied again into every conversion. Integers are little-endian; texts are NUL-terminated
 * UTF-8 in fixed fields. The first 1040 bytes keep the classic layout; the song's tags follow in a
 * block of their own, whose fields are as wide as the song list's columns, so a tag is never cut on
 * its way to a writer. */
#ifndef PELLMILL_CONVERT_JOB_H
#define PELLMILL_CONVERT_JOB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONVERT_JOB_BASE_SIZE 1040
#define CONVERT_JOB_SIZE (CONVERT_JOB_BASE_SIZE + CONVERT_JOB_TAGS_SIZE)
#define CONVERT_JOB_PATH_SIZE 260
#define CONVERT_JOB_EXTRA_SIZE 500
#define CONVERT_JOB_EXTRA_SEPARATOR '\x01'

/* outputKind */
#define OUTPUT_KIND_MP3 2
#define OUTPUT_KIND_WAV 3
#define OUTPUT_KIND_WMA 4
#define OUTPUT_KIND_RA 5
#define OUTPUT_KIND_DAC 6
#define OUTPUT_KIND_FLAC 7
#define OUTPUT_KIND_OGG 8  /* Ogg Vorbis */
#define OUTPUT_KIND_OPUS 9 /* Opus in Ogg */
#define OUTPUT_KIND_M4A 10 /* AAC in MP4 */

/* reserved: options of the conversion. */
#define CONVERT_JOB_OPTION_HQ_RESAMPLE 0x0001u /* band-limited rate change, not nearest neighbour */

/* The song's tags, as the song list holds them (UTF-8; an empty field is no tag). */
#define CONVERT_JOB_TAG_TEXT_SIZE 260
#define CONVERT_JOB_TAG_SHORT_SIZE 32
#define CONVERT_JOB_TAG_COMMENT_SIZE 512
#define CONVERT_JOB_TAG_COPYRIGHT_SIZE 128
#define CONVERT_JOB_TAGS_SIZE 1744

typedef struct ConvertJobTags {
  char title[CONVERT_JOB_TAG_TEXT_SIZE];
  char artist[CONVERT_JOB_TAG_TEXT_SIZE];
  char album[CONVERT_JOB_TAG_TEXT_SIZE];
  char genre[CONVERT_JOB_TAG_TEXT_SIZE];
  char year[CONVERT_JOB_TAG_SHORT_SIZE];
  char track[CONVERT_JOB_TAG_SHORT_SIZE]; /* "3" or "3/12" */
  char comment[CONVERT_JOB_TAG_COMMENT_SIZE];
  char copyright[CONVERT_JOB_TAG_COPYRIGHT_SIZE];
} ConvertJobTags;

typedef struct ConvertJob {
  uint32_t rateCode;      /* MP3: kbps; DAC: per-channel rate 75/100/116/140; others 128 */
  int32_t sampleRate;     /* output sample rate in Hz */
  uint16_t channels;      /* output channels, 1 or 2 */
  uint16_t bitsPerSample; /* output bits per sample, 8 or 16 */
  uint16_t outputKind;    /* OUTPUT_KIND_* */
  uint16_t reserved;      /* option bits CONVERT_JOB_OPTION_*; 0 converts as always */
  uint32_t hostValue;     /* 1; the server does not read it */
  char inputPath[CONVERT_JOB_PATH_SIZE];
  char outputPath[CONVERT_JOB_PATH_SIZE];
  char extra[CONVERT_JOB_EXTRA_SIZE]; /* 0x01-separated fields for the WMA and RealAudio writers */
  ConvertJobTags tags;                /* written by the WAV, MP3, FLAC, Ogg, Opus and M4A writers */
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
static_assert(offsetof(ConvertJob, tags) == CONVERT_JOB_BASE_SIZE);
static_assert(sizeof(ConvertJobTags) == CONVERT_JOB_TAGS_SIZE);
#else
_Static_assert(sizeof(ConvertJob) == CONVERT_JOB_SIZE, "ConvertJob is 1040 bytes and the tags");
#endif

#endif /* PELLMILL_CONVERT_JOB_H */
