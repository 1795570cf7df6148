/* Mica: the MPEG program-stream parser behind one command entry (ordinal 51) and one seek
 * (ordinal 41). It reads pack headers, the system header and the PES packets of MPEG-1 and MPEG-2
 * program streams and hands every sound packet to the routine its caller registered: private
 * stream 1 with its AC-3, LPCM, DTS and SDDS substreams, MPEG audio and MPEG audio extension
 * streams. Video, padding and other streams are skipped.
 *
 * One file at a time per process. Threads: one thread at a time; the packet routine is called
 * on the calling thread, during command MICA_PARSE only.
 */
#ifndef MICA_MICA_H
#define MICA_MICA_H

#include <stdint.h>

#if defined(__GNUC__)
#define MICA_API __attribute__((visibility("default")))
#else
#define MICA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of sound packet, as passed to the packet routine. */
#define MICA_KIND_LPCM 2     /* private stream 1, substreams 0xA0-0xA7 */
#define MICA_KIND_AC3 3      /* private stream 1, substreams 0x80-0x87 */
#define MICA_KIND_MPEG 4     /* stream ids 0xC0-0xC7 */
#define MICA_KIND_MPEG_EXT 5 /* stream ids 0xD0-0xD7 */
#define MICA_KIND_DTS 6      /* private stream 1, substreams 0x88-0x8F */
#define MICA_KIND_SDDS 7     /* private stream 1, substreams 0x90-0x97 */

/* The routine that receives every sound packet: kind, stream number 0-7 within the kind, the
 * packet's payload and its length. AC-3, DTS and SDDS payloads start after the substream's
 * four header bytes (at the frames); LPCM payloads keep the six header bytes after the substream
 * id (frame count, first-access pointer, then three bytes of format); MPEG audio payloads are the
 * PES payload. The data is valid during the call only. */
typedef void (*MicaPacketRoutine)(int32_t kind, int32_t number, const uint8_t* data, int32_t bytes);

/* Commands of MicaCommand. */
#define MICA_RATE 38        /* -> the program's mux rate in bytes per second (0 unknown) */
#define MICA_CLOSE 43       /* closes the file; -> 1 */
#define MICA_PARSE 44       /* parses the next piece (about one pack); -> 1 while input is left */
#define MICA_AT_END 45      /* -> nonzero at the end of the file or without a file */
#define MICA_SOUND_ONLY 76  /* value 1: hand over sound packets only (the one mode there is) */
#define MICA_OPEN 77        /* value: const char* path; -> a handle (>= 0) or -1 */
#define MICA_START 79       /* starts parsing at the file's start; -> 1 */
#define MICA_SET_ROUTINE 80 /* value: MicaPacketRoutine, or 0 for none; -> 1 */
#define MICA_REGISTER_PLAYERS 66   /* value: a handle of player plug-ins; -> 1 */
#define MICA_UNREGISTER_PLAYERS 67 /* forgets every registered handle; -> 1 */
#define MICA_PLAYER_COUNT 68       /* -> how many handles are registered */

/* ordinal 51: the command entry. Unknown commands answer 0. */
MICA_API intptr_t MicaCommand(int32_t command, intptr_t value);
/* ordinal 41: positions in bytes of the file. origin 0 from the start, 1 from the current place,
 * 2 from the end; Seek(0,1) is the current place and Seek(0,2) the length. Any move drops what is
 * half parsed and looks for the next pack or packet start. -1 without a file. */
MICA_API int32_t MicaSeek(int32_t offset, int32_t origin);

#ifdef __cplusplus
}
#endif

#endif /* MICA_MICA_H */
