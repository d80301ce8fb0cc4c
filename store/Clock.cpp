/*
 * Takes the current UTC instant in milliseconds, adds the zone offset in force at that instant,
 * and only then rounds down to seconds and splits the result into a date.
 */
#include "store/Clock.h"

#include "platform/loop/Loop.h"

#include <chrono>
#include <ctime>

namespace tav {
namespace {

// Rounds down before 1970 too: -1 ms is second -1, not 0.
std::int64_t FloorDivMs(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

std::int64_t UtcNowMs() {
  if (const Loop* loop = Loop::Current()) return loop->WallTimeMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::int64_t UtcMsToLocalMs(std::int64_t utcMs) {
  const std::time_t t = static_cast<std::time_t>(FloorDivMs(utcMs));
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return utcMs;  // outside the C library's range
  return utcMs + static_cast<std::int64_t>(tm.tm_gmtoff) * 1000;
}

std::int64_t LocalNowMs() { return UtcMsToLocalMs(UtcNowMs()); }

std::int64_t LocalNowSeconds() { return FloorDivMs(LocalNowMs()); }

CivilTime LocalNow() { return LocalSecondsToCivil(LocalNowSeconds()); }

}  // namespace tav
