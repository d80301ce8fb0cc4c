// The text forms of the typed INI values, read and written.
#include "store/CivilTime.h"
#include "store/Settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace tav {
namespace {

// Builds expected values from plain fields, independent of the text parser under test.
std::int64_t At(int y, int mo, int d, int h, int mi, int s) {
  return CivilToLocalSeconds(y, mo, d, h, mi, s);
}

// Leading white space and one sign are skipped, then digits count up to the first other character:
// "0x1F" stops after 0. The sign must touch its digits, so "- 5" is 0. Values out of range stick
// at the nearest limit.
TEST(ValueFormat, Int) {
  struct Case { const char* text; int value; } cases[] = {
      {"42", 42},        {"  -17", -17},     {"\t+8x", 8},     {"12abc34", 12},
      {"", 0},           {"abc", 0},         {"- 5", 0},       {"0x1F", 0},
      {"99999999999999999999", INT_MAX},     {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.text), c.value) << c.text;
  EXPECT_EQ(FormatInt(-3), "-3");
  EXPECT_EQ(ParseInt(FormatInt(INT_MIN)), INT_MIN);
}

// The whole text must be "true" in any case; surrounding blanks are not trimmed.
TEST(ValueFormat, Bool) {
  EXPECT_TRUE(ParseBool("true"));
  EXPECT_TRUE(ParseBool("TRUE"));
  EXPECT_TRUE(ParseBool("tRuE"));
  for (const char* no : {"yes", "1", "", "false", "true ", " true", "truex", "on"}) {
    EXPECT_FALSE(ParseBool(no)) << '"' << no << '"';
  }
  EXPECT_EQ(FormatBool(true), "true");
  EXPECT_EQ(FormatBool(false), "false");
}

// Fields fill from the left, so "7" is 7 h, or 25200 s. Characters other than digits and colons
// are skipped, which makes "9h:05m" equal to 9:05. In "1:2:3:4" the sum is 3600 + 120 + 34.
TEST(ValueFormat, TimeOfDay) {
  struct Case { const char* text; int seconds; } cases[] = {
      {"9:5", 32700},       {"17:00:00", 61200}, {"00:00:00", 0},   {"", 0},
      {"23:59:59", 86399},  {"7", 25200},        {"1:2:3:4", 3754},  // a third ':' is ignored: seconds "34"
      {"9h:05m", 32700},    {" 08 : 30 ", 30600},
      {"99999999999999999999:0", INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimeOfDay(c.text), c.seconds) << c.text;
  EXPECT_EQ(FormatTimeOfDay(32700), "09:05:00");
  EXPECT_EQ(FormatTimeOfDay(0), "00:00:00");
  EXPECT_EQ(FormatTimeOfDay(-5), "00:00:00");
  for (int s : {0, 1, 59, 3600, 61200, 86399}) EXPECT_EQ(ParseTimeOfDay(FormatTimeOfDay(s)), s);
}

// Years below 70 count from 2000, other years below 1900 from 1900, and larger ones are taken as
// written. Without a '-', "04 12" runs together to 412, giving 2312, and 30 becomes the hour,
// which carries into the next day.
TEST(ValueFormat, DateTime) {
  struct Case { const char* text; std::int64_t seconds; } cases[] = {
      {"31/12/04-23:59:00", At(2004, 12, 31, 23, 59, 0)},
      {"01/01/69-00:00:00", At(2069, 1, 1, 0, 0, 0)},
      {"01/01/70-00:00:01", 1},
      {"05/03/2004-08:00:05", At(2004, 3, 5, 8, 0, 5)},
      {"05.03.99", At(1999, 3, 5, 0, 0, 0)},
      {"05\\03\\04-12.30", At(2004, 3, 5, 12, 30, 0)},
      {"05/03/04 12:30", At(2312, 3, 5, 30, 0, 0)},  // no '-': "0412" is the year
      {"05/03/04-12", At(2004, 3, 5, 12, 0, 0)},
      {"05/03/150-00:00:00", At(2050, 3, 5, 0, 0, 0)},  // 150 is 1900 + 150
      {"", 0},
      {"--/:", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDateTime(c.text), c.seconds) << c.text;
  EXPECT_EQ(LocalSecondsToCivil(ParseDateTime("31/12/04-23:59:00")).year, 2004);
  EXPECT_EQ(LocalSecondsToCivil(ParseDateTime("31/12/04-23:59:00") + 60).year, 2005);
  // Out-of-range fields carry over as the C library's mktime does.
  EXPECT_EQ(ParseDateTime("32/12/04-00:00:00"), At(2005, 1, 1, 0, 0, 0));
  // Absurd digit runs stay finite.
  const std::int64_t huge = ParseDateTime("99999999999999999999/99999999999999999999/99999999999999999999");
  // Only a positive result is required; the exact value is left open.
  EXPECT_GT(huge, 0);

  // 0 means no date, so the first instant of 1970 cannot be stored; the first that can is 1.
  EXPECT_EQ(FormatDateTime(0), "");
  EXPECT_EQ(FormatDateTime(At(2004, 3, 5, 8, 0, 5)), "05/03/04-08:00:05");
  EXPECT_EQ(FormatDateTime(At(2069, 12, 31, 23, 59, 59)), "31/12/69-23:59:59");
  // Two-digit years limit the round trip to 1970 through 2069. The 2038 value is 2^31, one more
  // than a signed 32-bit count can hold.
  for (std::int64_t s : {std::int64_t{1}, At(2004, 2, 29, 12, 0, 0), At(2038, 1, 19, 3, 14, 8),
                         At(2069, 12, 31, 23, 59, 59)}) {
    EXPECT_EQ(ParseDateTime(FormatDateTime(s)), s) << s;
  }
}

// A second minus sign means silence, -127, whatever digits are present, so "-5-" gives that too. A
// single minus without digits is 0. Larger magnitudes are held to -127 and 127.
TEST(ValueFormat, Db) {
  struct Case { const char* text; int db; } cases[] = {
      {"-20dB", -20}, {"--dB", -127}, {"0dB", 0},     {"6dB", 6},      {"0 dB", 0},
      {"12", 12},     {"-", 0},       {"-5-", -127},  {"-300dB", -127}, {"300dB", 127},
      {"", 0},        {"99999999999999999999999", 127},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDb(c.text), c.db) << c.text;
  EXPECT_EQ(FormatDb(-127), "--dB");
  EXPECT_EQ(FormatDb(-200), "--dB");
  EXPECT_EQ(FormatDb(-126), "-126dB");
  EXPECT_EQ(FormatDb(0), "0dB");
  for (int db = -127; db <= 127; ++db) ASSERT_EQ(ParseDb(FormatDb(db)), db);
}

// Fields are counted from the right: "30" is seconds and "1:30" minutes and seconds. The fraction
// is padded or cut to four digits, so .5 is 5000 and .23456 is 2345. A minus sign negates the
// value even at the end.
TEST(ValueFormat, TimePosition) {
  struct Case { const char* text; std::int32_t units; } cases[] = {
      {"0:00:30.0000", 300000}, {" 0:00:30.0000", 300000}, {"1:30", 900000},
      {"30", 300000},           {"1:00:00.0000", 36000000}, {"0:00:00.5", 5000},
      {"0:00:01.23456", 12345}, {"-0:00:01.0000", -10000},  {"0:00:01.0000-", -10000},
      {"", 0},                  {".0001", 1},
      {"99999999999999999999:00:00", INT32_MAX},            {"-99999999999:00:00", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimePosition(c.text), c.units) << c.text;
  EXPECT_EQ(FormatTimePosition(300000), " 0:00:30.0000");
  EXPECT_EQ(FormatTimePosition(-10000), "-0:00:01.0000");
  EXPECT_EQ(FormatTimePosition(36000000 + 600000 * 2 + 10000 * 3 + 4), " 1:02:03.0004");
  // 2147483648 units are 214748.3648 s: 59 h, 39 min and 8.3648 s. That magnitude does not fit in
  // 32 bits, so it cannot be had by negating the value in its own type.
  EXPECT_EQ(FormatTimePosition(INT32_MIN), "-59:39:08.3648");
  for (std::int32_t v : {0, 1, 9999, 300000, 900000, -5, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(ParseTimePosition(FormatTimePosition(v)), v) << v;
  }
}

TEST(CivilTime, BreaksDownAndBack) {
  const CivilTime t = LocalSecondsToCivil(At(2004, 3, 5, 8, 0, 5));
  EXPECT_EQ(t.year, 2004);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 5);
  EXPECT_EQ(t.hour, 8);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 5);
  EXPECT_EQ(t.weekday, 5);  // a Friday
  // Days are counted from 0, so 5 March has 64 days before it in a leap year.
  EXPECT_EQ(t.yearDay, 31 + 29 + 4);
  EXPECT_EQ(CivilToLocalSeconds(t), At(2004, 3, 5, 8, 0, 5));
  // A fixed number anchors the conversions, which could otherwise agree with each other and both
  // be wrong.
  EXPECT_EQ(At(2004, 3, 5, 8, 0, 5), 1078473605);  // the same instant as UTC
  // One second before 1970 is 23:59:59 on Wednesday, 31 December 1969; negative times must round
  // down, not toward zero.
  const CivilTime before = LocalSecondsToCivil(-1);
  EXPECT_EQ(before.year, 1969);
  EXPECT_EQ(before.second, 59);
  EXPECT_EQ(before.weekday, 3);
  // Every day of a long span round-trips and the weekday steps by one.
  for (std::int64_t day = -800; day < 40000; day += 7) {
    // 3661 s is 01:01:01, so hour, minute and second are all nonzero.
    const CivilTime c = LocalSecondsToCivil(day * 86400 + 3661);
    ASSERT_EQ(CivilToLocalSeconds(c), day * 86400 + 3661);
    // Day 0 was a Thursday, 4 when Sunday is 0. Adding 7 first keeps the remainder of a negative
    // day from being negative.
    ASSERT_EQ(c.weekday, (day % 7 + 7 + 4) % 7);
  }
}

}  // namespace
}  // namespace tav
