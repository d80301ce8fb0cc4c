// "Now" comes from the current loop, as local time without a zone offset.
#include "store/Clock.h"

#include "platform/loop/VirtualLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tav {
namespace {

TEST(Clock, FollowsTheCurrentLoop) {
  VirtualLoop loop(CivilToLocalSeconds(2004, 3, 5, 8, 0, 5) * 1000 + 999);
  Loop::SetCurrent(&loop);
  EXPECT_EQ(LocalNowMs(), CivilToLocalSeconds(2004, 3, 5, 8, 0, 5) * 1000 + 999);
  EXPECT_EQ(LocalNowSeconds(), CivilToLocalSeconds(2004, 3, 5, 8, 0, 5));
  loop.AdvanceMs(86'400'000);
  const CivilTime t = LocalNow();
  EXPECT_EQ(t.day, 6);
  EXPECT_EQ(t.weekday, 6);
  EXPECT_EQ(t.second, 5);  // 8:00:05.999 a day later
  Loop::SetCurrent(nullptr);
}

TEST(Clock, WithoutALoopUsesTheSystemClock) {
  Loop::SetCurrent(nullptr);
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = LocalNowSeconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::time(nullptr));
}

TEST(Clock, AddsTheZoneOffsetOfThatInstant) {
  // Central Europe: +1 h in winter, +2 h in summer; the program never sets TZ itself.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  const std::int64_t winterUtcMs = CivilToLocalSeconds(2004, 1, 15, 12, 0, 0) * 1000;
  const std::int64_t summerUtcMs = CivilToLocalSeconds(2004, 7, 15, 12, 0, 0) * 1000;
  EXPECT_EQ(UtcMsToLocalMs(winterUtcMs), winterUtcMs + 3'600'000);
  EXPECT_EQ(UtcMsToLocalMs(summerUtcMs), summerUtcMs + 7'200'000);
  VirtualLoop loop(summerUtcMs);
  Loop::SetCurrent(&loop);
  EXPECT_EQ(LocalNow().hour, 14);
  Loop::SetCurrent(nullptr);
  ::setenv("TZ", "GMT0", 1);
  ::tzset();
}

}  // namespace
}  // namespace tav
