// The waveform view's outline builder while a file plays: the view shows two seconds
// around the position and moves with every position report (10 a second). Shifting
// the outline on a small move measures only the uncovered columns; the comparison
// case changes the span by one frame each time, which forces every column anew.
// Counters: columns measured per second of playing, and the share of the width.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/stream/LMemorySource.h"
#include "ui/controls/WaveOutlineBuilder.h"
#include "ui/controls/WaveView.h"

namespace tav {
namespace {

constexpr int kRate = 44100;
constexpr int kWidth = 400;
constexpr int kReportsPerSecond = 10;

SourceRef Speech(int seconds) {
  std::vector<std::int32_t> samples(static_cast<std::size_t>(seconds) * kRate);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int32_t>(9000 * std::sin(i * 0.05) * std::sin(i * 0.0003)) * 16;
  return MakeRef<LMemorySource>(kRate, 1, std::move(samples));
}

void WaitIdle(const WaveOutlineBuilder& b) {
  while (!b.IsIdle()) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void Playing(benchmark::State& state, bool forceRecompute) {
  const int seconds = 30;
  SourceRef source = Speech(seconds);
  std::int64_t columns = 0, steps = 0;
  for (auto _ : state) {
    WaveView view;
    view.SetSize(kWidth, 80);
    WaveOutlineBuilder builder;
    builder.StartBuilding(&view, source);
    for (int step = 0; step < seconds * kReportsPerSecond; ++step) {
      const std::int64_t f = static_cast<std::int64_t>(step) * kRate / kReportsPerSecond;
      const std::int64_t span = 2LL * kRate + (forceRecompute ? step % 2 : 0);
      builder.RequestRange(std::max<std::int64_t>(f - kRate, 0), span);
      WaitIdle(builder);
      ++steps;
    }
    columns += builder.ColumnsComputed();
    builder.StopBuilding();
  }
  const double playedSeconds = static_cast<double>(state.iterations()) * seconds;
  state.counters["columns_per_played_s"] = static_cast<double>(columns) / playedSeconds;
  state.counters["share_of_width_per_report"] = static_cast<double>(columns) / steps / kWidth;
}

void BM_OutlineWhilePlaying_Shifted(benchmark::State& state) { Playing(state, false); }
void BM_OutlineWhilePlaying_RecomputedEachReport(benchmark::State& state) { Playing(state, true); }
BENCHMARK(BM_OutlineWhilePlaying_Shifted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OutlineWhilePlaying_RecomputedEachReport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
