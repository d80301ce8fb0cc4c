/*
 * Maps call states to fixed names, using the state's number as the table index.
 */
#include "engine/CallState.h"

namespace tav {

const char* ToString(CallState state) {
  // The order must follow the enum. A missing last name would still compile and leave a null
  // pointer that the range check lets through.
  static const char* const kNames[kCallStateCount] = {
      "Idle",          "Answered",          "OgmPlaying",       "InvalidPrompt",
      "FilePlaying",   "BlindTransfer",     "ConfirmedDialling", "TransferQuery",
      "TransferRejected", "TransferAccepted", "MailboxGreeting", "RecordTone",
      "RecordingMessage", "RecordPrompt",   "RecordingFile",    "AccessCode",
      "MessagePlaying", "MessageMenu",      "NoMoreMessages",   "MailboxSetup",
      "GreetingPlayback", "GreetingRecording", "ForwardCall",   "FaxDial",
      "Dialling",      "GoodBye",
  };
  const auto n = static_cast<std::uint32_t>(state);
  if (n < static_cast<std::uint32_t>(kCallStateCount)) return kNames[n];
  return "State?";
}

}  // namespace tav
