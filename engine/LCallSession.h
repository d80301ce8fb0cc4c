// The call session: the per-line brain. One object per line (and one for the call
// test simulator) is that line's answer handler: it is offered every ring, decides
// whether to answer, sets the call variables, enters the answering OGM and then
// moves through its states (CallState.h) on the line's events until the call ends.
//
// The session only calls the operations of LPhoneLine and never touches telephony
// or audio devices itself. Its pieces live in several files:
//   LCallSession.cpp     construction, the answer decision (OnRing)
//   SessionEvents.cpp    the dispatch of every line event by state
//   SessionPlay.cpp      prompts, the play chain, "GoodBye", dialling with pauses
//   SessionOgm.cpp       OGM entry, StartOgm, PlayOgm, RunAction, plug-in output
//   and the transfer, recording, remote access and forwarding files (see the block
//   below).
//
// Thread rules: loop thread only; nothing is locked. Line operations may raise events
// from inside themselves, so every handler tolerates re-entry. The program runner's
// reader thread only fills its own buffer.
//
// Ownership: the line owns the session (LPhoneLine::SetAnswerHandler); `line` is not
// owned. The session owns its variables and its program runner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "engine/CallState.h"
#include "engine/logic/CallVariables.h"
#include "platform/fs/Fs.h"
#include "platform/process/ProgramRunner.h"
#include "telephony/LCallHandler.h"

namespace tav {

class SessionTrace;

// The ICM properties files offered during remote access: a directory listing and the
// position in it. Closed when there is no search.
struct MessageSearch {
  bool open = false;
  std::vector<fs::FindEntry> entries;
  std::size_t index = 0;
  bool HasCurrent() const { return open && index < entries.size(); }
  const fs::FindEntry& Current() const { return entries[index]; }
  void Close() {
    open = false;
    entries.clear();
    index = 0;
  }
};

// The recording the next StartPendingRecording makes; none while path is empty.
struct PendingRecording {
  std::string path;
  int maxTime10k = 0;
  int silenceTime10k = 0;
  bool postProcess = false;
  bool append = false;
  SinkRef sink;  // while recording: tells whether the file took everything
  bool IsPending() const { return !path.empty(); }
};

class LCallSession : public LCallHandler {
 public:
  // Text limits in characters.
  static constexpr std::size_t kMaxDigits = 19;     // digits: more are ignored
  static constexpr std::size_t kMaxDialChars = 63;  // dial strings of 64 or more are refused

  // lineNumber: the N of the line's "line%d" settings section.
  explicit LCallSession(int lineNumber);
  // Stops the program runner and flushes the cached copies of the mailbox, return
  // and OGM files.
  ~LCallSession() override;

  // ---- Line events (the four progress and level reports keep the base's). ----
  bool OnRing(int count) override;
  void OnConnected() override;
  void OnDigit(char ch) override;
  void OnDigitsGenerated() override;
  void OnPlayDone() override;
  void OnListenDone() override;
  void OnRecordDone() override;
  void OnFaxTone() override;
  void OnRemoteHangUp() override;
  void OnCallEnded() override;

  // ---- Shared operations. ----
  // Plays the system prompt "<System Prompts>/<name>.wav"; a missing prompt gives
  // OnPlayDone at once, as if it had played.
  void PlayPrompt(std::string_view name);
  // Wraps source in the processing stages [settings] asks for and plays it on the
  // line. what names it for the trace (a path, or paths joined by " + ").
  void PlayChain(SourceRef source, const std::string& what);
  void GoodBye();
  void InvalidOption();
  void InvalidNumber();
  // Dialling with pauses: ',' waits 0.75 s, the rest goes to GenerateDigits; when the
  // whole text is dialled, OnDigitsGenerated runs in the state that called Dial.
  void Dial(std::string_view text);

  // ---- OGM interpreter. ----
  // Entering ogmFile: custom log line, announcement, program start, StartOgm.
  void EnterOgm();
  void StartOgm();
  void PlayOgm();
  // Carries out the action word in key of section of file; false when nothing was
  // carried out (empty, "noresponse", unknown word, a "go" that is refused).
  bool RunAction(const std::string& file, std::string_view section, std::string_view key);
  // Selects the OGM called name (schedule and caller-ID rules); on success ogmFile is
  // its properties file (the previous one flushed from the cache).
  bool SelectOgm(std::string_view name);
  // A plug-in's output, once both runner flags are set, becomes call variables; the
  // running flag is cleared in every case.
  void HarvestProgramOutput();

  // Listen(0, 0, time10k): a plain wait of time10k (1/10000 s).
  void ListenFor(int time10k);
  // Writes a call-log entry (and tells the trace).
  void Log(const std::string& text);
  // "LINENAME NUMBER", as the call-log entries about a caller begin.
  std::string LineAndCaller() const;
  // Changes state (and tells the trace). Change `state` only through this.
  void SetState(CallState next);
  // The caller's number and name as the line reported them (empty without a line).
  engine::CallerId Caller() const;
  // Substitutes the call variables into text (CallVariables.h).
  std::string Substitute(std::string_view text,
                         engine::SubstituteUse use = engine::SubstituteUse::Text) const;
  // Replaces ogmFile / mailboxFile / returnFile, flushing the previous file's cached
  // copy when it changes.
  void SetOgmFile(const std::string& path);
  void SetMailboxFile(const std::string& path);
  void SetReturnFile(const std::string& path);

  // Optional transcript receiver; not owned.
  SessionTrace* trace = nullptr;

  // ---- Transfer, recording, remote access, forwarding ----
  // Declared here, defined in their own files (SessionTransfer.cpp, SessionRecording.cpp,
  // SessionRemoteAccess.cpp, SessionForward.cpp). P is the action key whose detail keys
  // hold the details; file and section are where it was read.
  //
  // Transfer.
  void StartBlindTransfer(const std::string& file, std::string_view section, std::string_view key);
  void StartConfirmedTransfer(const std::string& file, std::string_view section,
                              std::string_view key);
  // OnDigitsGenerated in BlindTransfer, ConfirmedDialling, TransferRejected, TransferAccepted.
  void TransferDigitsGenerated();
  // A key in TransferQuery.
  void TransferQueryDigit(char ch);
  // OnPlayDone in TransferQuery.
  void TransferQueryPlayDone();
  // OnRemoteHangUp in TransferQuery: the called party refused.
  void TransferRefused();
  //
  // Recording.
  // The "mailbox" action: leave a message in mailbox key + "mbx".
  void LeaveMessage(const std::string& file, std::string_view section, std::string_view key);
  // The "record" action.
  // False (nothing done) when the file would lie outside the data folder.
  bool RecordFileAction(const std::string& file, std::string_view section, std::string_view key);
  // OnPlayDone in RecordTone: start recording the ICM.
  void StartMessageRecording();
  void SetPendingRecording(const std::string& path, bool postProcess, bool append,
                           int silenceTime10k, int maxTime10k);
  void StartPendingRecording();
  void FinishRecording();
  //
  // Remote access.
  // The "mailboxaccess" action.
  void StartMailboxAccess();
  // A key in AccessCode, MessagePlaying, MessageMenu, NoMoreMessages, MailboxSetup,
  // GreetingPlayback or GreetingRecording.
  void RemoteAccessDigit(char ch);
  void StartMessagePlayback();
  void PlayCurrentMessage();
  void NextMessage();
  //
  // Forwarding.
  // OnConnected in Idle: an outgoing forward call was answered.
  void ForwardCallConnected();
  // A key in ForwardCall.
  void ForwardCallDigit(char ch);
  // OnPlayDone in ForwardCall.
  void ForwardCallPlayDone();
  // Wrong access codes typed since remote access was entered in this call.
  int failedAccessCodes = 0;
  // ---- end of the block ----

  // ---- Members. ----
  std::uint8_t lineNumber = 0;
  std::string lineSection;  // "line%d"
  std::string ogmFile;      // the current OGM's properties file; kept after a call
  CallMode mode = CallMode::None;
  CallState state = CallState::Idle;
  std::uint8_t repeatCount = 0;  // repeats left: OGM, transfer query or forward message
  std::string digits;            // number entry or access code, at most kMaxDigits
  std::uint8_t digitCount = 0;
  std::string returnFile;  // follow-up action after a recording or confirmed transfer
  std::string returnSection;
  std::string returnKey;
  std::string mailboxFile;  // empty until a mailbox is chosen
  MessageSearch messageSearch;
  PendingRecording pendingRecording;
  engine::CallVariables variables;
  std::string remainingDial;  // what is left of a dial string after a pause
  CallState savedState = CallState::Idle;  // the state to go back to after Dialling
  process::ProgramRunner programRunner;

 private:
  class EventGuard;
  // Events raised from inside the session's own line operations nest on the stack: a
  // program whose steps all end at once (missing audio, a wait of 0, "repeat" after
  // the last repeat) would recurse until the stack runs out. Deeper than this, the
  // session gives up and hangs up.
  static constexpr int kMaxEventDepth = 200;

  // The OGM entry's third step: start [ivr] openfile.
  void StartOgmProgram();
  // A key of number entry, or the menu's "press%c" action.
  void OgmDigit(char ch);

  int eventDepth_ = 0;
};

}  // namespace tav
