// A small store of named values where the Windows program kept registry values: one profile file
// ($XDG_CONFIG_HOME/pellmill/keys.ini, else ~/.config/pellmill/keys.ini) with one section per key
// path. Key paths and value names compare ignoring ASCII case, as in the registry; an empty value
// name is the key's default value. Every call reads the file afresh and every change is saved at
// once (through ProfileFile's replace-by-rename), so other processes see whole files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellmill::platform {

class KeyStore {
 public:
  // The store of the user (DefaultPath()).
  KeyStore();
  // A store kept in the given file (tests, portable setups).
  explicit KeyStore(std::string path);

  // $XDG_CONFIG_HOME/pellmill/keys.ini when that variable holds an absolute path, otherwise
  // $HOME/.config/pellmill/keys.ini (the home folder from the user database when HOME is unset).
  static std::string DefaultPath();
  const std::string& path() const { return path_; }

  // Strings come back exactly as stored (blanks and quotes included); a line break is stored as
  // a blank. Nothing for a missing key or value.
  std::optional<std::string> GetString(std::string_view key, std::string_view name) const;
  // A stored text read as a decimal integer (profile integer rules, see ParseProfileInt).
  std::optional<int32_t> GetInt(std::string_view key, std::string_view name) const;
  bool KeyExists(std::string_view key) const;

  // Create the key and the folder of the file as needed. False when the file cannot be read or
  // written, or the key path holds a line break.
  bool SetString(std::string_view key, std::string_view name, std::string_view value);
  bool SetInt(std::string_view key, std::string_view name, int32_t value);
  // True when the value / key is gone afterwards (also when it was never there).
  bool DeleteValue(std::string_view key, std::string_view name);
  bool DeleteKey(std::string_view key);

 private:
  std::string path_;
};

}  // namespace pellmill::platform
