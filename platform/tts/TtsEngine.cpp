#include "platform/tts/TtsEngine.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#ifdef TAV_HAVE_ESPEAK
#include <dlfcn.h>

#include "platform/log/Log.h"
#include "platform/tts/TtsModule.h"
#endif

namespace tav::tts {
namespace {

// Without the speech module (or built without espeak-ng): no voice is installed.
class NoVoiceEngine final : public TtsEngine {
 public:
  std::vector<std::string> Voices() override { return {}; }
  int SampleRate() override { return 0; }
  SynthResult Synthesize(std::string_view, int, const AudioCallback&) override {
    return SynthResult::Failed;
  }
};

#ifdef TAV_HAVE_ESPEAK
void WriteModuleLog(int level, const char* module, std::size_t moduleSize, const char* text, std::size_t textSize) {
  log::Write(static_cast<log::Level>(level), std::string_view(module, moduleSize), std::string_view(text, textSize));
}

// The espeak-ng engine from the speech module: first found of $TAV_TTS_MODULE, the
// build tree, the installed program's library folder, the dynamic loader's search by
// name.
TtsEngine* LoadModule() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("TAV_TTS_MODULE"); env && *env) {
    candidates.push_back(env);
  } else {
    candidates = {TAV_TTS_MODULE_BUILD_PATH, TAV_TTS_MODULE_INSTALL_PATH, "libtav_tts_espeak.so"};
  }
  std::string problem;
  for (const std::string& path : candidates) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      if (problem.empty()) problem = ::dlerror();
      continue;
    }
    auto entry = reinterpret_cast<ModuleEntry>(::dlsym(handle, "tav_tts_module"));
    if (TtsEngine* engine = entry ? entry(kTtsModuleVersion, WriteModuleLog) : nullptr) return engine;
    problem = path + ": not a speech module of this version";
    ::dlclose(handle);
  }
  log::Warning("tts", "no voices: the speech module (libtav_tts_espeak.so with espeak-ng) cannot be loaded: " + problem);
  return nullptr;
}
#endif

}  // namespace

BackendRegistry<TtsEngine>& TtsEngines() {
  static BackendRegistry<TtsEngine> table;
  // The module is loaded when the table is first used, so programs that never speak
  // never map espeak-ng and the libraries behind it.
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef TAV_HAVE_ESPEAK
    if (TtsEngine* engine = LoadModule()) table.Register("espeak-ng", *engine);
#endif
  });
  return table;
}

std::shared_ptr<TtsEngine> CurrentTtsEngine() {
  if (auto e = TtsEngines().First()) return e;
  static const auto none = std::make_shared<NoVoiceEngine>();
  return none;
}

}  // namespace tav::tts
