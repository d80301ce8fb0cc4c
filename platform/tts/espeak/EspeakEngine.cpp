#include "platform/tts/espeak/EspeakEngine.h"

#include "platform/log/Log.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace tav::tts {
namespace {

// The synthesis in progress. The library's callback is global, so it finds its caller
// here; set and cleared under the engine's lock.
struct Session {
  const TtsEngine::AudioCallback* onAudio = nullptr;
  std::size_t charsDone = 0;
  bool stopped = false;
};
Session* g_session = nullptr;

int OnSynth(short* samples, int count, espeak_EVENT* events) {
  Session* s = g_session;
  if (!s) return 1;
  for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e)
    if (e->text_position > 0) s->charsDone = std::max<std::size_t>(s->charsDone, e->text_position - 1);
  if (!samples || count <= 0) return s->stopped ? 1 : 0;  // the end, or events only
  if (!(*s->onAudio)(reinterpret_cast<const std::int16_t*>(samples), static_cast<std::size_t>(count),
                     s->charsDone))
    s->stopped = true;
  return s->stopped ? 1 : 0;
}

std::string Trimmed(const char* text) {
  std::string_view v = text ? text : "";
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  return std::string(v);
}

void LogStatus(const char* what, espeak_ng_STATUS status) {
  char message[256] = {};
  espeak_ng_GetStatusCodeMessage(status, message, sizeof message);
  log::Printf(log::Level::kWarning, "tts", "%s: %s", what, message);
}

}  // namespace

EspeakEngine& EspeakEngine::Instance() {
  static EspeakEngine engine;
  return engine;
}

EspeakEngine::~EspeakEngine() {
  std::lock_guard lock(mutex_);
  if (sampleRate_ > 0) espeak_ng_Terminate();
}

void EspeakEngine::Start() {
  std::lock_guard lock(mutex_);
  // The library itself takes $ESPEAK_DATA_PATH, but only when the folder exists.
  espeak_ng_InitializePath(nullptr);
  espeak_ng_ERROR_CONTEXT context = nullptr;
  // The espeak_ng_ calls, unlike espeak_Initialize, report a missing data folder
  // instead of ending the process.
  espeak_ng_STATUS status = espeak_ng_Initialize(&context);
  if (status != ENS_OK) {
    LogStatus("espeak-ng cannot start", status);
    espeak_ng_ClearErrorContext(&context);
    return;
  }
  // Synchronous: samples come through the callback, on the thread that synthesises.
  status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 200, nullptr);
  if (status != ENS_OK) {
    LogStatus("espeak-ng has no output", status);
    espeak_ng_Terminate();
    return;
  }
  sampleRate_ = espeak_ng_GetSampleRate();
  espeak_SetSynthCallback(OnSynth);

  const espeak_VOICE** list = espeak_ListVoices(nullptr);
  for (int i = 0; list && list[i]; ++i) {
    const std::string id = list[i]->identifier ? list[i]->identifier : "";
    // MBROLA voices need a separate synthesiser and its data; leave them out.
    if (id.empty() || id.rfind("mb/", 0) == 0) continue;
    std::string name = Trimmed(list[i]->name);
    voices_.push_back({name.empty() ? id : name, id});
  }
  // By name, so the list reads well and an index stays with its voice while the
  // library's own order (by language code) is not promised.
  std::stable_sort(voices_.begin(), voices_.end(), [](const Voice& a, const Voice& b) {
    return a.name != b.name ? a.name < b.name : a.identifier < b.identifier;
  });
  if (voices_.empty()) log::Warning("tts", "espeak-ng has no voices");
}

std::vector<std::string> EspeakEngine::Voices() {
  std::call_once(started_, [this] { Start(); });
  std::vector<std::string> names;
  names.reserve(voices_.size());
  for (const Voice& v : voices_) names.push_back(v.name);
  return names;
}

int EspeakEngine::SampleRate() {
  std::call_once(started_, [this] { Start(); });
  return voices_.empty() ? 0 : sampleRate_;
}

SynthResult EspeakEngine::Synthesize(std::string_view utf8Text, int voiceIndex,
                                     const AudioCallback& onAudio) {
  std::call_once(started_, [this] { Start(); });
  if (voiceIndex < 0 || static_cast<std::size_t>(voiceIndex) >= voices_.size()) return SynthResult::Failed;
  std::lock_guard lock(mutex_);
  espeak_ng_STATUS status = espeak_ng_SetVoiceByName(voices_[voiceIndex].identifier.c_str());
  if (status != ENS_OK) {
    LogStatus(("espeak-ng cannot load voice " + voices_[voiceIndex].identifier).c_str(), status);
    return SynthResult::Failed;
  }
  // The library wants a terminated text; the size includes the terminator.
  const std::string text(utf8Text);
  Session session;
  session.onAudio = &onAudio;
  g_session = &session;
  // Plain text: markup in what the owner typed is read, not obeyed.
  status = espeak_ng_Synthesize(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                espeakCHARS_UTF8, nullptr, nullptr);
  g_session = nullptr;
  if (session.stopped) return SynthResult::Stopped;
  if (status != ENS_OK) {
    LogStatus("espeak-ng cannot synthesise", status);
    return SynthResult::Failed;
  }
  return SynthResult::Done;
}

}  // namespace tav::tts
