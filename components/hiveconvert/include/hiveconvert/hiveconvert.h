/* HiveConvert: the client side of the conversion servers. Each conversion object starts its own
 * HiveConSvr process from the program folder and carries its calls there through the call gate.
 *
 * Threads: one thread uses an object (Init, SetJob, Run, Cleanup in that order, Run blocking for
 * the whole conversion); Cancel may come from any thread at any time, also while Run is in
 * progress. HiveConEndServers may be called from any thread. */
#ifndef HIVECONVERT_H
#define HIVECONVERT_H

#include <stdint.h>

#include "pellmill/convert_job.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define HIVECON_API __attribute__((visibility("default")))
#else
#define HIVECON_API
#endif

typedef struct HiveConObj HiveConObj;

/* The object's operations, in slot order. Results: 0 or more is success, negative (HIVE_E_FAIL)
 * failure; HiveConLastReason then says why. */
typedef struct HiveConVtbl {
  int32_t (*Init)(HiveConObj* self);                          /* negative: the object cannot work */
  int32_t (*SetJob)(HiveConObj* self, const ConvertJob* job); /* 0: accepted */
  /* 0 or more: the output was written; HIVE_S_NOTED (1): with a note, see HiveConLastNote */
  int32_t (*Run)(HiveConObj* self);
  void (*Cancel)(HiveConObj* self);  /* ends the current work after its block */
  void (*Cleanup)(HiveConObj* self); /* once, before DeleteHiveConObj */
} HiveConVtbl;

struct HiveConObj {
  const HiveConVtbl* vtbl;
};

/* Starts a server process and stores the new object in *out. Nonzero on success; on failure *out is
 * null and HiveConLastError() says why. */
HIVECON_API int32_t CreateHiveConObj(HiveConObj** out);
/* Closes the gate (the server ends with exit code 0) and frees the object. */
HIVECON_API void DeleteHiveConObj(HiveConObj* obj);

/* Reason of the object's last failed call, or "" (valid until the object's next call). */
HIVECON_API const char* HiveConLastReason(const HiveConObj* obj);
/* Note of the object's last successful Run, or "" (valid until the object's next call): what the
 * user should know of a song that converted, e.g. that only part of a damaged input could be read.
 */
HIVECON_API const char* HiveConLastNote(const HiveConObj* obj);
/* What the object's last successful call handed back beside its result (a measuring job's Run:
 * one GateLoudness record, pellmill/gate_protocol.h). Copied into buffer only when size is exactly
 * its length; returns that length (0: nothing came back). */
HIVECON_API int32_t HiveConLastResultData(const HiveConObj* obj, void* buffer, int32_t size);
/* Reason of the last failed CreateHiveConObj of the calling thread. */
HIVECON_API const char* HiveConLastError(void);

/* Process-wide settings for objects created afterwards: the folder holding HiveConSvr (with a
 * trailing '/'; null: the running program's folder) and the endpoint that the servers send
 * progress to (null: "Pell_Mill"). */
HIVECON_API void HiveConConfigure(const char* programFolder, const char* reportEndpoint);

/* Process id of the object's server, or -1. */
HIVECON_API int32_t HiveConServerPid(const HiveConObj* obj);

/* Nonzero while the object's server runs: after a failed Run, zero means the server died and the
 * object is of no further use. */
HIVECON_API int32_t HiveConServerAlive(HiveConObj* obj);

/* Ends at once every server that this process started and that still runs (checked to be the same
 * process, not a reused pid). Their objects' Run returns failure. Returns the number ended. */
HIVECON_API int32_t HiveConEndServers(void);

#ifdef __cplusplus
}
#endif

#endif /* HIVECONVERT_H */
