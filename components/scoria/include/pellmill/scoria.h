/* Scoria, the wave-output plug-in (DllFile/scoria.so): what a host may ask of it beyond the output
 * role of the plug-in contract (plugin.h).
 *
 * Call order: Command(4, rate), Command(5, channels), Command(6, bits), Open(refill), Write ...,
 * Stop, Start (resume), ..., Close. Open starts a feeder thread of the plug-in's own that calls the
 * host's refill routine whenever the device has taken at least one period since the last call and
 * at least SCORIA_WRITE_MAX bytes are free; the device itself starts with the first Write (or
 * Start), so no silence is played before the song. Open, Stop and Close must not be called while
 * the caller holds a lock that its refill routine takes: Close waits for the feeder thread.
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

/* Named export: the reason of the last failed Open or Write, "" when none. */
#define SCORIA_LAST_ERROR_NAME "ScoriaLastError"
typedef const char* (*ScoriaLastErrorFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* PELLMILL_SCORIA_H */
