// The ALSA simple-mixer back-end of the volume control.
#include <alsa/asoundlib.h>

#include "pellmill/mixer/volume_control.h"

namespace pellmill::mixer {

namespace {

constexpr const char* kCard = "default";
constexpr const char* kPreferred[] = {"Master", "PCM", "Speaker", "Headphone"};

// A back-end channel number is an index into this table. Front left and right must stay first,
// because VolumeControl treats channels 0 and 1 as left and right.
const snd_mixer_selem_channel_id_t kChannels[] = {
    SND_MIXER_SCHN_FRONT_LEFT, SND_MIXER_SCHN_FRONT_RIGHT,  SND_MIXER_SCHN_REAR_LEFT,
    SND_MIXER_SCHN_REAR_RIGHT, SND_MIXER_SCHN_FRONT_CENTER, SND_MIXER_SCHN_WOOFER,
    SND_MIXER_SCHN_SIDE_LEFT,  SND_MIXER_SCHN_SIDE_RIGHT};

// Owns the mixer handle and closes it. The element belongs to the mixer and goes with it, so it
// needs no release of its own.
class AlsaMixer final : public MixerBackend {
 public:
  AlsaMixer(snd_mixer_t* mixer, snd_mixer_elem_t* elem) : mixer_(mixer), elem_(elem) {
    if (snd_mixer_selem_has_playback_volume(elem_)) {
      if (snd_mixer_selem_is_playback_mono(elem_)) {
        channels_ = 1;
      } else {
        for (snd_mixer_selem_channel_id_t c : kChannels) {
          // Counting stops at the first gap so that every number below channels_ is a valid table
          // index. An element with front left, front right and woofer counts two channels, because
          // rear left is missing.
          if (!snd_mixer_selem_has_playback_channel(elem_, c)) break;
          ++channels_;
        }
      }
    }
  }
  ~AlsaMixer() override { snd_mixer_close(mixer_); }

  int channels() const override { return channels_; }
  bool Range(long* min, long* max) const override {
    return channels_ > 0 && snd_mixer_selem_get_playback_volume_range(elem_, min, max) == 0;
  }
  bool GetRaw(int channel, long* value) override {
    // The bound is tested before Channel() indexes the table; channel must not be negative. ALSA
    // answers 0 for success.
    return channel < channels_ &&
           snd_mixer_selem_get_playback_volume(elem_, Channel(channel), value) == 0;
  }
  bool SetRaw(int channel, long value) override {
    return channel < channels_ &&
           snd_mixer_selem_set_playback_volume(elem_, Channel(channel), value) == 0;
  }
  bool hasSwitch() const override { return snd_mixer_selem_has_playback_switch(elem_); }
  bool GetSwitch(bool* on) override {
    int value = 1;
    // One channel stands for the whole element here, while SetSwitch sets them all.
    if (snd_mixer_selem_get_playback_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &value) != 0) {
      return false;
    }
    *on = value != 0;
    return true;
  }
  bool SetSwitch(bool on) override {
    return snd_mixer_selem_set_playback_switch_all(elem_, on ? 1 : 0) == 0;
  }
  std::vector<pollfd> PollDescriptors() override {
    const int count = snd_mixer_poll_descriptors_count(mixer_);
    std::vector<pollfd> fds(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0) {
      const int got = snd_mixer_poll_descriptors(mixer_, fds.data(), static_cast<unsigned>(count));
      // Keeps just the entries ALSA filled in. A leftover zeroed entry would make poll watch
      // descriptor 0, and an error gives an empty list.
      fds.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    return fds;
  }
  // Takes in the pending events. Left unread, they would keep the descriptors readable and make
  // the next poll return at once.
  void HandleEvents() override { snd_mixer_handle_events(mixer_); }
  std::string name() const override {
    return std::string(kCard) + ": " + snd_mixer_selem_get_name(elem_);
  }

 private:
  snd_mixer_selem_channel_id_t Channel(int channel) const {
    return channels_ == 1 ? SND_MIXER_SCHN_MONO : kChannels[channel];
  }

  snd_mixer_t* mixer_;
  snd_mixer_elem_t* elem_;
  int channels_ = 0;
};

// Tries the preferred names in their order, then any active element with a playback volume. A name
// without a volume is passed over: if Master has only a switch and PCM has a volume, PCM is
// chosen.
snd_mixer_elem_t* ChooseElement(snd_mixer_t* mixer) {
  for (const char* name : kPreferred) {
    snd_mixer_selem_id_t* id = nullptr;
    // Stack memory that is freed when the function returns, not after each round; the short name
    // list keeps it small.
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
    if (elem && snd_mixer_selem_has_playback_volume(elem)) return elem;
  }
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
    if (snd_mixer_selem_is_active(e) && snd_mixer_selem_has_playback_volume(e)) return e;
  }
  return nullptr;
}

}  // namespace

// Until an AlsaMixer takes over the handle, each failure after the open must close it here.
std::unique_ptr<MixerBackend> OpenAlsaMixer(std::string* error) {
  snd_mixer_t* mixer = nullptr;
  int rc = snd_mixer_open(&mixer, 0);
  if (rc < 0) {
    if (error) *error = std::string("no mixer: ") + snd_strerror(rc);
    return nullptr;
  }
  const char* step = "attach";
  // The order matters: elements can be searched only after the load. The comma expressions set
  // step just before each call, so the message names the one that failed, and a failure stops the
  // later calls.
  if ((rc = snd_mixer_attach(mixer, kCard)) < 0 ||
      (step = "register", rc = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0 ||
      (step = "load", rc = snd_mixer_load(mixer)) < 0) {
    if (error)
      *error = std::string("no mixer on the default card (") + step + "): " + snd_strerror(rc);
    snd_mixer_close(mixer);
    return nullptr;
  }
  snd_mixer_elem_t* elem = ChooseElement(mixer);
  if (!elem) {
    if (error) *error = "the default card's mixer has no playback volume";
    snd_mixer_close(mixer);
    return nullptr;
  }
  return std::make_unique<AlsaMixer>(mixer, elem);
}

}  // namespace pellmill::mixer
