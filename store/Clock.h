// "Now" for the whole system: local wall-clock time counted as seconds since 1970 as
// if it were universal time (no zone offset is ever applied afterwards).
//
// The instant comes from the current loop's WallTimeMs() (Loop::Current()), so a
// VirtualLoop in a test decides what time it is; with no current loop the system
// clock is used. The program never changes TZ: the local time is that instant plus
// the zone's offset from UTC at that instant (localtime_r's tm_gmtoff), and every
// later conversion to a date (CivilTime.h) is plain calendar arithmetic.
//
// Thread rules: callable from any thread for which the loop's WallTimeMs() is (the
// real loop reads the system clock; a virtual loop is driven by its test thread).
#pragma once

#include "store/CivilTime.h"

#include <cstdint>

namespace tav {

// Local milliseconds since 1970 of the UTC instant utcMs.
std::int64_t UtcMsToLocalMs(std::int64_t utcMs);

// Now, in local milliseconds and seconds since 1970.
std::int64_t LocalNowMs();
std::int64_t LocalNowSeconds();
// Now, broken down (year, month 1-12, weekday 0 Sunday ...).
CivilTime LocalNow();

}  // namespace tav
