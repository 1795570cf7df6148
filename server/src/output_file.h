// An output file written under a temporary name in its own folder and moved into place only when
// the job succeeds, so a failed or interrupted job never leaves a truncated file behind and never
// half-replaces an earlier good one. Write failures (disk full, file size limit) are remembered and
// fail the job.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pellmill::server {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards an uncommitted file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Fails (with a reason) when the target is the file inputPath names, or the temporary file
  // cannot be made.
  bool Create(const std::string& target, const std::string& inputPath, std::string* reason);
  bool Write(const void* data, size_t size);
  bool WriteAt(int64_t offset, const void* data, size_t size);  // then continues at the end
  int64_t Size();  // bytes written so far, from the file's end
  // Flushes, closes and renames into place. False (with a reason) when any write failed.
  bool Commit(std::string* reason);
  void Discard();
  bool is_open() const { return file_ != nullptr; }
  const std::string& target() const { return target_; }
  // The temporary file, for writers whose encoder writes the file itself.
  const std::string& temp_path() const { return temp_; }
  // The reason of the first failed write, if any.
  const std::string& error() const { return error_; }

 private:
  void Fail(const char* what);

  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temp_;
  std::string input_;
  std::string error_;
};

}  // namespace pellmill::server
