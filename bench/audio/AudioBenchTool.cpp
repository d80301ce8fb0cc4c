// Runs one audio job the way the system runs it, for the side-by-side benchmark in
// bench/audio/run.sh:
//   tav_audio_bench decode FILE    read a WAV or MP3 file to its end and discard it
//   tav_audio_bench alc FILE       level-control a file into a sink that keeps nothing
//   tav_audio_bench resample FILE  bring a file to 8000 Hz mono and discard it (the
//                                  conversion without the program's start-up and writer)
//   tav_audio_bench band RATE      the RATE -> 8000 Hz path measured with tones: the
//                                  gain's worst deviation to 3.4 kHz and the loudest
//                                  alias of any tone from 4 kHz to RATE / 2
#include "audio/mp3/LMp3Reader.h"
#include "audio/process/LAutoLevelControl.h"
#include "audio/stream/Factories.h"
#include "audio/stream/NullAudioSink.h"
#include "audio/wav/WavFiles.h"

#include "audio/stream/LMemorySource.h"
#include "audio/stream/LResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

tav::SourceRef Open(const char* path) {
  tav::SourceRef s = tav::OpenAudioReader(path);
  if (!s || !s->IsValid()) s = tav::OpenMp3Reader(path);
  return s && s->IsValid() ? s : tav::SourceRef();
}

// One tone of f Hz at amplitude amp through the resampler; out: 8000 Hz frames after
// the start-up.
std::vector<double> Through(std::int32_t rate, double f, double amp) {
  std::vector<std::int32_t> x(static_cast<std::size_t>(rate));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<std::int32_t>(std::lround(amp * std::sin(2 * M_PI * f * static_cast<double>(i) / rate)));
  tav::LResampler r(tav::MakeRef<tav::LMemorySource>(rate, 1, x), 8000);
  std::vector<std::int32_t> y(static_cast<std::size_t>(r.GetLength()));
  r.Read(y.data(), static_cast<std::int32_t>(y.size()));
  return std::vector<double>(y.begin() + 1000, y.end() - 1000);
}

int Band(std::int32_t rate) {
  const double amp = 100000;
  tav::LResampler probe(tav::MakeRef<tav::LMemorySource>(rate, 1, std::vector<std::int32_t>(1)), 8000);
  const double outRate = static_cast<double>(rate) * probe.Phases() / probe.StepFrames();
  double lowDb = 0, highDb = 0, aliasDb = -300, aliasHz = 0;
  for (double f = 100; f <= 3400; f += 50) {
    const std::vector<double> y = Through(rate, f, amp);
    double c = 0, s = 0;
    for (std::size_t k = 0; k < y.size(); ++k) {
      const double w = 2 * M_PI * f * static_cast<double>(k + 1000) / outRate;
      c += y[k] * std::cos(w);
      s += y[k] * std::sin(w);
    }
    const double gain = 2 * std::hypot(c, s) / static_cast<double>(y.size()) / amp;
    lowDb = std::min(lowDb, 20 * std::log10(gain));
    highDb = std::max(highDb, 20 * std::log10(gain));
  }
  for (double f = 4000; f < rate / 2.0; f += 50) {
    const std::vector<double> y = Through(rate, f, amp);
    double e = 0;
    for (double v : y) e += v * v;
    const double db = 20 * std::log10(std::sqrt(2 * e / static_cast<double>(y.size())) / amp + 1e-15);
    if (db > aliasDb) {
      aliasDb = db;
      aliasHz = f;
    }
  }
  std::printf("taps=%d pass_low_db=%.3f pass_high_db=%.3f alias_db=%.1f alias_hz=%.0f\n", probe.Taps(), lowDb,
              highDb, aliasDb, aliasHz);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "band") == 0) return Band(std::atoi(argv[2]));
  if (argc != 3) {
    std::fprintf(stderr, "usage: tav_audio_bench decode|alc|resample FILE, or band RATE\n");
    return 2;
  }
  tav::SourceRef source = Open(argv[2]);
  if (!source) {
    std::fprintf(stderr, "cannot open %s\n", argv[2]);
    return 2;
  }
  if (std::strcmp(argv[1], "decode") == 0) {
    std::vector<std::int32_t> buffer(8192 * source->channels);
    // The MP3 length is an estimate until the end is reached, so read until it stops growing.
    while (source->GetPosition() < source->GetLength()) source->Read(buffer.data(), 8192);
    std::printf("frames=%lld\n", static_cast<long long>(source->GetLength()));
    return 0;
  }
  if (std::strcmp(argv[1], "resample") == 0) {
    tav::ChannelFactory(1).ApplyInPlace(source);
    tav::ResampleFactory(8000).ApplyInPlace(source);
    std::vector<std::int32_t> buffer(8192);
    std::int64_t frames = 0;
    while (source->GetPosition() < source->GetLength()) {
      source->Read(buffer.data(), 8192);
      frames += 8192;
    }
    std::printf("frames=%lld\n", static_cast<long long>(frames));
    return 0;
  }
  if (std::strcmp(argv[1], "alc") == 0) {
    auto sink = tav::MakeRef<tav::NullAudioSink>(source->sampleRate, source->channels);
    tav::LAutoLevelControl alc;
    if (!alc.CreateForMessage(source, sink)) return 2;
    while (alc.Step()) {
    }
    std::printf("frames=%lld\n", static_cast<long long>(sink->framesWritten));
    return 0;
  }
  return 2;
}
