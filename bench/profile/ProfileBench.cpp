// Reads and writes of a settings file of 300 keys, the size of a full settings.ini
// with its line sections.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/profile/IniDocument.h"
#include "platform/profile/Profile.h"

namespace {

using namespace tav::profile;

constexpr int kSections = 10;
constexpr int kKeysPerSection = 30;

std::string SettingsText() {
  std::string text = "; benchmark settings\r\n";
  for (int s = 0; s < kSections; ++s) {
    text += "[section" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < kKeysPerSection; ++k)
      text += "key" + std::to_string(k) + "=value of key " + std::to_string(k) + "\r\n";
    text += "\r\n";
  }
  return text;
}

class SettingsFile {
 public:
  SettingsFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tav-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    path_ = dir_ + "/settings.ini";
    FILE* f = std::fopen(path_.c_str(), "wb");
    const std::string text = SettingsText();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  ~SettingsFile() {
    FlushAll();
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// The steady state: the file has not changed since it was cached (settle time
// zero stands in for waiting two seconds).
void BM_CachedRead(benchmark::State& state) {
  SetCacheSettleTime(std::chrono::nanoseconds(0));
  SettingsFile file;
  GetString(file.path(), "section5", "key17", "");
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetString(file.path(), "section" + std::to_string(i % kSections),
                                       "key" + std::to_string(i % kKeysPerSection), ""));
    ++i;
  }
  SetCacheSettleTime(std::chrono::seconds(2));
}
BENCHMARK(BM_CachedRead);

// Within the settle time after a change each read opens and reads the file again;
// unchanged text reuses the parsed document.
void BM_ReadWithinSettleTime(benchmark::State& state) {
  SetCacheSettleTime(std::chrono::hours(1));
  SettingsFile file;
  for (auto _ : state) benchmark::DoNotOptimize(GetString(file.path(), "section5", "key17", ""));
  SetCacheSettleTime(std::chrono::seconds(2));
}
BENCHMARK(BM_ReadWithinSettleTime);

// The first read after FlushFile (or after another process changed the file) parses it.
void BM_ReadAfterFlush(benchmark::State& state) {
  SettingsFile file;
  for (auto _ : state) {
    FlushFile(file.path());
    benchmark::DoNotOptimize(GetString(file.path(), "section5", "key17", ""));
  }
}
BENCHMARK(BM_ReadAfterFlush);

// A write that changes a value: read under the lock, temporary file, fsync, rename.
void BM_WriteChangedValue(benchmark::State& state) {
  SettingsFile file;
  long n = 0;
  for (auto _ : state) WriteString(file.path(), "section5", "key17", std::to_string(++n));
}
BENCHMARK(BM_WriteChangedValue)->Unit(benchmark::kMicrosecond);

void BM_WriteSameValue(benchmark::State& state) {
  SettingsFile file;
  WriteString(file.path(), "section5", "key17", "same");
  for (auto _ : state) WriteString(file.path(), "section5", "key17", "same");
}
BENCHMARK(BM_WriteSameValue)->Unit(benchmark::kMicrosecond);

void BM_ParseSettings(benchmark::State& state) {
  const std::string text = SettingsText();
  for (auto _ : state) benchmark::DoNotOptimize(IniDocument::Parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSettings);

}  // namespace

BENCHMARK_MAIN();
