#include "conversion.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "pellmill/message.h"
#include "pellmill/platform/files.h"
#include "pellmill/platform/paths.h"
#include "pellmill/plugin_registry.h"
#include "server_state.h"

namespace pellmill::server {

using pellmill::Message;
using pellmill::MessageCode;

namespace {

void PutLe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool CopyPath(char (&field)[CONVERT_JOB_PATH_SIZE], const std::string& path) {
  if (path.size() >= CONVERT_JOB_PATH_SIZE) return false;
  std::memset(field, 0, sizeof field);
  std::memcpy(field, path.c_str(), path.size());
  return true;
}

// The linked decoder in use: process-wide, because a nested reformat run reads from the decoder
// that the outer writer opened.
struct LinkedSession {
  const LinkedDecoderApi* api = nullptr;
  void* handle = nullptr;
  const LinkedDecoderInfo* info = nullptr;
  LinkedKind kind = LinkedKind::kNone;
};
LinkedSession g_linked;

void CloseLinked() {
  if (g_linked.handle) {
    g_linked.api->stop(g_linked.handle);
    g_linked.api->close(g_linked.handle);
  }
  g_linked = LinkedSession{};
}

}  // namespace

DriverState& Driver() {
  static DriverState state;
  return state;
}

ServerState& State() {
  static ServerState state;
  return state;
}

void WavHeader::Serialize(unsigned char out[44]) const {
  std::memcpy(out, "RIFF", 4);
  PutLe32(out + 4, riff_length);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  PutLe32(out + 16, 16);
  PutLe16(out + 20, 1);
  PutLe16(out + 22, channels);
  PutLe32(out + 24, rate);
  PutLe32(out + 28, bytes_per_second);
  PutLe16(out + 32, block_align);
  PutLe16(out + 34, bits);
  std::memcpy(out + 36, "data", 4);
  PutLe32(out + 40, data_length);
}

bool WavHeader::Complete(OutputFile& file, std::string* reason) {
  int64_t length = file.Size();
  if (length < 44) {
    *reason = file.error().empty() ? "the WAV output is shorter than its header" : file.error();
    return false;
  }
  if (length - 8 > 0xFFFFFFFFll) {
    *reason = "the WAV output would exceed the 4 GiB a WAV file can describe";
    return false;
  }
  data_length = static_cast<uint32_t>(length - 44);
  riff_length = static_cast<uint32_t>(length - 8);
  block_align = static_cast<uint16_t>((bits / 8) * channels);
  bytes_per_second = static_cast<uint32_t>(block_align) * rate;
  unsigned char bytes[44];
  Serialize(bytes);
  if (!file.WriteAt(0, bytes, sizeof bytes)) {
    *reason = file.error();
    return false;
  }
  return true;
}

Conversion::Conversion(const ConvertJob& job) : job_(job), pcm_(kPcmBufferSize, 0) {
  if (const PluginEntry* entry = State().registry.Find(job_.inputPath)) {
    decoder_ = entry->descriptor;
    decoder_name_ = entry->descriptor->name ? entry->descriptor->name : entry->path;
  }
  report_path_ = job_.inputPath;
  if (decoder_) Driver().active = this;
}

Conversion::~Conversion() {
  if (decoder_open_) ClosePlugin();
  RemoveTemporaries();
  if (Driver().active == this) Driver().active = nullptr;
}

bool Conversion::WriteBlock(int) {
  return true;
}
bool Conversion::FinishWriter() {
  return true;
}

bool Conversion::Fail(std::string reason) {
  if (reason_.empty()) reason_ = std::move(reason);
  return false;
}

bool Conversion::FailNothingDecoded() {
  return Fail(Message::Text(MessageCode::kNothingDecoded, {report_path_}));
}

void Conversion::NoteShortfall(double read_seconds, double total_seconds) {
  // The first note stays: a nested run or an input pass saw the damaged original.
  if (!note_.empty() || !(total_seconds > 0) || read_seconds >= kCompleteShare * total_seconds) {
    return;
  }
  char read[32], total[32];
  std::snprintf(read, sizeof read, "%.1f", read_seconds);
  std::snprintf(total, sizeof total, "%.1f", total_seconds);
  note_ = Message::Text(MessageCode::kPartlyRead, {read, total});
}

double Conversion::SourceSeconds(uint64_t bytes) const {
  const double per_second =
      static_cast<double>(source_rate_) * source_channels_ * (source_bits_ / 8);
  return per_second > 0 ? static_cast<double>(bytes) / per_second : 0;
}

void Conversion::OpenPlugin() {
  decoder_open_ = decoder_->Open(job_.inputPath) != 0;
}

bool Conversion::OpenPluginChecked() {
  OpenPlugin();
  if (!decoder_open_) {
    return Fail(Message::Text(MessageCode::kDecoderCannotRead, {decoder_name_, job_.inputPath}));
  }
  return true;
}

void Conversion::ClosePlugin() {
  if (decoder_open_) decoder_->Close();
  decoder_open_ = false;
}

bool Conversion::OpenDecoderSide() {
  if (linked_input_ != LinkedKind::kNone) {
    if (!g_linked.handle) {
      std::string why;
      const LinkedDecoderApi* api = LinkedDecoder(linked_input_, &why);
      if (!api) return Fail(why);
      g_linked.api = api;
      g_linked.kind = linked_input_;
      g_linked.handle = api->open(0, job_.inputPath, 0, &Conversion::DataRoutine);
      if (!g_linked.handle) {
        g_linked = LinkedSession{};
        const std::string why = api->ErrorOf(nullptr);
        const std::string kind = LinkedKindName(linked_input_);
        return Fail(
            why.empty()
                ? Message::Text(MessageCode::kLinkedCannotOpen, {kind, job_.inputPath})
                : Message::Text(MessageCode::kLinkedCannotOpenWhy, {kind, job_.inputPath, why}));
      }
      if (!api->info(g_linked.handle, &g_linked.info) || !g_linked.info || !g_linked.info->format) {
        CloseLinked();
        return Fail(Message::Text(MessageCode::kLinkedNoFormat,
                                  {LinkedKindName(linked_input_), job_.inputPath}));
      }
    }
    const LinkedWaveFormat* format = g_linked.info->format;
    source_bits_ = format->bits_per_sample;
    source_rate_ = format->sample_rate;
    source_channels_ = format->channels;
  } else {
    source_bits_ = static_cast<uint32_t>(decoder_->GetInfo(PLUGIN_INFO_BITS));
    source_rate_ = static_cast<uint32_t>(decoder_->GetInfo(PLUGIN_INFO_SAMPLE_RATE));
    source_channels_ = decoder_->GetInfo(PLUGIN_INFO_CHANNELS);
    source_bit_rate_ = decoder_->GetInfo(PLUGIN_INFO_BIT_RATE);
  }
  // A format the writers cannot take would divide by zero or mislay samples further on.
  if ((source_bits_ != 8 && source_bits_ != 16) || source_rate_ == 0 || source_rate_ > 384000 ||
      source_channels_ < 1 || source_channels_ > 2) {
    return Fail(Message::Text(MessageCode::kUnusableFormat,
                              {job_.inputPath, std::to_string(source_rate_),
                               std::to_string(source_channels_), std::to_string(source_bits_)}));
  }
  return true;
}

void Conversion::CompareFormats() {
  resample_ = source_rate_ != static_cast<uint32_t>(job_.sampleRate);
  rebits_ = source_bits_ != job_.bitsPerSample;
  rechannel_ = source_channels_ != static_cast<int32_t>(job_.channels);
  convert_ = resample_ || rebits_ || rechannel_;
}

bool Conversion::Reformat() {
  ClosePlugin();
  std::string path =
      platform::CreateTempFile(std::string(platform::BaseName(job_.inputPath)), ".wav");
  if (path.empty()) return Fail(Message::Text(MessageCode::kNoTempFile, {platform::TempFolder()}));
  ConvertJob copy = job_;
  if (!CopyPath(copy.outputPath, path)) {
    platform::RemoveFile(path);
    return Fail(Message::Text(MessageCode::kTempPathTooLong, {path}));
  }
  copy.outputKind = OUTPUT_KIND_WAV;
  std::string why;
  std::unique_ptr<Conversion> nested = MakeWavConversion(copy, &why);
  bool ok = nested && nested->Run();
  if (nested && !ok) why = nested->reason();
  // The nested run read the original input: what it could not read is this run's note.
  if (nested && ok && note_.empty()) note_ = nested->note();
  nested.reset();
  if (!ok) {
    platform::RemoveFile(path);
    Driver().active = this;
    return Fail(Message::Text(MessageCode::kConvertInputFailed, {why}));
  }
  CopyPath(job_.inputPath, path);
  reformat_path_ = path;
  const PluginEntry* wav = State().registry.FindExtension("wav");
  Driver().active = this;
  if (!wav) return Fail(Message::Text(MessageCode::kNoWavDecoder, {}));
  decoder_ = wav->descriptor;
  decoder_name_ = wav->descriptor->name ? wav->descriptor->name : wav->path;
  return true;
}

double Conversion::NormaliseGain() const {
  if (!(job_.reserved & CONVERT_JOB_OPTION_NORMALISE) ||
      (job_.reserved & CONVERT_JOB_OPTION_MEASURE) ||
      !(job_.gain.flags & CONVERT_JOB_GAIN_NORMALISE) || job_.gain.normaliseGain == 0) {
    return 1.0;
  }
  // Hundredths of a dB; a damaged record cannot ask for more than +-60 dB.
  const int32_t centi_db = std::clamp(job_.gain.normaliseGain, -6000, 6000);
  return std::pow(10.0, centi_db / 2000.0);
}

void Conversion::ApplyGain(unsigned char* pcm, size_t bytes, int bits, double gain) {
  if (gain == 1.0) return;
  if (bits == 16) {
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      int16_t s;
      std::memcpy(&s, pcm + i, 2);
      const double v = std::nearbyint(s * gain);
      s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
      std::memcpy(pcm + i, &s, 2);
    }
  } else {
    for (size_t i = 0; i < bytes; ++i) {
      const double v = std::nearbyint((pcm[i] - 128) * gain);
      pcm[i] = static_cast<unsigned char>(std::clamp(v, -128.0, 127.0) + 128);
    }
  }
}

void Conversion::RemoveTemporaries() {
  if (!reformat_path_.empty()) platform::RemoveFile(reformat_path_);
  if (!wma_input_path_.empty()) platform::RemoveFile(wma_input_path_);
  reformat_path_.clear();
  wma_input_path_.clear();
}

void Conversion::Report(int64_t position) {
  int64_t percent = length_ > 0 ? position * 100 / length_ : 0;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // The listener shows percents: a block that does not change it needs no round trip.
  if (percent == last_percent_) return;
  last_percent_ = static_cast<int>(percent);
  State().reporter.Send(platform::kMessageProgress, static_cast<uint32_t>(percent),
                        report_path_.c_str(), report_path_.size());
}

int32_t Conversion::DataRoutine(const void* buffer, int32_t bytes) {
  Conversion* active = Driver().active.load();
  if (!active || bytes < 0 || static_cast<size_t>(bytes) > kPcmBufferSize) {
    Driver().push_failed = 1;
    return 0;
  }
  // A cancel stops a decoder that pushes at once: it ends on the refused block.
  if (Driver().cancel.load() || Driver().abandoned.load()) return 0;
  std::memcpy(active->pcm(), buffer, static_cast<size_t>(bytes));
  if (!active->WriteBlock(bytes)) {
    Driver().push_failed = 1;
    return 0;
  }
  Driver().pushed += static_cast<uint64_t>(bytes);
  return 1;
}

namespace {

enum class PushEnd { kDone, kCancelled, kFailed, kStalled, kRefused };

// Waits while a linked decoder pushes PCM. The decoder's own end of stream ends the wait, not its
// position reaching the duration it announced: a wrong or missing duration would otherwise cut the
// output short or never end. A decoder that neither delivers nor moves for linked_stall_ms fails.
PushEnd WaitForPushedPcm() {
  using namespace std::chrono;
  // Checked often, so that a short file does not wait for a slow tick.
  constexpr auto kPoll = milliseconds(20);
  auto last_move = steady_clock::now();
  uint64_t last_pushed = Driver().pushed.load();
  uint64_t last_position = 0;
  for (;;) {
    if (Driver().cancel.load() || Driver().abandoned.load()) return PushEnd::kCancelled;
    if (!g_linked.handle || !g_linked.info) return PushEnd::kDone;
    LinkedPosition position{};
    g_linked.api->position(g_linked.handle, &position);
    if (Driver().push_failed.load()) return PushEnd::kRefused;
    if (position.delivering == 0) return position.failed ? PushEnd::kFailed : PushEnd::kDone;
    const uint64_t pushed = Driver().pushed.load();
    if (pushed != last_pushed || position.position != last_position) {
      last_pushed = pushed;
      last_position = position.position;
      last_move = steady_clock::now();
    } else if (steady_clock::now() - last_move > milliseconds(Driver().linked_stall_ms)) {
      return PushEnd::kStalled;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

bool Conversion::RunLinked(LinkedKind kind) {
  linked_input_ = kind;
  if (!OpenWriter()) {
    CloseLinked();
    return Fail(Message::Text(MessageCode::kCannotOpenOutput, {job_.outputPath}));
  }
  if (!g_linked.handle) {
    // The writer turned the input into a WAV in the job's format and reads that instead.
    linked_input_ = LinkedKind::kNone;
    writer_open_ = true;
    return true;
  }
  const std::string kind_name = LinkedKindName(kind);
  Driver().pushed = 0;
  Driver().push_failed = 0;
  if (!g_linked.api->run(g_linked.handle, 0, 0, -1, -1)) {
    std::string why = g_linked.api->ErrorOf(g_linked.handle);
    CloseLinked();
    if (Driver().abandoned.load()) return Fail(Message::Text(MessageCode::kAbandoned, {}));
    if (Driver().cancel.load()) return Fail(kCancelledReason);
    if (Driver().push_failed.load()) return Fail(Message::Text(MessageCode::kWriteFailed, {}));
    return Fail(
        why.empty()
            ? Message::Text(MessageCode::kLinkedCannotDecode, {kind_name, job_.inputPath})
            : Message::Text(MessageCode::kLinkedCannotDecodeWhy, {kind_name, job_.inputPath, why}));
  }
  const PushEnd end = WaitForPushedPcm();
  const std::string why = g_linked.api->ErrorOf(g_linked.handle);
  const uint64_t duration = g_linked.info ? g_linked.info->duration : 0;
  CloseLinked();
  switch (end) {
    case PushEnd::kFailed:
      return Fail(
          why.empty()
              ? Message::Text(MessageCode::kLinkedFailedOn, {kind_name, job_.inputPath})
              : Message::Text(MessageCode::kLinkedFailedOnWhy, {kind_name, job_.inputPath, why}));
    case PushEnd::kStalled:
      return Fail(Message::Text(
          MessageCode::kLinkedStalled,
          {kind_name, job_.inputPath, std::to_string(Driver().linked_stall_ms / 1000)}));
    case PushEnd::kRefused:
      return Fail(Message::Text(MessageCode::kWriteFailed, {}));
    case PushEnd::kCancelled:
      // Not completed: the output is discarded with the writer.
      if (Driver().abandoned.load()) return Fail(Message::Text(MessageCode::kAbandoned, {}));
      return Fail(kCancelledReason);
    case PushEnd::kDone:
      break;
  }
  const uint64_t pushed = Driver().pushed.load();
  if (pushed == 0) return FailNothingDecoded();
  if (duration > 0) {
    // Durations are in 100 ns for Windows Media, in frames of the delivered PCM otherwise.
    NoteShortfall(SourceSeconds(pushed), kind == LinkedKind::kWma
                                             ? static_cast<double>(duration) / 1e7
                                             : static_cast<double>(duration) / source_rate_);
  }
  bool finished = FinishWriter();
  if (Driver().abandoned.load()) return Fail(Message::Text(MessageCode::kAbandoned, {}));
  if (!finished) return Fail(Message::Text(MessageCode::kCompleteFailed, {}));
  return true;
}

bool Conversion::RunWmaInputPass() {
  // The Windows Media decoder pushes into a temporary WAV, which the "wav" plug-in then reads.
  linked_input_ = LinkedKind::kWma;
  if (!OpenDecoderSide()) return false;
  std::string path =
      platform::CreateTempFile(std::string(platform::BaseName(job_.inputPath)) + "WMA", ".wav");
  if (path.empty()) {
    CloseLinked();
    return Fail(Message::Text(MessageCode::kNoTempFile, {platform::TempFolder()}));
  }
  wma_input_path_ = path;
  // Writers see the pass as a WAV output in the decoder's own format.
  ConvertJob copy = job_;
  CopyPath(copy.outputPath, path);
  copy.sampleRate = static_cast<int32_t>(source_rate_);
  copy.channels = static_cast<uint16_t>(source_channels_);
  copy.bitsPerSample = static_cast<uint16_t>(source_bits_);
  copy.outputKind = OUTPUT_KIND_WAV;
  // The pass only unpacks the input: the job's own writer measures or applies the gain.
  copy.reserved &=
      static_cast<uint16_t>(~(CONVERT_JOB_OPTION_MEASURE | CONVERT_JOB_OPTION_NORMALISE));
  std::string why;
  std::unique_ptr<Conversion> pass = MakeWavConversion(copy, &why);
  if (!pass) {
    CloseLinked();
    return Fail(why);
  }
  pass->linked_input_ = LinkedKind::kWma;
  bool ok = pass->RunLinked(LinkedKind::kWma);
  if (!ok) return Fail(pass->reason());
  note_ = pass->note();
  pass.reset();
  Driver().active = this;
  CopyPath(job_.inputPath, path);
  const PluginEntry* wav = State().registry.FindExtension("wav");
  if (!wav) return Fail(Message::Text(MessageCode::kNoWavDecoder, {}));
  decoder_ = wav->descriptor;
  decoder_name_ = wav->descriptor->name ? wav->descriptor->name : wav->path;
  linked_input_ = LinkedKind::kNone;
  return true;
}

bool Conversion::RunPluginLoop() {
  if (!OpenPluginChecked()) return false;
  int64_t length = decoder_->Seek(0, PLUGIN_SEEK_END);
  // Only a length in the decoder's own unit can be compared with its positions.
  const bool length_known = length >= 0;
  if (length == -1) length = platform::FileSize(job_.inputPath);
  if (length < 0) {
    ClosePlugin();
    return Fail(Message::Text(MessageCode::kLengthUnknown, {job_.inputPath}));
  }
  length_ = length;
  // Where the sound starts (past a leading tag, say): the share read is measured from here.
  const int64_t start = decoder_->Seek(0, PLUGIN_SEEK_SET);
  // The song's length in time as the decoder tells it at open (what the song list shows).
  const int32_t length_ms = decoder_->GetInfo(PLUGIN_INFO_DURATION_MS);
  const int32_t length_s = length_ms > 0 ? 0 : decoder_->GetInfo(PLUGIN_INFO_DURATION_SECONDS);
  const double length_seconds = length_ms > 0 ? length_ms / 1000.0 : std::max(length_s, 0);
  if (!writer_open_) {
    if (!OpenWriter()) {
      ClosePlugin();
      return Fail(Message::Text(MessageCode::kCannotOpenOutput, {job_.outputPath}));
    }
    writer_open_ = true;
  }
  decoder_->Start();
  const int capacity = ReadCapacity(decoder_);
  bool ok = true;
  uint64_t delivered = 0;
  int64_t position = start;
  for (;;) {
    int32_t n = decoder_->Read(pcm_.data(), capacity);
    if (n <= 0) break;
    if (n > capacity) {
      ok = Fail(Message::Text(MessageCode::kTooMuchPcm, {decoder_name_}));
      break;
    }
    position = decoder_->Seek(0, PLUGIN_SEEK_CUR);
    Report(position);
    if (Driver().cancel.load()) {
      // Never completed: the writer's temporary file goes with the conversion, so nothing
      // half-written appears under the output's name.
      ok = Fail(kCancelledReason);
      break;
    }
    if (!WriteBlock(n)) {
      ok = Fail(Message::Text(MessageCode::kWriteFailed, {}));
      break;
    }
    delivered += static_cast<uint64_t>(n);
  }
  if (ok && Driver().abandoned.load()) ok = Fail(Message::Text(MessageCode::kAbandoned, {}));
  // Nothing read is a failure, not an empty output; the writer discards what it began.
  if (ok && delivered == 0) ok = FailNothingDecoded();
  const double read_seconds = SourceSeconds(delivered);
  if (ok && length_seconds > 0) {
    NoteShortfall(read_seconds, length_seconds);
  } else if (ok && length_known && length > start && position > start) {
    // A decoder that does not tell its length in time: the share of its length in its own unit
    // that the position reached, and the length in time from its pace over what was read.
    const double share =
        static_cast<double>(position - start) / static_cast<double>(length - start);
    NoteShortfall(read_seconds, read_seconds / share);
  }
  if (ok && !FinishWriter()) ok = Fail(Message::Text(MessageCode::kCompleteFailed, {}));
  decoder_->Stop();
  ClosePlugin();
  if (Driver().active == this) Driver().active = nullptr;
  return ok;
}

bool Conversion::LookAtInputFirst() {
  if (!OpenPluginChecked()) return false;
  if (!OpenWriter()) {
    ClosePlugin();
    return Fail(Message::Text(MessageCode::kCannotOpenOutput, {job_.outputPath}));
  }
  writer_open_ = true;
  // The writer may have replaced the input and its decoder meanwhile.
  ClosePlugin();
  return true;
}

bool Conversion::RunFileEncoder() {
  if (!writer_open_) {
    if (!OpenPluginChecked()) return false;
    if (!OpenWriter()) {
      ClosePlugin();
      return Fail(Message::Text(MessageCode::kCannotOpenOutput, {job_.outputPath}));
    }
    writer_open_ = true;
    ClosePlugin();
  }
  using namespace std::chrono;
  constexpr auto kPoll = milliseconds(20);
  length_ = 100;
  auto last_move = steady_clock::now();
  int64_t last_work = -1;
  for (;;) {
    if (Driver().cancel.load() || Driver().abandoned.load()) {
      // Never completed: the writer discards its output.
      StopEncoder();
      if (Driver().abandoned.load()) return Fail(Message::Text(MessageCode::kAbandoned, {}));
      return Fail(kCancelledReason);
    }
    const int state = EncoderRunState();
    if (state == kEncoderFailed) break;
    if (state == kEncoderEnded) {
      // Nothing encoded is a failure; the writer discards what it began.
      const int64_t work = EncoderWork();
      if (work == 0) return FailNothingDecoded();
      const int64_t total = EncoderTotal();
      if (total > 0 && job_.sampleRate > 0) {
        NoteShortfall(static_cast<double>(work) / job_.sampleRate,
                      static_cast<double>(total) / job_.sampleRate);
      }
      break;
    }
    Report(EncoderPercent());
    const int64_t work = EncoderWork();
    if (work != last_work) {
      last_work = work;
      last_move = steady_clock::now();
    } else if (steady_clock::now() - last_move > milliseconds(Driver().encoder_stall_ms)) {
      StopEncoder();
      return Fail(
          Message::Text(MessageCode::kEncoderStalled,
                        {job_.inputPath, std::to_string(Driver().encoder_stall_ms / 1000)}));
    }
    std::this_thread::sleep_for(kPoll);
  }
  if (!FinishWriter()) return Fail(Message::Text(MessageCode::kCompleteFailed, {}));
  return true;
}

bool Conversion::Run() {
  if (!decoder_) return Fail(Message::Text(MessageCode::kNoDecoderReads, {job_.inputPath}));
  Driver().active = this;
  bool ok = [&] {
    std::string in_ext(platform::Extension(job_.inputPath));
    LinkedKind kind = LinkedKindForExtension(in_ext);
    if (kind == LinkedKind::kAvi || kind == LinkedKind::kRealMedia) {
      if (!RunLinked(kind)) return false;
      if (!writer_open_) return true;  // the linked decoder delivered everything
    } else if (kind == LinkedKind::kWma) {
      if (!RunWmaInputPass()) return false;
    }
    if (!writer_open_ && LooksAtInputFirst() && !LookAtInputFirst()) return false;
    if (EncodesFromFile()) return RunFileEncoder();
    return RunPluginLoop();
  }();
  RemoveTemporaries();
  if (Driver().active == this) Driver().active = nullptr;
  return ok;
}

}  // namespace pellmill::server
