// Runs one audio job the way the system runs it, for the side-by-side benchmark in
// bench/audio/run.sh:
//   tav_audio_bench decode FILE    read a WAV or MP3 file to its end and discard it
//   tav_audio_bench alc FILE       level-control a file into a sink that keeps nothing
//   tav_audio_bench resample FILE  bring a file to 8000 Hz mono and discard it (the
//                                  conversion without the program's start-up and writer)
#include "audio/mp3/LMp3Reader.h"
#include "audio/process/LAutoLevelControl.h"
#include "audio/stream/Factories.h"
#include "audio/stream/NullAudioSink.h"
#include "audio/wav/WavFiles.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

tav::SourceRef Open(const char* path) {
  tav::SourceRef s = tav::OpenAudioReader(path);
  if (!s || !s->IsValid()) s = tav::OpenMp3Reader(path);
  return s && s->IsValid() ? s : tav::SourceRef();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tav_audio_bench decode|alc|resample FILE\n");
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
