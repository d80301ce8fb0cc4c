/*
 * Checks where registry values are kept on disk and which scope answers a lookup. The fixture
 * points TAVLORN_CONFIG_DIR at a temporary folder before each test, so writes and lookups stay
 * away from the real settings. Values are then written per scope, read back without naming a
 * scope, and deleted again. The last test drops the override and works through XDG_CONFIG_HOME and
 * HOME instead.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/profile/Profile.h"
#include "support/TempFolder.h"

namespace tav::registry {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ::setenv("TAVLORN_CONFIG_DIR", (dir_ + "/config").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TAVLORN_CONFIG_DIR");
    // The temporary folder still exists here, since members are destroyed only after TearDown.
    profile::FlushAll();
  }
  test::TempFolder tmp_;
  std::string dir_;
};

TEST_F(RegistryTest, ConfigDirSeparatesScopes) {
  EXPECT_EQ(ConfigFolder(Scope::User), dir_ + "/config/");
  EXPECT_EQ(ConfigFolder(Scope::System), dir_ + "/config/system/");
  EXPECT_EQ(RegistryFile(Scope::User), dir_ + "/config/registry.ini");
  EXPECT_EQ(RegistryFile(Scope::System), dir_ + "/config/system/registry.ini");
}

TEST_F(RegistryTest, SetGetDeleteAndUserShadowsSystem) {
  EXPECT_EQ(GetValue(kFoldersKey, "DataFiles"), std::nullopt);
  // Writes create the scope's folder.
  ASSERT_TRUE(SetValue(Scope::System, kFoldersKey, "DataFiles", "/srv/tav/"));
  ASSERT_TRUE(SetValue(Scope::System, kFoldersKey, "Logs", "/var/log/tav/"));
  // The lookup ignores the case of the name, and with no user value yet the system one answers.
  EXPECT_EQ(GetValue(kFoldersKey, "datafiles"), "/srv/tav/");

  // Shadowing works per value: DataFiles now comes from the user scope, while Logs, set only for
  // the system, still shows through.
  ASSERT_TRUE(SetValue(Scope::User, kFoldersKey, "DataFiles", "/home/u/tav/"));
  EXPECT_EQ(GetValue(kFoldersKey, "DataFiles"), "/home/u/tav/");
  EXPECT_EQ(GetValue(kFoldersKey, "Logs"), "/var/log/tav/");

  // The file is read straight after SetValue with no flush between, so the value must already be
  // on disk.
  std::ifstream in(RegistryFile(Scope::User), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[Software\\Belmora\\TAV\\CurrentVersion\\Folders]\r\n"
                        "DataFiles=/home/u/tav/\r\n");

  // Removing the user's value uncovers the system one again.
  ASSERT_TRUE(DeleteValue(Scope::User, kFoldersKey, "DataFiles"));
  EXPECT_EQ(GetValue(kFoldersKey, "DataFiles"), "/srv/tav/");
  ASSERT_TRUE(DeleteKey(Scope::System, kFoldersKey));
  EXPECT_EQ(GetValue(kFoldersKey, "DataFiles"), std::nullopt);
  EXPECT_EQ(GetValue(kFoldersKey, "Logs"), std::nullopt);
  // Deleting what is not there succeeds.
  EXPECT_TRUE(DeleteValue(Scope::User, "Software\\Nothing", "x"));
}

TEST_F(RegistryTest, WithoutOverrideUsesXdgConfigHome) {
  ::unsetenv("TAVLORN_CONFIG_DIR");
  ::setenv("XDG_CONFIG_HOME", (dir_ + "/xdg").c_str(), 1);
  EXPECT_EQ(ConfigFolder(Scope::User), dir_ + "/xdg/tavlorn/");
  // The system folder is now a fixed path outside the temporary folder, so this test writes to the
  // user scope only.
  EXPECT_EQ(ConfigFolder(Scope::System), "/etc/tavlorn/");
  ASSERT_TRUE(SetValue(Scope::User, "Software\\Test", "name", "value"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/xdg/tavlorn/registry.ini"));
  EXPECT_EQ(GetValue("software\\test", "NAME"), "value");
  // A relative XDG_CONFIG_HOME is ignored in favour of the home folder.
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  const char* home = std::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(ConfigFolder(Scope::User), std::string(home) + "/.config/tavlorn/");
  }
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tav::registry
