// Recording: the leave-message flow, the "record" action, and the pending recording
// that both (and the greeting re-recorded by telephone) go through. A new message is
// post-processed when its recording ends, however it ends: a recording of 2.5 s or
// less is a caller who hung up at the tone and is thrown away; a kept one is marked
// for the notification worker and the forward calls and announced to the main window.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "engine/EngineNotify.h"
#include "engine/ForwardScheduler.h"
#include "engine/LCallSession.h"
#include "engine/NewMessage.h"
#include "engine/logic/DataPaths.h"
#include "engine/SessionTrace.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "store/CallLog.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "telephony/LPhoneLine.h"

#include <cstdio>

namespace tav {
namespace {

constexpr int kMessageSilence10k = 50000;

// The file name without folder and extension: "Sales" of ".../MailBoxes/Sales.mbx".
std::string FileNameWithoutExtension(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// "3.4" for 34000: seconds with one decimal, for the call log.
std::string FormatSeconds(std::int64_t time10k) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%lld", static_cast<long long>(time10k / 10000),
                static_cast<long long>(time10k % 10000 / 1000));
  return text;
}

std::int64_t Duration10k(const std::string& path) {
  SourceRef source = OpenAudioReader(path);
  if (!source || source->sampleRate <= 0) return 0;
  return source->GetLength() * 10000 / source->sampleRate;
}

// Why a recording's file could not be written, as far as the folder tells.
std::string WriteFailure(const std::string& path) {
  struct statvfs st {};
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  if (::statvfs(fs::Resolve(folder.empty() ? "." : folder).c_str(), &st) == 0) {
    if (st.f_bavail == 0) return "the disk is full";
    if (st.f_favail == 0) return "the disk has no free file entries";
  }
  return "the file cannot be written";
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
  // One replace of the new properties file instead of one per key. Until the
  // message is stored, the next start finds it cut off and recovers it.
  SettingsBatch props(ini);
  Write(props, keys::msg::kRecording, true);
  variables.WriteVariables(props, keys::kMessageSection);
  const engine::CallerId caller = Caller();
  Write(props, keys::msg::kMailboxName, name);
  Write(props, keys::msg::kRead, false);
  Write(props, keys::msg::kCid, caller.number);
  Write(props, keys::msg::kCallerName, caller.name);
  props.Commit();

  // Messages are the owner's alone from their first byte.
  const int fd = fs::OpenFd(audio, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  StartPendingRecording();
  // A recording that could not start has ended the call and discarded the message
  // already: the main window is not to list it.
  EngineNotify* notify = GetEngineNotify();
  if (notify && state == CallState::RecordingMessage && pendingRecording.path == audio)
    notify->MessageRecordingStarted(Read(mailboxFile, keys::mbx::kCallScreen), ini);
  FlushFile(ini);
}

bool LCallSession::RecordFileAction(const std::string& file, std::string_view section,
                                    std::string_view key) {
  const std::string p(key);
  const std::optional<std::string> resolved = engine::DataFilePath(
      Substitute(GetString(file, section, p + "recfile", ""), engine::SubstituteUse::FileName), "record file");
  if (!resolved) return false;
  const std::string& path = *resolved;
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
  return true;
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
  if (!sink || !sink->IsValid()) {
    // Said in the call log, so the owner learns why calls leave nothing; the caller
    // hears goodbye rather than a dropped line.
    Log(LineAndCaller() + " [Cannot Record] " + path + ": " + WriteFailure(path));
    FinishRecording();
    GoodBye();
    return;
  }
  pendingRecording.sink = sink;
  if (!line) return;
  line->RecordFile(std::move(sink), pendingRecording.silenceTime10k,
                   static_cast<std::int8_t>(Read(SettingsFile(), keys::kRecThres)), pendingRecording.maxTime10k);
}

void LCallSession::FinishRecording() {
  if (!pendingRecording.IsPending()) return;
  if (SinkRef sink = std::move(pendingRecording.sink); sink && !sink->IsValid()) {
    Log(LineAndCaller() + " [Recording Cut] " + pendingRecording.path + ": " +
        WriteFailure(pendingRecording.path));
  }
  if (state == CallState::RecordingMessage) {
    // Measured first: a message too short is deleted by the store. The call log only,
    // not the trace: transcripts stay as they were.
    const std::string& path = pendingRecording.path;
    const std::string entry = FileNameWithoutExtension(path) + " " + FormatSeconds(Duration10k(path)) + " s";
    if (StoreNewMessage(path, mailboxFile, trace)) {
      WriteCallLog(LineAndCaller() + " [Message Left] " + entry);
    } else {
      WriteCallLog(LineAndCaller() + " [Message Too Short] " + entry + ", discarded");
      pendingRecording = {};
    }
  }
  if (pendingRecording.IsPending() && pendingRecording.postProcess) QueueLevelProcessing(pendingRecording.path);
  pendingRecording = {};
}

}  // namespace tav
