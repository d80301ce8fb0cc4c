// OGM selection on real properties files: daily windows (across midnight too),
// weekdays, dates, redirections and their bound, caller-ID rules.
#include "engine/logic/OgmSelection.h"

#include "store/CivilTime.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tav::engine {
namespace {

// Monday 14 December 2026 at the given time.
std::int64_t Monday(int h, int m, int s = 0) { return CivilToLocalSeconds(2026, 12, 14, h, m, s); }

// Each test runs on a fresh instance with its own temporary data folder, so OGM files, variables
// and caller changes don't carry over. A test writes files with Ogm, adjusts vars or caller, then
// calls Select, which passes both to SelectOgmAt.
class OgmSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: TheFolders() is read on the next line and again by Select.
    UseDataFolder(dir.path());
    std::filesystem::create_directories(TheFolders().ogms);
  }
  struct Value {
    const char* section;
    const char* key;
    std::string value;
  };
  // Writes the OGM's properties one key at a time without clearing the file. A second call with
  // the same name therefore replaces the given keys and keeps the others.
  std::string Ogm(const std::string& name, const std::vector<Value>& values = {}) {
    const std::string path = OgmPropertiesPath(name);
    // Written for every OGM, so a name given without values still gets a file and counts as
    // existing.
    EXPECT_TRUE(SetString(path, "ivr", "wait", "6"));
    for (const Value& v : values) EXPECT_TRUE(SetString(path, v.section, v.key, v.value));
    return path;
  }
  // The name of the accepted OGM, or "refused".
  std::string Select(const std::string& name, std::int64_t now) {
    // The whole result is kept, so a test can check last.tested afterwards; it describes the
    // latest Select alone.
    last = SelectOgmAt(name, vars, caller, now);
    if (!last.ogmFile) return "refused";
    EXPECT_TRUE(last.ogmFile->starts_with(TheFolders().ogms));
    // Cuts the folder off the accepted path, so "Plain" comes back as "Plain.ini".
    return last.ogmFile->substr(TheFolders().ogms.size());
  }

  test::TempFolder dir;
  CallVariables vars;
  CallerId caller{"5551234", "John"};
  OgmSelectionResult last;
};

TEST_F(OgmSelectionTest, MissingOgmIsRefused) {
  EXPECT_EQ(Select("Nothing", Monday(12, 0)), "refused");
  EXPECT_EQ(Select("", Monday(12, 0)), "refused");
  Ogm("Plain");
  EXPECT_EQ(Select("Plain", Monday(12, 0)), "Plain.ini");
  EXPECT_EQ(Select("plain", Monday(12, 0)), "plain.ini");  // names ignore case, as on the old disks
  // The OGM asked for is itself counted, so 1 means that it was accepted without a redirection.
  EXPECT_EQ(last.tested, 1);
}

TEST_F(OgmSelectionTest, DailyWindows) {
  // An end earlier than the start makes the window run over midnight. The start is included and
  // the end is not: 22:00:00 and 05:59:59 are accepted, 06:00:00 and 21:59:59 are refused.
  Ogm("Night", {{"datetime", "enabled", "true"}, {"datetime", "todstart", "22:00:00"},
                {"datetime", "todend", "06:00:00"}, {"datetime", "failmode", "2"}});
  Ogm("Office", {{"datetime", "enabled", "true"}, {"datetime", "todstart", "09:00:00"},
                 {"datetime", "todend", "17:00:00"}, {"datetime", "failmode", "2"}});
  // Equal start and end give an empty window, not a whole day: even 09:00:00 itself is refused.
  Ogm("Never", {{"datetime", "enabled", "true"}, {"datetime", "todstart", "09:00:00"},
                {"datetime", "todend", "09:00:00"}, {"datetime", "failmode", "2"}});
  // Without start and end times the whole day is accepted, from 00:00:00 to 23:59:59.
  Ogm("AllDay", {{"datetime", "enabled", "true"}, {"datetime", "failmode", "2"}});
  struct Case {
    const char* ogm;
    std::int64_t now;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"Night", Monday(23, 30), true},      {"Night", Monday(5, 59), true},
      {"Night", Monday(5, 59, 59), true},   {"Night", Monday(6, 0), false},
      {"Night", Monday(12, 0), false},      {"Night", Monday(21, 59, 59), false},
      {"Night", Monday(22, 0), true},       {"Night", Monday(0, 0), true},
      {"Office", Monday(9, 0), true},       {"Office", Monday(16, 59, 59), true},
      {"Office", Monday(17, 0), false},     {"Office", Monday(8, 59, 59), false},
      {"Never", Monday(9, 0), false},       {"AllDay", Monday(0, 0), true},
      {"AllDay", Monday(23, 59, 59), true},
  };
  for (const Case& c : cases) {
    const CivilTime t = LocalSecondsToCivil(c.now);
    EXPECT_EQ(Select(c.ogm, c.now) != "refused", c.accepted) << c.ogm << " at " << t.hour << ":" << t.minute;
  }
}

TEST_F(OgmSelectionTest, WeekdayMasks) {
  // 62 is 2+4+8+16+32, so bits 1 to 5 are set for Monday to Friday, and bits 0 and 6, the weekend,
  // are clear.
  Ogm("Weekdays", {{"datetime", "enabled", "true"}, {"datetime", "weekdays", "62"}, {"datetime", "failmode", "2"}});
  Ogm("Wide", {{"datetime", "enabled", "true"}, {"datetime", "weekdays", "255"}, {"datetime", "failmode", "2"}});
  // 128 sets bit 7 alone, which leaves no day allowed. It is not taken as "no restriction".
  Ogm("Bit7", {{"datetime", "enabled", "true"}, {"datetime", "weekdays", "128"}, {"datetime", "failmode", "2"}});
  // 13 December 2026 is a Sunday, the 19th a Saturday.
  for (int day = 13; day <= 19; ++day) {
    const std::int64_t now = CivilToLocalSeconds(2026, 12, day, 12, 0, 0);
    const bool weekday = day != 13 && day != 19;
    EXPECT_EQ(Select("Weekdays", now) != "refused", weekday) << "day " << day;
    EXPECT_NE(Select("Wide", now), "refused") << "day " << day;
    EXPECT_EQ(Select("Bit7", now), "refused") << "day " << day;  // only bits 0 to 6 count
  }
}

TEST_F(OgmSelectionTest, DatesAndFailModes) {
  const std::int64_t now = Monday(12, 0);
  // One second before its start the OGM is still refused; FromNow shows that the start second
  // itself is accepted.
  Ogm("Later", {{"datetime", "enabled", "true"}, {"datetime", "commence", FormatDateTime(now + 1)},
                {"datetime", "failmode", "2"}});
  Ogm("FromNow", {{"datetime", "enabled", "true"}, {"datetime", "commence", FormatDateTime(now)},
                  {"datetime", "expire", FormatDateTime(now + 1)}, {"datetime", "failmode", "2"}});
  // The expiry second is already outside: expire equal to now refuses, while FromNow with now + 1
  // is still accepted.
  Ogm("Expired", {{"datetime", "enabled", "true"}, {"datetime", "expire", FormatDateTime(now)},
                  {"datetime", "failmode", "2"}});
  // With failmode 0 a failed date test has no effect and the OGM is accepted anyway.
  Ogm("ExpiredIgnored", {{"datetime", "enabled", "true"}, {"datetime", "expire", FormatDateTime(now - 86400)},
                         {"datetime", "failmode", "0"}});
  // With enabled false the past expiry isn't applied, although failmode 2 would refuse.
  Ogm("ExpiredOff", {{"datetime", "enabled", "false"}, {"datetime", "expire", FormatDateTime(now - 86400)},
                     {"datetime", "failmode", "2"}});
  Ogm("ExpiredGo", {{"datetime", "enabled", "true"}, {"datetime", "expire", FormatDateTime(now - 86400)},
                    {"datetime", "failmode", "1"}, {"datetime", "failogm", "Holiday %linename%"}});
  Ogm("Holiday Line 1");
  vars.SetVariable("linename", "Line 1");
  EXPECT_EQ(Select("Later", now), "refused");
  EXPECT_EQ(Select("FromNow", now), "FromNow.ini");
  EXPECT_EQ(Select("Expired", now), "refused");
  EXPECT_EQ(Select("ExpiredIgnored", now), "ExpiredIgnored.ini");
  EXPECT_EQ(Select("ExpiredOff", now), "ExpiredOff.ini");
  EXPECT_EQ(Select("ExpiredGo", now), "Holiday Line 1.ini");
  // ExpiredGo and the OGM it leads to are counted as one test each.
  EXPECT_EQ(last.tested, 2);
  // A redirection to an empty name ends in a missing file.
  Ogm("GoNowhere", {{"datetime", "enabled", "true"}, {"datetime", "expire", FormatDateTime(now - 1)},
                    {"datetime", "failmode", "1"}});
  EXPECT_EQ(Select("GoNowhere", now), "refused");
}

TEST_F(OgmSelectionTest, AtMost33OgmsAreTested) {
  const std::int64_t now = Monday(12, 0);
  const std::string past = FormatDateTime(now - 60);
  Ogm("Loop", {{"datetime", "enabled", "true"}, {"datetime", "expire", past},
               {"datetime", "failmode", "1"}, {"datetime", "failogm", "Loop"}});
  EXPECT_EQ(Select("Loop", now), "refused");
  // The first OGM plus 32 redirections make 33, after which the selection gives up instead of
  // looping on.
  EXPECT_EQ(last.tested, 33);
  // A chain A0 -> A1 -> ... ends at the first OGM that accepts: A32 is the 33rd.
  for (int chainEnd : {32, 33}) {
    for (int i = 0; i <= 40; ++i) {
      const std::string name = "A" + std::to_string(i);
      // Ogm only adds or replaces keys, so the old file is removed to leave each link with just
      // this round's values.
      std::filesystem::remove(OgmPropertiesPath(name));
      if (i < chainEnd)
        Ogm(name, {{"datetime", "enabled", "true"}, {"datetime", "expire", past},
                   {"datetime", "failmode", "1"}, {"datetime", "failogm", "A" + std::to_string(i + 1)}});
      else
        Ogm(name);
    }
    // With chainEnd 32, A0 to A31 redirect and A32 accepts as the 33rd. With 33, A32 redirects as
    // well, and A33 would be the 34th, so the call is refused.
    EXPECT_EQ(Select("A0", now), chainEnd == 32 ? "A32.ini" : "refused") << chainEnd;
    EXPECT_EQ(last.tested, 33);
  }
}

TEST_F(OgmSelectionTest, CallerIdModes) {
  struct Case {
    int scanMode;
    const char* number;
    bool refused;
  };
  // The rule looks for "555", and mode 2 refuses on a match. Scan mode 0 matches at the start of
  // the number, 1 anywhere in it; 2 matches when it isn't at the start, 3 when it is nowhere. So
  // "4155551234" matches in modes 1 and 2, and "4151234" in mode 3. Scan modes 4 and -1 match
  // neither way.
  const std::vector<Case> cases = {
      {0, "5551234", true},  {0, "4155551234", false}, {1, "5551234", true},  {1, "4155551234", true},
      {2, "5551234", false}, {2, "4155551234", true},  {3, "5551234", false}, {3, "4155551234", false},
      {3, "4151234", true},  {4, "5551234", false},    {-1, "5551234", false}, {0, "", false},
  };
  for (const Case& c : cases) {
    Ogm("Screen", {{"cid", "enabled", "true"}, {"cid", "cid", "555"},
                   {"cid", "cidscanmode", std::to_string(c.scanMode)}, {"cid", "mode", "2"}});
    caller.number = c.number;
    EXPECT_EQ(Select("Screen", Monday(12, 0)) == "refused", c.refused) << c.scanMode << " " << c.number;
  }
  // Off, or mode 0: the rule never refuses.
  Ogm("Screen", {{"cid", "enabled", "false"}, {"cid", "cidscanmode", "0"}});
  // The loop ends with an empty number, which scan mode 0 doesn't match. This number does match
  // the "555" still in the file, so acceptance comes from the switched-off rule.
  caller.number = "5551234";
  EXPECT_EQ(Select("Screen", Monday(12, 0)), "Screen.ini");
  Ogm("Screen", {{"cid", "enabled", "true"}, {"cid", "cidscanmode", "0"}, {"cid", "mode", "0"}});
  EXPECT_EQ(Select("Screen", Monday(12, 0)), "Screen.ini");
}

TEST_F(OgmSelectionTest, CallerIdRoutesBySpecialTextsAndCallerNames) {
  // Mode 1 redirects to the OGM named in the ogm key, with %cid% replaced by the caller's number.
  Ogm("Main", {{"cid", "enabled", "true"}, {"cid", "cid", ""}, {"cid", "cidscanmode", "0"},
               {"cid", "mode", "1"}, {"cid", "ogm", "Caller %cid%"}});
  Ogm("Caller Blocked");
  Ogm("Caller 5551234");
  Ogm("Caller ..etcx");
  caller.number = "Blocked";
  EXPECT_EQ(Select("Main", Monday(12, 0)), "Caller Blocked.ini");
  caller.number = "5551234";
  EXPECT_EQ(Select("Main", Monday(12, 0)), "Caller 5551234.ini");
  // A caller number cannot lead the selection out of the OGMs folder.
  caller.number = "../etc/x";
  // The slashes are dropped and the dots stay, so "../etc/x" becomes "..etcx", a plain file name
  // inside the folder.
  EXPECT_EQ(Select("Main", Monday(12, 0)), "Caller ..etcx.ini");

  Ogm("Anonymous", {{"cid", "enabled", "true"}, {"cid", "cid", "Blocked"}, {"cid", "mode", "2"}});
  caller.number = "Blocked";
  EXPECT_EQ(Select("Anonymous", Monday(12, 0)), "refused");
  caller.number = "blocked";  // exact comparison
  // Unlike OGM names, the caller text is compared with case, so the rule doesn't match and the OGM
  // is accepted.
  EXPECT_EQ(Select("Anonymous", Monday(12, 0)), "Anonymous.ini");
}

TEST_F(OgmSelectionTest, ScheduleIsTestedBeforeCallerId) {
  const std::int64_t now = Monday(12, 0);
  Ogm("Both", {{"datetime", "enabled", "true"}, {"datetime", "todstart", "13:00:00"},
               {"datetime", "failmode", "1"}, {"datetime", "failogm", "Closed"},
               {"cid", "enabled", "true"}, {"cid", "mode", "2"}});
  Ogm("Closed");
  // At 12:00 both the schedule and the caller rule would act. Testing the caller first would give
  // "refused", so "Closed.ini" proves the order.
  EXPECT_EQ(Select("Both", now), "Closed.ini");
  EXPECT_EQ(Select("Both", Monday(13, 0)), "refused");  // in schedule, then refused by the rule
}

}  // namespace
}  // namespace tav::engine
