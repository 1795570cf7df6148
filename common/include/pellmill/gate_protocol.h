/* The call gate between the client library and a conversion server: one stream socket (a
 * socketpair made by the client; the server gets it as descriptor 3). Every request and response is
 * a frame: a GateFrame header followed by `size` bytes.
 *
 * Requests (client to server), op = the control object's slot:
 *   GATE_OP_INIT, GATE_OP_RUN, GATE_OP_CLEANUP: no data; answered by a response frame.
 *   GATE_OP_SETJOB: exactly one ConvertJob (convert_job.h: CONVERT_JOB_SIZE bytes, the classic
 *     1040 bytes followed by the tag and gain blocks); answered by a response frame.
 *   GATE_OP_CANCEL: no data; never answered (it may arrive while a Run is in progress).
 * Responses (server to client), op = the request's op: an int32 result (HIVE_S_OK or
 * HIVE_E_FAIL) followed by a reason text without NUL (empty on success), at most
 * HIVE_REASON_SIZE - 1 bytes. The one exception: a successful Run of a job with
 * CONVERT_JOB_OPTION_MEASURE answers HIVE_S_OK followed by one GateLoudness record in place of the
 * empty reason (a client that does not ask for it ignores what follows a success). A Run that
 * succeeded but has something to tell the user (an input read only in part) answers
 * HIVE_S_NOTED followed by the note text without NUL, at most HIVE_REASON_SIZE - 1 bytes; a
 * measuring Run never does.
 * Closing the socket closes the gate: the server stops any conversion, discards its output and ends
 * with exit code 0. */
#ifndef PELLMILL_GATE_PROTOCOL_H
#define PELLMILL_GATE_PROTOCOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GATE_OP_INIT 3u
#define GATE_OP_SETJOB 4u
#define GATE_OP_CLEANUP 5u
#define GATE_OP_CANCEL 6u
#define GATE_OP_RUN 7u

/* Requests carry at most one job; responses at most a result and a reason. */
#define GATE_MAX_FRAME_DATA 4096u

/* The descriptor on which a server finds its end of the gate. */
#define GATE_SERVER_FD 3

typedef struct GateFrame {
  uint32_t op;
  uint32_t size;
} GateFrame;

/* The loudness of one song as the output would get it (EBU R128 over libebur128). The block
 * histogram has the 1000 bins of 0.1 LU from -70 LUFS up (a block louder than +30 LUFS counts in
 * the last bin); combining the histograms of several songs gates an album over all its blocks. */
#define GATE_LOUDNESS_MAGIC 0x3144554Cu /* "LUD1" */
#define GATE_LOUDNESS_BINS 1000

typedef struct GateLoudness {
  uint32_t magic;    /* GATE_LOUDNESS_MAGIC */
  uint32_t channels; /* as measured */
  uint32_t rate;     /* Hz, as measured */
  uint32_t blocks;   /* 400 ms blocks above -70 LUFS: the histogram's sum */
  uint64_t frames;   /* measured */
  double integrated; /* LUFS; below -70 (or no block) when the song is silent */
  double samplePeak; /* linear, largest over the channels, 1.0 = full scale */
  uint32_t histogram[GATE_LOUDNESS_BINS];
} GateLoudness;

#ifdef __cplusplus
}
static_assert(sizeof(GateLoudness) == 40 + 4 * GATE_LOUDNESS_BINS);
static_assert(4 + sizeof(GateLoudness) <= GATE_MAX_FRAME_DATA);
#endif

#endif /* PELLMILL_GATE_PROTOCOL_H */
