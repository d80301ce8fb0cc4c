// Remote mailbox access: the owner types the mailbox's access code, then hears the
// messages with a menu after each (again, next, delete, setup, goodbye) and can
// play and re-record the greeting from the setup menu. The outgoing forward call
// joins here after the owner pressed 1.
//
// Wrong codes are limited per call ([settings] maxaccessattempts, 0 = no limit):
// without a limit a caller could try codes until one opens a mailbox. Every wrong
// code is written to the call log with the line and the caller's number. Across
// calls, wrong codes lock the mailboxes' remote access for a while (AccessLock.h):
// while any is locked, a code that does not open a mailbox ends the call, so a right
// code of a locked mailbox sounds like every wrong one.
#include <string>
#include <vector>

#include "audio/wav/WavFiles.h"
#include "engine/AccessLock.h"
#include "engine/EngineNotify.h"
#include "engine/LCallSession.h"
#include "engine/logic/LPromptSequenceSource.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "telephony/LPhoneLine.h"

namespace tav {
namespace {

constexpr int kGreetingSilence10k = 50000;

std::string WithoutExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// "Sales" of ".../MailBoxes/Sales.mbx".
std::string MailboxNameOf(const std::string& mbxPath) {
  return WithoutExtension(mbxPath.substr(mbxPath.rfind('/') + 1));
}

std::string MailboxName(const LCallSession& s) { return MailboxNameOf(s.mailboxFile); }

std::string GreetingPath(const LCallSession& s) {
  return TheFolders().mailboxes + MailboxName(s) + " OGM.wav";
}

void EnterAccessCode(LCallSession& s) {
  s.SetState(CallState::AccessCode);
  s.digits.clear();
  s.digitCount = 0;
  s.PlayPrompt("EnterAccessCode");
}

void SetupMenu(LCallSession& s) {
  s.SetState(CallState::MailboxSetup);
  s.PlayPrompt("MailBoxSetup");
}

// "InvalidAccessCode", then "GoodBye" and the hang-up.
void LockedOut(LCallSession& s) {
  s.SetState(CallState::GoodBye);
  const std::string invalid = TheFolders().prompts + "InvalidAccessCode.wav";
  const std::string goodbye = TheFolders().prompts + "GoodBye.wav";
  engine::PromptList list;
  list.AddFile(invalid);
  list.AddFile(goodbye);
  s.PlayChain(engine::MakePromptSequence(list, 8000, 1), invalid + " + " + goodbye);
}

void WrongAccessCode(LCallSession& s, const std::vector<std::string>& remoteMailboxes, bool anyLocked) {
  const std::string settings = SettingsFile();
  s.Log(s.LineAndCaller() + " [Invalid Access Code]");
  for (const std::string& mbx : CountWrongAccessCode(remoteMailboxes, LocalNowSeconds())) {
    s.Log(s.LineAndCaller() + " [Access Locked] " + MailboxNameOf(mbx));
    PostEngineNotify(&EngineNotify::MessagesAwaitDispatch);
    anyLocked = true;
  }
  if (anyLocked) {
    LockedOut(s);
    return;
  }
  ++s.failedAccessCodes;
  const int limit = Read(settings, keys::kMaxAccessAttempts);
  if (limit > 0 && s.failedAccessCodes >= limit) {
    s.GoodBye();
    return;
  }
  s.digits.clear();
  s.digitCount = 0;
  s.PlayPrompt("InvalidAccessCode");
}

// '#' in AccessCode: the first mailbox in directory order that allows remote access
// and whose code is exactly what was typed; a mailbox without a code never opens.
void CheckAccessCode(LCallSession& s) {
  const std::string folder = TheFolders().mailboxes;
  const std::int64_t now = LocalNowSeconds();
  std::vector<std::string> remote;
  bool anyLocked = false;
  for (const fs::FindEntry& e : fs::FindFiles(folder + "*.mbx")) {
    if (e.isDirectory) continue;
    const std::string mbx = folder + e.name;
    if (!Read(mbx, keys::mbx::kRemoteAccess)) continue;
    remote.push_back(mbx);
    const bool locked = IsAccessLocked(mbx, now);
    anyLocked = anyLocked || locked;
    const std::string code = Read(mbx, keys::mbx::kAccessCode);
    // No code is no lock: '#' alone would let any caller hear and delete the messages.
    if (code.empty()) {
      if (s.digits.empty())
        log::Warning("session", "remote access to mailbox " + MailboxNameOf(mbx) +
                                    " refused: it has no access code (set one in Mailbox Properties)");
      continue;
    }
    if (code != s.digits) continue;
    if (locked) {
      s.Log(s.LineAndCaller() + " [Access Locked] " + MailboxNameOf(mbx));
      LockedOut(s);
      return;
    }
    ClearAccessFailures(mbx);
    s.SetMailboxFile(mbx);
    s.StartMessagePlayback();
    Write(SettingsFile(), keys::kStateNewMessages, false);
    return;
  }
  WrongAccessCode(s, remote, anyLocked);
}

void AccessCodeDigit(LCallSession& s, char ch) {
  if (ch >= '0' && ch <= '9') {
    if (s.digits.size() < LCallSession::kMaxDigits) s.digits += ch;
    s.digitCount = static_cast<std::uint8_t>(s.digits.size());
  } else if (ch == '*') {
    s.digits.clear();
    s.digitCount = 0;
  } else if (ch == '#') {
    CheckAccessCode(s);
  }
}

void DeleteCurrentMessage(LCallSession& s) {
  if (s.line) s.line->Stop();
  if (!s.messageSearch.HasCurrent()) {
    s.NextMessage();
    return;
  }
  const std::string ini = TheFolders().mailboxes + s.messageSearch.Current().name;
  DeleteMessageFiles(ini);
  s.NextMessage();
  if (EngineNotify* notify = GetEngineNotify()) notify->MessageDeleted(ini);
}

void MessageMenuDigit(LCallSession& s, char ch) {
  switch (ch) {
    case '1':
      s.PlayCurrentMessage();
      break;
    case '2':
    case '#':
      s.NextMessage();
      break;
    case '5':
      DeleteCurrentMessage(s);
      break;
    case '8':
      SetupMenu(s);
      break;
    case '9':
      s.GoodBye();
      break;
    case '*':
      EnterAccessCode(s);
      break;
    default:
      break;
  }
}

void SetupDigit(LCallSession& s, char ch) {
  switch (ch) {
    case '1': {
      s.SetState(CallState::GreetingPlayback);
      const std::string greeting = GreetingPath(s);
      SourceRef source = OpenAudioReader(greeting);
      if (source)
        s.PlayChain(std::move(source), greeting);
      else
        s.PlayPrompt("LeaveMessage");
      break;
    }
    case '2':
      s.SetState(CallState::GreetingRecording);
      s.SetPendingRecording(GreetingPath(s), true, false, kGreetingSilence10k,
                            Read(SettingsFile(), keys::kMaxRecTime));
      s.PlayPrompt("RecordTone");
      break;
    case '9':
      s.GoodBye();
      break;
    case '*':
      EnterAccessCode(s);
      break;
    default:
      SetupMenu(s);
      break;
  }
}

}  // namespace

void LCallSession::StartMailboxAccess() {
  // Remote access cannot be left for the menu again except by a right code, so this
  // is once per call for a caller who is guessing.
  failedAccessCodes = 0;
  EnterAccessCode(*this);
}

void LCallSession::RemoteAccessDigit(char ch) {
  switch (state) {
    case CallState::AccessCode:
      AccessCodeDigit(*this, ch);
      break;
    case CallState::MessagePlaying:
    case CallState::MessageMenu:
    case CallState::NoMoreMessages:
      MessageMenuDigit(*this, ch);
      break;
    case CallState::GreetingRecording:
      // The greeting keeps what was recorded so far.
      if (line) line->Stop();
      FinishRecording();
      SetupDigit(*this, ch);
      break;
    case CallState::MailboxSetup:
    case CallState::GreetingPlayback:
      SetupDigit(*this, ch);
      break;
    default:
      break;
  }
}

void LCallSession::StartMessagePlayback() {
  messageSearch.Close();
  messageSearch.entries = fs::FindFiles(TheFolders().mailboxes + MailboxName(*this) + " ICM*.ini");
  messageSearch.index = 0;
  messageSearch.open = true;
  PlayCurrentMessage();
}

void LCallSession::PlayCurrentMessage() {
  if (!messageSearch.HasCurrent()) {
    SetState(CallState::NoMoreMessages);
    PlayPrompt("NoMoreMessagesMenu");
    return;
  }
  SetState(CallState::MessagePlaying);
  const std::string folder = TheFolders().mailboxes;
  const std::string name = messageSearch.Current().name;
  const std::string ini = folder + name;
  const std::string audio = folder + WithoutExtension(name) + ".wav";
  // A message without audio plays nothing: the menu follows at once.
  PlayChain(OpenAudioReader(audio), audio);
  // Never creates the properties of a message deleted meanwhile.
  MarkRead(ini);
  if (EngineNotify* notify = GetEngineNotify()) notify->MessagePlayed(ini);
  FlushFile(ini);
}

void LCallSession::NextMessage() {
  if (messageSearch.HasCurrent()) {
    ++messageSearch.index;
    if (!messageSearch.HasCurrent()) messageSearch.Close();
  }
  PlayCurrentMessage();
}

}  // namespace tav
