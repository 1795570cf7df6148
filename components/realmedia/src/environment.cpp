/*
 * Brings up the RealMedia side of a host from its program folder: it settles the key path, hands
 * it to Tapline, then registers ZynReal's player plug-ins with Mica. Prepare does its work once
 * per object and ends in LoadPlayers, where a missing library simply ends the loading. Release
 * takes it all down in reverse order and leaves null pointers, so a second call does nothing.
 */
#include "pellmill/realmedia/environment.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "mica/mica.h"
#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/paths.h"
#include "pellmill/platform/profile.h"
#include "pellmill/platform/user_dirs.h"
#include "pellmill/realmedia/tapline.h"
#include "pellmill/realmedia/zynreal.h"

namespace pellmill::realmedia {

namespace {

using MicaCommandFn = intptr_t (*)(int32_t, intptr_t);

// At most 66 player plug-in libraries are kept.
constexpr size_t kMaxPlayers = 66;

}  // namespace

std::string SettingsFileFor(const std::string& programFolder) {
  // The one rule of the suite: an installed copy keeps its settings in the user's folders.
  return platform::SettingsFileFor(programFolder);
}

void Environment::Prepare(const std::string& programFolder, const std::string& settingsFile,
                          platform::KeyStore& keys) {
  if (prepared_) return;
  prepared_ = true;
  platform::ProfileFile settings;
  const bool readable = settings.Load(settingsFile);
  std::string stored = settings.GetString("CONFIG_INFO", "REALPATH", "", 512);

  tapline_ = platform::LoadLibrary(programFolder + "Tapline.so");
  // The path is remembered in keyPath_ even when Tapline or its export is missing.
  auto pointTapline = [this](const std::string& path) {
    auto set = tapline_ ? reinterpret_cast<TaplineSetKeyPathFn>(
                              platform::FindSymbol(tapline_, TAPLINE_SET_KEY_PATH))
                        : nullptr;
    if (set) set(path.c_str());
    keyPath_ = path;
  };

  if (!stored.empty()) {
    if (stored.back() == '\\') stored.pop_back();
    pointTapline(stored);
  } else if (readable) {
    // A settings file that exists but cannot be read is never saved over.
    const std::string prefs = std::string(kKeyPath) + "\\Preferences\\";
    // The && chain stops at the first failed key. REALPATH then stays unset, so a later run tries
    // again.
    const bool keysWritten = keys.SetString(prefs + "DT_Codecs", "", programFolder + "CODECS/") &&
                             keys.SetString(prefs + "DT_Common", "", programFolder + "COMMON/") &&
                             keys.SetString(prefs + "DT_Plugins", "", programFolder + "PLUGINS/");
    if (keysWritten) {
      settings.Set("INSTALL", "REALPATH", kKeyPath);
      pointTapline(kKeyPath);
      // This is the entry read at the top: once it is saved, later runs take the stored path and
      // write no keys.
      settings.Set("CONFIG_INFO", "REALPATH", kKeyPath);
      settings.Save();
    }
  }
  LoadPlayers(programFolder);
}

void Environment::LoadPlayers(const std::string& programFolder) {
  mica_ = platform::LoadLibrary(programFolder + "Mica.so");
  if (!mica_) return;
  micaEntry_ = platform::FindSymbol(mica_, "MicaCommand");
  if (!micaEntry_) return;
  void* zynreal = platform::LoadLibrary(programFolder + "CODEC/ZynReal.so");
  if (!zynreal) return;
  auto create = reinterpret_cast<CreatePlayerPluginsFn>(
      platform::FindSymbol(zynreal, ZYNREAL_CREATE_PLAYER_PLUGINS));
  uint32_t handle = 0;
  // A zero return from create means there is no handle to register, so the library is not kept.
  if (!create || !create(&handle) || players_.size() >= kMaxPlayers) {
    platform::UnloadLibrary(zynreal);
    return;
  }
  reinterpret_cast<MicaCommandFn>(micaEntry_)(MICA_REGISTER_PLAYERS, static_cast<intptr_t>(handle));
  // The library stays loaded while Mica holds its handle; Release unloads it.
  players_.push_back(zynreal);
}

void Environment::Release() {
  if (micaEntry_) {
    // Mica must let go of the plug-ins before their code is unloaded, and micaEntry_ points into
    // mica_, so this call has to precede both unloads.
    reinterpret_cast<MicaCommandFn>(micaEntry_)(MICA_UNREGISTER_PLAYERS, 0);
    for (void* library : players_) platform::UnloadLibrary(library);
    players_.clear();
    micaEntry_ = nullptr;
  }
  if (mica_) platform::UnloadLibrary(mica_);
  mica_ = nullptr;
  if (tapline_) platform::UnloadLibrary(tapline_);
  tapline_ = nullptr;
}

}  // namespace pellmill::realmedia
