/*
 * Exercises a store of strings and 32-bit integers, addressed by a backslash-separated key and a
 * value name and kept in one file. The path test changes the environment through nested guards,
 * which put the old values back in reverse order. The round trip works in a folder named after the
 * process, writing values, reading them back and then deleting step by step, so its later checks
 * depend on what earlier ones stored.
 */
#include <gtest/gtest.h>
#include <pellmill/platform/keystore.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace pellmill::platform {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value removes the variable for the scope. The old value is copied, since setenv() may
  // invalidate what getenv() returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KeyStoreTest, DefaultPathFollowsTheConfigFolder) {
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg/home");
    EXPECT_EQ(KeyStore::DefaultPath(), "/cfg/home/pellmill/keys.ini");
    EXPECT_EQ(KeyStore().path(), "/cfg/home/pellmill/keys.ini");
  }
  ScopedEnv home("HOME", "/users/me");
  // Unset, empty and relative settings all fall back to .config below HOME.
  for (const char* config : {(const char*)nullptr, "", "relative/dir"}) {
    ScopedEnv env("XDG_CONFIG_HOME", config);
    EXPECT_EQ(KeyStore::DefaultPath(), "/users/me/.config/pellmill/keys.ini");
  }
}

TEST(KeyStoreTest, ValuesRoundTripAndDelete) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("keystore-" + std::to_string(getpid()));
  fs::remove_all(dir);
  // The folders of the file do not exist yet.
  KeyStore store((dir / "config/pellmill/keys.ini").string());
  const std::string key = "*\\shellex\\ContextMenuHandlers\\VeltTuneShiftMenu";
  EXPECT_FALSE(store.KeyExists(key));
  EXPECT_EQ(store.GetString(key, ""), std::nullopt);

  // Outer blanks and quotes are the hard cases: a reader that trims and unquotes would lose them.
  const std::string texts[] = {"{6C1F2A3E-5D47-4B8A-9E21-0A7C3D5F9B14}", "",
                               "  blanks and \"quotes\"  ", "\"", "a=b;c[d]"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(store.SetString(key, "", text));
    EXPECT_EQ(store.GetString(key, ""), text);
  }
  for (int32_t v : {0, 1, -1, INT32_MAX, INT32_MIN}) {
    ASSERT_TRUE(store.SetInt("Software\\Veltware\\Pellmill", "Count", v));
    // Read back in another letter case: key and value names ignore it.
    EXPECT_EQ(store.GetInt("SOFTWARE\\veltware\\pellmill", "count"), v);
  }
  ASSERT_TRUE(store.SetString(key, "Other", "x"));
  EXPECT_TRUE(store.KeyExists(key));
  EXPECT_EQ(store.GetInt(key, "Missing"), std::nullopt);

  EXPECT_TRUE(store.DeleteValue(key, "other"));
  EXPECT_EQ(store.GetString(key, "Other"), std::nullopt);
  EXPECT_EQ(store.GetString(key, ""), "a=b;c[d]");
  EXPECT_TRUE(store.DeleteKey(key));
  EXPECT_FALSE(store.KeyExists(key));
  EXPECT_TRUE(store.KeyExists("Software\\Veltware\\Pellmill"));
  EXPECT_TRUE(store.DeleteKey("never there"));

  EXPECT_FALSE(store.SetString("bad\nkey", "v", "x"));
  // A line break is refused in a key but becomes a blank in a value.
  ASSERT_TRUE(store.SetString(key, "", "line\none"));
  EXPECT_EQ(store.GetString(key, ""), "line one");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pellmill::platform
