/* Scoria, the wave-output plug-in (DllFile/scoria.so): what a host may ask of it beyond the output
 * role of the plug-in contract (plugin.h).
 *
 * Call order: Command(4, rate), Command(5, channels), Command(6, bits), Open(refill), Write ...,
 * Stop, Start (resume), ..., Close. Open starts a feeder thread of the plug-in's own that calls the
 * host's refill routine whenever the device has taken at least one period since the last call and
 * at least SCORIA_WRITE_MAX bytes are free; the device itself starts with the first Write (or
 * Start), so no silence is played before the song. An Open while the device is open in the same
 * format keeps the device and the feeder thread: it pauses the device and empties the queue, so
 * the next song starts without the cost of closing and opening the device. Stop pauses the device
 * (it stays open until Close or an Open in another format). Open, Stop and Close must not be
 * called while the caller holds a lock that its refill routine takes: Close waits for the feeder
 * thread; Stop and SCORIA_CMD_FLUSH wait for nothing but the queue's own lock.
 */
#ifndef PELLMILL_SCORIA_H
#define PELLMILL_SCORIA_H

#ifdef __cplusplus
extern "C" {
#endif

/* The largest Write the plug-in accepts; the queue holds SCORIA_QUEUE_WRITES of them. A Write that
 * finds no room waits for the device to take some (at most two seconds), so nothing is dropped. */
#define SCORIA_WRITE_MAX 32768
#define SCORIA_QUEUE_WRITES 16

/* Command: bytes written but not yet played (0 once the device has played everything, including
 * its own last period). Lets a host wait for the end of a song before it closes the output. */
#define SCORIA_CMD_PENDING 7

/* Command: drops everything written and not yet taken by the device, at once, without closing it
 * (a period the device already took still plays). The device keeps its state: a playing one plays
 * what is written next. Returns 1 when open, 0 otherwise. For jumps within a song. */
#define SCORIA_CMD_FLUSH 8

/* Command: frames per device period for the next Open (256..32768, rounded down to a power of
 * two; 0 = the default 4096). A host that nobody listens to interactively (a terminal player fed
 * from a pipe, a batch preview) takes longer periods: fewer wake-ups of the audio thread and the
 * feeder for the same sound. Returns 1 when taken, 0 when out of range. */
#define SCORIA_CMD_PERIOD_FRAMES 9

/* Command: closes the device (waiting for the feeder thread) and shuts SDL's audio system down.
 * A host calls it on its owning thread, without a lock its refill routine takes, before it
 * unloads the plug-in or ends: the plug-in does no SDL work when it is unloaded or at the
 * process's end, which could not finish there. A later Open starts the audio system again.
 * Returns 1. */
#define SCORIA_CMD_SHUTDOWN 10

/* Named export: the reason of the last failed Open or Write, "" when none. */
#define SCORIA_LAST_ERROR_NAME "ScoriaLastError"
typedef const char* (*ScoriaLastErrorFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* PELLMILL_SCORIA_H */
