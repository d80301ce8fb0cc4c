#include "platform/loop/VirtualLoop.h"
#include "platform/loop/PostQueue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tav {
namespace {

// Records "name@tick" so a test can compare the whole order of events.
class Transcript {
 public:
  explicit Transcript(const Loop& loop) : loop_(loop) {}
  void Add(const std::string& name) { lines_.push_back(name + "@" + std::to_string(loop_.TickMs())); }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  const Loop& loop_;
  std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

TEST(VirtualLoopTest, TimersFireInDueOrderEachAtItsOwnTick) {
  VirtualLoop loop;
  Transcript log(loop);
  auto a = loop.CreateTimer([&] { log.Add("a"); });
  auto b = loop.CreateTimer([&] { log.Add("b"); });
  auto c = loop.CreateTimer([&] { log.Add("c"); });
  loop.ArmTimer(a, 300);
  loop.ArmTimer(b, 100);
  loop.ArmTimer(c, 200);
  EXPECT_EQ(loop.NextTimerTick(), 100);
  loop.AdvanceMs(1000);
  EXPECT_EQ(log.Lines(), (Lines{"b@100", "c@200", "a@300"}));
  EXPECT_EQ(loop.TickMs(), 1000);
  EXPECT_EQ(loop.NextTimerTick(), -1);
}

TEST(VirtualLoopTest, SameTickFiresInArmOrderAndReArmingMovesToTheEnd) {
  VirtualLoop loop;
  Transcript log(loop);
  auto a = loop.CreateTimer([&] { log.Add("a"); });
  auto b = loop.CreateTimer([&] { log.Add("b"); });
  auto c = loop.CreateTimer([&] { log.Add("c"); });
  loop.ArmTimer(a, 50);
  loop.ArmTimer(b, 50);
  loop.ArmTimer(c, 50);
  loop.ArmTimer(a, 50);  // moved: now armed after c
  loop.AdvanceMs(50);
  EXPECT_EQ(log.Lines(), (Lines{"b@50", "c@50", "a@50"}));
}

TEST(VirtualLoopTest, PostedTasksRunInOrderAndBetweenTimers) {
  VirtualLoop loop;
  Transcript log(loop);
  auto later = loop.CreateTimer([&] { log.Add("later"); });
  auto sameTick = loop.CreateTimer([&] { log.Add("sameTick"); });
  auto first = loop.CreateTimer([&] {
    log.Add("first");
    loop.Post([&] { log.Add("postedByFirst"); });
  });
  loop.ArmTimer(first, 10);
  loop.ArmTimer(sameTick, 10);
  loop.ArmTimer(later, 20);
  loop.Post([&] {
    log.Add("p1");
    loop.Post([&] { log.Add("p3"); });  // after the tasks already queued
  });
  loop.Post([&] { log.Add("p2"); });
  EXPECT_EQ(loop.RunUntilIdle(), 3);
  loop.AdvanceMs(100);
  EXPECT_EQ(log.Lines(), (Lines{"p1@0", "p2@0", "p3@0", "first@10", "postedByFirst@10",
                                "sameTick@10", "later@20"}));
}

TEST(VirtualLoopTest, TimerReArmsItselfFromItsCallback) {
  VirtualLoop loop;
  Transcript log(loop);
  Loop::TimerId id = 0;
  int firings = 0;
  bool armedInside = false;
  id = loop.CreateTimer([&] {
    armedInside = armedInside || loop.IsTimerArmed(id);
    log.Add("tick");
    if (++firings < 3) loop.ArmTimer(id, 100);
  });
  loop.ArmTimer(id, 100);
  loop.AdvanceMs(1000);
  EXPECT_EQ(log.Lines(), (Lines{"tick@100", "tick@200", "tick@300"}));
  EXPECT_FALSE(armedInside) << "a timer is disarmed while its callback runs";
  EXPECT_FALSE(loop.IsTimerArmed(id));
}

TEST(VirtualLoopTest, CancelledOrDestroyedInTheSameTurnNeverFires) {
  VirtualLoop loop;
  Transcript log(loop);
  Loop::TimerId self = 0, victimCancel = 0, victimDestroy = 0;
  auto keep = std::make_shared<std::string>("captured");
  self = loop.CreateTimer([&, keep] {
    loop.CancelTimer(victimCancel);
    loop.DestroyTimer(victimDestroy);
    loop.DestroyTimer(self);
    // The callback's own captures must survive destroying its own timer.
    log.Add(*keep);
  });
  victimCancel = loop.CreateTimer([&] { log.Add("cancelled"); });
  victimDestroy = loop.CreateTimer([&] { log.Add("destroyed"); });
  loop.ArmTimer(self, 10);
  loop.ArmTimer(victimCancel, 10);
  loop.ArmTimer(victimDestroy, 10);
  loop.AdvanceMs(100);
  EXPECT_EQ(log.Lines(), (Lines{"captured@10"}));
  EXPECT_FALSE(loop.IsTimerArmed(victimCancel));
  // Operations on destroyed ids are ignored.
  loop.ArmTimer(victimDestroy, 1);
  loop.ArmTimer(self, 1);
  loop.AdvanceMs(10);
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(VirtualLoopTest, AdvanceBoundariesAndZeroOrNegativeDelays) {
  VirtualLoop loop;
  Transcript log(loop);
  auto t = loop.CreateTimer([&] { log.Add("t"); });
  loop.ArmTimer(t, 100);
  loop.AdvanceMs(99);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(loop.NextTimerTick(), 100);
  loop.AdvanceMs(1);  // due exactly at the end
  EXPECT_EQ(log.Lines(), (Lines{"t@100"}));

  loop.ArmTimer(t, 0);
  loop.RunUntilIdle();  // due now: fires without time passing
  loop.ArmTimer(t, -5);
  loop.AdvanceMs(0);
  EXPECT_EQ(log.Lines(), (Lines{"t@100", "t@100", "t@100"}));
  loop.AdvanceMs(-10);  // time never goes back
  EXPECT_EQ(loop.TickMs(), 100);
}

TEST(VirtualLoopTest, RunUntilStopsAtTheEventThatMadeItTrue) {
  VirtualLoop loop;
  int count = 0;
  std::vector<Loop::TimerId> ids;
  for (int i = 1; i <= 3; ++i) {
    ids.push_back(loop.CreateTimer([&] { ++count; }));
    loop.ArmTimer(ids.back(), 100 * i);
  }
  EXPECT_TRUE(loop.RunUntil([&] { return count == 2; }, 1000));
  EXPECT_EQ(loop.TickMs(), 200);
  EXPECT_TRUE(loop.IsTimerArmed(ids[2]));

  // Not reached: time stands at the limit, and timers due by then have fired.
  EXPECT_FALSE(loop.RunUntil([&] { return count == 5; }, 100));
  EXPECT_EQ(loop.TickMs(), 300);
  EXPECT_EQ(count, 3);

  // A posted task can satisfy it without time passing; an already true condition runs nothing.
  bool done = false;
  loop.Post([&] { done = true; });
  EXPECT_TRUE(loop.RunUntil([&] { return done; }, 1000));
  EXPECT_EQ(loop.TickMs(), 300);
  loop.Post([&] { count = 100; });
  EXPECT_TRUE(loop.RunUntil([&] { return true; }, 1000));
  EXPECT_EQ(count, 3);
}

TEST(VirtualLoopTest, WallClockFollowsTheTickAndCanJump) {
  VirtualLoop loop(1'000'000);
  EXPECT_EQ(loop.WallTimeMs(), 1'000'000);
  loop.AdvanceMs(1500);
  EXPECT_EQ(loop.WallTimeMs(), 1'001'500);
  loop.SetWallTimeMs(5'000'000);
  EXPECT_EQ(loop.TickMs(), 1500);
  EXPECT_EQ(loop.WallTimeMs(), 5'000'000);
  loop.AdvanceMs(20);
  EXPECT_EQ(loop.WallTimeMs(), 5'000'020);
  EXPECT_EQ(VirtualLoop().WallTimeMs(), 1'700'000'000'000);
}

TEST(VirtualLoopTest, InvokeAndPostFromAWorkerCompleteWhenTheTestRunsTheLoop) {
  VirtualLoop loop;
  std::atomic<bool> ranOnLoopThread{false};
  std::atomic<bool> invokeResult{false};
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    invokeResult = loop.Invoke([&] { ranOnLoopThread = loop.IsLoopThread(); });
    loop.Post([&] { posted = true; });
  });
  EXPECT_TRUE(loop.RunUntilReal([&] { return posted.load(); }, 10'000));
  worker.join();
  EXPECT_TRUE(invokeResult);
  EXPECT_TRUE(ranOnLoopThread);
  EXPECT_EQ(loop.TickMs(), 0);

  // On the loop thread Invoke runs at once.
  bool direct = false;
  EXPECT_TRUE(loop.Invoke([&] { direct = true; }));
  EXPECT_TRUE(direct);
  // RunUntilReal gives up after its real-time limit.
  EXPECT_FALSE(loop.RunUntilReal([] { return false; }, 20));
}

// The release of Invoke callers that the loops' destructors rely on: a queue closed
// with a pending Invoke returns false to its caller without running the task.
TEST(VirtualLoopTest, ClosingTheQueueReleasesAPendingInvokeWithFalse) {
  PostQueue queue;
  std::atomic<int> result{-1};
  bool ran = false;
  std::thread worker([&] { result = queue.InvokeAndWait([&] { ran = true; }) ? 1 : 0; });
  for (int i = 0; i < 10'000 && queue.Size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(queue.Size(), 1u);
  queue.Close();
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ran);
  // After closing, Invoke returns at once and Push refuses.
  EXPECT_FALSE(queue.InvokeAndWait([&] { ran = true; }));
  EXPECT_FALSE(queue.Push([] {}));
  EXPECT_FALSE(ran);
}

TEST(VirtualLoopTest, FdWatchServesAPipeWithoutTimePassing) {
  VirtualLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  std::uint32_t seen = 0;
  auto id = loop.WatchFd(fds[0], Loop::kReadable, [&](std::uint32_t events) {
    seen |= events;
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  ASSERT_NE(id, 0u);
  loop.RunUntilIdle();
  EXPECT_TRUE(got.empty());
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  loop.RunUntilIdle();
  EXPECT_EQ(got, "ab");
  EXPECT_EQ(seen, Loop::kReadable);

  // A worker writing later: RunUntilReal waits for it.
  std::thread writer([&] { ASSERT_EQ(write(fds[1], "c", 1), 1); });
  EXPECT_TRUE(loop.RunUntilReal([&] { return got == "abc"; }, 10'000));
  writer.join();

  // Closing the writer reports a hang-up; after unwatching nothing is called.
  close(fds[1]);
  loop.RunUntilIdle();
  EXPECT_TRUE(seen & Loop::kHangUp);
  loop.UnwatchFd(id);
  seen = 0;
  loop.RunUntilIdle();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(loop.TickMs(), 0);
  close(fds[0]);
}

TEST(VirtualLoopTest, TimerOwnsItsLoopTimer) {
  VirtualLoop loop;
  Transcript log(loop);
  {
    Timer gone(loop, [&] { log.Add("gone"); });
    gone.Start(10);
    EXPECT_TRUE(gone.IsActive());
  }
  Timer a(loop, [&] { log.Add("a"); });
  Timer b(loop, [&] { log.Add("b"); });
  a.Start(20);
  b.Start(30);
  Timer moved(std::move(a));
  a.Start(5);  // moved-from: does nothing
  EXPECT_FALSE(a.IsActive());
  EXPECT_TRUE(moved.IsActive());
  moved = std::move(b);  // the old timer of `moved` is destroyed, b's now lives there
  loop.AdvanceMs(100);
  EXPECT_EQ(log.Lines(), (Lines{"b@30"}));

  moved.Start(10);
  moved.Stop();
  EXPECT_FALSE(moved.IsActive());
  Timer none;
  none.Start(1);
  none.Stop();
  EXPECT_FALSE(none.IsActive());

  // Destroyed from its own callback.
  std::optional<Timer> selfish;
  selfish.emplace(loop, [&] {
    selfish.reset();
    log.Add("selfish");
  });
  selfish->Start(1);
  loop.AdvanceMs(10);
  EXPECT_EQ(log.Lines().back(), "selfish@101");
  EXPECT_FALSE(selfish.has_value());
}

// Many timers armed, moved and cancelled at random (enough to make the heap compact
// its stale entries) must fire exactly as a plain sort by (due tick, last arming).
TEST(VirtualLoopTest, RandomArmingMatchesAReferenceOrder) {
  VirtualLoop loop;
  std::mt19937 rng(12345);
  constexpr int kTimers = 300;
  std::vector<int> fired;
  std::vector<Loop::TimerId> ids;
  struct Expect {
    std::int64_t due = -1;
    std::uint64_t seq = 0;
  };
  std::vector<Expect> expect(kTimers);
  for (int i = 0; i < kTimers; ++i) ids.push_back(loop.CreateTimer([&fired, i] { fired.push_back(i); }));
  std::uint64_t seq = 0;
  for (int op = 0; op < 20'000; ++op) {
    const int i = static_cast<int>(rng() % kTimers);
    if (rng() % 5 == 0) {
      loop.CancelTimer(ids[i]);
      expect[i].due = -1;
    } else {
      const std::int64_t delay = rng() % 50;
      loop.ArmTimer(ids[i], delay);
      expect[i] = {delay, ++seq};
    }
  }
  std::vector<int> order;
  for (int i = 0; i < kTimers; ++i) if (expect[i].due >= 0) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return expect[a].due != expect[b].due ? expect[a].due < expect[b].due : expect[a].seq < expect[b].seq;
  });
  loop.AdvanceMs(100);
  EXPECT_EQ(fired, order);
}

TEST(VirtualLoopTest, WorkThatNeverRunsOutIsCutOffInsteadOfHanging) {
  VirtualLoop loop;
  Loop::TimerId id = 0;
  long firings = 0;
  id = loop.CreateTimer([&] {
    ++firings;
    loop.ArmTimer(id, 0);
  });
  loop.ArmTimer(id, 0);
  loop.RunUntilIdle();
  EXPECT_GT(firings, 1000);
  loop.DestroyTimer(id);
  EXPECT_EQ(loop.RunUntilIdle(), 0);
}

TEST(VirtualLoopTest, CurrentLoopIsClearedWhenItIsDestroyed) {
  auto loop = std::make_unique<VirtualLoop>();
  Loop::SetCurrent(loop.get());
  EXPECT_EQ(Loop::Current(), loop.get());
  VirtualLoop other;  // destroying another loop leaves it alone
  loop.reset();
  EXPECT_EQ(Loop::Current(), nullptr);
}

}  // namespace
}  // namespace tav
