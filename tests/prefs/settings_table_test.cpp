// The settings key table: reading refuses what does not fit, writing touches exactly the changed
// keys, names and sizes are checked; where the settings and the fallback folder live; the music
// folder from user-dirs.dirs; the desktop entry of the shell menu.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "pellmill/core/settings.h"
#include "pellmill/core/shell_menu.h"
#include "pellmill/platform/profile.h"
#include "pellmill/platform/user_dirs.h"
#include "test_support.h"

namespace pellmill::core {
namespace {

std::string Text(const std::string& path) {
  const auto bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void Put(const std::string& path, const std::string& text) {
  test::WriteFile(path, text.data(), text.size());
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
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

TEST(SettingKeys, DefaultsOfTheTableAreThoseOfAFreshSettingsRecord) {
  const Settings fresh;
  test::ScratchDir dir;
  const Settings read = ReadSettings(dir / "none.ini", "");
  for (const SettingKey& key : SettingKeys()) {
    SCOPED_TRACE(key.key);
    EXPECT_EQ(SettingText(key, read), SettingText(key, fresh));
    ASSERT_NE(key.isText(), key.number != nullptr);
    EXPECT_EQ(FindSettingKey(key.section, key.key), &key);
  }
  EXPECT_NE(FindSettingKey("preference", "outwavpath"), nullptr);
  EXPECT_EQ(FindSettingKey("CONFIG_INFO", "OUTWAVPATH"), nullptr);
}

TEST(SettingKeys, ATextTooLongForItsFieldIsRefusedNotCut) {
  test::ScratchDir dir;
  const std::string long_folder = dir / std::string(300, 'f');
  Put(dir / "pellmill.ini", "[PREFERENCE]\nOUTWAVPATH=" + long_folder +
                                "\nFIXEDNAME=" + std::string(99, 'n') +
                                "\nAUTOPREFINAME=" + std::string(100, 'p') + "\n");
  const Settings s = ReadSettings(dir / "pellmill.ini", dir / "fallback/");
  EXPECT_EQ(s.outWavPath, "");
  EXPECT_EQ(s.fixedName, std::string(99, 'n'));  // exactly fits its 100-byte field
  EXPECT_EQ(s.autoPrefixName, "");
  ASSERT_EQ(s.refused.size(), 2u);
  EXPECT_NE(s.refused[0].find("OUTWAVPATH"), std::string::npos);
  EXPECT_NE(s.refused[1].find("AUTOPREFINAME"), std::string::npos);
  // The cut folder would have been made at start-up; nothing of it exists.
  EXPECT_EQ(dir.Entries().size(), 2u);  // pellmill.ini and the fallback folder
}

TEST(SettingKeys, SavingWritesExactlyTheChangedKeysAndKeepsTheRestOfTheFile) {
  test::ScratchDir dir;
  const std::string original =
      "; kept comment\r\n[CONFIG_INFO]\r\nHELPURL=http://example.invalid/\r\n"
      "[Preference]\r\noutwavformat=4\r\nOTHERKEY=kept\r\n";
  Put(dir / "pellmill.ini", original);
  const Settings before = ReadSettings(dir / "pellmill.ini", "");
  Settings after = before;
  after.outWavFormat = 7;
  after.outWavPath = dir / "Out";
  after.isMultiThread = 1;  // unchanged: not written
  std::string error;
  ASSERT_TRUE(SaveSettings(before, after, &error)) << error;
  EXPECT_EQ(Text(dir / "pellmill.ini"),
            "; kept comment\r\n[CONFIG_INFO]\r\nHELPURL=http://example.invalid/\r\n"
            "[Preference]\r\noutwavformat=7\r\nOTHERKEY=kept\r\nOUTWAVPATH=" +
                (dir / "Out") + "\r\n");
  ASSERT_EQ(ChangedSettings(before, after).size(), 2u);

  // A folder changed only in letter case is another folder here.
  Settings again = ReadSettings(dir / "pellmill.ini", "");
  Settings upper = again;
  upper.outWavPath = dir / "OUT";
  ASSERT_EQ(ChangedSettings(again, upper).size(), 1u);
  ASSERT_TRUE(SaveSettings(again, upper, &error)) << error;
  EXPECT_EQ(ReadSettings(dir / "pellmill.ini", "").outWavPath, dir / "OUT");

  // Nothing changed: the file is not even rewritten.
  const auto stamp = std::filesystem::last_write_time(dir / "pellmill.ini");
  ASSERT_TRUE(SaveSettings(upper, upper, &error));
  EXPECT_EQ(std::filesystem::last_write_time(dir / "pellmill.ini"), stamp);
}

TEST(SettingKeys, ValuesThatCannotBeStoredAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    void (*change)(Settings&);
    const char* key;
  };
  const Case cases[] = {
      {"fixed name with a folder", [](Settings& s) { s.fixedName = "../x"; }, "FIXEDNAME"},
      {"prefix with a separator", [](Settings& s) { s.autoPrefixName = "a/b"; }, "AUTOPREFINAME"},
      {"prefix with a backslash", [](Settings& s) { s.autoPrefixName = "a\\b"; }, "AUTOPREFINAME"},
      {"name of 100 bytes", [](Settings& s) { s.fixedName = std::string(100, 'x'); }, "FIXEDNAME"},
      {"folder of 260 bytes", [](Settings& s) { s.outMp3Path = "/" + std::string(259, 'd'); },
       "OUTMP3PATH"},
      {"folder with a line break", [](Settings& s) { s.outputPath = "/tmp/a\nb"; }, "OUTPUTPATH"},
      {"six workers", [](Settings& s) { s.multiThreadNum = 6; }, "MULTHREADNUM"},
      {"WAV entry 16", [](Settings& s) { s.outWavFormat = 16; }, "OUTWAVFORMAT"},
      {"the language", [](Settings& s) { s.language = 1; }, "LANGUAGE"},
  };
  test::ScratchDir dir;
  Put(dir / "pellmill.ini", "[PREFERENCE]\nISP4=0\n");
  const Settings before = ReadSettings(dir / "pellmill.ini", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings after = before;
    after.isP4 = 1;  // a good change beside the bad one is not written either
    c.change(after);
    std::string error;
    EXPECT_FALSE(SaveSettings(before, after, &error));
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    EXPECT_EQ(Text(dir / "pellmill.ini"), "[PREFERENCE]\nISP4=0\n");
  }
  Settings fine = before;
  fine.fixedName = "My album 1.5";
  fine.outMp3Path = "/" + std::string(258, 'd');
  std::string error;
  EXPECT_TRUE(SaveSettings(before, fine, &error)) << error;
}

TEST(SettingKeys, AFileThatCannotBeReadIsNotReplaced) {
  test::ScratchDir dir;
  // A folder where the file should be: it cannot be read as a file, by root neither.
  std::filesystem::create_directories(dir / "pellmill.ini/keep");
  const Settings before = ReadSettings(dir / "pellmill.ini", "");
  Settings after = before;
  after.isP4 = 1;
  std::string error;
  EXPECT_FALSE(SaveSettings(before, after, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "pellmill.ini/keep"));
}

TEST(SettingsPlace, AnInstalledCopyKeepsItsSettingsAndMusicInTheUsersFolders) {
  test::ScratchDir dir;
  const std::string program = dir / "lib/pellmill/";
  std::filesystem::create_directories(program);
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  ScopedEnv music("XDG_MUSIC_DIR", dir / "env-music");

  // A writable folder without the marker is a portable copy.
  EXPECT_TRUE(IsPortableProgramFolder(program));
  EXPECT_EQ(SettingsFilePath(program), program + "pellmill.ini");
  EXPECT_EQ(FallbackOutputFolder(program), program + "My Musilc/");

  Put(program + kInstalledMarker, "installed\n");
  EXPECT_FALSE(IsPortableProgramFolder(program));
  EXPECT_EQ(SettingsFilePath(program), dir / "config/pellmill/pellmill.ini");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "config/pellmill"));
  // Without user-dirs.dirs the environment names the music folder.
  EXPECT_EQ(FallbackOutputFolder(program), dir / "env-music/My Musilc/");
  // xdg-user-dirs' record wins: localised names live there.
  Put(dir / "config/user-dirs.dirs",
      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  EXPECT_EQ(FallbackOutputFolder(program), dir / "home/Musik/My Musilc/");
  const Settings s = ReadSettings(SettingsFilePath(program), FallbackOutputFolder(program));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "home/Musik/My Musilc"));
  EXPECT_EQ(s.file, dir / "config/pellmill/pellmill.ini");
}

TEST(UserDirs, EntriesAreReadAsXdgUserDirsWritesThem) {
  struct Case {
    const char* text;
    std::optional<std::string> music;
  };
  const Case cases[] = {
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/home/u/Music"},
      {"  XDG_MUSIC_DIR = \"$HOME/音乐\"\r\n", "/home/u/音乐"},
      {"XDG_MUSIC_DIR=\"/srv/music/\"\n", "/srv/music"},
      {"XDG_MUSIC_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_MUSIC_DIR=\"$HOME/My \\\"Songs\\\"\"\n", "/home/u/My \"Songs\""},
      {"XDG_MUSIC_DIR=\"$HOME/a\"\nXDG_MUSIC_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"#XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"relative/Music\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=$HOME/Music\n", std::nullopt},
      {"XDG_MUSIC_DIRECTORY=\"$HOME/x\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOMEBOY\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::ParseUserDirsEntry(c.text, "XDG_MUSIC_DIR", "/home/u"), c.music);
  }
}

class ShellMenuTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir / "data"};
  const std::string program = dir / "my \"pell\" $mill 100%/";
  const std::string entry = dir / "data/applications/pellmill-songlist.desktop";
};

TEST_F(ShellMenuTest, OnInstallsTheEntryOnceAndOffRemovesIt) {
  std::string error;
  EXPECT_EQ(ShellMenuEntryPath(), entry);
  EXPECT_EQ(WriteShellMenuValue(false, program, &error), ShellMenuChange::kUnchanged);
  EXPECT_FALSE(test::Exists(entry));

  EXPECT_EQ(WriteShellMenuValue(true, program, &error), ShellMenuChange::kInstalled) << error;
  const std::string text = Text(entry);
  EXPECT_EQ(text, ShellMenuEntryText(program));
  EXPECT_NE(text.find("[Desktop Action add-to-song-list]\nName=Add to song list\n"),
            std::string::npos);
  // The folder's quotes, dollar and percent are escaped for the Exec line.
  EXPECT_NE(
      text.find("Exec=\"" + dir.path() + "/my \\\\\"pell\\\\\" \\\\$mill 100%%/pellmill\" %F\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(WriteShellMenuValue(true, program, &error), ShellMenuChange::kUnchanged);

  // An entry of another copy is replaced by this one's.
  Put(entry, "[Desktop Entry]\nType=Application\nName=old\nExec=/old/pellmill %F\n");
  EXPECT_EQ(WriteShellMenuValue(true, program, &error), ShellMenuChange::kInstalled);
  EXPECT_EQ(Text(entry), text);

  EXPECT_EQ(WriteShellMenuValue(false, program, &error), ShellMenuChange::kRemoved);
  EXPECT_FALSE(test::Exists(entry));
  EXPECT_EQ(WriteShellMenuValue(false, program, &error), ShellMenuChange::kUnchanged);
  EXPECT_EQ(ShellMenuEntryText("/a\nb/"), "");
  EXPECT_EQ(WriteShellMenuValue(true, "/a\nb/", &error), ShellMenuChange::kFailed);
  EXPECT_FALSE(test::Exists(entry));
}

TEST_F(ShellMenuTest, TheEntryPassesDesktopFileValidate) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup installs it)";
  }
  std::string error;
  ASSERT_EQ(WriteShellMenuValue(true, program, &error), ShellMenuChange::kInstalled) << error;
  const std::string command =
      "desktop-file-validate '" + entry + "' > '" + (dir / "out") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << Text(dir / "out");
  EXPECT_EQ(Text(dir / "out"), "");  // not even a hint
}

// GLib-based desktops offer the entry for the types it names only when its TryExec is the
// program's file name as it stands (quotes would be part of the name: no such file, no entry).
TEST_F(ShellMenuTest, GioOffersTheEntryForTheTypesItReads) {
  if (std::system("command -v gio >/dev/null 2>&1 && "
                  "command -v update-desktop-database >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gio or update-desktop-database is not installed (scripts/setup installs them)";
  }
  // Quotes, a dollar and a blank in the folder; GLib checks the Exec line's program without
  // undoing "%%", so a folder with a '%' is left out here.
  const std::string folder = dir / "my \"pell\" $mill/";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file("/bin/true", folder + "pellmill");
  std::string error;
  ASSERT_EQ(WriteShellMenuValue(true, folder, &error), ShellMenuChange::kInstalled) << error;
  EXPECT_NE(Text(entry).find("\nTryExec=" + folder + "pellmill\n"), std::string::npos)
      << Text(entry);
  // Only this test's data folder is searched (XDG_DATA_HOME is set by the fixture).
  const std::string command = "update-desktop-database '" + (dir / "data/applications") +
                              "' && XDG_DATA_DIRS='" + (dir / "none") +
                              "' gio mime audio/mpeg > '" + (dir / "out") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << Text(dir / "out");
  const std::string listed = Text(dir / "out");
  const size_t registered = listed.find("Registered applications:");
  ASSERT_NE(registered, std::string::npos) << listed;
  EXPECT_NE(listed.find("pellmill-songlist.desktop", registered), std::string::npos) << listed;
}

}  // namespace
}  // namespace pellmill::core
