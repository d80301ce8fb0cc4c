// Recording: the leave-message flow, the "record" action, and the pending recording
// that both (and the greeting re-recorded by telephone) go through. A new message is
// post-processed when its recording ends, however it ends: a recording of 2.5 s or
// less is a caller who hung up at the tone and is thrown away; a kept one is marked
// for the notification worker and the forward calls and announced to the main window.
#include <string>

#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "engine/EngineNotify.h"
#include "engine/ForwardScheduler.h"
#include "engine/LCallSession.h"
#include "engine/SessionTrace.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "telephony/LPhoneLine.h"

namespace tav {
namespace {

constexpr int kMessageSilence10k = 50000;
// Recordings this long or shorter are no message.
constexpr std::int64_t kShortestMessage10k = 25000;

// The file name without folder and extension: "Sales" of ".../MailBoxes/Sales.mbx".
std::string FileNameWithoutExtension(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::int64_t Duration10k(const std::string& path) {
  SourceRef source = OpenAudioReader(path);
  if (!source || source->sampleRate <= 0) return 0;
  return source->GetLength() * 10000 / source->sampleRate;
}

// The ICM post-processing of the pending recording; clears it when the recording is
// thrown away.
void PostProcessMessage(LCallSession& s) {
  const std::string audio = s.pendingRecording.path;
  const std::string folder = TheFolders().mailboxes;
  const std::string ini = folder + FileNameWithoutExtension(audio) + ".ini";
  EngineNotify* notify = GetEngineNotify();

  if (Duration10k(audio) <= kShortestMessage10k) {
    fs::DeleteFile(audio);
    // A recording that never got its file leaves the properties alone otherwise, as a
    // message without audio.
    if (!fs::Exists(audio)) {
      fs::DeleteFile(ini);
      if (s.trace) s.trace->MessageDiscarded(ini);
      if (notify) notify->MessageDeleted(ini);
    }
    s.pendingRecording = {};
    return;
  }

  const std::string settings = SettingsFile();
  const std::string& mbx = s.mailboxFile;
  const bool sendEmail = Read(mbx, keys::mbx::kSendEmail);
  const bool sendFtp = Read(mbx, keys::mbx::kSendFtp);
  // A message that is mailed with its audio and then deleted never waits here.
  if (!(sendEmail && Read(mbx, keys::mbx::kSendEmailAudio) && Read(mbx, keys::mbx::kSendEmailDelete))) {
    Write(settings, keys::kStateNewMessages, true);
    PostEngineNotify(&EngineNotify::NewMessageStored);
  }
  if (sendEmail || sendFtp) {
    // The message's own flags first: a worker pass that sees the mailbox flag must
    // also see the message, or it clears the flag and leaves the message unsent.
    if (sendEmail) Write(ini, keys::msg::kSentEmail, false);
    if (sendFtp) Write(ini, keys::msg::kSentFtp, false);
    Write(mbx, keys::mbx::kUnsentMessages, true);
    PostEngineNotify(&EngineNotify::MessagesAwaitDispatch);
  }
  if (Read(mbx, keys::mbx::kForwardTel)) {
    // A new message starts a fresh batch of forward calls, the first one at once.
    Write(mbx, keys::mbx::kUnforwardedMessages, true);
    Write(mbx, keys::mbx::kForwardAttempts, 0);
    WriteForwardAttemptTime(mbx, 0);
    Write(settings, keys::kStateUnforwardedMessages, true);
    PostEngineNotify(&EngineNotify::MessagesAwaitForwarding);
  }
  FlushFile(ini);
  if (s.trace) s.trace->MessageStored(ini);
}

}  // namespace

void LCallSession::LeaveMessage(const std::string& file, std::string_view section, std::string_view key) {
  const std::string name =
      Substitute(GetString(file, section, std::string(key) + "mbx", ""), engine::SubstituteUse::FileName);
  SetMailboxFile(MailboxFilePath(name));
  if (!GetBool(file, section, std::string(key) + "mbxmessage", true)) {
    SetState(CallState::RecordTone);
    PlayPrompt("RecordTone");
    return;
  }
  SetState(CallState::MailboxGreeting);
  const std::string greeting = TheFolders().mailboxes + name + " OGM.wav";
  SourceRef source = OpenAudioReader(greeting);
  if (source)
    PlayChain(std::move(source), greeting);
  else
    PlayPrompt("LeaveMessage");
}

void LCallSession::StartMessageRecording() {
  SetState(CallState::RecordingMessage);
  const std::string folder = TheFolders().mailboxes;
  const std::string name = FileNameWithoutExtension(mailboxFile);
  const std::uint32_t n = NextMessageNumber(folder, name);
  const std::string audio = MessageWavPath(folder, name, n);
  SetPendingRecording(audio, true, false, kMessageSilence10k, Read(SettingsFile(), keys::kMaxRecTime));

  const std::string ini = MessageIniPath(folder, name, n);
  variables.WriteVariables(ini, keys::kMessageSection);
  const engine::CallerId caller = Caller();
  Write(ini, keys::msg::kMailboxName, name);
  Write(ini, keys::msg::kRead, false);
  Write(ini, keys::msg::kCid, caller.number);
  Write(ini, keys::msg::kCallerName, caller.name);

  StartPendingRecording();
  // A recording that could not start has ended the call and discarded the message
  // already: the main window is not to list it.
  EngineNotify* notify = GetEngineNotify();
  if (notify && state == CallState::RecordingMessage && pendingRecording.path == audio)
    notify->MessageRecordingStarted(Read(mailboxFile, keys::mbx::kCallScreen), ini);
  FlushFile(ini);
}

void LCallSession::RecordFileAction(const std::string& file, std::string_view section,
                                    std::string_view key) {
  const std::string p(key);
  const std::string path =
      Substitute(GetString(file, section, p + "recfile", ""), engine::SubstituteUse::FileName);
  const std::int32_t maxTime10k =
      GetTimePosition(file, section, p + "maxtime", Read(SettingsFile(), keys::kMaxRecTime));
  const std::int32_t silenceTime10k = GetTimePosition(file, section, p + "silencedetect", kMessageSilence10k);
  const bool postProcess = GetBool(file, section, p + "recalc", true);
  const bool append = GetBool(file, section, p + "reccat", false);
  SetPendingRecording(path, postProcess, append, silenceTime10k, maxTime10k);

  SetReturnFile(file);
  returnSection = std::string(section);
  returnKey = p + "recstop";
  SetState(CallState::RecordPrompt);
  PlayPrompt("RecordTone");
}

void LCallSession::SetPendingRecording(const std::string& path, bool postProcess, bool append,
                                       int silenceTime10k, int maxTime10k) {
  if (pendingRecording.IsPending()) FinishRecording();
  pendingRecording.path = path;
  pendingRecording.postProcess = postProcess;
  pendingRecording.append = append;
  pendingRecording.silenceTime10k = silenceTime10k;
  pendingRecording.maxTime10k = maxTime10k;
}

void LCallSession::StartPendingRecording() {
  if (!pendingRecording.IsPending()) {
    if (line) line->HangUp();
    return;
  }
  const std::string path = pendingRecording.path;
  std::int64_t startFrame = 0;
  if (pendingRecording.append) {
    if (SourceRef existing = OpenAudioReader(path)) startFrame = existing->GetLength();
    // Added-to recordings keep their levels.
    pendingRecording.postProcess = false;
  }
  SinkRef sink = OpenWavWriter(path, 8000, startFrame, 16, 1);
  if (trace) trace->Recording(path);
  if (!line) return;
  line->RecordFile(std::move(sink), pendingRecording.silenceTime10k,
                   static_cast<std::int8_t>(Read(SettingsFile(), keys::kRecThres)), pendingRecording.maxTime10k);
}

void LCallSession::FinishRecording() {
  if (!pendingRecording.IsPending()) return;
  if (state == CallState::RecordingMessage) PostProcessMessage(*this);
  if (pendingRecording.IsPending() && pendingRecording.postProcess) QueueLevelProcessing(pendingRecording.path);
  pendingRecording = {};
}

}  // namespace tav
