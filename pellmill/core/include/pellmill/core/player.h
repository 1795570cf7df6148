// The preview player: joins the decoder plug-in of a song to the wave-output plug-in (Scoria) and
// moves PCM from one to the other, one block of at most 32768 bytes per refill.
//
// Threads. Every operation except Refill and PositionPercent belongs to one owning thread (the
// window thread, or pellmill-cli's loop). Refill runs on the output plug-in's feeder thread as well
// as on the owner (the ten refills after each start); it holds the player's lock, and so does every
// move of the decoder. The owner never holds that lock while it stops or closes the output, since
// closing waits for the feeder thread. Jumps, pauses and stops keep the output open: they empty its
// queue under the lock (so no block of the old place follows) and refill from the new place, so
// the owner waits for one decoder burst at most, never for the audio device; the device closes
// when the output is unloaded or a song of another format starts. At the end of a song Refill
// resets nothing: once the output has played the last block it calls the end handler, which must
// only post to the owning thread; the owner then calls HandleEnd (and plays the next song).
//
// The decoder's registry lock (PluginEntry::Lock) is held around every burst of calls into the
// decoder (opening, each refill, each jump, closing), never across the whole song: the song list
// and the search open files through the same plug-in from the owning thread itself, and a lock
// held for minutes would freeze or deadlock them. Since a plug-in holds one file at a time, each
// burst first checks that the plug-in still stands where the player left it; when another user
// opened and closed a file through it meanwhile, the player opens its song again at its place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pellmill/plugin.h"
#include "pellmill/plugin_registry.h"

namespace pellmill::core {

// Why the last Play or restart failed.
enum class PlayFailure {
  kNone,
  kNoOutput,      // no wave-output plug-in is loaded
  kOutputFailed,  // the output plug-in could not open the audio device
  kEmptyPath,
  kMissing,        // no such file
  kRefusedType,    // wma, wmv, asf and avi are not previewed
  kNoDecoder,      // no plug-in reads the extension
  kDecoderFailed,  // the decoder refused the file
};

class SongPlayer {
 public:
  // The bytes every decoder Read may deliver at most.
  static constexpr int32_t kBlockBytes = 32768;
  // Refills made at once after every start, so the output has sound before its first period.
  static constexpr int kStartRefills = 10;

  // generation identifies the song (see generation()); called once per song end, on the output's
  // thread.
  using EndHandler = std::function<void(uint64_t generation)>;

  // The registry serves the decoder lookups; it must outlive the player.
  explicit SongPlayer(const PluginRegistry* registry);
  // Resets and unloads the output.
  ~SongPlayer();
  SongPlayer(const SongPlayer&) = delete;
  SongPlayer& operator=(const SongPlayer&) = delete;

  // Loads programFolder + "DllFile/scoria.so". False, with lastError(), when the folder is empty or
  // the library or its entry point is missing; playback is then unavailable and every Play fails
  // with kNoOutput.
  bool LoadOutput(const std::string& programFolder);
  // Uses an output plug-in that lives in this process (tests, other outputs).
  void UseOutput(GetVeltAudioFn entry);
  // Reset, then close the output, shut its audio system down (on the calling thread, which must be
  // the owner), forget it and unload its library.
  void UnloadOutput();
  bool outputLoaded() const { return output_entry_ != nullptr; }

  void SetEndHandler(EndHandler handler);
  // Frames per period of the audio device for the next song (0: the output's own choice). Longer
  // periods cost fewer wake-ups where nobody jumps around interactively.
  void SetOutputPeriod(int32_t frames) { period_frames_ = frames; }

  // Starts the song at path. False, with lastFailure() and lastError(), leaves the player idle.
  bool Play(const std::string& path);
  // Stops everything and forgets the song; the output stays open, paused and empty.
  void Reset();
  // Toggles between playing and paused. False without a song, or when the output cannot start
  // again (the player then stays paused).
  bool PauseResume();
  // Jump one step (a tenth of the length) back or forward. Forward past the end ends the song.
  // False without a song or when the decoder does not know the length.
  bool Back();
  bool Forward();
  // Jump to percent (clamped to 0..100) of the length; a playing song goes on playing from there,
  // a paused one stays paused. False as for Back.
  bool SeekPercent(int percent);
  // The owner's answer to an end notice: resets when the notice is about the song still loaded
  // and still ended (not a stale one after a jump back or another Play). True when it reset.
  bool HandleEnd(uint64_t generation);

  // The refill cycle; also what the output plug-in calls. Any thread.
  void Refill();

  // Where the listener is, x 100 / length: the decoder's position less what the output holds
  // unplayed. 0.0 without a song or with an unknown length. Owner thread.
  double PositionPercent();

  bool hasSong() const { return decoder_ != nullptr; }
  bool playing() const { return playing_; }
  const std::string& path() const { return path_; }
  uint64_t generation() const { return generation_.load(); }
  int32_t length() const { return length_.load(); }
  // The decoder's position after the last refill or jump (ahead of what is heard by the output's
  // queue).
  int32_t position() const { return position_.load(); }
  PlayFailure lastFailure() const { return failure_; }
  const std::string& lastError() const { return error_; }

 private:
  bool Fail(PlayFailure failure, std::string reason);
  bool OpenOutput();
  void CloseOutput();
  bool PauseOutput();
  void StartRefills();
  // One refill; with only_into_room, none when the output has no room for a whole block. True
  // when a block was written.
  bool RefillBlock(bool only_into_room);
  void FlushOutput();
  void UnloadOutputDevice();
  bool Jump(int32_t offset, int32_t origin);
  void ClearSong();
  // Under mutex_ and the entry's lock: the decoder holds the song at decoder_position_, opened
  // again there when another user of the plug-in came between. False when it cannot be opened.
  bool Reclaim();
  bool Reopen();
  // Under mutex_: the decoder position of the sound being heard, given the output's unplayed
  // bytes, from the decoder units per PCM byte seen since the last jump.
  int32_t HeardPosition(int32_t pending) const;
  int32_t Pending() const;
  void MarkJump();

  static void RefillActive();

  const PluginRegistry* registry_;
  void* library_ = nullptr;
  GetVeltAudioFn output_entry_ = nullptr;
  const char* (*output_error_)() = nullptr;

  std::mutex mutex_;  // the decoder, the buffer and the end state, against Refill
  const PluginDescriptor* decoder_ = nullptr;
  const PluginDescriptor* output_ = nullptr;
  const PluginEntry* entry_ = nullptr;  // the decoder's registry entry, for its lock
  int32_t decoder_position_ = 0;        // where the decoder stood after the player's last call
  int32_t mark_position_ = 0;           // the decoder's position at the last start or jump
  int64_t pcm_since_mark_ = 0;          // PCM bytes read since then
  int32_t rate_ = 0, channels_ = 0, bits_ = 0;
  bool started_ = false;  // the decoder is started: refills may read
  bool ended_ = false;    // the decoder delivered everything
  bool end_posted_ = false;
  std::atomic<bool> playing_{false};
  std::atomic<int32_t> length_{0};
  int32_t step_ = 1;
  int32_t period_frames_ = 0;
  bool output_open_ = false;  // opened and not closed since (owner thread)
  std::atomic<int32_t> position_{0};
  std::atomic<uint64_t> generation_{0};
  std::string path_;
  bool pass_output_ = false;  // "ra" and "rm" decoders get the output record
  std::vector<unsigned char> buffer_;
  EndHandler on_end_;
  PlayFailure failure_ = PlayFailure::kNone;
  std::string error_;
};

}  // namespace pellmill::core
