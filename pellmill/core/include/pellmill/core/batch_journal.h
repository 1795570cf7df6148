// The journal of a resumable batch: a file in the output folder that says which outputs a
// conversion of this suite completed, and for which job, so that a batch started again after a
// crash, a power cut or Ctrl-C skips exactly the songs that are done.
//
// Each job adds a line before it runs ("B") and one when its output is in place ("D"); a line is
// one append, flushed to the disk for "D". A song counts as complete when its output exists and
//  - the last line for it is "D" for the same job and the file is still the one written then, or
//  - the last line is "B" for the same job and a file appeared (or changed) at the output since:
//    the run completed but its "D" was lost with the process. Writers only ever rename complete
//    files into place, so whatever is there then is whole.
// "The same job" means the same job record (format, paths, tags) and the same input file (size and
// modification time): a song converted with other settings, or changed since, is converted again.
// Anything else at the output (a file of an earlier batch without journal, a file of another
// program) is converted again, as without the journal. Torn or foreign lines are ignored.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "pellmill/convert_job.h"

namespace pellmill::core {

inline constexpr const char* kJournalName = ".pellmill-journal";

// The journal of the batches writing into an output folder.
std::string JournalPathFor(const std::string& outputFolder);

class BatchJournal {
 public:
  BatchJournal() = default;
  ~BatchJournal();
  BatchJournal(const BatchJournal&) = delete;
  BatchJournal& operator=(const BatchJournal&) = delete;

  // Reads the journal at path (a missing file is an empty journal). With forWriting the file is
  // opened (created) for the Begin and Done lines. False, with *error, when it cannot be.
  bool Open(const std::string& path, bool forWriting, std::string* error);

  // Whether the job's output is complete (see above).
  bool IsComplete(const ConvertJob& job) const;
  // Whether the file at outputPath is one a journaled run wrote, for whatever job: a resumed batch
  // may replace it, as it is the batch's own.
  bool Wrote(const std::string& outputPath) const;

  // The lines around one run; safe from several workers at once. A journal that cannot be
  // written only costs the skip of that song next time: conversions go on.
  void Begin(const ConvertJob& job);
  void Done(const ConvertJob& job);

  // The fingerprint of a job: its record and its input's size and modification time.
  static std::string JobKey(const ConvertJob& job);

 private:
  struct Entry {
    char state = 0;  // 'B' or 'D'
    std::string key;
    std::string identity;  // of the output: after "D", before "B"; "-" for none
  };
  void Append(char state, const ConvertJob& job, const std::string& identity, bool sync);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by output path
  int fd_ = -1;
};

}  // namespace pellmill::core
