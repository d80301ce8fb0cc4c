#include "engine/NewMessage.h"

#include <string>

#include "audio/wav/WavFiles.h"
#include "audio/wav/WavRepair.h"
#include "engine/AlcQueue.h"
#include "engine/EngineNotify.h"
#include "engine/ForwardScheduler.h"
#include "engine/SessionTrace.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MailboxStore.h"
#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "store/Folders.h"
#include "store/Keys.h"

namespace tav {
namespace {

// Recordings this long or shorter are no message.
constexpr std::int64_t kShortestMessage10k = 25000;

std::int64_t Duration10k(const std::string& path) {
  SourceRef source = OpenAudioReader(path);
  if (!source || source->sampleRate <= 0) return 0;
  return source->GetLength() * 10000 / source->sampleRate;
}

std::string WithoutExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Messages of a mailbox that still wait for the worker put its flag back.
void ReflagUnsent(const std::string& folder) {
  for (const std::string& mailbox : ListMailboxes(folder)) {
    const std::string mbx = MailboxFilePath(folder, mailbox);
    if (Read(mbx, keys::mbx::kUnsentMessages)) continue;
    const bool email = Read(mbx, keys::mbx::kSendEmail), ftp = Read(mbx, keys::mbx::kSendFtp);
    if (!email && !ftp) continue;
    for (const std::string& ini : ListMessages(folder, mailbox)) {
      if ((email && IsEmailDue(ini)) || (ftp && IsFtpDue(ini))) {
        Write(mbx, keys::mbx::kUnsentMessages, true);
        PostEngineNotify(&EngineNotify::MessagesAwaitDispatch);
        break;
      }
    }
    FlushFile(mbx);
  }
}

}  // namespace

bool StoreNewMessage(const std::string& audio, const std::string& mbx, SessionTrace* trace) {
  const std::string folder = TheFolders().mailboxes;
  const std::string name = audio.substr(audio.rfind('/') + 1);
  const std::string ini = folder + WithoutExtension(name) + ".ini";
  EngineNotify* notify = GetEngineNotify();

  if (Duration10k(audio) <= kShortestMessage10k) {
    fs::DeleteFile(audio);
    // A recording that never got its file leaves the properties alone otherwise, as a
    // message without audio.
    if (!fs::Exists(audio)) {
      fs::DeleteFile(ini);
      if (trace) trace->MessageDiscarded(ini);
      if (notify) notify->MessageDeleted(ini);
    } else {
      DeleteKey(ini, keys::msg::kRecording.section, keys::msg::kRecording.key);
    }
    FlushFile(ini);
    return false;
  }

  const std::string settings = SettingsFile();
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
    SettingsBatch flags(ini);
    if (sendEmail) Write(flags, keys::msg::kSentEmail, false);
    if (sendFtp) Write(flags, keys::msg::kSentFtp, false);
    flags.Commit();
    Write(mbx, keys::mbx::kUnsentMessages, true);
    PostEngineNotify(&EngineNotify::MessagesAwaitDispatch);
  }
  if (Read(mbx, keys::mbx::kForwardTel)) {
    // A new message starts a fresh batch of forward calls, the first one at once.
    SettingsBatch forward(mbx);
    Write(forward, keys::mbx::kUnforwardedMessages, true);
    Write(forward, keys::mbx::kForwardAttempts, 0);
    forward.SetString(keys::mbx::kForwardedAttemptTime.section, keys::mbx::kForwardedAttemptTime.key, "0");
    forward.Commit();
    Write(settings, keys::kStateUnforwardedMessages, true);
    PostEngineNotify(&EngineNotify::MessagesAwaitForwarding);
  }
  // Last: until here a crash leaves the message to be recovered at the next start.
  // The call does not wait for it: a crash that loses the removal leaves the message
  // marked, and start-up stores it again (what a crash a moment earlier would do).
  SettingsBatch stored(ini);
  stored.DeleteKey(keys::msg::kRecording.section, keys::msg::kRecording.key);
  stored.CommitDeferred();
  FlushFile(ini);
  if (trace) trace->MessageStored(ini);
  return true;
}

int RecoverMessages() {
  const std::string folder = TheFolders().mailboxes;
  int recovered = 0;
  for (const fs::FindEntry& e : fs::FindFiles(folder + "* ICM??????.wav")) {
    if (e.isDirectory || !MessageNumberOf(e.name)) continue;
    const std::string audio = folder + e.name;
    const std::string stem = WithoutExtension(e.name);
    const std::string mailbox = stem.substr(0, stem.size() - 10);  // " ICMnnnnnn"
    const std::string ini = folder + stem + ".ini";
    const bool hadIni = fs::IsFile(ini);
    const bool marked = hadIni && Read(ini, keys::msg::kRecording);
    const WavRepair repair = RepairWavLength(audio);
    if (hadIni && !marked && repair != WavRepair::kRepaired) continue;
    if (!hadIni) {
      Write(ini, keys::msg::kMailboxName, mailbox);
      Write(ini, keys::msg::kRead, false);
    }
    const std::string mbx = MailboxFilePath(folder, mailbox);
    if (StoreNewMessage(audio, mbx, nullptr)) {
      QueueLevelProcessing(audio);
      ++recovered;
      log::Printf(log::Level::kWarning, "recording", "%s was cut off by a stop or a crash: kept as a new message",
                  audio.c_str());
    } else {
      log::Printf(log::Level::kInfo, "recording", "%s was cut off before 2.5 s of audio: removed", audio.c_str());
    }
    FlushFile(mbx);
  }
  // A crash between the properties and the audio's creation left nothing to keep.
  for (const fs::FindEntry& e : fs::FindFiles(folder + "* ICM??????.ini")) {
    const std::string ini = folder + e.name;
    if (e.isDirectory || !MessageNumberOf(e.name) || !Read(ini, keys::msg::kRecording)) continue;
    if (fs::Exists(MessageAudioPath(ini))) continue;
    fs::DeleteFile(ini);
    FlushFile(ini);
  }
  ReflagUnsent(folder);
  return recovered;
}

}  // namespace tav
