#include "pellmill/core/player.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/paths.h"
#include "pellmill/scoria.h"

namespace pellmill::core {

namespace {

// The refill routine the output plug-in receives takes no argument: it reaches the one player that
// owns the output through this pointer.
std::atomic<SongPlayer*> g_active{nullptr};

const PluginRefill kRefill = {+[] {
  if (SongPlayer* player = g_active.load()) player->Refill();
}};

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

SongPlayer::SongPlayer(const PluginRegistry* registry)
    : registry_(registry), buffer_(kBlockBytes) {}

SongPlayer::~SongPlayer() {
  UnloadOutput();
  SongPlayer* self = this;
  g_active.compare_exchange_strong(self, nullptr);
}

bool SongPlayer::LoadOutput(const std::string& programFolder) {
  UnloadOutput();
  if (programFolder.empty()) return Fail(PlayFailure::kNoOutput, "no program folder");
  const std::string path = programFolder + "DllFile/scoria.so";
  std::string why;
  void* library = platform::LoadLibrary(path, &why);
  if (!library) return Fail(PlayFailure::kNoOutput, "no audio output (" + why + ")");
  auto entry = reinterpret_cast<GetVeltAudioFn>(platform::FindSymbol(library, PLUGIN_ENTRY_NAME));
  if (!entry) {
    platform::UnloadLibrary(library);
    return Fail(PlayFailure::kNoOutput, "no audio output: " + path + " has no " PLUGIN_ENTRY_NAME);
  }
  library_ = library;
  output_entry_ = entry;
  output_error_ =
      reinterpret_cast<ScoriaLastErrorFn>(platform::FindSymbol(library, SCORIA_LAST_ERROR_NAME));
  return true;
}

void SongPlayer::UseOutput(GetVeltAudioFn entry) {
  UnloadOutput();
  output_entry_ = entry;
}

void SongPlayer::UnloadOutput() {
  Reset();
  UnloadOutputDevice();
  output_entry_ = nullptr;
  output_error_ = nullptr;
  if (library_) platform::UnloadLibrary(library_);
  library_ = nullptr;
}

void SongPlayer::SetEndHandler(EndHandler handler) {
  std::lock_guard lock(mutex_);
  on_end_ = std::move(handler);
}

bool SongPlayer::Fail(PlayFailure failure, std::string reason) {
  failure_ = failure;
  error_ = std::move(reason);
  return false;
}

void SongPlayer::Reset() {
  // The output stays open, paused and emptied below, so that the next song or a stop answers at
  // once; it closes when the player unloads it (or at once for an output that cannot flush).
  const bool keep_output = output_ && PauseOutput();
  std::lock_guard lock(mutex_);
  if (keep_output) FlushOutput();
  if (decoder_) {
    std::unique_lock<std::mutex> plugin = entry_->Lock();
    // Only when the plug-in still holds our song: another user may have closed it meanwhile.
    if (decoder_->Seek(0, PLUGIN_SEEK_CUR) == decoder_position_) {
      decoder_->Stop();
      decoder_->Close();
    }
  }
  ClearSong();
}

void SongPlayer::ClearSong() {
  decoder_ = nullptr;
  output_ = nullptr;
  entry_ = nullptr;
  started_ = ended_ = end_posted_ = false;
  playing_ = false;
  length_ = 0;
  position_ = 0;
  decoder_position_ = 0;
  mark_position_ = 0;
  pcm_since_mark_ = 0;
  step_ = 1;
  path_.clear();
  pass_output_ = false;
}

bool SongPlayer::Play(const std::string& path) {
  if (path.empty()) return Fail(PlayFailure::kEmptyPath, "no file given");
  Reset();
  if (!output_entry_) {
    return Fail(PlayFailure::kNoOutput, error_.empty() ? "no audio output" : error_);
  }
  if (!platform::FileExists(path) || platform::IsDirectory(path)) {
    return Fail(PlayFailure::kMissing, path + ": no such file");
  }
  const std::string ext = LowerExtension(path);
  if (ext == "wma" || ext == "wmv" || ext == "asf" || ext == "avi") {
    return Fail(PlayFailure::kRefusedType, path + ": " + ext + " files are not previewed");
  }
  const PluginEntry* entry = registry_ ? registry_->Find(path) : nullptr;
  if (!entry) {
    return Fail(PlayFailure::kNoDecoder,
                path + ": no decoder plug-in reads files with this extension");
  }
  const PluginDescriptor* output = output_entry_();
  if (!output) return Fail(PlayFailure::kNoOutput, "the audio output gives no record");

  const PluginDescriptor* d = entry->descriptor;
  {
    std::lock_guard lock(mutex_);
    std::unique_lock<std::mutex> plugin = entry->Lock();
    pass_output_ = ext == "ra" || ext == "rm";
    if (pass_output_ && d->Command) {
      d->Command(PLUGIN_CMD_SET_OUTPUT, reinterpret_cast<intptr_t>(output));
    }
    if (!d->Open(path.c_str())) {
      pass_output_ = false;
      return Fail(PlayFailure::kDecoderFailed,
                  path + ": the decoder " + (d->name ? d->name : entry->path) + " cannot read it");
    }
    rate_ = d->GetInfo(PLUGIN_INFO_SAMPLE_RATE);
    channels_ = d->GetInfo(PLUGIN_INFO_CHANNELS);
    bits_ = d->GetInfo(PLUGIN_INFO_BITS);
    const int32_t start = d->Seek(0, PLUGIN_SEEK_CUR);
    const int32_t length = d->Seek(0, PLUGIN_SEEK_END);
    decoder_position_ = d->Seek(start, PLUGIN_SEEK_SET);
    // An unknown length (-1) or an empty song: no percent and no jumps, but it still plays.
    length_ = std::max<int32_t>(length, 0);
    step_ = std::max<int32_t>(length_ / 10, 1);
    position_ = std::max<int32_t>(decoder_position_, 0);
    MarkJump();
    decoder_ = d;
    entry_ = entry;
    output_ = output;
    path_ = path;
    ++generation_;
  }
  if (!OpenOutput()) {
    const PlayFailure failure = failure_;
    const std::string reason = error_;
    Reset();
    return Fail(failure, reason);
  }
  {
    std::lock_guard lock(mutex_);
    std::unique_lock<std::mutex> plugin = entry_->Lock();
    decoder_->Start();
    started_ = true;
  }
  playing_ = true;
  StartRefills();
  failure_ = PlayFailure::kNone;
  error_.clear();
  return true;
}

bool SongPlayer::Reopen() {
  if (pass_output_ && decoder_->Command) {
    decoder_->Command(PLUGIN_CMD_SET_OUTPUT,
                      playing_ ? reinterpret_cast<intptr_t>(output_) : intptr_t{0});
  }
  if (!decoder_->Open(path_.c_str())) return false;
  decoder_->Seek(0, PLUGIN_SEEK_END);
  decoder_->Seek(decoder_position_, PLUGIN_SEEK_SET);
  decoder_->Start();
  decoder_position_ = decoder_->Seek(0, PLUGIN_SEEK_CUR);
  return true;
}

void SongPlayer::MarkJump() {
  mark_position_ = decoder_position_;
  pcm_since_mark_ = 0;
}

int32_t SongPlayer::Pending() const {
  if (!output_ || !playing_ || !output_->Command) return 0;
  return std::max(0, output_->Command(SCORIA_CMD_PENDING, 0));
}

int32_t SongPlayer::HeardPosition(int32_t pending) const {
  if (pending <= 0 || pcm_since_mark_ <= 0) return decoder_position_;
  const double per_byte = static_cast<double>(decoder_position_ - mark_position_) /
                          static_cast<double>(pcm_since_mark_);
  const double heard = decoder_position_ - pending * per_byte;
  return static_cast<int32_t>(
      std::clamp<double>(heard, std::min(mark_position_, decoder_position_), decoder_position_));
}

bool SongPlayer::Reclaim() {
  if (decoder_->Seek(0, PLUGIN_SEEK_CUR) == decoder_position_) return true;
  return Reopen();
}

bool SongPlayer::OpenOutput() {
  if (output_->Command) {
    output_->Command(PLUGIN_CMD_OUTPUT_RATE, rate_);
    output_->Command(PLUGIN_CMD_OUTPUT_CHANNELS, channels_);
    output_->Command(PLUGIN_CMD_OUTPUT_BITS, bits_);
    if (period_frames_ > 0) output_->Command(SCORIA_CMD_PERIOD_FRAMES, period_frames_);
  }
  g_active = this;
  output_open_ = true;  // even a failed Open is closed
  if (!output_->Open(&kRefill)) {
    const char* why = output_error_ ? output_error_() : nullptr;
    return Fail(PlayFailure::kOutputFailed, std::string("the audio output cannot play: ") +
                                                (why && *why ? why : "its Open failed"));
  }
  return true;
}

// Never under mutex_: Close waits for the output's feeder thread, which may be waiting for it.
// The output's audio system is shut down here, on the owning thread, before its library goes:
// nothing of it is left for the unload or the process's end (an output that is not Scoria does
// not know the command and answers 0).
void SongPlayer::UnloadOutputDevice() {
  if (!output_entry_) return;
  const PluginDescriptor* output = output_entry_();
  if (!output) return;
  if (output_open_) output->Close();
  output_open_ = false;
  if (output->Command) output->Command(SCORIA_CMD_SHUTDOWN, 0);
}

// Pauses the output without closing it; false, with the output closed, when it cannot drop what
// it holds. Not under mutex_, for the same reason as CloseOutput.
bool SongPlayer::PauseOutput() {
  output_->Stop();
  if (output_->Command && output_->Command(SCORIA_CMD_FLUSH, 0) == 1) return true;
  output_->Close();
  output_open_ = false;
  return false;
}

// Under mutex_, so that no refill of the old place lands after it: drops what the output holds.
void SongPlayer::FlushOutput() {
  if (output_->Command) output_->Command(SCORIA_CMD_FLUSH, 0);
}

void SongPlayer::CloseOutput() {
  output_->Stop();
  output_->Close();
  output_open_ = false;
}

void SongPlayer::Refill() {
  RefillBlock(false);
}

// The owner's refills after a start or a jump: only while a whole block fits. The feeder may have
// filled the queue meanwhile, and a Write into a full queue would hold the owner until the device
// has played a block or more.
void SongPlayer::StartRefills() {
  for (int i = 0; i < kStartRefills; ++i) {
    if (!RefillBlock(true)) break;
  }
}

bool SongPlayer::RefillBlock(bool only_into_room) {
  std::unique_lock lock(mutex_);
  if (!decoder_ || !output_ || !started_ || !playing_) return false;
  if (only_into_room && output_->Command) {
    // Under mutex_ no refill writes, so the room seen here stays at least as large.
    const int32_t pending = std::max(0, output_->Command(SCORIA_CMD_PENDING, 0));
    if (pending > SCORIA_WRITE_MAX * (SCORIA_QUEUE_WRITES - 1)) return false;
  }
  if (!ended_) {
    int32_t n = 0;
    {
      std::unique_lock<std::mutex> plugin = entry_->Lock();
      if (Reclaim()) {
        n = decoder_->Read(buffer_.data(), kBlockBytes);
        // A plug-in closed by another user at the very place we were reads nothing: open it
        // again once before taking that as the end.
        if (n <= 0 && decoder_position_ < length_ && Reopen()) {
          n = decoder_->Read(buffer_.data(), kBlockBytes);
        }
        decoder_position_ = decoder_->Seek(0, PLUGIN_SEEK_CUR);
      }
    }
    if (n > 0) {
      n = std::min(n, kBlockBytes);
      pcm_since_mark_ += n;
      position_ = decoder_position_;
      output_->Write(buffer_.data(), n);
      return true;
    }
    ended_ = true;
  }
  // The last block is written; the song ends once the output has played it.
  if (end_posted_) return false;
  if (output_->Command && output_->Command(SCORIA_CMD_PENDING, 0) > 0) return false;
  end_posted_ = true;
  const uint64_t generation = generation_;
  EndHandler handler = on_end_;
  lock.unlock();
  if (handler) handler(generation);
  return false;
}

bool SongPlayer::HandleEnd(uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (!decoder_ || generation != generation_ || !ended_ || !end_posted_) return false;
  }
  Reset();
  return true;
}

bool SongPlayer::PauseResume() {
  if (!decoder_ || !output_) return false;
  if (playing_) {
    // What the output holds unplayed is dropped with it: the decoder goes back to what was heard,
    // so resuming goes on from there.
    const int32_t pending = Pending();
    playing_ = false;
    const bool kept = PauseOutput();
    std::lock_guard lock(mutex_);
    if (kept) FlushOutput();
    std::unique_lock<std::mutex> plugin = entry_->Lock();
    if (Reclaim()) {
      if (pass_output_ && decoder_->Command) decoder_->Command(PLUGIN_CMD_SET_OUTPUT, 0);
      if (pending > 0) {
        decoder_->Seek(HeardPosition(pending), PLUGIN_SEEK_SET);
        decoder_position_ = decoder_->Seek(0, PLUGIN_SEEK_CUR);
        position_ = decoder_position_;
        MarkJump();
        ended_ = end_posted_ = false;
      }
    }
    return true;
  }
  if (pass_output_ && decoder_->Command) {
    std::lock_guard lock(mutex_);
    std::unique_lock<std::mutex> plugin = entry_->Lock();
    if (Reclaim()) decoder_->Command(PLUGIN_CMD_SET_OUTPUT, reinterpret_cast<intptr_t>(output_));
  }
  if (!OpenOutput()) return false;
  output_->Start();
  playing_ = true;
  StartRefills();
  return true;
}

bool SongPlayer::Jump(int32_t offset, int32_t origin) {
  if (!decoder_ || !output_) return false;
  if (length_ <= 0) return Fail(PlayFailure::kNone, "the song's length is unknown");
  const bool was_playing = playing_;
  const int32_t pending = Pending();
  // A playing output stays open and playing: the queue is emptied under the lock, after the
  // decoder moved, and the refills below fill it from the new place. Only an output that cannot
  // flush is closed and opened again.
  bool reopen = false;
  if (was_playing && !(output_->Command && output_->Command(SCORIA_CMD_FLUSH, 0) == 1)) {
    CloseOutput();
    reopen = true;
  }
  {
    std::lock_guard lock(mutex_);
    if (was_playing && !reopen) FlushOutput();
    std::unique_lock<std::mutex> plugin = entry_->Lock();
    if (Reclaim()) {
      // Relative jumps start from what is heard, not from the decoder's read-ahead.
      const int64_t heard = HeardPosition(pending);
      const int64_t target =
          origin == PLUGIN_SEEK_CUR ? std::clamp<int64_t>(heard + offset, 0, length_) : offset;
      decoder_->Seek(static_cast<int32_t>(target), PLUGIN_SEEK_SET);
      decoder_position_ = decoder_->Seek(0, PLUGIN_SEEK_CUR);
      position_ = std::clamp(decoder_position_, 0, length_.load());
      MarkJump();
    }
    ended_ = end_posted_ = false;
  }
  if (!was_playing) return true;
  if (reopen) {
    if (!OpenOutput()) {
      playing_ = false;
      return false;
    }
    output_->Start();
  }
  StartRefills();
  return true;
}

bool SongPlayer::Back() {
  return Jump(-step_, PLUGIN_SEEK_CUR);
}

bool SongPlayer::Forward() {
  return Jump(step_, PLUGIN_SEEK_CUR);
}

bool SongPlayer::SeekPercent(int percent) {
  percent = std::clamp(percent, 0, 100);
  const int64_t target =
      std::clamp<int64_t>(int64_t{length_.load()} * percent / 100, 0, length_.load());
  return Jump(static_cast<int32_t>(target), PLUGIN_SEEK_SET);
}

double SongPlayer::PositionPercent() {
  const int32_t length = length_.load();
  if (length <= 0 || !decoder_) return 0.0;
  const int32_t pending = Pending();
  std::lock_guard lock(mutex_);
  return std::clamp(HeardPosition(pending) * 100.0 / length, 0.0, 100.0);
}

}  // namespace pellmill::core
