/* The job record for one song: built by the main program, copied by value to a conversion server
 * and copied again into every conversion. Integers are little-endian; texts are NUL-terminated
 * UTF-8 in fixed fields. The first 1040 bytes keep the classic layout; the song's tags follow in a
 * block of their own, whose fields are as wide as the song list's columns, so a tag is never cut on
 * its way to a writer; the song's loudness gains close the record (all zero when loudness is
 * off). */
#ifndef PELLMILL_CONVERT_JOB_H
#define PELLMILL_CONVERT_JOB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONVERT_JOB_BASE_SIZE 1040
#define CONVERT_JOB_SIZE (CONVERT_JOB_BASE_SIZE + CONVERT_JOB_TAGS_SIZE + CONVERT_JOB_GAIN_SIZE)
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
/* A band-limited rate change, not the nearest-neighbour one. */
#define CONVERT_JOB_OPTION_HQ_RESAMPLE 0x0001u
/* Measure the song's loudness only: the server decodes and changes the PCM as the output would
 * get it, writes nothing and answers Run with a GateLoudness record (gate_protocol.h). */
#define CONVERT_JOB_OPTION_MEASURE 0x0002u
/* Write the gain block as ReplayGain tags where the output holds tags (MP3, FLAC, Ogg, Opus,
 * M4A). */
#define CONVERT_JOB_OPTION_REPLAYGAIN 0x0004u
/* Apply the gain block's normalise gain to the PCM of outputs without such tags (WAV, DAC,
 * RealAudio, WMA). */
#define CONVERT_JOB_OPTION_NORMALISE 0x0008u
/* With NORMALISE: the batch normalises by the album's gain, not the song's own (the server does
 * not read it; the batch fills normaliseGain from it). */
#define CONVERT_JOB_OPTION_NORMALISE_ALBUM 0x0010u

/* The song's loudness, as the batch measured it (ConvertJobGain.flags). */
#define CONVERT_JOB_GAIN_TRACK 0x0001u     /* trackGain and trackPeak hold values */
#define CONVERT_JOB_GAIN_ALBUM 0x0002u     /* albumGain and albumPeak hold values */
#define CONVERT_JOB_GAIN_NORMALISE 0x0004u /* normaliseGain holds a value */
#define CONVERT_JOB_GAIN_SIZE 32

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

/* Gains in hundredths of a dB (ReplayGain 2.0: -18 LUFS reference), peaks in millionths of full
 * scale: exactly what the tags show. */
typedef struct ConvertJobGain {
  int32_t trackGain;
  uint32_t trackPeak;
  int32_t albumGain;
  uint32_t albumPeak;
  int32_t normaliseGain; /* the gain applied to the PCM, already limited so no sample clips */
  uint32_t flags;        /* CONVERT_JOB_GAIN_* */
  uint32_t unused[2];    /* zero */
} ConvertJobGain;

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
  ConvertJobGain gain;                /* read only with the REPLAYGAIN or NORMALISE option */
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
static_assert(offsetof(ConvertJob, gain) == CONVERT_JOB_BASE_SIZE + CONVERT_JOB_TAGS_SIZE);
static_assert(sizeof(ConvertJobGain) == CONVERT_JOB_GAIN_SIZE);
#else
_Static_assert(sizeof(ConvertJob) == CONVERT_JOB_SIZE,
               "ConvertJob is 1040 bytes, the tags and the gains");
#endif

#endif /* PELLMILL_CONVERT_JOB_H */
