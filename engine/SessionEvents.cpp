// The dispatch of every line event by state. Handlers copy what they pass on
// (returnFile, remainingDial), because the actions they start may replace it.
#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "engine/LCallSession.h"
#include "engine/logic/NumberEntry.h"
#include "engine/logic/OgmKeys.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "telephony/LPhoneLine.h"

namespace tav {

namespace {

std::string PressKey(char ch) { return std::string("press") + ch; }

}  // namespace

// Counts the session's events on the stack; false from Enter() means the chain is too
// deep and the call has been hung up instead.
class LCallSession::EventGuard {
 public:
  explicit EventGuard(LCallSession& s) : s_(s) { ++s_.eventDepth_; }
  ~EventGuard() { --s_.eventDepth_; }
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;

  bool Enter() {
    if (s_.eventDepth_ <= kMaxEventDepth) return true;
    if (s_.line) s_.line->HangUp();
    return false;
  }

 private:
  LCallSession& s_;
};

void LCallSession::OnConnected() {
  EventGuard guard(*this);
  if (!guard.Enter()) return;
  if (state != CallState::Idle)
    EnterOgm();
  else
    ForwardCallConnected();
}

void LCallSession::OgmDigit(char ch) {
  if (mode != CallMode::NumberEntry) {
    // A key without an action changes nothing: what plays goes on.
    RunAction(ogmFile, engine::ogmkeys::kIvr, PressKey(ch));
    return;
  }
  const std::string file = ogmFile;
  const engine::NumberEntryResult result =
      engine::NumberEntryKey(file, digits, ch, variables, Caller());
  digitCount = static_cast<std::uint8_t>(digits.size());
  switch (result.step) {
    case engine::NumberEntryStep::Continue:
      break;
    case engine::NumberEntryStep::Invalid:
      InvalidNumber();
      break;
    case engine::NumberEntryStep::Accepted:
      if (!RunAction(file, engine::ogmkeys::kIvr, "press#") && line) line->HangUp();
      break;
    case engine::NumberEntryStep::Star:
      RunAction(file, engine::ogmkeys::kIvr, "press*");
      break;
  }
}

void LCallSession::OnDigit(char ch) {
  EventGuard guard(*this);
  if (!guard.Enter()) return;
  switch (state) {
    case CallState::OgmPlaying:
    case CallState::InvalidPrompt:
    case CallState::FilePlaying:
    case CallState::MailboxGreeting:
    case CallState::RecordTone:
      OgmDigit(ch);
      break;
    case CallState::RecordPrompt: {
      // Nothing has been recorded yet: a key whose action leaves the tone drops the
      // recording unstarted, or its file would later be level-processed, or taken for
      // a message and deleted, without the caller having recorded into it.
      PendingRecording unstarted = std::exchange(pendingRecording, {});
      OgmDigit(ch);
      if (state == CallState::RecordPrompt && !pendingRecording.IsPending())
        pendingRecording = std::move(unstarted);  // the key did nothing: the tone goes on
      break;
    }
    case CallState::TransferQuery:
      TransferQueryDigit(ch);
      break;
    case CallState::RecordingMessage:
    case CallState::RecordingFile: {
      if (line) line->Stop();
      FinishRecording();
      const std::string file = ogmFile;
      if (!RunAction(file, engine::ogmkeys::kIvr, PressKey(ch)) && line) line->HangUp();
      break;
    }
    case CallState::AccessCode:
    case CallState::MessagePlaying:
    case CallState::MessageMenu:
    case CallState::NoMoreMessages:
    case CallState::MailboxSetup:
    case CallState::GreetingPlayback:
    case CallState::GreetingRecording:
      RemoteAccessDigit(ch);
      break;
    case CallState::ForwardCall:
      ForwardCallDigit(ch);
      break;
    default:  // Idle, Answered, the dialling states, GoodBye
      break;
  }
}

void LCallSession::OnPlayDone() {
  EventGuard guard(*this);
  if (!guard.Enter()) return;
  HarvestProgramOutput();
  switch (state) {
    case CallState::OgmPlaying: {
      const long long wait10k = 10000LL * Read(ogmFile, engine::ogmkeys::kWait);
      ListenFor(static_cast<int>(std::clamp<long long>(wait10k, INT_MIN, INT_MAX)));
      break;
    }
    case CallState::InvalidPrompt:
    case CallState::FilePlaying:
      StartOgm();
      break;
    case CallState::TransferQuery:
      TransferQueryPlayDone();
      break;
    case CallState::MailboxGreeting:
      SetState(CallState::RecordTone);
      PlayPrompt("RecordTone");
      break;
    case CallState::RecordTone:
      StartMessageRecording();
      break;
    case CallState::RecordPrompt:
      SetState(CallState::RecordingFile);
      StartPendingRecording();
      break;
    case CallState::AccessCode:
    case CallState::MailboxSetup:
      ListenFor(200000);
      break;
    case CallState::MessagePlaying:
      SetState(CallState::MessageMenu);
      PlayPrompt("MailBoxMessageMenu");
      break;
    case CallState::MessageMenu:
      ListenFor(50000);
      break;
    case CallState::NoMoreMessages:
      ListenFor(100000);
      break;
    case CallState::GreetingPlayback:
      SetState(CallState::MailboxSetup);
      PlayPrompt("MailBoxSetup");
      break;
    case CallState::GreetingRecording:
      StartPendingRecording();
      break;
    case CallState::ForwardCall:
      ForwardCallPlayDone();
      break;
    default:  // GoodBye and every other state
      if (line) line->HangUp();
      break;
  }
}

void LCallSession::OnListenDone() {
  EventGuard guard(*this);
  if (!guard.Enter()) return;
  switch (state) {
    case CallState::OgmPlaying:
      if (repeatCount > 0) {
        --repeatCount;
        PlayOgm();  // collected digits stay
      } else {
        const std::string file = ogmFile;
        if (!RunAction(file, engine::ogmkeys::kIvr, "playcomplete")) GoodBye();
      }
      break;
    case CallState::AccessCode:
    case CallState::NoMoreMessages:
    case CallState::MailboxSetup:
      GoodBye();
      break;
    case CallState::MessageMenu:
      NextMessage();
      break;
    case CallState::Dialling: {
      const std::string rest = remainingDial;
      Dial(rest);
      break;
    }
    default:  // the end of a conference wait, and every other state
      if (line) line->HangUp();
      break;
  }
}

void LCallSession::OnRecordDone() {
  EventGuard guard(*this);
  if (!guard.Enter()) return;
  FinishRecording();
  if (state == CallState::RecordingFile) {
    const std::string file = returnFile, section = returnSection, key = returnKey;
    if (RunAction(file, section, key)) return;
  }
  // A message or greeting that ended by its maximum time or by silence.
  GoodBye();
}

void LCallSession::OnDigitsGenerated() {
  EventGuard guard(*this);
  if (!guard.Enter()) return;
  switch (state) {
    case CallState::BlindTransfer:
    case CallState::ConfirmedDialling:
    case CallState::TransferRejected:
    case CallState::TransferAccepted:
      TransferDigitsGenerated();
      break;
    case CallState::FaxDial:
      if (line) line->HangUp();
      break;
    case CallState::Dialling: {
      const std::string rest = remainingDial;
      Dial(rest);
      break;
    }
    default:
      break;
  }
}

void LCallSession::OnFaxTone() {
  EventGuard guard(*this);
  if (!guard.Enter()) return;
  const std::string settings = SettingsFile();
  const std::string faxDial = Read(settings, keys::kFaxDial);
  if (Read(settings, keys::kFax) && !faxDial.empty()) {
    // Fax machines repeat their calling tone every few seconds: a tone heard while the
    // fax digits are still being dialled (FaxDial, or its pauses) must not start them
    // again.
    const bool faxDialling = state == CallState::FaxDial ||
                             (state == CallState::Dialling && savedState == CallState::FaxDial);
    if (faxDialling) return;
    SetState(CallState::FaxDial);
    Dial(faxDial);
    return;
  }
  if (line) line->HandOffToFax();
}

void LCallSession::OnRemoteHangUp() {
  EventGuard guard(*this);
  if (!guard.Enter()) return;
  if (state == CallState::TransferQuery)
    TransferRefused();
  else if (line)
    line->HangUp();
}

void LCallSession::OnCallEnded() {
  // A message being recorded is post-processed here, so a caller who simply hangs up
  // still leaves it.
  FinishRecording();
  mode = CallMode::None;
  SetState(CallState::Idle);
  programRunner.ClearRunning();
}

}  // namespace tav
