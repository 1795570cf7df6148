/*
 * Runs Environment's Prepare and Release on scratch ini and key files, then checks the stored
 * keys, the REALPATH entries and the state inside the Mica and Tapline libraries. That state lives
 * in the loaded libraries, so the helpers open them by the path Prepare was given and ask the copy
 * already in the process. The tests cover a first start, a later start with a stored path, a
 * folder without libraries and a store that cannot be written.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "mica/mica.h"
#include "pellmill/platform/keystore.h"
#include "pellmill/platform/profile.h"
#include "pellmill/realmedia/environment.h"
#include "pellmill/realmedia/tapline.h"
#include "test_support.h"

namespace pellmill::realmedia {
namespace {

const std::string kBin = PELLMILL_BIN_DIR;
const std::string kPrefs = std::string(kKeyPath) + "\\Preferences\\";

// A library of the program folder as the environment loads it (the same instance).
class Library {
 public:
  explicit Library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW)) {}
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  // Gives null for a library that did not load or a symbol it lacks, so callers test the result
  // before calling it.
  template <class F>
  F Get(const char* name) const {
    return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
  }

 private:
  void* handle_;
};

intptr_t RegisteredPlayers() {
  Library mica(kBin + "Mica.so");
  auto command = mica.Get<intptr_t (*)(int32_t, intptr_t)>("MicaCommand");
  // -1 cannot be a count, so a missing library is not mistaken for zero players.
  return command ? command(MICA_PLAYER_COUNT, 0) : -1;
}

std::string TaplinePath() {
  Library tapline(kBin + "Tapline.so");
  auto get = tapline.Get<TaplineKeyPathFn>(TAPLINE_KEY_PATH);
  return get ? get() : "?";
}

TEST(RealMediaEnvironment, FirstRunWritesTheKeysAndBothPathsThenLaterRunsOnlyPointTapline) {
  test::ScratchDir dir;
  const std::string ini = dir / "pellmill.ini";
  platform::KeyStore keys(dir / "keys.ini");
  {
    Environment env;
    env.Prepare(kBin, ini, keys);
    EXPECT_EQ(keys.GetString(kPrefs + "DT_Codecs", ""), kBin + "CODECS/");
    EXPECT_EQ(keys.GetString(kPrefs + "DT_Common", ""), kBin + "COMMON/");
    EXPECT_EQ(keys.GetString(kPrefs + "DT_Plugins", ""), kBin + "PLUGINS/");
    EXPECT_EQ(platform::GetProfileString(ini, "INSTALL", "REALPATH", "", 512), kKeyPath);
    EXPECT_EQ(platform::GetProfileString(ini, "CONFIG_INFO", "REALPATH", "", 512), kKeyPath);
    EXPECT_EQ(env.keyPath(), kKeyPath);
    EXPECT_EQ(TaplinePath(), kKeyPath);
    EXPECT_EQ(env.players(), 1u);
    EXPECT_EQ(RegisteredPlayers(), 1);
    env.Release();
    EXPECT_EQ(RegisteredPlayers(), 0);
  }
  // A later start with a stored path (ending in a backslash) leaves the store alone.
  ASSERT_TRUE(keys.DeleteKey(kPrefs + "DT_Codecs"));
  // With DT_Codecs deleted first, a Prepare that wrote the keys again would bring it back and fail
  // the last check.
  platform::WriteProfileString(ini, "CONFIG_INFO", "REALPATH", "Software\\Elsewhere\\");
  Environment env;
  env.Prepare(kBin, ini, keys);
  EXPECT_EQ(env.keyPath(), "Software\\Elsewhere");
  EXPECT_EQ(TaplinePath(), "Software\\Elsewhere");
  EXPECT_FALSE(keys.GetString(kPrefs + "DT_Codecs", ""));
}

TEST(RealMediaEnvironment, WithoutItsLibrariesOrAWritableStoreTheProgramGoesOn) {
  test::ScratchDir dir;
  const std::string ini = dir / "pellmill.ini";
  // No libraries in this program folder: nothing is registered, and Release does nothing.
  platform::KeyStore keys(dir / "keys.ini");
  Environment bare;
  bare.Prepare(dir.path() + "/", ini, keys);
  EXPECT_EQ(bare.players(), 0u);
  EXPECT_EQ(platform::GetProfileString(ini, "CONFIG_INFO", "REALPATH", "", 512), kKeyPath);
  bare.Release();

  // A store that cannot be written leaves REALPATH empty, so that the next start tries again.
  const std::string ini2 = dir / "second.ini";
  // A regular file where the path needs a folder makes keys.ini impossible to create, even for
  // root.
  test::WriteFile(dir / "blocker", "x", 1);
  platform::KeyStore blocked(dir / "blocker/keys.ini");
  Environment env;
  env.Prepare(kBin, ini2, blocked);
  EXPECT_EQ(platform::GetProfileString(ini2, "CONFIG_INFO", "REALPATH", "", 512), "");
  EXPECT_EQ(platform::GetProfileString(ini2, "INSTALL", "REALPATH", "", 512), "");
  EXPECT_EQ(env.keyPath(), "");
  // The player is registered even though no key path could be stored.
  EXPECT_EQ(env.players(), 1u);
}

}  // namespace
}  // namespace pellmill::realmedia
