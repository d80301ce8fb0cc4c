// Call transfer the way a person at a telephone does it: a hook flash puts the caller
// on hold at the telephone system, the extension is dialled, and hanging up completes
// the transfer. A confirmed transfer first asks whoever answers the extension, who
// accepts with 1 or refuses with 2; a refusal fetches the caller back.
#include <algorithm>
#include <string>

#include "engine/LCallSession.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "telephony/LPhoneLine.h"

namespace tav {
namespace {

// The conference wait: silence of about 25 s ends it, an hour at most.
constexpr int kConferenceSilence10k = 250000;
constexpr int kConferenceMax10k = 36000000;

// Prefix, the action's number and suffix, then the variables (a number the caller
// entered as %number%).
std::string TransferDialString(const LCallSession& s, const std::string& file, std::string_view section,
                               std::string_view key, const TextKey& prefix, const TextKey& suffix) {
  const std::string settings = SettingsFile();
  const std::string number = GetString(file, section, std::string(key) + "transfer", "");
  return s.Substitute(Read(settings, prefix) + number + Read(settings, suffix));
}

// After a blind transfer was dialled or a confirmed one accepted.
void CompleteTransfer(LCallSession& s) {
  if (!s.line) return;
  const std::string settings = SettingsFile();
  if (Read(settings, keys::kTransferUseConferenceCall)) {
    s.line->Listen(kConferenceSilence10k, static_cast<std::int8_t>(Read(settings, keys::kRecThres)),
                   kConferenceMax10k);
    return;
  }
  s.line->HangUp();
}

}  // namespace

void LCallSession::StartBlindTransfer(const std::string& file, std::string_view section,
                                      std::string_view key) {
  SetState(CallState::BlindTransfer);
  const std::string dial = TransferDialString(*this, file, section, key, keys::kTransferBlindPrefix,
                                              keys::kTransferBlindSuffix);
  if (Read(SettingsFile(), keys::kTransferBlindTapi)) {
    // The telephony service does it all; the call leaves the line.
    if (line) line->BlindTransfer(dial);
    return;
  }
  Dial(dial);
}

void LCallSession::StartConfirmedTransfer(const std::string& file, std::string_view section,
                                          std::string_view key) {
  SetState(CallState::ConfirmedDialling);
  const std::string dial = TransferDialString(*this, file, section, key, keys::kTransferConfirmedPrefix,
                                              keys::kTransferConfirmedSuffix);
  SetReturnFile(file);
  returnSection = std::string(section);
  returnKey = std::string(key) + "transferfail";
  Dial(dial);
}

void LCallSession::TransferDigitsGenerated() {
  switch (state) {
    case CallState::BlindTransfer:
    case CallState::TransferAccepted:
      CompleteTransfer(*this);
      break;
    case CallState::ConfirmedDialling: {
      SetState(CallState::TransferQuery);
      const int repeat = Read(SettingsFile(), keys::kTransferConfirmedRepeat);
      repeatCount = static_cast<std::uint8_t>(std::clamp(repeat, 0, 255));
      PlayPrompt("TransferQuery");
      break;
    }
    case CallState::TransferRejected: {
      // The caller is back: the refusal's own action, or the offering OGM again.
      const std::string file = returnFile, section = returnSection, key = returnKey;
      if (!RunAction(file, section, key)) StartOgm();
      break;
    }
    default:
      break;
  }
}

void LCallSession::TransferQueryDigit(char ch) {
  if (ch == '1') {
    SetState(CallState::TransferAccepted);
    Dial(Read(SettingsFile(), keys::kTransferConfirmedComplete));
  } else if (ch == '2') {
    TransferRefused();
  }
}

void LCallSession::TransferQueryPlayDone() {
  if (repeatCount > 0) {
    --repeatCount;
    PlayPrompt("TransferQuery");
    return;
  }
  // Nobody answered the question: as good as a no.
  TransferRefused();
}

void LCallSession::TransferRefused() {
  SetState(CallState::TransferRejected);
  Dial(Read(SettingsFile(), keys::kTransferConfirmedReject));
}

}  // namespace tav
