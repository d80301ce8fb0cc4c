// The speech module's entry point, and its log, which writes through the program's.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/log/Log.h"
#include "platform/tts/TtsModule.h"
#include "platform/tts/espeak/EspeakEngine.h"

namespace tav {
namespace {
std::atomic<tts::ModuleLogWriter> g_log{nullptr};
}  // namespace

// The module's own copy of what the engine uses of platform/log.
namespace log {

void Write(Level level, std::string_view module, std::string_view text) {
  if (tts::ModuleLogWriter w = g_log.load())
    w(static_cast<int>(level), module.data(), module.size(), text.data(), text.size());
}

void Printf(Level level, const char* module, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Write(level, module, text);
}

}  // namespace log
}  // namespace tav

extern "C" __attribute__((visibility("default"))) tav::tts::TtsEngine* tav_tts_module(int version,
                                                                                     tav::tts::ModuleLogWriter log) {
  if (version != tav::tts::kTtsModuleVersion) return nullptr;
  tav::g_log.store(log);
  return &tav::tts::EspeakEngine::Instance();
}
