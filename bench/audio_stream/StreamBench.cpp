// Throughput of the stream filters, in input frames per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/stream/Factories.h"
#include "audio/stream/LMemorySource.h"

namespace tav {
namespace {

// Every channel carries the same 440 Hz sine, interleaved by frame: 10 s of 44100 Hz stereo is
// 441000 frames, or 882000 samples.
SourceRef Tone(std::int32_t rate, int channels, double seconds) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<std::int32_t> s(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[i * channels + c] = static_cast<std::int32_t>(300000 * std::sin(2 * std::numbers::pi * 440.0 * i / rate));
  return MakeRef<LMemorySource>(rate, static_cast<std::uint8_t>(channels), std::move(s));
}

// Rewinds and reads the whole chain once per iteration. The length is counted in output frames,
// but the items reported are the caller's inputFrames, so filters that change the rate are still
// measured by what they consume. The last block may ask for more frames than remain.
void Drain(benchmark::State& state, const SourceRef& chain, std::int64_t inputFrames) {
  std::vector<std::int32_t> block(1024 * chain->channels);
  std::int64_t total = 0;
  for (auto _ : state) {
    chain->Seek(0);
    const std::int64_t length = chain->GetLength();
    for (std::int64_t done = 0; done < length; done += 1024) chain->Read(block.data(), 1024);
    benchmark::DoNotOptimize(block.data());
    total += inputFrames;
  }
  state.SetItemsProcessed(total);
}

// What a line does with a CD-quality OGM: 44100 Hz stereo to 8000 Hz mono.
void BM_Stereo44100ToMono8000(benchmark::State& state) {
  SourceRef src = Tone(44100, 2, 10);
  // Going to mono first leaves the resampler one channel to work on instead of two.
  ChannelFactory(1).ApplyInPlace(src);
  ResampleFactory(8000).ApplyInPlace(src);
  Drain(state, src, 441000);
}
BENCHMARK(BM_Stereo44100ToMono8000)->Unit(benchmark::kMillisecond);

void BM_Upsample8000To44100(benchmark::State& state) {
  SourceRef src = Tone(8000, 1, 10);
  ResampleFactory(44100).ApplyInPlace(src);
  Drain(state, src, 80000);
}
BENCHMARK(BM_Upsample8000To44100)->Unit(benchmark::kMillisecond);

void BM_Limiter44100Stereo(benchmark::State& state) {
  SourceRef src = Tone(44100, 2, 10);
  src->peak = 1 << 21;
  // The tone peaks at 300000, above the 200000 given here, so the signal does cross that level.
  LimiterFactory(200000).ApplyInPlace(src);
  Drain(state, src, 441000);
}
BENCHMARK(BM_Limiter44100Stereo)->Unit(benchmark::kMillisecond);

void BM_HalfSpeed8000(benchmark::State& state) {
  SourceRef src = Tone(8000, 1, 10);
  TimeScaleFactory(0.5, 0.5, 0).ApplyInPlace(src);
  std::vector<std::int32_t> block(1024);
  std::int64_t total = 0;
  for (auto _ : state) {
    src->Seek(0);
    // A fixed count takes the place of GetLength: 160000 / 1024 truncates to 156 reads, or 159744
    // frames, just short of the full 20 s.
    for (int i = 0; i < 160000 / 1024; ++i) src->Read(block.data(), 1024);  // 10 s in, 20 s out
    benchmark::DoNotOptimize(block.data());
    total += 80000;
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_HalfSpeed8000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
