// Conversions between local seconds since 1970 and a broken-down date and time.
//
// Local seconds count the local wall-clock time as if it were universal time, so these
// conversions never apply a zone offset: they are plain calendar arithmetic (the
// proleptic Gregorian calendar), independent of TZ. Pure functions, any thread.
#pragma once

#include <cstdint>

namespace tav {

struct CivilTime {
  int year = 1970;
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;     // 0-23
  int minute = 0;   // 0-59
  int second = 0;   // 0-59
  int weekday = 4;  // 0 Sunday .. 6 Saturday (1 January 1970 was a Thursday)
  int yearDay = 0;  // 0-365
};

// Days since 1 January 1970 of the date; month and day outside their ranges carry
// over as mktime does (month 13 is January of the next year, day 0 the last day of
// the month before). year is clamped to +-1e8 so the result always fits.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

// Local seconds of the date and time, normalised the same way.
std::int64_t CivilToLocalSeconds(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour, std::int64_t minute, std::int64_t second);
std::int64_t CivilToLocalSeconds(const CivilTime& t);

CivilTime LocalSecondsToCivil(std::int64_t localSeconds);

}  // namespace tav
