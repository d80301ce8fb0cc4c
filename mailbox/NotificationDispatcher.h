// The notification worker: one background run walks every mailbox, e-mails and
// uploads the messages the recorder flagged, then runs the remote update check. It
// shows nothing; the outcome of each message is left in its flags (MailboxKeys.h):
// "true" when sent or uploaded, "false" again when it failed or the run was stopped
// on it, in which case the mailbox's unsentmessages is "true" again too, so the next
// run tries again (the owner of the worker decides when: SetRunDone says whether
// anything is still pending). The first thread run of a dispatcher, like a pass of
// `tavctl notify`, looks into every mailbox, whatever its unsentmessages says, so
// what an earlier run left due goes out at start-up.
//
// Start() does nothing while a run is in progress. Stop() asks the run to end and
// waits up to 5000 ms; every network wait of a run polls the stop event, so a run
// ends soon after even when the wait times out.
//
// When a message is deleted after it was mailed, the run reports it to the main
// window (SetNotify) on the main loop and waits until that has been handled, so the
// message list never shows a message whose files are gone; a stop ends the wait.
//
// Thread rules: Start, Stop, SetNotify and the destructor on the loop thread (the
// owner's); the hooks set before the first Start run on the worker thread. RunPass
// runs a pass on the calling thread (tavctl) and must not overlap a thread run.
// Owned by the main window; the destructor stops the thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/thread/LThread.h"

namespace tav {

class FtpSession;
class Loop;

// The main window's side of "a message was removed" (WM_USER+6).
class DispatcherNotify {
 public:
  virtual ~DispatcherNotify() = default;
  // On the loop thread; iniPath is the removed message's properties file.
  virtual void OnMessageRemoved(const std::string& iniPath) = 0;
};

struct DispatchOutcome {
  enum class Kind { Email, Ftp };
  Kind kind = Kind::Email;
  std::string iniPath;
  bool sent = false;
  std::string reason;  // why it failed; empty when sent
};

class NotificationDispatcher final : public LThread {
 public:
  using StopTest = std::function<bool()>;
  // The remote update step after the mailbox walk, with the run's FTP session (the
  // run closes it afterwards). Not called when the run is stopping.
  using RemoteUpdateHook = std::function<void(FtpSession& session, const StopTest& stopping)>;
  // Every message the run handled (sent or failed), on the thread of the run.
  using Report = std::function<void(const DispatchOutcome& outcome)>;
  // The end of a thread run, on its thread: pending is true when a mail or upload
  // failed or was stopped, so a message is still due.
  using RunDone = std::function<void(bool pending)>;

  NotificationDispatcher();
  ~NotificationDispatcher() override;

  void Start();
  // True when the run ended within 5000 ms (or none was running).
  bool Stop();

  // The main window and its loop; null when the main window is gone. Removal reports
  // are made only while it is set.
  void SetNotify(DispatcherNotify* notify, Loop* loop);

  void SetRemoteUpdateHook(RemoteUpdateHook hook);
  void SetReport(Report report);
  void SetRunDone(RunDone done);

  // One run on the calling thread: the mailbox walk, then the remote update step.
  // everyMailbox: also the mailboxes whose unsentmessages is false. True when a
  // message is still due afterwards (a failure or a stop).
  bool RunPass(const StopTest& stopping, bool everyMailbox = false);

 protected:
  void Run() override;

 private:
  struct Shared;
  void EmailPass(const std::string& mailbox, const std::string& mbxPath, const StopTest& stopping);
  // The owner's notice that the mailbox's remote access was locked (accesslockmail).
  void LockNotice(const std::string& mailbox, const std::string& mbxPath, const StopTest& stopping);
  void FtpPass(const std::string& mailbox, const std::string& mbxPath, FtpSession& session,
               const StopTest& stopping);
  void ReportRemoved(const std::string& iniPath, const StopTest& stopping);
  void Tell(DispatchOutcome::Kind kind, const std::string& iniPath, bool sent,
            const std::string& reason);

  std::shared_ptr<Shared> shared_;
  RemoteUpdateHook remoteUpdate_;
  Report report_;
  RunDone runDone_;
  int failures_ = 0;           // in the pass under way
  bool firstRunDone_ = false;  // thread runs only
};

}  // namespace tav
