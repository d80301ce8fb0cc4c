// The typed operations on real files: written forms, defaults, lists, the key table.
#include "store/Keys.h"
#include "store/Settings.h"
#include "store/CivilTime.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

class SettingsTest : public ::testing::Test {
 protected:
  TempFolder dir;
  // Must stay declared after dir, which its initializer uses. The file itself does not exist until
  // a test writes it.
  std::string ini = dir / "settings.ini";
};

// The first write creates the file and its section; later keys follow in the order written. 32700
// s is 9 h 5 min, and a time position counts ten-thousandths of a second, so 300000 is 30 s. The
// blank before "0:00:30" stands where a minus sign would go.
TEST_F(SettingsTest, WritesEachTypeInItsTextForm) {
  ASSERT_TRUE(SetInt(ini, "s", "int", -42));
  ASSERT_TRUE(SetBool(ini, "s", "bool", true));
  ASSERT_TRUE(SetTimeOfDay(ini, "s", "tod", 32700));
  ASSERT_TRUE(SetDateTime(ini, "s", "dt", CivilToLocalSeconds(2004, 12, 31, 23, 59, 0)));
  ASSERT_TRUE(SetDateTime(ini, "s", "unset", 0));
  ASSERT_TRUE(SetDb(ini, "s", "silence", -127));
  ASSERT_TRUE(SetDb(ini, "s", "db", -20));
  ASSERT_TRUE(SetTimePosition(ini, "s", "pos", 300000));
  ASSERT_TRUE(SetString(ini, "s", "text", "Default Answering Message"));
  EXPECT_EQ(ReadBytes(ini),
            "[s]\r\nint=-42\r\nbool=true\r\ntod=09:05:00\r\ndt=31/12/04-23:59:00\r\nunset=\r\n"
            "silence=--dB\r\ndb=-20dB\r\npos= 0:00:30.0000\r\ntext=Default Answering Message\r\n");

  EXPECT_EQ(GetInt(ini, "s", "int", 0), -42);
  EXPECT_TRUE(GetBool(ini, "s", "bool", false));
  EXPECT_EQ(GetTimeOfDay(ini, "s", "tod", 0), 32700);
  EXPECT_EQ(GetDateTime(ini, "s", "dt", 0), CivilToLocalSeconds(2004, 12, 31, 23, 59, 0));
  // Time 0 is stored as an empty value. The key is present, so reading gives 0 and not the default
  // 77.
  EXPECT_EQ(GetDateTime(ini, "s", "unset", 77), 0);
  EXPECT_EQ(GetDb(ini, "s", "silence", 0), -127);
  EXPECT_EQ(GetDb(ini, "s", "db", 0), -20);
  EXPECT_EQ(GetTimePosition(ini, "s", "pos", 0), 300000);
  // Section and key names are matched regardless of case.
  EXPECT_EQ(GetString(ini, "S", "TEXT", ""), "Default Answering Message");
}

// A default applies only when the key, its section or the whole file is missing. A key that is
// present but empty is parsed, and empty text parses to zero, false or "". An empty db therefore
// means 0 dB, not the default of -24.
TEST_F(SettingsTest, MissingGivesTheDefaultAndEmptyGivesZero) {
  WriteBytes(ini, "[s]\r\nint=\r\nbool=\r\ntod=\r\ndb=\r\npos=\r\ntext=\r\n");
  EXPECT_EQ(GetInt(ini, "s", "int", 7), 0);
  EXPECT_FALSE(GetBool(ini, "s", "bool", true));
  EXPECT_EQ(GetTimeOfDay(ini, "s", "tod", 99), 0);
  EXPECT_EQ(GetDb(ini, "s", "db", -24), 0);
  EXPECT_EQ(GetTimePosition(ini, "s", "pos", 5), 0);
  EXPECT_EQ(GetString(ini, "s", "text", "def"), "");

  EXPECT_EQ(GetInt(ini, "s", "other", 7), 7);
  EXPECT_TRUE(GetBool(ini, "t", "bool", true));
  EXPECT_EQ(GetDb(dir / "missing.ini", "s", "db", -24), -24);
  EXPECT_EQ(GetTimePosition(dir / "missing.ini", "s", "pos", 300000), 300000);
}

// Bare LF line ends are accepted. The bool defaults are the opposite of the expected results,
// which proves that "yes" and "1" are read as false and do not fall back to the default.
TEST_F(SettingsTest, ReadsHandWrittenValues) {
  WriteBytes(ini,
             "[s]\nbool=TRUE\nyes=yes\none=1\ntod=9:5\npos=1:30\nold=01/01/69-00:00:00\n"
             "db=-20dB\n");
  EXPECT_TRUE(GetBool(ini, "s", "bool", false));
  EXPECT_FALSE(GetBool(ini, "s", "yes", true));
  EXPECT_FALSE(GetBool(ini, "s", "one", true));
  EXPECT_EQ(GetTimeOfDay(ini, "s", "tod", 0), 32700);
  // 1:30 is 90 s, or 900000 units, whereas 9:5 as a time of day is hours and minutes.
  EXPECT_EQ(GetTimePosition(ini, "s", "pos", 0), 900000);
  EXPECT_EQ(LocalSecondsToCivil(GetDateTime(ini, "s", "old", 0)).year, 2069);
  EXPECT_EQ(GetDb(ini, "s", "db", 0), -20);
}

// Item keys are prefix, index and suffix run together, and the count sits under the prefix plus
// "count". An absent count means an empty list.
TEST_F(SettingsTest, ListHelpers) {
  EXPECT_EQ(ListItemKey("file", 3, "go"), "file3go");
  ASSERT_TRUE(SetListCount(ini, "list", "file", 2));
  EXPECT_EQ(GetString(ini, "list", "filecount", ""), "2");
  EXPECT_EQ(GetListCount(ini, "list", "file"), 2);
  EXPECT_EQ(GetListCount(ini, "list", "other"), 0);

  ASSERT_TRUE(SetString(ini, "list", "file0name", "a.wav"));
  ASSERT_TRUE(SetString(ini, "list", "file1name", "b.wav"));
  // Moving overwrites the target and removes the source key. The default "?" tells a removed key
  // from an empty one.
  ASSERT_TRUE(MoveListItem(ini, "list", "file", 1, 0, "name"));
  EXPECT_EQ(GetString(ini, "list", "file0name", "?"), "b.wav");
  EXPECT_EQ(GetString(ini, "list", "file1name", "?"), "?");

  // Onto itself: the item stays.
  ASSERT_TRUE(MoveListItem(ini, "list", "file", 0, 0, "name"));
  // Copying and then deleting the source would lose the value when both indexes are equal.
  EXPECT_EQ(GetString(ini, "list", "file0name", "?"), "b.wav");
  // A missing item moved leaves its target missing, not empty.
  ASSERT_TRUE(MoveListItem(ini, "list", "file", 5, 0, "name"));
  EXPECT_EQ(GetString(ini, "list", "file0name", "?"), "?");
}

// A table key brings its section, name, text form and default, so callers pass only the file and
// the value. The file does not exist yet, so these first reads all return defaults.
TEST_F(SettingsTest, KeyTable) {
  EXPECT_EQ(Read(ini, keys::kNrings), 3);
  EXPECT_EQ(Read(ini, keys::kOgm), "Default Answering Message");
  EXPECT_EQ(Read(ini, keys::kMaxRecTime), 300000);
  EXPECT_EQ(Read(ini, keys::kRecThres), -20);
  EXPECT_TRUE(Read(ini, keys::kStateOn));
  EXPECT_EQ(Read(ini, keys::kAutohoursWeekdayClose), 61200);
  EXPECT_EQ(Read(ini, keys::kTransferBlindPrefix), "!,");
  EXPECT_EQ(Read(ini, keys::kRemoteNextCheck), 0);
  EXPECT_EQ(Read(ini, keys::kRecorderInputChannel), -1);

  ASSERT_TRUE(Write(ini, keys::kMaxRecTime, 600000));
  ASSERT_TRUE(Write(ini, keys::kPlayerThreshold, -127));
  const std::string line5 = keys::LineSection(5);
  ASSERT_TRUE(Write(ini, InSection(keys::kLineUse, line5), true));
  EXPECT_EQ(ReadBytes(ini),
            "[settings]\r\nmaxrectime= 0:01:00.0000\r\n[player]\r\nthreshold=--dB\r\n"
            "[line5]\r\nuse=true\r\n");
  EXPECT_TRUE(Read(ini, InSection(keys::kLineUse, line5)));
  EXPECT_FALSE(Read(ini, InSection(keys::kLineUse, keys::LineSection(6))));
  // Removing a key brings its default back: 300000 again after 600000 was stored.
  ASSERT_TRUE(Remove(ini, keys::kMaxRecTime));
  EXPECT_EQ(Read(ini, keys::kMaxRecTime), 300000);
}

}  // namespace
}  // namespace tav
