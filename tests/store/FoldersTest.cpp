// The five folders from the registry, with the program folder as fallback.
#include "store/Folders.h"

#include "platform/registry/Registry.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tav {
namespace {

// Points the registry at an empty temporary folder, so tests neither see nor change the user's
// real entries. The resolved folders are shared by the whole process and outlive a test, so each
// test resolves them again before looking.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TAVLORN_CONFIG_DIR", config.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TAVLORN_CONFIG_DIR"); }
  void Register(const char* name, const std::string& value) {
    ASSERT_TRUE(registry::SetValue(registry::Scope::User, registry::kFoldersKey, name, value));
  }
  test::TempFolder config;
};

// The program folder is given without its final slash here and with it in other tests; the
// resolved folders end with one either way.
TEST_F(FoldersTest, NothingRegisteredFallsBackToTheProgramFolder) {
  ResolveFolders("/opt/tavlorn");
  const Folders& f = TheFolders();
  EXPECT_EQ(f.data, "/opt/tavlorn/");
  EXPECT_EQ(f.prompts, "/opt/tavlorn/System Prompts/");
  EXPECT_EQ(f.mailboxes, "/opt/tavlorn/MailBoxes/");
  EXPECT_EQ(f.ogms, "/opt/tavlorn/OGMs/");
  EXPECT_EQ(f.logs, "/opt/tavlorn/Logs/");
  EXPECT_EQ(SettingsFile(), "/opt/tavlorn/settings.ini");
  EXPECT_EQ(BgalcFile(), "/opt/tavlorn/bgalc.dat");
}

// Each folder falls back separately. Registering DataFiles moves settings.ini, but prompts still
// come from the program folder, not from below the registered data folder.
TEST_F(FoldersTest, RegisteredValuesWinEachOnItsOwn) {
  Register("DataFiles", "/srv/tav");
  Register("Logs", "/var/log/tavlorn/");
  Register("OGMs", "");  // empty counts as not registered
  ResolveFolders("/opt/tavlorn/");
  const Folders& f = TheFolders();
  EXPECT_EQ(f.data, "/srv/tav/");
  EXPECT_EQ(f.logs, "/var/log/tavlorn/");
  EXPECT_EQ(f.ogms, "/opt/tavlorn/OGMs/");
  EXPECT_EQ(f.prompts, "/opt/tavlorn/System Prompts/");
  EXPECT_EQ(SettingsFile(), "/srv/tav/settings.ini");
}

TEST_F(FoldersTest, SystemScopeIsReadWhenTheUserHasNothing) {
  ASSERT_TRUE(registry::SetValue(registry::Scope::System, registry::kFoldersKey, "MailBoxes",
                                 "/srv/boxes"));
  ResolveFolders("/opt/tavlorn/");
  EXPECT_EQ(TheFolders().mailboxes, "/srv/boxes/");
}

// The registered DataFiles value is ignored: this call replaces all five folders without
// consulting the registry.
TEST_F(FoldersTest, UseDataFolderPutsEverythingInside) {
  Register("DataFiles", "/srv/tav");
  UseDataFolder("/tmp/demo");
  const Folders& f = TheFolders();
  EXPECT_EQ(f.data, "/tmp/demo/");
  EXPECT_EQ(f.prompts, "/tmp/demo/System Prompts/");
  EXPECT_EQ(f.mailboxes, "/tmp/demo/MailBoxes/");
  EXPECT_EQ(f.ogms, "/tmp/demo/OGMs/");
  EXPECT_EQ(f.logs, "/tmp/demo/Logs/");
}

TEST(ProgramFolder, IsTheFolderOfThisExecutable) {
  const std::string folder = ProgramFolder();
  // Must stop the test when empty, since back() and front() are undefined on an empty string. Only
  // the shape is checked, as the location depends on the build.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder.front(), '/');
}

}  // namespace
}  // namespace tav
