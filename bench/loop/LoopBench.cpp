// Costs of the main loop's hot paths: posting and running tasks, arming and
// cancelling timers (the call engine re-arms a time-out at every key), firing them,
// and a blocking Invoke from a worker onto a running loop.
#include "platform/loop/RealLoop.h"
#include "platform/loop/VirtualLoop.h"

#include <benchmark/benchmark.h>

#include <random>
#include <thread>
#include <vector>

namespace tav {
namespace {

template <class L>
void RunReady(L& loop);
template <>
void RunReady(VirtualLoop& loop) { loop.RunUntilIdle(); }
template <>
void RunReady(RealLoop& loop) { loop.RunPending(); }

template <class L>
void BM_PostAndRun(benchmark::State& state) {
  L loop;
  const int batch = static_cast<int>(state.range(0));
  long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) loop.Post([&sum, i] { sum += i; });
    RunReady(loop);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndRun<VirtualLoop>)->Arg(1)->Arg(1000);
BENCHMARK(BM_PostAndRun<RealLoop>)->Arg(1)->Arg(1000);

// Arm and cancel one timer among `range` armed ones.
template <class L>
void BM_TimerArmCancel(benchmark::State& state) {
  L loop;
  std::vector<Loop::TimerId> others;
  for (int i = 0; i < state.range(0); ++i) {
    others.push_back(loop.CreateTimer([] {}));
    loop.ArmTimer(others.back(), 60'000 + i);
  }
  const Loop::TimerId id = loop.CreateTimer([] {});
  for (auto _ : state) {
    loop.ArmTimer(id, 20'000);
    loop.CancelTimer(id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerArmCancel<VirtualLoop>)->Arg(0)->Arg(1000);
BENCHMARK(BM_TimerArmCancel<RealLoop>)->Arg(0)->Arg(1000);

// Re-arming an armed timer, as a time-out restarted at every event: leaves stale heap
// entries behind that compaction must keep in check.
template <class L>
void BM_TimerReArm(benchmark::State& state) {
  L loop;
  std::vector<Loop::TimerId> ids;
  for (int i = 0; i < state.range(0); ++i) {
    ids.push_back(loop.CreateTimer([] {}));
    loop.ArmTimer(ids.back(), 20'000);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    loop.ArmTimer(ids[next], 20'000);
    if (++next == ids.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerReArm<VirtualLoop>)->Arg(1)->Arg(1000);
BENCHMARK(BM_TimerReArm<RealLoop>)->Arg(1)->Arg(1000);

// Arming `range` timers at random delays and letting virtual time fire them all.
void BM_VirtualTimersFire(benchmark::State& state) {
  VirtualLoop loop;
  std::mt19937 rng(1);
  long fired = 0;
  std::vector<Loop::TimerId> ids;
  for (int i = 0; i < state.range(0); ++i) ids.push_back(loop.CreateTimer([&fired] { ++fired; }));
  for (auto _ : state) {
    for (Loop::TimerId id : ids) loop.ArmTimer(id, rng() % 10'000);
    loop.AdvanceMs(10'000);
  }
  benchmark::DoNotOptimize(fired);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VirtualTimersFire)->Arg(1000);

// Run() on another thread takes the loop over; until then the constructing thread
// counts as the loop thread and Invoke would run at once.
void WaitUntilRunning(RealLoop& loop) {
  while (loop.IsLoopThread()) std::this_thread::yield();
}

// A worker's blocking Invoke onto a loop that sleeps between calls: the round trip
// through the eventfd wake-up and back.
void BM_RealInvokeRoundTrip(benchmark::State& state) {
  RealLoop loop;
  std::thread loopThread([&] { loop.Run(); });
  WaitUntilRunning(loop);
  long count = 0;
  for (auto _ : state) loop.Invoke([&count] { ++count; });
  benchmark::DoNotOptimize(count);
  loop.Post([&loop] { loop.Quit(); });
  loopThread.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealInvokeRoundTrip);

// Posts from a worker onto a running loop, drained as they come.
void BM_RealCrossThreadPost(benchmark::State& state) {
  RealLoop loop;
  std::thread loopThread([&] { loop.Run(); });
  WaitUntilRunning(loop);
  long count = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) loop.Post([&count] { ++count; });
    loop.Invoke([] {});  // waits until all of them have run
  }
  benchmark::DoNotOptimize(count);
  loop.Post([&loop] { loop.Quit(); });
  loopThread.join();
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RealCrossThreadPost);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
