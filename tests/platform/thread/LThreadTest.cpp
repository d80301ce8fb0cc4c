/*
 * Checks how a worker thread starts, is asked to stop and ends, using small LThread subclasses
 * whose bodies poll, block, stop themselves or throw. The test thread drives each one through
 * StartThread and StopThread, while the body reports back through mutex-guarded fields or atomics.
 * Tests wait for such a report before they assert on it, since a started thread may not have
 * reached its body yet. Each subclass stops its thread in its own destructor.
 */
#include "platform/thread/LThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace tav {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until pred holds.
template <typename Pred>
bool Eventually(Pred pred) {
  // Gives up after about 5 seconds (500 sleeps of 10 ms), then tries once more for a change during
  // the last sleep.
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// A body that polls its stop event, as the workers do, and records what happens.
class PollingThread : public LThread {
 public:
  // The stop belongs in this destructor, not only in the base: the running thread still uses these
  // members and overrides, which are gone by the time a base destructor runs.
  ~PollingThread() override { StopThread(-1); }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int Runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  int NiceInRun() {
    std::lock_guard lock(mutex_);
    return nice_;
  }
  bool StopSetAtStart() {
    std::lock_guard lock(mutex_);
    return stopAtStart_;
  }

 protected:
  void OnThreadEnter() override { Add("enter"); }
  void Run() override {
    {
      // One lock covers the whole record, so a test that sees Runs() == 1 can also rely on nice_
      // and stopAtStart_. It is released before the polling loop, or the getters would block until
      // the stop.
      std::lock_guard lock(mutex_);
      events_.push_back("run");
      ++runs_;
      errno = 0;
      // Linux keeps a nice value per thread, so the thread id is needed to read this thread's own.
      nice_ = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
      stopAtStart_ = StopRequested();
    }
    // Bounded so that a broken stop cannot hang the test run.
    for (int i = 0; i < 1000 && !WaitForStop(10);) ++i;
    Add("run end");
  }
  void OnThreadExit() override { Add("exit"); }

 private:
  void Add(const char* e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  int runs_ = 0;
  int nice_ = 0;
  // Starts as true, so a false reading proves that Run stored it.
  bool stopAtStart_ = true;
};

TEST(LThread, HooksRunInOrderAndStopEndsAPollingBody) {
  PollingThread t;
  EXPECT_FALSE(t.IsThreadRunning());
  EXPECT_TRUE(t.StopThread(0));  // never started

  t.StartThread(LThread::Priority::Lowest);
  EXPECT_TRUE(t.IsThreadRunning());
  // Without this wait the stop could come before the body starts, and StopSetAtStart would then be
  // true.
  ASSERT_TRUE(Eventually([&] { return t.Runs() == 1; }));
  EXPECT_TRUE(t.StopThread(5000));
  EXPECT_FALSE(t.IsThreadRunning());
  EXPECT_EQ(t.Events(), (std::vector<std::string>{"enter", "run", "run end", "exit"}));
  EXPECT_FALSE(t.StopSetAtStart());
  EXPECT_EQ(t.NiceInRun(), 19);
}

TEST(LThread, StartWhileRunningDoesNothingAndARestartRunsAgain) {
  PollingThread t;
  const int processNice = ::getpriority(PRIO_PROCESS, 0);
  t.StartThread(LThread::Priority::Normal);
  // The second start may come before the body is entered, the third comes while it is running.
  // Neither may add a run.
  t.StartThread(LThread::Priority::Normal);
  ASSERT_TRUE(Eventually([&] { return t.Runs() == 1; }));
  t.StartThread(LThread::Priority::Normal);
  EXPECT_EQ(t.NiceInRun(), processNice);
  ASSERT_TRUE(t.StopThread(5000));
  EXPECT_EQ(t.Runs(), 1);

  // The stop event is reset by the next start.
  t.StartThread();
  ASSERT_TRUE(Eventually([&] { return t.Runs() == 2; }));
  EXPECT_FALSE(t.StopSetAtStart());
  EXPECT_TRUE(t.IsThreadRunning());
  // The destructor stops it.
}

TEST(LThread, WaitForStopAndRequestStop) {
  PollingThread t;
  EXPECT_FALSE(t.WaitForStop(1));  // the event starts reset
  t.StartThread();
  ASSERT_TRUE(Eventually([&] { return t.Runs() == 1; }));
  EXPECT_FALSE(t.WaitForStop(20));
  // Only sets the event and does not wait. The event stays set after a wait has seen it, so both
  // the body and the test observe it.
  t.RequestStop();
  EXPECT_TRUE(t.WaitForStop(0));
  EXPECT_TRUE(Eventually([&] { return !t.IsThreadRunning(); }));
  EXPECT_TRUE(t.StopThread(0));
}

// A body that ignores its stop event until the test opens a gate.
class SlowThread : public LThread {
 public:
  SlowThread(std::shared_future<void> gate, std::shared_ptr<std::atomic<bool>> finished)
      : gate_(std::move(gate)), finished_(std::move(finished)) {}
  ~SlowThread() override { StopThread(-1); }

 protected:
  void Run() override {
    gate_.wait_for(10s);
    finished_->store(true);
  }

 private:
  std::shared_future<void> gate_;
  // Shared with the test, which reads the flag after the thread object has been destroyed.
  std::shared_ptr<std::atomic<bool>> finished_;
};

TEST(LThread, StopTimesOutOnASlowBodyAndTheDestructorWaits) {
  std::promise<void> open;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto t = std::make_unique<SlowThread>(open.get_future().share(), finished);
  t->StartThread();
  // A timeout returns false and leaves the thread running with its stop still requested.
  EXPECT_FALSE(t->StopThread(30));
  EXPECT_TRUE(t->IsThreadRunning());
  EXPECT_TRUE(t->StopRequested());
  t->StartThread();  // still finishing: nothing happens
  EXPECT_TRUE(t->IsThreadRunning());

  // The gate needs a second thread because t.reset() blocks this one until the body returns. The
  // flag being set afterwards shows that the destructor waited.
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    open.set_value();
  });
  t.reset();
  EXPECT_TRUE(finished->load());
  opener.join();
}

// Stopping from the run body itself must not wait for itself.
class SelfStoppingThread : public LThread {
 public:
  ~SelfStoppingThread() override { StopThread(-1); }
  // -1 means that StopThread has not returned yet, 0 and 1 are its answer.
  std::atomic<int> result{-1};

 protected:
  void Run() override { result = StopThread(1000) ? 1 : 0; }
};

TEST(LThread, StopFromItsOwnBodyReturnsAtOnce) {
  SelfStoppingThread t;
  t.StartThread();
  ASSERT_TRUE(Eventually([&] { return !t.IsThreadRunning(); }));
  // The body cannot have ended while it is itself asking, so the answer is false, but the stop
  // request remains set.
  EXPECT_EQ(t.result.load(), 0);
  EXPECT_TRUE(t.StopRequested());
}

// A body that throws ends like one that returns.
class ThrowingThread : public LThread {
 public:
  ~ThrowingThread() override { StopThread(-1); }
  std::atomic<bool> exited{false};

 protected:
  void Run() override { throw std::runtime_error("test"); }
  void OnThreadExit() override { exited = true; }
};

// An exception leaving a std::thread's function would terminate the whole process, so it has to be
// caught around Run, and OnThreadExit must still be called.
TEST(LThread, ThrowingBodyEndsTheThreadOnly) {
  ThrowingThread t;
  t.StartThread();
  EXPECT_TRUE(t.StopThread(5000));
  EXPECT_TRUE(t.exited.load());
}

}  // namespace
}  // namespace tav
