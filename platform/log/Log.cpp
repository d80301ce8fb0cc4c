/*
 * Builds one-line log entries and hands them to a sink or to stderr. Printf formats its text and
 * passes it to Write, which does the filtering, prefixing and output. The level is atomic, so a
 * disabled entry costs no lock, while the program name and sink share one mutex that also keeps
 * lines from mixing.
 */
#include "platform/log/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace tav::log {
namespace {

std::atomic<int> gLevel{static_cast<int>(Level::kInfo)};

struct Output {
  std::mutex lock;
  std::string program = program_invocation_short_name;
  std::function<void(const std::string&)> sink;
};

Output& Out() {
  static Output* out = new Output;  // never destroyed: threads may log during exit
  return *out;
}

std::string TimeStamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm local{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  // 45678 microseconds print as .045, since the division drops the rest.
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return text;
}

}  // namespace

void SetLevel(Level level) { gLevel = static_cast<int>(level); }
Level CurrentLevel() { return static_cast<Level>(gLevel.load()); }

void SetProgramName(std::string_view name) {
  std::lock_guard<std::mutex> hold(Out().lock);
  Out().program = name;
}

void SetSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> hold(Out().lock);
  Out().sink = std::move(sink);
}

void Write(Level level, std::string_view module, std::string_view text) {
  if (!Enabled(level)) return;
  Output& out = Out();
  std::lock_guard<std::mutex> hold(out.lock);
  std::string line;
  if (CurrentLevel() == Level::kTrace) line = TimeStamp();
  line += out.program;
  line += ": ";
  if (!module.empty()) {
    line += module;
    line += ": ";
  }
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  // The sink runs with the lock held, so it must not log or call SetSink or SetProgramName: the
  // mutex is not recursive.
  if (out.sink) {
    out.sink(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Printf(Level level, const char* module, const char* format, ...) {
  if (!Enabled(level)) return;
  char small[512];
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second pass needs its own copy, ended on every way out.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n leaves out the closing zero byte: 511 characters fit in small, while 512 take the second
  // pass with a buffer of 513.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    Write(level, module, std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  big.resize(static_cast<size_t>(n));
  Write(level, module, big);
}

}  // namespace tav::log
