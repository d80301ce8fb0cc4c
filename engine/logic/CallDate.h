// The texts of the time and date variables that a call gets when it is answered.
//
// The date's order of day, month and year follows the system's locale: the LC_TIME
// category of the environment (LC_ALL, LC_TIME, LANG), read once for the life of the
// process through its short date format. Pure functions otherwise, any thread.
#pragma once

#include "store/CivilTime.h"

#include <string>
#include <string_view>

namespace tav::engine {

enum class DateOrder {
  MonthDayYear = 0,
  DayMonthYear = 1,
  YearMonthDay = 2,
};

// The order of a strftime date format ("%d.%m.%Y" is DayMonthYear): year first gives
// YearMonthDay, day before month DayMonthYear, everything else (the C locale's
// "%m/%d/%y" included) MonthDayYear.
DateOrder DateOrderFromFormat(std::string_view dateFormat);
// The order of the named locale ("" is the environment's); a locale that is not
// installed counts as the C locale. Reads the locale each time.
DateOrder DateOrderOfLocale(const char* localeName);
// The environment's order, read on the first call and kept.
DateOrder SystemDateOrder();

// "%.2d:%.2d:%.2d": hours 0-23, minutes, seconds.
std::string FormatCallTime(const CivilTime& t);
// "%.2d/%.2d/%.2d" with the two-digit year, in the given order.
std::string FormatCallDate(const CivilTime& t, DateOrder order);
inline std::string FormatCallDate(const CivilTime& t) { return FormatCallDate(t, SystemDateOrder()); }

}  // namespace tav::engine
