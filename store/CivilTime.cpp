/*
 * Converts between calendar fields and seconds since 1970 by way of a count of whole days. Both
 * directions work in 400-year eras of 146097 days and let the year begin in March, so the leap day
 * comes last. Inputs are clamped before they are multiplied, so extreme values saturate instead of
 * overflowing.
 */
#include "store/CivilTime.h"

#include <algorithm>

namespace tav {
namespace {

// Rounds down where / truncates toward zero: one second before 1970 gives FloorDiv(-1, 86400) =
// -1, so it falls on day -1 at 23:59:59.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// Far beyond any real date, small enough that seconds never overflow.
constexpr std::int64_t kYearLimit = 100'000'000;
constexpr std::int64_t kFieldLimit = 1'000'000'000'000;

// Howard Hinnant's days_from_civil for a month 1-12.
std::int64_t DaysFromCivilExact(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February belong to the March-based year that began the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March: 0 for 1 March, (153 * 10 + 2) / 5 = 306 for 1 January.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  month = std::clamp(month, -kYearLimit, kYearLimit);
  day = std::clamp(day, -kFieldLimit, kFieldLimit);
  std::int64_t y = std::clamp(year, -kYearLimit, kYearLimit) + FloorDiv(month - 1, 12);
  y = std::clamp(y, -2 * kYearLimit, 2 * kYearLimit);
  // Month 0 becomes December of the year before, month 14 February of the next.
  const std::int64_t m = FloorMod(month - 1, 12) + 1;
  return DaysFromCivilExact(y, m, 1) + (day - 1);
}

std::int64_t CivilToLocalSeconds(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour, std::int64_t minute, std::int64_t second) {
  hour = std::clamp(hour, -kFieldLimit, kFieldLimit);
  minute = std::clamp(minute, -kFieldLimit, kFieldLimit);
  second = std::clamp(second, -kFieldLimit, kFieldLimit);
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::int64_t CivilToLocalSeconds(const CivilTime& t) {
  return CivilToLocalSeconds(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

CivilTime LocalSecondsToCivil(std::int64_t localSeconds) {
  // Keeps the year within int.
  constexpr std::int64_t kSecondsLimit = kYearLimit * 365 * 86400;
  localSeconds = std::clamp(localSeconds, -kSecondsLimit, kSecondsLimit);
  const std::int64_t days = FloorDiv(localSeconds, 86400);
  const std::int64_t secs = localSeconds - days * 86400;
  CivilTime t;
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  // Day 0 was a Thursday, hence + 4; FloorMod keeps earlier days within 0-6.
  t.weekday = static_cast<int>(FloorMod(days + 4, 7));

  // Hinnant's civil_from_days.
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing; the last day of an era, 146096, gives 145999 / 365 =
  // 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  t.year = static_cast<int>(y);
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.yearDay = static_cast<int>(days - DaysFromCivilExact(y, 1, 1));
  return t;
}

}  // namespace tav
