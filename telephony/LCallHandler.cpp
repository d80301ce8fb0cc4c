/*
 * Default reactions to a line's events: finished operations and a far-end hang-up end the call,
 * reports and digits are ignored, and without an attached line nothing is hung up or handed over.
 */
#include "telephony/LCallHandler.h"

#include "telephony/LPhoneLine.h"

namespace tav {

namespace {

void HangUpLine(LPhoneLine* line) {
  if (line) line->HangUp();
}

}  // namespace

bool LCallHandler::OnRing(int) { return true; }
void LCallHandler::OnDigit(char) {}
void LCallHandler::OnDigitsGenerated() { HangUpLine(line); }
void LCallHandler::OnPlayDone() { HangUpLine(line); }
void LCallHandler::OnListenDone() { HangUpLine(line); }
void LCallHandler::OnRecordDone() { HangUpLine(line); }
void LCallHandler::OnRecordProgress(std::uint32_t) {}
void LCallHandler::OnRecordLevel(std::int8_t) {}
void LCallHandler::OnPlayProgress(std::uint32_t) {}
void LCallHandler::OnPlayLevel(std::int8_t) {}
void LCallHandler::OnFaxTone() {
  if (line) line->HandOffToFax();
}
void LCallHandler::OnRemoteHangUp() { HangUpLine(line); }
// Stays empty because a hang-up may itself end in this event.
void LCallHandler::OnCallEnded() {}

}  // namespace tav
