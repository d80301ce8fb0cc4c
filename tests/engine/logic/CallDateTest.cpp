// The time and date variables, with the date's order taken from real locales that the
// test compiles with localedef.
#include "engine/logic/CallDate.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tav::engine {
namespace {

// Checks how the field order of dates is found and how a call's time and date are written with it.
// The order is worked out from a strftime-style format, which belongs to a named locale or, for an
// empty name, to the one the environment selects; the text functions then place two-digit fields
// in that order. The locale tests change LOCPATH and LC_ALL, which the whole process shares, so
// what they leave behind reaches the tests that run later.
TEST(CallDateTest, OrderOfDateFormats) {
  struct Case {
    const char* format;
    DateOrder order;
  };
  const std::vector<Case> cases = {
      {"%m/%d/%y", DateOrder::MonthDayYear},  // C
      {"%d.%m.%Y", DateOrder::DayMonthYear},  // de_DE
      {"%d/%m/%y", DateOrder::DayMonthYear},  // en_GB
      {"%Y-%m-%d", DateOrder::YearMonthDay},  // hu_HU, sv_SE
      {"%Y年%m月%d日", DateOrder::YearMonthDay},
      {"%e %B %Y", DateOrder::DayMonthYear},
      {"%D", DateOrder::MonthDayYear},
      {"%F", DateOrder::YearMonthDay},
      {"%-d.%-m.%Y", DateOrder::DayMonthYear},
      {"%Ey", DateOrder::YearMonthDay},
      {"", DateOrder::MonthDayYear},
      {"%", DateOrder::MonthDayYear},
  };
  for (const Case& c : cases) EXPECT_EQ(DateOrderFromFormat(c.format), c.order) << c.format;
}

TEST(CallDateTest, TextsInEachOrder) {
  // 2004 is a leap year, so 31 December is day 365 counted from 0; the 5 before it is Friday, with
  // Sunday as 0.
  const CivilTime t{2004, 12, 31, 14, 5, 9, 5, 365};
  EXPECT_EQ(FormatCallTime(t), "14:05:09");
  EXPECT_EQ(FormatCallDate(t, DateOrder::MonthDayYear), "12/31/04");
  EXPECT_EQ(FormatCallDate(t, DateOrder::DayMonthYear), "31/12/04");
  EXPECT_EQ(FormatCallDate(t, DateOrder::YearMonthDay), "04/12/31");
  const CivilTime early{2000, 1, 2, 0, 0, 0, 0, 1};
  EXPECT_EQ(FormatCallTime(early), "00:00:00");
  EXPECT_EQ(FormatCallDate(early, DateOrder::MonthDayYear), "01/02/00");
}

bool HaveLocaledef() { return std::system("command -v localedef >/dev/null 2>&1") == 0; }

TEST(CallDateTest, OrderComesFromTheLocale) {
  if (!HaveLocaledef()) GTEST_SKIP() << "localedef is needed";
  test::TempFolder dir;
  struct Case {
    const char* source;
    DateOrder order;
  };
  const std::vector<Case> cases = {
      {"de_DE", DateOrder::DayMonthYear},
      {"hu_HU", DateOrder::YearMonthDay},
      {"en_US", DateOrder::MonthDayYear},
  };
  // Compiled side by side; the folder names are fixed texts under mkdtemp's folder.
  std::string cmd;
  for (const Case& c : cases)
    cmd += std::string("localedef -i ") + c.source + " -f UTF-8 " + dir.path() + c.source + ".UTF-8 & ";
  // A wait without operands returns 0 even if a background job failed, so the status checked below
  // says nothing about a single locale. The look at each LC_TIME file does that.
  cmd += "wait";
  ASSERT_EQ(std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()), 0);
  for (const Case& c : cases) {
    if (!test::ReadBytes(dir.path() + c.source + ".UTF-8/LC_TIME").size())
      GTEST_SKIP() << "cannot compile " << c.source;
  }
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer only tells an unset variable from an empty one.
  const char* oldLocPath = std::getenv("LOCPATH");
  const std::string savedLocPath = oldLocPath ? oldLocPath : "";
  const char* oldLcAll = std::getenv("LC_ALL");
  const std::string savedLcAll = oldLcAll ? oldLcAll : "";
  setenv("LOCPATH", dir.path().c_str(), 1);
  for (const Case& c : cases) {
    const std::string name = std::string(c.source) + ".UTF-8";
    EXPECT_EQ(DateOrderOfLocale(name.c_str()), c.order) << name;
    // The environment's choice, as the system reads it.
    setenv("LC_ALL", name.c_str(), 1);
    // LC_ALL outranks LC_TIME and LANG, so the empty name resolves to this case's locale whatever
    // else is set.
    EXPECT_EQ(DateOrderOfLocale(""), c.order) << name;
  }
  // A locale that is not installed counts as C.
  EXPECT_EQ(DateOrderOfLocale("xx_YY.UTF-8"), DateOrder::MonthDayYear);
  EXPECT_EQ(DateOrderOfLocale("C"), DateOrder::MonthDayYear);
  if (oldLocPath) setenv("LOCPATH", savedLocPath.c_str(), 1); else unsetenv("LOCPATH");
  if (oldLcAll) setenv("LC_ALL", savedLcAll.c_str(), 1); else unsetenv("LC_ALL");
}

TEST(CallDateTest, SystemOrderIsReadOnce) {
  const DateOrder first = SystemDateOrder();
  // A fresh reading would now give the C order, month first; the order kept from the first call
  // must still come back.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(SystemDateOrder(), first);
  const CivilTime t{2004, 12, 31, 14, 5, 9, 5, 365};
  EXPECT_EQ(FormatCallDate(t), FormatCallDate(t, first));
  unsetenv("LC_ALL");
}

}  // namespace
}  // namespace tav::engine
