// The RealMedia codec environment that both hosts prepare at start and release at the end.
//
// First run (no "REALPATH" in [CONFIG_INFO] of the settings): the key path
// "Software\Veltware\Pellmill" gets the subkeys "Preferences\DT_Codecs", "DT_Common" and
// "DT_Plugins" in the user's key store, whose default values are the program folder's "CODECS/",
// "COMMON/" and "PLUGINS/"; "REALPATH" of [INSTALL] and then of [CONFIG_INFO] are set to the key
// path. Every run: Tapline is pointed at the stored key path (without a trailing backslash), and
// the player plug-ins of "CODEC/ZynReal.so" are registered with "Mica.so" (command 66), both
// beside the program.
//
// Nothing is written outside the user's key store and settings file: no system folder, no
// machine-wide key. Every failure is silent: a missing library leaves RealMedia without player
// plug-ins and the rest of the program working; a key store that cannot be written leaves
// "REALPATH" empty, so that the next start tries again.
#pragma once

#include <string>
#include <vector>

#include "pellmill/platform/keystore.h"

namespace pellmill::realmedia {

inline constexpr const char* kKeyPath = "Software\\Veltware\\Pellmill";

// The settings file a host without the window's settings uses: "pellmill.ini" beside the program
// in a portable program folder, otherwise $XDG_CONFIG_HOME/pellmill/pellmill.ini (the same rule
// as the window's settings, platform::SettingsFileFor).
std::string SettingsFileFor(const std::string& programFolder);

class Environment {
 public:
  Environment() = default;
  ~Environment() { Release(); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // programFolder ends in '/'. Once per process; a second call does nothing.
  void Prepare(const std::string& programFolder, const std::string& settingsFile,
               platform::KeyStore& keys);
  // Unregisters the player plug-ins from Mica and unloads what Prepare loaded.
  void Release();

  bool prepared() const { return prepared_; }
  // The key path Tapline was pointed at; empty when it was not.
  const std::string& keyPath() const { return keyPath_; }
  // Player plug-in libraries registered with Mica.
  size_t players() const { return players_.size(); }

 private:
  void LoadPlayers(const std::string& programFolder);

  bool prepared_ = false;
  std::string keyPath_;
  void* tapline_ = nullptr;
  void* mica_ = nullptr;
  void* micaEntry_ = nullptr;
  std::vector<void*> players_;
};

}  // namespace pellmill::realmedia
