#include "platform/loop/RealLoop.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tav {
namespace {

// Every test that runs the loop also arms this, so a fault ends the test with a
// failure instead of hanging it.
class Watchdog {
 public:
  Watchdog(RealLoop& loop, std::int64_t ms) : timer_(loop, [&loop, this] {
    fired_ = true;
    loop.Quit();
  }) {
    timer_.Start(ms);
  }
  ~Watchdog() { EXPECT_FALSE(fired_) << "the loop did not finish by itself"; }

 private:
  Timer timer_;
  bool fired_ = false;
};

TEST(RealLoopTest, PostFromAnotherThreadWakesASleepingLoop) {
  RealLoop loop;
  Watchdog dog(loop, 10'000);
  std::vector<std::string> order;
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it fall asleep
    loop.Post([&] { order.push_back("first"); });
    loop.Post([&] {
      order.push_back("second");
      loop.Quit();
    });
  });
  loop.Run();
  worker.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(RealLoopTest, TimersFireInOrderAndNotBeforeTheirDelay) {
  RealLoop loop;
  Watchdog dog(loop, 10'000);
  std::vector<std::string> order;
  const std::int64_t startMs = loop.TickMs();
  std::int64_t firedAtMs = 0;
  Timer late(loop, [&] {
    order.push_back("20ms");
    firedAtMs = loop.TickMs();
    loop.Quit();
  });
  Timer early(loop, [&] { order.push_back("5ms"); });
  late.Start(20);
  early.Start(5);
  loop.Run();
  EXPECT_EQ(order, (std::vector<std::string>{"5ms", "20ms"}));
  EXPECT_GE(firedAtMs - startMs, 20);
  EXPECT_NEAR(static_cast<double>(loop.WallTimeMs()),
              static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()),
              60'000.0);
}

TEST(RealLoopTest, TimerDestroyedByAnotherDueInTheSameTurnNeverFires) {
  RealLoop loop;
  Watchdog dog(loop, 10'000);
  std::vector<std::string> order;
  Loop::TimerId victim = 0;
  Timer killer(loop, [&] {
    order.push_back("killer");
    loop.DestroyTimer(victim);
  });
  victim = loop.CreateTimer([&] { order.push_back("victim"); });
  Timer end(loop, [&] { loop.Quit(); });
  killer.Start(1);
  loop.ArmTimer(victim, 1);
  // Both are overdue when the loop starts, so they fall in one turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  end.Start(20);
  loop.Run();
  EXPECT_EQ(order, (std::vector<std::string>{"killer"}));
}

TEST(RealLoopTest, ATimerReArmedForNowDoesNotStarveOtherWork) {
  RealLoop loop;
  Watchdog dog(loop, 10'000);
  Loop::TimerId spin = 0;
  long spins = 0;
  spin = loop.CreateTimer([&] {
    ++spins;
    loop.ArmTimer(spin, 0);
  });
  loop.ArmTimer(spin, 0);
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.Post([&] { loop.Quit(); });
  });
  loop.Run();
  worker.join();
  loop.DestroyTimer(spin);
  EXPECT_GT(spins, 0);
}

TEST(RealLoopTest, FdWatchesShareAnFdAndStopAfterUnwatch) {
  RealLoop loop;
  Watchdog dog(loop, 10'000);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  std::string got;
  int writableCalls = 0;
  Loop::WatchId reader = 0, writer = 0;
  reader = loop.WatchFd(sv[0], Loop::kReadable, [&](std::uint32_t events) {
    EXPECT_TRUE(events & Loop::kReadable);
    char buf[16];
    ssize_t n = read(sv[0], buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    if (got == "hello") loop.Quit();
  });
  // A second watch on the same fd: epoll holds one registration with both events.
  writer = loop.WatchFd(sv[0], Loop::kWritable, [&](std::uint32_t events) {
    EXPECT_EQ(events & Loop::kReadable, 0u);
    ++writableCalls;
    loop.UnwatchFd(writer);
  });
  ASSERT_NE(reader, 0u);
  ASSERT_NE(writer, 0u);
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(write(sv[1], "hello", 5), 5);
  });
  loop.Run();
  peer.join();
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(writableCalls, 1);

  // After unwatching, data waiting on the fd calls nothing.
  loop.UnwatchFd(reader);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  loop.RunPending();
  EXPECT_EQ(got, "hello");
  close(sv[0]);
  close(sv[1]);

  // epoll refuses regular files.
  char path[] = "/tmp/tav-loop-XXXXXX";
  int fileFd = mkstemp(path);
  ASSERT_GE(fileFd, 0);
  EXPECT_EQ(loop.WatchFd(fileFd, Loop::kReadable, [](std::uint32_t) {}), 0u);
  close(fileFd);
  unlink(path);
}

TEST(RealLoopTest, QuitFromAnotherThreadEndsRunAndRunCanResume) {
  RealLoop loop;
  Watchdog dog(loop, 10'000);
  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.Quit();
  });
  loop.Run();
  quitter.join();

  bool ran = false;
  loop.Post([&] {
    ran = true;
    loop.Quit();
  });
  loop.Run();
  EXPECT_TRUE(ran);
}

TEST(RealLoopTest, InvokeFromAWorkerRunsOnTheLoopThreadAndWaits) {
  RealLoop loop;
  Watchdog dog(loop, 10'000);
  std::atomic<bool> onLoopThread{false};
  int value = 0;  // written on the loop thread, read by the worker after Invoke
  int seenByWorker = -1;
  bool result = false;
  std::thread worker([&] {
    result = loop.Invoke([&] {
      onLoopThread = loop.IsLoopThread();
      value = 42;
    });
    seenByWorker = value;
    EXPECT_FALSE(loop.IsLoopThread());
    loop.Post([&] { loop.Quit(); });
  });
  loop.Run();
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(onLoopThread);
  EXPECT_EQ(seenByWorker, 42);

  bool direct = false;
  EXPECT_TRUE(loop.Invoke([&] { direct = true; }));
  EXPECT_TRUE(direct);
}

TEST(RealLoopTest, RunPendingServesReadyWorkWithoutWaiting) {
  RealLoop loop;
  std::vector<std::string> order;
  Timer now(loop, [&] { order.push_back("timer"); });
  Timer later(loop, [&] { order.push_back("later"); });
  now.Start(0);
  later.Start(60'000);
  loop.Post([&] {
    order.push_back("task");
    // Nested, as a progress box keeps the loop turning inside a long task.
    loop.Post([&] { order.push_back("nested"); });
    loop.RunPending();
  });
  loop.RunPending();
  EXPECT_EQ(order, (std::vector<std::string>{"task", "nested", "timer"}));
}

TEST(RealLoopTest, ShutdownReleasesAWorkerWaitingInInvoke) {
  RealLoop loop;
  std::atomic<bool> started{false};
  std::atomic<int> result{-1};
  bool ran = false;
  loop.Post([&] {
    for (int i = 0; i < 10'000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Most likely the Invoke is queued behind this task by now; refused or dropped,
    // the worker must get false either way and never hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.Shutdown();
  });
  // Started after the post, so its Invoke queues behind the task.
  std::thread worker([&] {
    started = true;
    result = loop.Invoke([&] { ran = true; }) ? 1 : 0;
  });
  loop.Run();
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ran);
}

TEST(RealLoopTest, AfterShutdownInvokeReturnsFalseAtOnce) {
  auto loop = std::make_unique<RealLoop>();
  bool ran = false;
  loop->Post([&] { loop->Shutdown(); });
  loop->Run();  // returns: the loop has stopped for good
  std::atomic<int> late{-1};
  std::thread lateWorker([&] { late = loop->Invoke([&] { ran = true; }) ? 1 : 0; });
  lateWorker.join();
  EXPECT_EQ(late, 0);
  EXPECT_FALSE(loop->Invoke([&] { ran = true; }));
  loop->Post([&] { ran = true; });
  loop->Run();  // returns at once
  EXPECT_FALSE(ran);
  loop.reset();
}

}  // namespace
}  // namespace tav
