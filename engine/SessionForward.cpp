// The outgoing forward call (placed by the forward scheduler): "ForwardMessage" tells
// whoever answers that there are messages; 1 plays them as remote access does after a
// right code, 2 or no key at all ends the call.
#include <algorithm>
#include <string>

#include "engine/EngineNotify.h"
#include "engine/LCallSession.h"
#include "mailbox/MailboxKeys.h"
#include "store/CallLog.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "telephony/LPhoneLine.h"

namespace tav {
namespace {

// "Sales" of ".../MailBoxes/Sales.mbx".
std::string ForwardMailboxName(const std::string& mbx) {
  std::string name = mbx.substr(mbx.rfind('/') + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace

void LCallSession::ForwardCallConnected() {
  SetState(CallState::ForwardCall);
  failedAccessCodes = 0;
  // The main window knows which mailbox the scheduler called.
  if (EngineNotify* notify = GetEngineNotify()) {
    std::string mailbox = mailboxFile;
    notify->ForwardCallConnected(mailbox);
    SetMailboxFile(mailbox);
  }
  repeatCount = static_cast<std::uint8_t>(std::clamp(Read(mailboxFile, keys::mbx::kForwardRepeat), 0, 255));
  WriteCallLog("[Forward Call Answered] " + ForwardMailboxName(mailboxFile));
  PlayPrompt("ForwardMessage");
}

void LCallSession::ForwardCallDigit(char ch) {
  if (ch == '1') {
    // Delivered: no more forward calls for these messages.
    WriteCallLog("[Forward Call Delivered] " + ForwardMailboxName(mailboxFile));
    Write(mailboxFile, keys::mbx::kUnforwardedMessages, false);
    Write(SettingsFile(), keys::kStateNewMessages, false);
    StartMessagePlayback();
  } else if (ch == '2') {
    if (line) line->HangUp();
  }
}

void LCallSession::ForwardCallPlayDone() {
  if (repeatCount > 0) {
    --repeatCount;
    PlayPrompt("ForwardMessage");
    return;
  }
  if (line) line->HangUp();
}

}  // namespace tav
