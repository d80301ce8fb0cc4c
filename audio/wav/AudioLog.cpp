/*
 * Sends each log line to a replaceable sink or to stderr, under one mutex.
 */
#include "audio/wav/AudioLog.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tav {

namespace {
std::mutex& LogMutex() {
  // Built on first use, so logging works during static initialisation too.
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& LogSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}
}  // namespace

void LogAudio(std::string_view line) {
  // Held while the sink runs, so a sink must not call LogAudio.
  std::lock_guard<std::mutex> lock(LogMutex());
  if (LogSink()) {
    LogSink()(line);
    return;
  }
  std::string text = "tav audio: ";
  text.append(line);
  text.push_back('\n');
  std::fputs(text.c_str(), stderr);
}

void SetAudioLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogSink() = std::move(sink);
}

}  // namespace tav
