/* The call gate between the client library and a conversion server: one stream socket (a
 * socketpair made by the client; the server gets it as descriptor 3). Every request and response is
 * a frame: a GateFrame header followed by `size` bytes.
 *
 * Requests (client to server), op = the control object's slot:
 *   GATE_OP_INIT, GATE_OP_RUN, GATE_OP_CLEANUP: no data; answered by a response frame.
 *   GATE_OP_SETJOB: exactly one 1040-byte ConvertJob; answered by a response frame.
 *   GATE_OP_CANCEL: no data; never answered (it may arrive while a Run is in progress).
 * Responses (server to client), op = the request's op: an int32 result (HIVE_S_OK or
 * HIVE_E_FAIL) followed by a reason text without NUL (empty on success), at most
 * HIVE_REASON_SIZE - 1 bytes.
 * Closing the socket closes the gate: the server stops any conversion, discards its output and ends
 * with exit code 0. */
#ifndef PELLMILL_GATE_PROTOCOL_H
#define PELLMILL_GATE_PROTOCOL_H

#include <stdint.h>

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

#endif /* PELLMILL_GATE_PROTOCOL_H */
