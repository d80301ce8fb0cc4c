// The text forms of the typed INI values. Every parser is total: any text gives a
// value, and absurdly long digit runs saturate instead of overflowing.
#include "store/CivilTime.h"
#include "store/Settings.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <limits>

namespace tav {
namespace {

// A plain range test does not depend on the locale and, unlike isdigit, is defined for negative
// char values too.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends a digit to an accumulator that stops growing at kSaturate, far above any
// field we keep, so the arithmetic that follows cannot overflow either.
constexpr std::int64_t kSaturate = 1'000'000'000'000'000;  // 1e15
void AddDigit(std::int64_t& acc, char c) {
  // The test comes before the multiplication, so the product stays below 1e15. Once saturated, the
  // value stays there whatever digits follow.
  acc = acc >= kSaturate / 10 ? kSaturate : acc * 10 + (c - '0');
}

template <typename T>
T ClampTo(std::int64_t v) {
  // Clamping happens in 64 bits before the cast, so "3000000000" read as an int gives 2147483647
  // rather than a wrapped negative number.
  return static_cast<T>(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(),
                                                  std::numeric_limits<T>::max()));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

int ParseInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  // At most one sign is taken; in "+-5" the second one stops the digit loop at once and the result
  // is 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t v = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) AddDigit(v, text[i]);
  // The sign is applied before clamping, so -2147483648 is read exactly although its magnitude
  // does not fit an int.
  return ClampTo<int>(negative ? -v : v);
}

bool ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue = "true";
  // Equal lengths keep the index into kTrue in range below, and also refuse "true" with a blank
  // around it.
  if (text.size() != kTrue.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

int ParseTimeOfDay(std::string_view text) {
  std::int64_t fields[3] = {0, 0, 0};
  int field = 0;
  for (char c : text) {
    if (IsDigit(c)) {
      AddDigit(fields[field], c);
    } else if (c == ':' && field < 2) {
      // Other characters are skipped and do not end the reading. A third ':' is ignored as well,
      // so "1:2:3:4" has 34 as its seconds.
      ++field;
    }
  }
  // Three saturated fields add up to about 3.7e18, still inside 64 bits.
  return ClampTo<int>(fields[0] * 3600 + fields[1] * 60 + fields[2]);
}

std::int64_t ParseDateTime(std::string_view text) {
  // The order is that of the text, because each separator simply steps to the next field.
  enum { kDay, kMonth, kYear, kHour, kMinute, kSecond, kFields };
  std::int64_t fields[kFields] = {};
  int field = kDay;
  bool anyDigit = false;
  for (char c : text) {
    if (IsDigit(c)) {
      AddDigit(fields[field], c);
      anyDigit = true;
    } else if (c == '/' || c == '\\' || c == '.' || c == ':') {
      if (field < kSecond) ++field;
    } else if (c == '-') {
      // Jumping to the hour keeps the time in its own fields when the date is short: "24/12-18:30"
      // leaves the year 0, which becomes 2000.
      field = kHour;
    }
  }
  // Without this, text with no digits would be converted as a date of all-zero fields instead of
  // giving 0, the value for no date.
  if (!anyDigit) return 0;
  std::int64_t year = fields[kYear];
  // Examples: 24 becomes 2024, 99 becomes 1999, 124 becomes 2024, and 1999 stays.
  if (year < 70) {
    year += 2000;
  } else if (year < 1900) {
    year += 1900;
  }
  return CivilToLocalSeconds(year, fields[kMonth], fields[kDay], fields[kHour], fields[kMinute],
                             fields[kSecond]);
}

int ParseDb(std::string_view text) {
  std::int64_t magnitude = 0;
  int dashes = 0;
  for (char c : text) {
    if (IsDigit(c)) {
      AddDigit(magnitude, c);
    } else if (c == '-') {
      ++dashes;
    }
  }
  // Catches "--dB", which has no digits and would otherwise read as 0 dB.
  if (dashes >= 2) return -127;
  const std::int64_t v = dashes == 1 ? -magnitude : magnitude;
  return static_cast<int>(std::clamp<std::int64_t>(v, -127, 127));
}

std::int32_t ParseTimePosition(std::string_view text) {
  std::int64_t wholeSeconds = 0;  // what the ':' have already multiplied
  std::int64_t current = 0;
  std::int64_t fraction = 0;
  int fractionDigits = 0;
  bool inFraction = false;
  bool negative = false;
  for (char c : text) {
    if (IsDigit(c)) {
      if (!inFraction) {
        AddDigit(current, c);
      } else if (fractionDigits < 4) {
        fraction = fraction * 10 + (c - '0');
        ++fractionDigits;
      }
    } else if (c == ':') {
      // Each ':' makes a minute or hour step of what came before, so "1:02:03.5" goes 60, then (60
      // + 2) * 60 = 3720, then 3723 s, giving 37235000 units. A lone "90" is 90 seconds.
      wholeSeconds = std::min(wholeSeconds + current, kSaturate) * 60;
      current = 0;
    } else if (c == '.') {
      inFraction = true;
    } else if (c == '-') {
      negative = true;
    }
  }
  // Scales a short fraction to four digits, ".5" to 5000; digits past the fourth were dropped
  // without rounding.
  for (; fractionDigits < 4; ++fractionDigits) fraction *= 10;
  // 1e12 s keeps the product below the int64 limit; the result is clamped anyway.
  const std::int64_t seconds = std::min<std::int64_t>(wholeSeconds + current, 1'000'000'000'000);
  const std::int64_t units = seconds * 10000 + fraction;
  return ClampTo<std::int32_t>(negative ? -units : units);
}

std::string FormatInt(int value) { return std::to_string(value); }

std::string FormatBool(bool value) { return value ? "true" : "false"; }

std::string FormatTimeOfDay(int seconds) {
  // No reading ever gives a negative time of day; write such a value as midnight
  // rather than as "-1:-30:-05".
  seconds = std::max(seconds, 0);
  char buf[32];
  // Hours are not wrapped at a day: 90000 gives "25:00:00", which parses back to 90000.
  std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return buf;
}

std::string FormatDateTime(std::int64_t localSeconds) {
  if (localSeconds == 0) return {};
  const CivilTime t = LocalSecondsToCivil(localSeconds);
  char buf[64];
  // The extra + 100 keeps the two digits non-negative for a negative year, whose remainder in C++
  // is negative too.
  std::snprintf(buf, sizeof buf, "%.2d/%.2d/%.2d-%.2d:%.2d:%.2d", t.day, t.month,
                (t.year % 100 + 100) % 100, t.hour, t.minute, t.second);
  return buf;
}

std::string FormatDb(int db) {
  if (db <= -127) return "--dB";
  return std::to_string(db) + "dB";
}

std::string FormatTimePosition(std::int32_t timeUnits10k) {
  // Widened first because the negation of -2^31 does not fit 32 bits.
  const std::int64_t v = timeUnits10k;
  const std::int64_t a = v < 0 ? -v : v;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%c%" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.4" PRId64,
                v < 0 ? '-' : ' ', a / 36'000'000, a / 600'000 % 60, a / 10'000 % 60,
                a % 10'000);
  return buf;
}

}  // namespace tav
