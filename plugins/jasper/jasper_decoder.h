// jasper: AC-3 files and the sound of MPEG program streams (DVD .vob, .mpg). One open file at a
// time; the plug-in face (jasper.cpp) holds one object in static data.
//
// Three ways of working, chosen afresh at every Open:
//  - pass-through: when an inner plug-in is present (its path is given at construction), every
//    operation goes to it unchanged, until Command(PLUGIN_CMD_PASS_THROUGH, nonzero);
//  - AC-3: the file is cut into frames and each is decoded with VIRIV3;
//  - program stream (.vob, .mpg, .mpeg): Mica splits the file into packets, the sound streams met
//    are kept in a table of 48, and the chosen stream is decoded by its kind: LPCM here, AC-3 with
//    VIRIV3, MPEG audio with garnet.
// What Read delivers is always 16-bit PCM with the rate and the one or two channels that
// GetInfo(0) and GetInfo(1) report: multichannel sound is mixed to stereo here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ac3_frames.h"
#include "lpcm.h"
#include "pellmill/plugin.h"

struct Viriv3;

namespace pellmill::jasper {

class QueueMpegDecoder;

// GetInfo questions beyond the contract's.
constexpr int32_t kInfoDecoderKind = 8;   // 43 AC-3, 44 LPCM, MPEG layer 1-3, 45 other
constexpr int32_t kInfoChannelMode = 17;  // channel-mode code
constexpr int32_t kInfoLfe = 18;          // 1 when the sound carries an LFE channel

// Kinds of program-stream sound (as Mica reports them).
enum Kind : int32_t {
  kNoKind = 0,
  kLpcm = 2,
  kAc3 = 3,
  kMpeg = 4,
  kMpegExt = 5,
  kDts = 6,
  kSdds = 7
};

class Jasper {
 public:
  // inner: path of the plug-in to pass every call on to when it exists; empty for none.
  explicit Jasper(std::string inner);
  ~Jasper();
  Jasper(const Jasper&) = delete;
  Jasper& operator=(const Jasper&) = delete;

  // 1 on success; 0 when the file cannot be opened or holds no sound jasper can decode.
  int32_t Open(const char* path);
  // Positions are bytes of the input file.
  int32_t Seek(int32_t offset, int32_t origin);
  void Start();
  // At most capacity bytes of whole samples; what a frame has beyond that waits for the next call.
  int32_t Read(void* buffer, int32_t capacity);
  int32_t Write(const void* buffer, int32_t bytes);
  int32_t Auxiliary();
  void Stop();
  void Close();
  int32_t GetInfo(int32_t question) const;
  // PLUGIN_CMD_SELECT_STREAM answers the number within the kind, or -1 when the stream is not in
  // the table or cannot be decoded (the selection stays); PLUGIN_CMD_PASS_THROUGH answers 1;
  // PLUGIN_CMD_STREAM_TABLE copies the table.
  int32_t Command(int32_t command, intptr_t value);

  // The packet routine's work (called by Mica during a parse step).
  void OnPacket(int32_t kind, int32_t number, const uint8_t* data, int32_t bytes);
  // Bytes of the selected stream, from the packet queue; 0 at its end.
  int32_t TakeBytes(uint8_t* dst, int32_t n);

  const PluginStreamEntry* table() const { return table_; }

 private:
  enum class Mode { kNone, kInner, kAc3File, kProgram };

  bool LoadInner();
  bool OpenAc3File(const char* path);
  bool OpenProgram(const char* path);
  // Sets up decoding of the selected stream from the start of the file; false when it cannot be
  // decoded.
  bool SetUpSelected();
  void ReleaseKindDecoder();
  void ClearQueue();
  // Back to the start of the input (or to pos), everything half decoded forgotten.
  void RestartAc3();
  void RestartProgram(int32_t pos);
  bool FindAc3Format();
  // The next piece of PCM into pending_; false at the end.
  bool NextPcm();
  bool NextAc3();
  bool NextMpeg();
  bool NextLpcm();
  void SetPending(const int16_t* pcm, int32_t bytes, int32_t haveChannels);

  // Pass-through.
  std::string innerPath_;
  void* innerLibrary_ = nullptr;
  const PluginDescriptor* inner_ = nullptr;
  bool innerTried_ = false;
  bool passThroughOff_ = false;

  Mode mode_ = Mode::kNone;

  // Facts of what Read delivers and of the source.
  int32_t rate_ = 0;
  int32_t channels_ = 0;
  int32_t bitRateKbps_ = 0;
  int32_t modeCode_ = 0;
  int32_t lfe_ = 0;
  int32_t layer_ = 0;
  int64_t size_ = 0;
  int32_t ac3FrameBytes_ = 0;

  // AC-3 input.
  class FileSource : public ByteSource {
   public:
    FILE* file = nullptr;
    int64_t pos = 0;
    int32_t Pull(uint8_t* dst, int32_t n) override;
  };
  class QueueSource : public ByteSource {
   public:
    Jasper* owner = nullptr;
    int32_t Pull(uint8_t* dst, int32_t n) override { return owner->TakeBytes(dst, n); }
  };
  FileSource file_;
  QueueSource queueSource_;
  Ac3Framer framer_;
  Viriv3* viriv3_ = nullptr;
  uint8_t frame_[Ac3Framer::kMaxFrame];
  int32_t badFrames_ = 0;

  // Program stream.
  PluginStreamEntry table_[PLUGIN_STREAM_TABLE_SIZE];
  Kind kind_ = kNoKind;
  int32_t number_ = 0;
  bool packetArrived_ = false;
  uint8_t lpcmFormatByte_[8] = {};
  bool lpcmFormatKnown_[8] = {};
  LpcmFormat lpcm_;
  bool lpcmFindStart_ = true;
  std::unique_ptr<QueueMpegDecoder> mpeg_;
  std::mutex queueLock_;
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> spare_;  // packet buffers kept for reuse
  std::vector<uint8_t> carry_;
  size_t carryPos_ = 0;

  // Decoded PCM not yet delivered; work buffers allocated once per object.
  static constexpr int32_t kWorkBytes = 98304;
  std::vector<int16_t> pcm_;
  std::vector<int16_t> converted_;
  std::vector<uint8_t> work_;
  const uint8_t* pending_ = nullptr;
  int32_t pendingBytes_ = 0;
};

}  // namespace pellmill::jasper
