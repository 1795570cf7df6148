/*
 * Collects output in a temporary file through stdio and renames it over the target as the last
 * step. Create reserves the file, Write and WriteAt fill it, and Commit publishes it; Discard,
 * which the destructor and a fresh Create also run, removes what was not published. The first
 * failed write, seek, flush or close is kept in error_; from then on writes are refused and Commit
 * fails.
 */
#include "output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "pellmill/message.h"
#include "pellmill/platform/files.h"
#include "pellmill/platform/paths.h"

namespace pellmill::server {

OutputFile::~OutputFile() {
  Discard();
}

bool OutputFile::Create(const std::string& target, const std::string& inputPath,
                        std::string* reason) {
  Discard();
  error_.clear();
  if (!inputPath.empty() && platform::SameFile(target, inputPath)) {
    *reason = Message::Text(MessageCode::kOutputIsInput, {target});
    return false;
  }
  std::string folder(platform::FolderOf(target));
  std::string name = target.substr(folder.size());
  // A target that is nothing but its folder is refused before a file is made.
  if (name.empty()) {
    *reason = Message::Text(MessageCode::kOutputNamesNoFile, {target});
    return false;
  }
  if (folder.empty()) folder = "./";
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_ = platform::PartialOutputPath(target, getpid(), attempt);
    fd = platform::CreateNewFile(temp_, 0644);
    // Only a name already taken is worth another attempt; any other error ends the loop at once.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *reason = Message::Text(MessageCode::kCannotCreateOutputWhy, {target, std::strerror(errno)});
    temp_.clear();
    return false;
  }
  file_ = fdopen(fd, "w+b");
  if (!file_) {
    platform::CloseFile(fd);
    platform::RemoveFile(temp_);
    *reason = Message::Text(MessageCode::kCannotCreateOutput, {target});
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  target_ = target;
  input_ = inputPath;
  return true;
}

void OutputFile::Fail(const char* what) {
  if (error_.empty()) {
    error_ = Message::Text(MessageCode::kCannotWriteOutput, {target_, what, std::strerror(errno)});
  }
}

bool OutputFile::Write(const void* data, size_t size) {
  if (!file_ || !error_.empty()) return false;
  if (size && std::fwrite(data, 1, size, file_) != size) {
    Fail("write");
    return false;
  }
  return true;
}

bool OutputFile::WriteAt(int64_t offset, const void* data, size_t size) {
  if (!file_ || !error_.empty()) return false;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
    Fail("seek");
    return false;
  }
  bool ok = Write(data, size);
  // Without this the next Write would overwrite what follows the patch, such as the bytes after a
  // length patched at offset 4.
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    Fail("seek");
    return false;
  }
  return ok;
}

int64_t OutputFile::Size() {
  if (!file_) return -1;
  // The descriptor's size leaves out what stdio still buffers, up to 64 KiB here, so that is
  // pushed out first.
  if (std::fflush(file_) != 0) {
    Fail("flush");
    return -1;
  }
  const std::optional<platform::FileStamp> stamp = platform::StampOfDescriptor(fileno(file_));
  return stamp ? static_cast<int64_t>(stamp->size) : -1;
}

bool OutputFile::Commit(std::string* reason) {
  if (!file_) {
    *reason = Message::Text(MessageCode::kOutputNotOpen, {});
    return false;
  }
  if (std::fflush(file_) != 0) Fail("flush");
  if (std::fclose(file_) != 0) Fail("close");
  // fclose gives up the stream even when it fails, so the pointer is dropped before Discard could
  // close it again.
  file_ = nullptr;
  if (!error_.empty()) {
    *reason = error_;
    Discard();
    return false;
  }
  // Checked again: the input may have been moved to the output's name meanwhile.
  if (!input_.empty() && platform::SameFile(target_, input_)) {
    *reason = Message::Text(MessageCode::kOutputIsInput, {target_});
    Discard();
    return false;
  }
  if (!platform::PublishFile(temp_, target_, platform::PublishMode::kReplace)) {
    *reason = Message::Text(MessageCode::kCannotMoveOutput, {target_, std::strerror(errno)});
    Discard();
    return false;
  }
  // The file now lives under the target's name; forgetting the temporary one keeps a later Discard
  // from removing anything.
  temp_.clear();
  return true;
}

void OutputFile::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    platform::RemoveFile(temp_);
    temp_.clear();
  }
}

}  // namespace pellmill::server
