/*
 * Builds the time and date texts of a call from a civil time. One scan finds which of day, month
 * and year a strftime format names first; the locale's short date format goes through that scan,
 * and the cached outcome then picks the field order for dates formatted without an explicit one.
 */
#include "engine/logic/CallDate.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>

namespace tav::engine {
namespace {

enum class Field { None, Day, Month, Year };

Field FieldOf(char conversion) {
  switch (conversion) {
    case 'd': case 'e':
      return Field::Day;
    case 'm': case 'b': case 'B': case 'h':
      return Field::Month;
    case 'y': case 'Y': case 'C': case 'G': case 'g':
      return Field::Year;
    default:
      return Field::None;
  }
}

}  // namespace

DateOrder DateOrderFromFormat(std::string_view format) {
  // The fields in the order they first appear; %D and %F stand for their expansions.
  Field order[3] = {Field::None, Field::None, Field::None};
  int found = 0;
  // Keeps first appearances only: a repeated field or one beyond the third changes nothing.
  auto add = [&](Field f) {
    if (f == Field::None || found == 3) return;
    for (int k = 0; k < found; ++k)
      if (order[k] == f) return;
    order[found++] = f;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // Steps onto the conversion character. For "%%d" that is the second '%', which names no field,
    // and the 'd' after it is plain text.
    ++i;
    // Flags, field width and the E and O modifiers of glibc's formats.
    while (i < format.size() && std::string_view("_-0^#EO123456789").find(format[i]) != std::string_view::npos) ++i;
    if (i >= format.size()) break;
    const char c = format[i];
    if (c == 'D') {
      add(Field::Month), add(Field::Day), add(Field::Year);
    } else if (c == 'F') {
      add(Field::Year), add(Field::Month), add(Field::Day);
    } else {
      add(FieldOf(c));
    }
  }
  if (order[0] == Field::Year) return DateOrder::YearMonthDay;
  // The first field is not a year here, so it decides: "%e. %B" gives DayMonthYear. A format
  // without date fields falls through to the default.
  for (int k = 0; k < found; ++k) {
    if (order[k] == Field::Day) return DateOrder::DayMonthYear;
    if (order[k] == Field::Month) return DateOrder::MonthDayYear;
  }
  return DateOrder::MonthDayYear;
}

DateOrder DateOrderOfLocale(const char* localeName) {
  // A locale object of our own leaves the process's global locale alone.
  locale_t loc = newlocale(LC_TIME_MASK, localeName, static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return DateOrderFromFormat("%m/%d/%y");
  // The format text belongs to loc, so it has to be scanned before freelocale.
  const DateOrder order = DateOrderFromFormat(nl_langinfo_l(D_FMT, loc));
  freelocale(loc);
  return order;
}

DateOrder SystemDateOrder() {
  static const DateOrder order = DateOrderOfLocale("");
  return order;
}

std::string FormatCallTime(const CivilTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", t.hour, t.minute, t.second);
  return buf;
}

std::string FormatCallDate(const CivilTime& t, DateOrder order) {
  int a = t.month, b = t.day;
  // The remainder keeps the sign of the year, hence the second step: -1 gives 99, and 2005 gives
  // 5, printed as "05".
  const int year = ((t.year % 100) + 100) % 100;
  int c = year;
  if (order == DateOrder::DayMonthYear) {
    a = t.day, b = t.month;
  } else if (order == DateOrder::YearMonthDay) {
    a = year, b = t.month, c = t.day;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2d/%.2d/%.2d", a, b, c);
  return buf;
}

}  // namespace tav::engine
