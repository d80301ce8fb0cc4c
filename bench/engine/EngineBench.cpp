// CPU per telephone line for the playback and recording engines at 8000 Hz: 64
// players and 64 recorders on virtual devices, each line playing and recording at
// once. The devices run on a virtual loop, so every buffer is handled exactly as in
// real time (one feeding-thread turn per 100 ms buffer, one recorder task per
// buffer) without waiting for the wall clock; CPU time of all threads is measured
// and divided by the simulated time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <vector>

#include "audio/engine/LSoundPlayer.h"
#include "audio/engine/LSoundRecorder.h"
#include "audio/stream/LMemorySource.h"
#include "audio/stream/NullAudioSink.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"

namespace tav {
namespace {

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void BM_LinesPlayAndRecord(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  constexpr std::int64_t kSimulatedMs = 20000;
  VirtualLoop loop;
  auto backend = std::make_shared<VirtualWaveBackend>();
  std::vector<std::vector<std::int32_t>> audio;
  for (int i = 0; i < lines; ++i) {
    backend->AddOutput();
    // The virtual "caller" speaks: a tone with pauses, so the recorder switches.
    backend->AddInput()->script.Tone(440, 6000, 3000).Silence(2000).Tone(300, 6000, 100000);
  }
  WaveRegistry::Register(backend);
  std::vector<std::int32_t> samples(8000 * 30);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>((i * 97) % 4000) * 16;
  double cpu = 0, simulated = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<LSoundPlayer>> players;
    std::vector<std::unique_ptr<LSoundRecorder>> recorders;
    for (int i = 0; i < lines; ++i) {
      players.push_back(std::make_unique<LSoundPlayer>(&loop));
      players.back()->deviceId = static_cast<std::int8_t>(i);
      players.back()->Play(MakeRef<LMemorySource>(8000, 1, samples), LSoundPlayer::kPlayPrefill);
      recorders.push_back(std::make_unique<LSoundRecorder>(&loop));
      recorders.back()->deviceId = static_cast<std::int8_t>(i);
      recorders.back()->Start(MakeRef<NullAudioSink>(8000, 1), 0, 40000, -20, 0);
    }
    const double t0 = ProcessCpuSeconds();
    loop.AdvanceMs(kSimulatedMs);
    cpu += ProcessCpuSeconds() - t0;
    simulated += kSimulatedMs / 1000.0;
    state.PauseTiming();
    players.clear();
    recorders.clear();
    state.ResumeTiming();
  }
  WaveRegistry::Unregister(backend.get());
  // Percent of one core per line (play plus record), in steady playing.
  state.counters["core_pct_per_line"] = cpu / simulated / lines * 100.0;
}
BENCHMARK(BM_LinesPlayAndRecord)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
