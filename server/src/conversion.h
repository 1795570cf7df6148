// One job inside the conversion server: the decoder side, the driver that moves PCM from the
// decoder to the writer, and the writers. Everything runs on the server's main thread, except the
// data routine of linked decoders, which they call from threads of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "linked_decoder.h"
#include "output_file.h"
#include "pellmill/convert_job.h"
#include "pellmill/gate_protocol.h"
#include "pellmill/plugin.h"

namespace pellmill::server {

inline constexpr size_t kPcmBufferSize = 49152;

inline constexpr const char* kCancelledReason = "the conversion was cancelled";

// A song whose decoder ends before this share of the length it announced at open converts what
// was read, with a note saying how much.
inline constexpr double kCompleteShare = 0.98;

// The canonical 44-byte RIFF WAVE header.
struct WavHeader {
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint32_t data_length = 0;
  uint32_t riff_length = 0;
  uint32_t bytes_per_second = 176400;
  uint16_t block_align = 4;

  void Serialize(unsigned char out[44]) const;
  // Fills the lengths, block align and bytes per second from the file's length and writes the
  // header again at offset 0. False when the file cannot hold them (over 4 GiB) or a write fails.
  bool Complete(OutputFile& file, std::string* reason);
};

class Conversion {
 public:
  virtual ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // Runs the job to its end. False with reason() on failure. A cancelled run fails with
  // kCancelledReason and completes nothing: the writer's temporary file is discarded when the
  // conversion is destroyed, so no partial file appears under the output's name.
  bool Run();

  virtual bool OpenWriter() = 0;
  // n bytes of PCM in pcm(), in the source format. False when the output cannot be written.
  virtual bool WriteBlock(int n);
  // Completes the output. False when it cannot be completed.
  virtual bool FinishWriter();

  // Writers that look at the input once, with its decoder open, before the decode loop opens it
  // again: they may turn it into a WAV in the job's format and read that instead.
  virtual bool LooksAtInputFirst() const { return false; }
  // Writers whose encoder reads the input file itself on threads of its own: the driver waits for
  // the encoder's end instead of moving PCM, and the writer gets no blocks.
  virtual bool EncodesFromFile() const { return false; }
  // For those writers: kEncoderEnded or kEncoderFailed once the encoder has stopped, anything else
  // while it runs; how far it is (0-100); a count that grows while it works (an encoder whose
  // count stands still for encoder_stall_ms fails the job); and a request to stop at once.
  virtual int EncoderRunState() { return kEncoderEnded; }
  virtual int EncoderPercent() { return 0; }
  virtual int64_t EncoderWork() { return 0; }
  // Frames the encoder expects to read from its input, 0 when unknown; with EncoderWork in frames.
  virtual int64_t EncoderTotal() { return 0; }
  virtual void StopEncoder() {}
  static constexpr int kEncoderEnded = 4;
  static constexpr int kEncoderFailed = 5;

  // False when no decoder plug-in serves the input's extension: the conversion cannot be used.
  bool ok() const { return decoder_ != nullptr; }
  const ConvertJob& job() const { return job_; }
  const std::string& reason() const { return reason_; }
  // What the user should know of a run that succeeded: how much of a damaged input could be read.
  // Empty when everything was read.
  const std::string& note() const { return note_; }
  unsigned char* pcm() { return pcm_.data(); }

  // The data routine that linked decoders call with pushed PCM.
  static int32_t DataRoutine(const void* buffer, int32_t bytes);

 protected:
  // Copies the job and looks up the plug-in decoder for the input's extension; ok() tells.
  explicit Conversion(const ConvertJob& job);

  // Sets the source format from the decoder (plug-in or linked); every OpenWriter calls it first.
  bool OpenDecoderSide();
  // Compares the source format with the job's and sets the resample/rebits/rechannel flags.
  void CompareFormats();
  // Writes the input in the job's format to a temporary WAV and switches to reading that.
  bool Reformat();
  // The linear gain a normalising job applies to its PCM; 1.0 for every other job.
  double NormaliseGain() const;
  // Writers that take a WAV in the job's format reformat also when the gain must be applied.
  bool Normalises() const { return NormaliseGain() != 1.0; }
  // Multiplies bits-wide PCM (8-bit unsigned, 16-bit signed) by gain in place, rounding to the
  // nearest value and holding samples at full scale rather than wrapping them.
  static void ApplyGain(unsigned char* pcm, size_t bytes, int bits, double gain);
  bool Fail(std::string reason);
  // The reason of a run that could decode nothing at all.
  bool FailNothingDecoded();
  // Notes how much was read when less than kCompleteShare of the song's length came out.
  void NoteShortfall(double read_seconds, double total_seconds);
  // Seconds of PCM in the source format.
  double SourceSeconds(uint64_t bytes) const;

  ConvertJob job_;
  std::vector<unsigned char> pcm_;
  const PluginDescriptor* decoder_ = nullptr;
  std::string decoder_name_;
  int64_t length_ = 0;
  uint32_t source_bits_ = 0;
  uint32_t source_rate_ = 0;
  int32_t source_channels_ = 0;
  int32_t source_bit_rate_ = 0;
  bool resample_ = false, rechannel_ = false, rebits_ = false, convert_ = false;
  LinkedKind linked_input_ = LinkedKind::kNone;
  bool writer_open_ = false;
  bool decoder_open_ = false;
  std::string reformat_path_;
  std::string wma_input_path_;
  std::string report_path_;
  std::string reason_;
  std::string note_;
  int last_percent_ = -1;  // of the last progress report

 private:
  bool RunPluginLoop();
  bool LookAtInputFirst();
  bool RunFileEncoder();
  bool RunLinked(LinkedKind kind);
  bool RunWmaInputPass();
  void OpenPlugin();
  bool OpenPluginChecked();
  void ClosePlugin();
  void RemoveTemporaries();
  void Report(int64_t position);
};

// Makes the conversion for a job's output kind. Null with a reason when the kind has no writer,
// no decoder serves the input, or the writer's encoder is missing.
std::unique_ptr<Conversion> MakeConversion(const ConvertJob& job, std::string* reason);
std::unique_ptr<Conversion> MakeWavConversion(const ConvertJob& job, std::string* reason);
std::unique_ptr<Conversion> MakeMp3Conversion(const ConvertJob& job, std::string* reason);
std::unique_ptr<Conversion> MakeDacConversion(const ConvertJob& job, std::string* reason);
std::unique_ptr<Conversion> MakeRaConversion(const ConvertJob& job, std::string* reason);
std::unique_ptr<Conversion> MakeWmaConversion(const ConvertJob& job, std::string* reason);

// The fields of the job's extra text (separated by the byte 0x01), each cut to at most max_bytes
// at a character boundary; fields beyond the text are empty.
std::vector<std::string> ExtraFields(const ConvertJob& job, const std::vector<size_t>& max_bytes);

// Process-wide state of the driver.
struct DriverState {
  std::atomic<int> cancel{0};
  // Set when the gate closes during a run: the output is discarded, the run fails.
  std::atomic<int> abandoned{0};
  std::atomic<Conversion*> active{nullptr};
  // Pushed PCM: bytes taken, and whether a block could not be written.
  std::atomic<uint64_t> pushed{0};
  std::atomic<int> push_failed{0};
  // A linked decoder that neither delivers nor moves its position this long fails the job.
  int linked_stall_ms = 15000;
  // An encoder that reads its input file itself and does not move this long fails the job.
  int encoder_stall_ms = 30000;
  WavHeader header_template;
  // The result of the last measuring job that ran to its end.
  GateLoudness measured{};
  bool has_measured = false;
  std::vector<uint32_t> resample_index;  // grows, never shrinks
};
DriverState& Driver();

}  // namespace pellmill::server
