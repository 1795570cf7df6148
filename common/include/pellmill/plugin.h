/* Decoder and output plug-in contract.
 *
 * A plug-in is a shared library in the folder DllFile/ beside the host program. It exports one
 * C function, GetVeltAudio, which returns a pointer to the plug-in's PluginDescriptor: a record in
 * the plug-in's static data that the host never writes or frees, valid while the library is
 * loaded, the same record on every call. Everything a host knows of a plug-in comes from it.
 *
 * Threads: a plug-in is called from one thread at a time, and holds one open file at a time. Close
 * returns it to the state after loading.
 *
 * Calling orders a decoder must support:
 *   conversion:  Open, Seek(0,2), Seek(0,0), GetInfo(2), GetInfo(0), GetInfo(1), GetInfo(3), Start,
 *                then Read + Seek(0,1) until Read returns 0, Stop, Close;
 *   song list:   Open, GetInfo(3), Close;  estimate: Open, GetInfo(2), Seek(0,2), Close;
 *   player:      Open, GetInfo(0..2), Seek(0,1), Seek(0,2), Seek(pos,0), Start, Read(32768) +
 *                Seek(0,1) ..., Seek(pos,0|1) to jump, Stop, Close.
 */
#ifndef PELLMILL_PLUGIN_H
#define PELLMILL_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags word. */
#define PLUGIN_FLAG_DECODER 0x100u   /* registered for the extensions of its filter text */
#define PLUGIN_READ_CLASS_MASK 0xFFu /* read-size class */
#define PLUGIN_READ_CLASS_LARGE 5u   /* the host reads in pieces of 32768 bytes, else 16384 */
#define PLUGIN_READ_SIZE_LARGE 32768
#define PLUGIN_READ_SIZE_SMALL 16384

/* GetInfo questions. */
#define PLUGIN_INFO_SAMPLE_RATE 0 /* Hz of the PCM that Read delivers */
#define PLUGIN_INFO_CHANNELS 1    /* 1 or 2 */
#define PLUGIN_INFO_BITS 2        /* 8 (unsigned) or 16 (signed little-endian) */
#define PLUGIN_INFO_BIT_RATE 3    /* bit rate of the input, bits per second */
/* Length in whole seconds; 0 from plug-ins that do not know the question. */
#define PLUGIN_INFO_DURATION_SECONDS 14
/* Length in milliseconds of what Read delivers (at most INT32_MAX, about 24 days); 0 from
 * plug-ins that do not know it. */
#define PLUGIN_INFO_DURATION_MS 15
/* Program streams: entries of the sound-stream table (PLUGIN_STREAM_TABLE_SIZE), 0 without one;
 * the table itself comes with PLUGIN_CMD_STREAM_TABLE. */
#define PLUGIN_INFO_STREAM_TABLE 19
/* Program streams: number of the selected sound stream, 0-47. */
#define PLUGIN_INFO_SELECTED_STREAM 20

/* Command numbers. */
#define PLUGIN_CMD_OUTPUT_RATE 4     /* output plug-in: sample rate, before Open */
#define PLUGIN_CMD_OUTPUT_CHANNELS 5 /* output plug-in: channels, before Open */
#define PLUGIN_CMD_OUTPUT_BITS 6     /* output plug-in: bits per sample, before Open */
/* decoder: value is the player's output PluginDescriptor* or 0 */
#define PLUGIN_CMD_SET_OUTPUT 13
#define PLUGIN_CMD_SELECT_STREAM 20 /* program streams: sound stream number 0-47 */
#define PLUGIN_CMD_PASS_THROUGH 21  /* nonzero stops passing calls on to an inner plug-in */
/* program streams: value is a PluginStreamEntry[PLUGIN_STREAM_TABLE_SIZE] of the caller, which
 * receives the table; answers the number of entries, 0 without a table */
#define PLUGIN_CMD_STREAM_TABLE 22

/* Seek origins. */
#define PLUGIN_SEEK_SET 0 /* offset from the start */
#define PLUGIN_SEEK_CUR 1 /* move by offset; Seek(0,1) is the current position */
#define PLUGIN_SEEK_END 2 /* Seek(0,2) is the total length, or -1 when unknown */

/* What an output plug-in's Open receives: the host's refill routine, called whenever the plug-in
 * wants more PCM (from the plug-in's own thread). */
typedef struct PluginRefill {
  void (*refill)(void);
} PluginRefill;

/* One entry of a program stream's sound-stream table. Entries are numbered like the streams:
 * 0-7 LPCM, 8-15 AC-3, 16-23 MPEG audio, 24-31 MPEG audio extension, 32-39 DTS, 40-47 SDDS. A
 * stream seen lately has a nonzero activity; text is empty for a stream never seen. */
#define PLUGIN_STREAM_TABLE_SIZE 48
typedef struct PluginStreamEntry {
  int32_t activity;
  char text[24];
} PluginStreamEntry;

typedef struct PluginDescriptor {
  uint32_t size;      /* sizeof(PluginDescriptor) or 0; hosts do not read it */
  const char* name;   /* display name */
  const char* filter; /* "Description@*.ext;*.ext@Description@*.ext#" */
  uint32_t flags;     /* PLUGIN_FLAG_DECODER | read-size class */

  /* Slot 0. Decoder: arg is the NUL-terminated path of the input file; open it and read enough to
   * answer GetInfo. Output plug-in: arg is a const PluginRefill*; begin playback.
   * Returns nonzero on success, 0 on failure. */
  int32_t (*Open)(const void* arg);
  /* Slot 1. origin PLUGIN_SEEK_*. Returns the new position in the plug-in's own unit, the length
   * for Seek(0,2) (-1 when unknown). Hosts only compare positions with the length. */
  int32_t (*Seek)(int32_t offset, int32_t origin);
  /* Slot 2. Decoder: once after Open, before the first Read. Output: resume after a pause. */
  void (*Start)(void);
  /* Slot 3. Decoder: places at most capacity bytes of interleaved PCM in buffer and returns their
   * number; 0 at the end of the data or on a decoding failure. */
  int32_t (*Read)(void* buffer, int32_t capacity);
  /* Slot 4. Output plug-in: play bytes of PCM. Returns nonzero when accepted. */
  int32_t (*Write)(const void* buffer, int32_t bytes);
  /* Slot 5. Not called by any host. */
  int32_t (*Auxiliary)(void);
  /* Slot 6. Decoder: after the last Read. Output: stop playing. */
  void (*Stop)(void);
  /* Slot 7. Decoder: release the file. Output: end playback. */
  void (*Close)(void);
  /* Slot 8. Answer to a PLUGIN_INFO_* question, 0 for a question the plug-in does not know. */
  int32_t (*GetInfo)(int32_t question);
  /* Slot 9. Result of a PLUGIN_CMD_* command, 0 for a command the plug-in does not know. value may
   * carry a pointer (PLUGIN_CMD_SET_OUTPUT). */
  int32_t (*Command)(int32_t command, intptr_t value);
} PluginDescriptor;

typedef const PluginDescriptor* (*GetVeltAudioFn)(void);

#define PLUGIN_ENTRY_NAME "GetVeltAudio"

#if defined(__GNUC__)
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define PLUGIN_EXPORT
#endif

#ifdef __cplusplus
}
#endif

#endif /* PELLMILL_PLUGIN_H */
