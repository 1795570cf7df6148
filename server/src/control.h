// The server's control object: the operations the call gate carries.
#pragma once

#include <memory>
#include <string>

#include "conversion.h"
#include "pellmill/server_control.h"

namespace pellmill::server {

class Control final : public ServerControl {
 public:
  HiveResult Init() override;
  HiveResult SetJob(const ConvertJob& job) override;
  HiveResult Cleanup() override;
  HiveResult Cancel() override;
  HiveResult Run() override;

  // The reason of the last failed SetJob or Run.
  const std::string& reason() const { return reason_; }
  // What the last successful Run hands back beside its result: a measuring job's GateLoudness
  // record, nothing for a conversion.
  const std::vector<unsigned char>& result_data() const { return result_data_; }
  // The note of the last successful Run (how much of a damaged input could be read), or "".
  const std::string& note() const { return note_; }

 private:
  HiveResult Failed(std::string reason);

  std::unique_ptr<Conversion> current_;
  std::string reason_;
  std::string note_;
  std::vector<unsigned char> result_data_;
};

// Checks a job record that arrived from outside: paths NUL-terminated within their fields and not
// empty. False with a reason otherwise.
bool ValidJobRecord(const ConvertJob& job, std::string* reason);

}  // namespace pellmill::server
