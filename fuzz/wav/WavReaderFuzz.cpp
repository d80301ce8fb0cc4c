// Any bytes as a WAV file: the chunk walk, the PCM reader and, for compressed
// formats, the decoders.
#include "audio/wav/AudioLog.h"
#include "audio/wav/WavFiles.h"
#include "fuzz/wav/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    tav::SetAudioLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  tav::SourceRef s = tav::OpenAudioReaderFd(tav::fuzz::MemoryFile(data, size));
  if (s) tav::fuzz::Exercise(*s);
  return 0;
}
