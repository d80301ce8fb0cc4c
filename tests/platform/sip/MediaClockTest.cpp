/*
 * Runs a MediaClock on a virtual loop, so 200 ms pass without waiting, while its clients change
 * during a tick.
 */
#include "platform/sip/MediaClock.h"

#include <gtest/gtest.h>

#include "platform/loop/VirtualLoop.h"

namespace tav::sip {
namespace {

TEST(MediaClock, TicksEvery20MsAndClientsMayLeaveWhileTicking) {
  VirtualLoop loop;
  MediaClock clock(loop);
  std::vector<std::int64_t> ticks;
  int others = 0;
  MediaClock::ClientId self = 0;
  self = clock.Add([&](std::int64_t now) {
    ticks.push_back(now);
    if (ticks.size() == 3) {
      clock.Remove(self);  // leaves from inside its own tick
      // Added during the tick at 60, it first runs at 80: (200 - 80) / 20 + 1 = 7.
      clock.Add([&](std::int64_t) { ++others; });
    }
  });
  loop.AdvanceMs(200);
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{20, 40, 60}));
  EXPECT_EQ(others, 7);  // from 80 to 200
  EXPECT_EQ(clock.Clients(), 1u);
}

}  // namespace
}  // namespace tav::sip
