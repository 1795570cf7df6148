// One audio stream of a media file, decoded and delivered as interleaved 16-bit PCM with one or two
// channels. Every module that reads media through FFmpeg goes through this class, so opening,
// stream choice, downmix, error texts and bounded waits behave the same everywhere.
//
// Threads: one thread uses an object at a time, except Abort, which any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pellmill::av {

// FFmpeg's own text for one of its error codes.
std::string ErrorText(int av_error);

struct SourceInfo {
  uint32_t rate = 0;             // Hz of the delivered PCM (the stream's first rate)
  uint32_t channels = 0;         // delivered: 1, or 2 for every source with two or more
  uint32_t source_channels = 0;  // in the stream
  uint32_t bits = 16;            // delivered, always 16
  int64_t length_frames = -1;    // delivered frames in the whole stream, -1 when unknown
  int64_t bit_rate = 0;          // of the audio stream (or the file), bits per second; 0 unknown
  bool has_video = false;
  std::string codec;      // short name of the audio codec
  std::string container;  // short name of the demuxer
};

class AudioSource {
 public:
  AudioSource();
  ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // Opens a regular file and its best audio stream. False with a reason for anything else; the
  // object is then closed.
  bool Open(const std::string& path, std::string* reason);
  void Close();
  bool IsOpen() const;

  // Places at most capacity bytes (whole frames) of PCM in out and returns their number; 0 at the
  // end of the stream or after a failure (failed() and error() tell which). Damaged packets are
  // skipped like a player would; a stream that yields nothing but errors fails.
  size_t Read(void* out, size_t capacity);

  // Moves so that the next Read starts at this frame (clamped at 0). False when the file cannot
  // seek; the position is then unchanged.
  bool SeekToFrame(int64_t frame);
  // Frames delivered so far, counted from the start of the stream.
  int64_t position() const;
  // The length once the end was reached is exactly what was delivered.
  const SourceInfo& info() const;
  bool at_end() const;
  bool failed() const;
  const std::string& error() const;
  size_t frame_bytes() const;

  // A text tag of the file ("title", "artist", "copyright", ...), empty when absent.
  std::string Tag(const char* key) const;

  // Longest time one library call may block on input before it gives up (default 20 s).
  void set_io_timeout_ms(int ms);
  // Makes a blocked or later library call give up at once; Read then fails.
  void Abort();

 private:
  // known_length: frames measured by an earlier open, or -1.
  bool Open(const std::string& path, std::string* reason, int64_t known_length);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellmill::av
