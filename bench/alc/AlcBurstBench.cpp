// The level processing after a burst: 64 messages of 30 s, as 64 callers leave when
// they hang up together, queued at once on the real queue and processed into the
// data folder on disk. range(0) is the number of worker threads: 1 as the one-at-a-
// time queue did, 0 the default (one less than the cores). The time is from the last
// file queued (the last hang-up) to the last message ready; each file is a real
// 30 s recording, processed and renamed over the original as the system does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"

namespace tav {
namespace {

namespace fsys = std::filesystem;

constexpr int kMessages = 64;
constexpr int kSeconds = 30;

void WriteMessage(const std::string& path, int seed) {
  SinkRef sink = OpenWavWriter(path, 8000, 0, 16, 1, WavWriteMode::kWhole);
  std::vector<std::int32_t> s(8000);
  for (int second = 0; second < kSeconds; ++second) {
    for (int i = 0; i < 8000; ++i) {
      const double t = second + i / 8000.0;
      const double envelope = 0.05 + 0.04 * std::sin(2 * M_PI * 0.3 * t + seed);
      s[static_cast<std::size_t>(i)] =
          static_cast<std::int32_t>(0x7FFF0 * envelope * std::sin(2 * M_PI * (300 + 7 * seed) * t));
    }
    sink->Write(s.data(), 8000);
  }
}

void BM_BurstOf64Messages(benchmark::State& state) {
  const fsys::path dir = fsys::temp_directory_path() / ("tav-alcburst-" + std::to_string(::getpid()));
  fsys::create_directories(dir);
  std::vector<std::string> originals;
  for (int i = 0; i < kMessages; ++i) {
    originals.push_back((dir / ("orig" + std::to_string(i) + ".wav")).string());
    WriteMessage(originals.back(), i);
  }
  AlcQueue queue((dir / "bgalc.dat").string(), AlcQueue::Processor{}, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> messages;
    for (int i = 0; i < kMessages; ++i) {
      messages.push_back((dir / ("Default ICM" + std::to_string(i) + ".wav")).string());
      fsys::copy_file(originals[static_cast<std::size_t>(i)], messages.back(), fsys::copy_options::overwrite_existing);
    }
    state.ResumeTiming();
    for (const std::string& m : messages) queue.Queue(m);
    const auto lastQueued = std::chrono::steady_clock::now();
    for (int i = 0; i < 600000 && queue.IsThreadRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - lastQueued).count());
  }
  state.SetLabel(state.range(0) == 1 ? "one at a time" : "workers: cores - 1");
  state.counters["messages"] = kMessages;
  queue.Stop(5000);
  std::error_code ec;
  fsys::remove_all(dir, ec);
}
BENCHMARK(BM_BurstOf64Messages)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
