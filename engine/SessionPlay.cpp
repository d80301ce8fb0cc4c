// Prompts, the play chain, the polite hang-up, the invalid prompts and dialling with
// pauses.
#include <string>

#include "audio/process/PlayChain.h"
#include "audio/wav/WavFiles.h"
#include "engine/LCallSession.h"
#include "engine/SessionTrace.h"
#include "store/Folders.h"
#include "telephony/LPhoneLine.h"

namespace tav {

void LCallSession::PlayPrompt(std::string_view name) {
  const std::string path = TheFolders().prompts + std::string(name) + ".wav";
  // A missing prompt is handed over as nothing: the line reports the play done at
  // once and the state machine moves on as if it had played.
  PlayChain(OpenAudioReader(path), path);
}

void LCallSession::PlayChain(SourceRef source, const std::string& what) {
  if (trace) trace->Playing(what);
  if (!line) return;
  if (source && source->IsValid()) source = BuildPlayChain(std::move(source));
  line->PlayFile(std::move(source));
}

void LCallSession::GoodBye() {
  SetState(CallState::GoodBye);
  PlayPrompt("GoodBye");
}

void LCallSession::InvalidOption() {
  SetState(CallState::InvalidPrompt);
  PlayPrompt("InvalidOption");
}

void LCallSession::InvalidNumber() {
  SetState(CallState::InvalidPrompt);
  PlayPrompt("InvalidNumber");
}

void LCallSession::Dial(std::string_view textView) {
  const std::string text(textView);  // may be remainingDial itself
  if (text.empty() || text.size() > kMaxDialChars) {
    if (state == CallState::Dialling) SetState(savedState);
    // Finished (or refused): the state that started the dialling reacts.
    OnDigitsGenerated();
    return;
  }
  if (state != CallState::Dialling) {
    savedState = state;
    SetState(CallState::Dialling);
  }
  if (text.front() != ',') {
    const std::size_t comma = text.find(',');
    remainingDial = comma == std::string::npos ? std::string() : text.substr(comma);
    if (line) line->GenerateDigits(text.substr(0, comma));
    return;
  }
  const std::size_t commas = text.find_first_not_of(',');
  const std::size_t n = commas == std::string::npos ? text.size() : commas;
  remainingDial = text.substr(n);
  ListenFor(static_cast<int>(static_cast<double>(n) * 0.75 * 10000.0));  // 7500 per comma
}

}  // namespace tav
