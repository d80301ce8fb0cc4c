// The states of a call session. The numbers are internal (0 is the idle state);
// the names appear in call transcripts and logs.
#pragma once

#include <cstdint>

namespace tav {

enum class CallState : std::uint32_t {
  Idle = 0,            // no call
  Answered,            // a ring was accepted; waiting for the connection
  OgmPlaying,          // the current OGM plays, then the session listens for keys
  InvalidPrompt,       // "InvalidOption" or "InvalidNumber"; then the OGM again
  FilePlaying,         // the file of a "play" action; then the OGM again
  BlindTransfer,       // dialling a blind transfer
  ConfirmedDialling,   // dialling the number of a confirmed transfer
  TransferQuery,       // "TransferQuery" plays to the called party (1 or 2)
  TransferRejected,    // dialling the "confirmedreject" digits
  TransferAccepted,    // dialling the "confirmedcomplete" digits
  MailboxGreeting,     // the mailbox's greeting (or "LeaveMessage") plays
  RecordTone,          // "RecordTone" before a message is recorded
  RecordingMessage,    // an ICM is being recorded
  RecordPrompt,        // "RecordTone" before a "record" action's recording
  RecordingFile,       // a "record" action is recording
  AccessCode,          // remote access: the code is being typed
  MessagePlaying,      // an ICM plays to the mailbox owner
  MessageMenu,         // "MailBoxMessageMenu", then a short wait
  NoMoreMessages,      // "NoMoreMessagesMenu", then a wait
  MailboxSetup,        // "MailBoxSetup", then a wait
  GreetingPlayback,    // the mailbox greeting plays to its owner
  GreetingRecording,   // "RecordTone", then the new greeting is recorded
  ForwardCall,         // outgoing forward call: "ForwardMessage" plays
  FaxDial,             // dialling the fax transfer digits
  Dialling,            // a dial string with pauses; savedState is the state to return to
  GoodBye,             // "GoodBye" plays; then the call is dropped
};

inline constexpr int kCallStateCount = 26;

// "Idle" ... "GoodBye"; "State?" for a number outside the table.
const char* ToString(CallState state);

// 0 between calls, 1 menu, 2 number entry.
enum class CallMode : std::uint32_t { None = 0, Menu = 1, NumberEntry = 2 };

}  // namespace tav
