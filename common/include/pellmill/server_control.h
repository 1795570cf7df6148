// The operations a conversion server offers to its client, in table order, and the result codes
// that cross the call gate. The client library mirrors them for the main program's workers.
#ifndef PELLMILL_SERVER_CONTROL_H
#define PELLMILL_SERVER_CONTROL_H

#include <stdint.h>

#include "pellmill/convert_job.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HiveResult;
#define HIVE_S_OK ((HiveResult)0)
/* Run only: success, and the output was written, but the user should know something of it (an
 * input that could be read only in part); the note travels where a failure's reason would. */
#define HIVE_S_NOTED ((HiveResult)1)
#define HIVE_E_FAIL ((HiveResult)0x80004005u)

/* Longest failure reason that travels beside HIVE_E_FAIL, or note beside HIVE_S_NOTED (bytes,
 * with the NUL). */
#define HIVE_REASON_SIZE 512

#ifdef __cplusplus
}

namespace pellmill {

// Slots 3..7 of the server's control object. Init, SetJob and Run run one after another on the
// server's main thread; Cancel only raises the process-wide cancel flag and may be called while Run
// is in progress; Cleanup is called when no Run is in progress.
class ServerControl {
 public:
  virtual ~ServerControl() = default;
  // Builds the plug-in table. Always HIVE_S_OK.
  virtual HiveResult Init() = 0;
  // Holds a copy of the job. HIVE_E_FAIL when no decoder plug-in serves the input's extension.
  virtual HiveResult SetJob(const ConvertJob& job) = 0;
  // Destroys the current conversion and unloads the plug-ins. Always HIVE_S_OK.
  virtual HiveResult Cleanup() = 0;
  // Raises the cancel flag for the rest of the process's life. Always HIVE_S_OK.
  virtual HiveResult Cancel() = 0;
  // Runs the held job; blocks for the whole conversion. HIVE_E_FAIL on failure; HIVE_S_NOTED when
  // it succeeded with a note (a song that could be read only in part: what was read is converted).
  virtual HiveResult Run() = 0;
};

}  // namespace pellmill
#endif

#endif /* PELLMILL_SERVER_CONTROL_H */
