/*
 * Sends the notifications of waiting messages by e-mail and FTP on a worker thread of lowest
 * priority, one mailbox after the other. Run calls RunPass, which clears the mailbox's unsent
 * mark, lets EmailPass and FtpPass try the messages still due, and sets the mark again after a
 * failure or a stop. What is left to do is kept in the .mbx and .ini files, so it outlasts a
 * restart. The outcomes go through Tell, whose failures_ count tells RunPass how the mailbox went.
 * The hooks are read without a lock, so set them before Start.
 */
#include "mailbox/NotificationDispatcher.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mailbox/CompressMessage.h"
#include "mailbox/FtpSession.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MailboxStore.h"
#include "mailbox/MapiMail.h"
#include "mailbox/MessageFiles.h"
#include "mailbox/SmtpClient.h"
#include "mailbox/Template.h"
#include "mailbox/WebIndex.h"
#include "platform/fs/Fs.h"
#include "platform/loop/Loop.h"
#include "store/CallLog.h"
#include "store/Folders.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace tav {

// Held through a shared_ptr, so a task already posted to the loop can still lock the mutex and
// look up notify after the dispatcher itself is gone.
struct NotificationDispatcher::Shared {
  std::mutex mutex;
  DispatcherNotify* notify = nullptr;  // used on the loop thread only
  Loop* loop = nullptr;
};

namespace {

constexpr int kStopTimeoutMs = 5000;

// Nothing is shown; the last error is kept for the run's report.
class WorkerMailObserver final : public MailObserver {
 public:
  // Keeps only a reference, so the stop test must outlive the observer. In SendNotification it
  // does, as it belongs to the caller.
  explicit WorkerMailObserver(const NotificationDispatcher::StopTest& stopping)
      : stopping_(stopping) {}
  bool ShouldStop() override { return stopping_(); }
  void Status(std::string_view, int) override {}
  void Progress(double) override {}
  void Error(std::string_view text) override { error_ = text; }
  const std::string& error() const { return error_; }

 private:
  const NotificationDispatcher::StopTest& stopping_;
  std::string error_;
};

// A message the main window deleted while it was being sent must not come back as a
// properties file without audio.
void SetDueAgain(const std::string& ini, const BoolKey& flag) {
  if (fs::IsFile(ini)) Write(ini, flag, false);
}

// Written only once the server has taken the message: a crash before that sends it
// again after the next start, never not at all.
void SetSent(const std::string& ini, const BoolKey& flag) {
  if (fs::IsFile(ini)) Write(ini, flag, true);
}

struct SendResult {
  bool sent = false;
  std::string reason;
};

SendResult SendNotification(const std::string& to, const Notification& note,
                            const std::optional<std::string>& attachment,
                            const NotificationDispatcher::StopTest& stopping) {
  const std::string settings = SettingsFile();
  // The setting is looked up for each mail and picks one of two ways: the system's mail program or
  // the SMTP client. There is no falling back from one to the other; a failure is returned with
  // its reason.
  if (Read(settings, keys::kEmailUseMapi)) {
    if (!IsMailClientAvailable()) return {false, "no mail program"};
    if (SendMapiMail(to, note.subject, note.body, attachment, stopping)) return {true, ""};
    // A stop also makes the send return false, so the stop test is asked again to tell an
    // interrupted mail from a failed one.
    return {false, stopping() ? "stopped" : "mail program failed"};
  }
  std::vector<std::string> attachments;
  if (attachment) attachments.push_back(*attachment);
  const MailJob job = MakeMailJob(settings, to, note.subject, note.body, std::move(attachments));
  WorkerMailObserver observer(stopping);
  if (SendSmtpMail(job, observer)) return {true, ""};
  if (stopping()) return {false, "stopped"};
  return {false, observer.error().empty() ? "not sent" : observer.error()};
}

}  // namespace

NotificationDispatcher::NotificationDispatcher() : shared_(std::make_shared<Shared>()) {}

NotificationDispatcher::~NotificationDispatcher() {
  // The run uses this object's members: it must be over before they go.
  StopThread(-1);
  SetNotify(nullptr, nullptr);
}

void NotificationDispatcher::Start() { StartThread(Priority::Lowest); }

bool NotificationDispatcher::Stop() { return StopThread(kStopTimeoutMs); }

// The worker reads both pointers in ReportRemoved, hence the lock. A posted task looks notify up
// again when it runs, so clearing it here also reaches tasks still waiting in the loop.
void NotificationDispatcher::SetNotify(DispatcherNotify* notify, Loop* loop) {
  std::lock_guard lock(shared_->mutex);
  shared_->notify = notify;
  shared_->loop = loop;
}

void NotificationDispatcher::SetRemoteUpdateHook(RemoteUpdateHook hook) {
  remoteUpdate_ = std::move(hook);
}

void NotificationDispatcher::SetReport(Report report) { report_ = std::move(report); }

void NotificationDispatcher::SetRunDone(RunDone done) { runDone_ = std::move(done); }

void NotificationDispatcher::Run() {
  // The first run ignores the unsent mark. RunPass clears the mark before sending, so a crash in
  // between leaves messages due in a mailbox that looks finished; this run finds them. The member
  // is set before the pass, so a first pass that is cut short does not widen the second.
  const bool everyMailbox = !firstRunDone_;
  firstRunDone_ = true;
  const bool pending = RunPass([this] { return StopRequested(); }, everyMailbox);
  if (runDone_) runDone_(pending);
}

bool NotificationDispatcher::RunPass(const StopTest& stopping, bool everyMailbox) {
  // One session serves all mailboxes of the pass and then the remote update hook. It is closed
  // only at the end.
  FtpSession session;
  session.SetStopTest(stopping);
  const std::string folder = TheFolders().mailboxes;
  bool pending = false;
  for (const std::string& mailbox : ListMailboxes(folder)) {
    if (stopping()) {
      // The mailboxes from here on were not looked at, so the caller is told that work may remain.
      // Their marks are untouched.
      pending = true;
      break;
    }
    const std::string mbx = MailboxFilePath(folder, mailbox);
    // Stands before the check of the unsent mark, so the lock notice goes out even when the
    // mailbox has no message waiting.
    if (Read(mbx, keys::mbx::kAccessLockMail)) LockNotice(mailbox, mbx, stopping);
    if (!Read(mbx, keys::mbx::kUnsentMessages) && !everyMailbox) continue;
    // The claim comes first: a message flagged from now on sets it again.
    Write(mbx, keys::mbx::kUnsentMessages, false);
    // Counts this mailbox's messages only. A lock notice that failed just before is tried again
    // through its own key, which stays set.
    failures_ = 0;
    if (Read(mbx, keys::mbx::kSendEmail)) EmailPass(mailbox, mbx, stopping);
    if (Read(mbx, keys::mbx::kSendFtp)) FtpPass(mailbox, mbx, session, stopping);
    // A message that did not go is still due: the next run must look here again.
    if (stopping() || failures_ > 0) {
      Write(mbx, keys::mbx::kUnsentMessages, true);
      pending = true;
    }
    FlushFile(mbx);
  }
  // After a stop the hook is left out. It gets the session of the pass, whether or not a mailbox
  // has connected it.
  if (!stopping() && remoteUpdate_) remoteUpdate_(session, stopping);
  session.Close();
  return pending;
}

void NotificationDispatcher::EmailPass(const std::string& mailbox, const std::string& mbxPath,
                                       const StopTest& stopping) {
  const std::string to = Read(mbxPath, keys::mbx::kEmailAddress);
  for (const std::string& ini : ListMessages(TheFolders().mailboxes, mailbox)) {
    if (stopping()) break;
    if (Read(ini, keys::msg::kSentEmail)) continue;

    const Notification note = ComposeNotification(ini, ReadEmailTemplate());
    // Without audio the mail carries only the text. The delete-after-sending key is not looked at
    // on this path, so a recording that was not mailed stays in the mailbox.
    if (!Read(mbxPath, keys::mbx::kSendEmailAudio)) {
      const SendResult result = SendNotification(to, note, std::nullopt, stopping);
      // A failure is not a success: the message stays due, as with an attachment.
      if (result.sent) SetSent(ini, keys::msg::kSentEmail);
      else SetDueAgain(ini, keys::msg::kSentEmail);
      Tell(DispatchOutcome::Kind::Email, ini, result.sent, result.reason);
      FlushFile(ini);
      continue;
    }
    CompressMessage(ini, stopping);
    // A stop may have come during the compression, so it is checked again before a mail is begun.
    // The message stays due.
    if (stopping()) {
      SetDueAgain(ini, keys::msg::kSentEmail);
      Tell(DispatchOutcome::Kind::Email, ini, false, "stopped");
      FlushFile(ini);
      continue;
    }
    const std::string wav = MessageAudioPath(ini);
    const SendResult result = SendNotification(to, note, wav, stopping);
    // The pair is deleted only once the mail is out and the owner wants it so. After a failed send
    // it stays and is marked due below.
    if (result.sent && Read(mbxPath, keys::mbx::kSendEmailDelete)) {
      fs::DeleteFile(wav);
      fs::DeleteFile(ini);
      FlushFile(ini);
      Tell(DispatchOutcome::Kind::Email, ini, true, "");
      // Comes after the files are gone and the outcome is logged. Tell and ReportRemoved need only
      // the path, not the file.
      ReportRemoved(ini, stopping);
      continue;
    }
    if (result.sent) SetSent(ini, keys::msg::kSentEmail);
    else SetDueAgain(ini, keys::msg::kSentEmail);
    Tell(DispatchOutcome::Kind::Email, ini, result.sent, result.reason);
    FlushFile(ini);
  }
}

void NotificationDispatcher::LockNotice(const std::string& mailbox, const std::string& mbxPath,
                                        const StopTest& stopping) {
  const std::string to = Read(mbxPath, keys::mbx::kEmailAddress);
  if (!Read(mbxPath, keys::mbx::kSendEmail) || to.empty()) {
    Write(mbxPath, keys::mbx::kAccessLockMail, false);  // no mail is set: nobody to tell
    return;
  }
  Notification note;
  note.subject = "Remote access to mailbox " + mailbox + " locked";
  note.body = "Callers typed too many wrong access codes, so remote access to mailbox " + mailbox +
              " is locked until " + FormatDateTime(Read(mbxPath, keys::mbx::kAccessLockedUntil)) +
              ". The owner's right code does not open it until then.\r\n"
              "To lift the lock now: tavctl mailbox unlock " + mailbox + "\r\n";
  const SendResult result = SendNotification(to, note, std::nullopt, stopping);
  // Cleared once the server took it, as a message's sentemail.
  if (result.sent) Write(mbxPath, keys::mbx::kAccessLockMail, false);
  // Tell gets the .mbx path here, so the log names the mailbox alone, as in "[Email Sent] Sales".
  Tell(DispatchOutcome::Kind::Email, mbxPath, result.sent, result.reason);
}

void NotificationDispatcher::FtpPass(const std::string& mailbox, const std::string& mbxPath,
                                     FtpSession& session, const StopTest& stopping) {
  // The account is read once for the mailbox, so a change made during the pass counts from the
  // next one.
  const std::string server = Read(mbxPath, keys::mbx::kFtpServer);
  const std::string user = Read(mbxPath, keys::mbx::kFtpUser);
  const std::string pass = Read(mbxPath, keys::mbx::kFtpPass);
  const std::string dir = Read(mbxPath, keys::mbx::kFtpDir);
  for (const std::string& ini : ListMessages(TheFolders().mailboxes, mailbox)) {
    if (stopping()) break;
    if (Read(ini, keys::msg::kSentFtp)) continue;

    std::string failure;
    CompressMessage(ini, stopping);
    // The steps form one chain: the first that fails sets the reason and the later ones are not
    // tried. An empty failure text at the end means success. With no directory set, the upload
    // goes ahead without a change of directory.
    if (stopping()) {
      failure = "stopped";
    } else if (!session.Connect(server, user, pass)) {
      failure = "connect: " + session.LastError();
    } else if (!dir.empty() && !session.SetDirectory(dir)) {
      failure = "directory: " + session.LastError();
    } else if (!PublishMessage(session, mailbox, ini, stopping)) {
      failure = "upload: " + session.LastError();
    }
    if (failure.empty()) SetSent(ini, keys::msg::kSentFtp);
    else SetDueAgain(ini, keys::msg::kSentFtp);
    Tell(DispatchOutcome::Kind::Ftp, ini, failure.empty(), failure);
    FlushFile(ini);
  }
}

// Tells the main window that a message is gone and waits until the loop thread has handled it or a
// stop comes. It must not be called on the loop thread, which would then wait for a task only it
// can run.
void NotificationDispatcher::ReportRemoved(const std::string& iniPath, const StopTest& stopping) {
  Loop* loop = nullptr;
  {
    // The lock covers only the look at the pointers. The task takes the same mutex, so it must be
    // free while this thread waits below.
    std::lock_guard lock(shared_->mutex);
    if (shared_->notify == nullptr) return;
    loop = shared_->loop;
  }
  if (loop == nullptr) return;
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the task, because after a stop this method returns while the task may still be
  // waiting to set the flag.
  auto done = std::make_shared<Done>();
  // The task holds what it needs by value: a stopped run does not wait for it, and
  // the main window may be gone by the time it runs.
  loop->Post([shared = shared_, done, iniPath] {
    DispatcherNotify* notify = nullptr;
    {
      std::lock_guard lock(shared->mutex);
      notify = shared->notify;
    }
    if (notify != nullptr) notify->OnMessageRemoved(iniPath);
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  // Nothing wakes the condition variable when a stop is requested, so the wait is cut into steps
  // of 20 ms to ask the stop test in between.
  while (!done->done && !stopping()) {
    done->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void NotificationDispatcher::Tell(DispatchOutcome::Kind kind, const std::string& iniPath,
                                  bool sent, const std::string& reason) {
  // This count is what makes RunPass set the unsent mark again, so a failed attempt has to pass
  // through here.
  if (!sent) ++failures_;
  // "[Email Sent] Sales ICM000012" or "[FTP Upload Failed] Sales ICM000012: why".
  std::string message = iniPath.substr(iniPath.rfind('/') + 1);
  // Leaves the bare file name for the log: a path ending in "/Sales ICM000012.ini" gives "Sales
  // ICM000012".
  if (const std::size_t dot = message.rfind('.'); dot != std::string::npos) message.erase(dot);
  WriteCallLog(std::string(kind == DispatchOutcome::Kind::Email ? "[Email " : "[FTP Upload ") +
               (sent ? "Sent] " : "Failed] ") + message + (sent || reason.empty() ? "" : ": " + reason));
  // Runs on the thread of the pass, after the log line is written, and gets the full path and not
  // the shortened name.
  if (report_) report_(DispatchOutcome{kind, iniPath, sent, reason});
}

}  // namespace tav
