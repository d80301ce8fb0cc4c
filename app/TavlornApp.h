// The application object: what the main window object does that is not drawing. It
// owns the telephone lines (through the line manager), the notification worker and
// the player of announcements, runs the six one-shot timers, and receives the call
// engine's reports (EngineNotify), passing what concerns only the window to its view.
//
// Timers (first period, then):
//   1  500 ms   status line: ten texts in turn; every eleventh firing instead tests
//               [remote] nextcheck and starts the worker when it is due; re-armed
//               8000 ms (so the test runs 80.5 s after start, then every 88 s)
//   2  5000 ms  forward scheduler; re-armed 7000 ms while it asks for it; 3500 ms
//               after a message awaits forwarding
//   3  1000 ms  build the lines; 750 ms again after RequestLineRebuild
//   4  10000 ms close the notice pop-up; 15000 ms after a caller-ID pop-up
//   5  12000 ms delete old messages; re-armed one hour
//   6  2000 ms  start the worker; 1100 ms after a message awaits dispatch
// Besides them: lines that did not open are tried again every 30 s (a SIP port that
// another program held is used once it is free), and the worker itself retries a
// notification that failed (NotifyRetry.h).
//
// Thread rules: loop thread only (the loop given at construction). Ownership: the
// factories, the view and an injected worker are not owned and must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/TavlornView.h"
#include "audio/engine/LSoundPlayer.h"
#include "engine/EngineNotify.h"
#include "engine/ForwardScheduler.h"
#include "platform/loop/Loop.h"
#include "telephony/LineFactory.h"
#include "telephony/LineManager.h"
#include "telephony/SessionFactory.h"

namespace tav {

// The notification worker as the application starts and stops it.
class AppWorker {
 public:
  virtual ~AppWorker() = default;
  // Does nothing while a run is in progress.
  virtual void Start() = 0;
  // Asks the run to end and waits up to timeoutMs; true when it ended.
  virtual bool Stop(int timeoutMs) = 0;
};

// What forwarding calls need of a line beyond LPhoneLine (the TAPI line has them).
struct ForwardLineOps {
  std::function<bool(LPhoneLine&)> isBusy;                        // empty: never busy
  std::function<void(LPhoneLine&, std::string_view)> makeCall;   // empty: no forwarding
};

struct TavlornParts {
  LineFactory* lines = nullptr;        // required
  SessionFactory* sessions = nullptr;  // required
  TavlornView* view = nullptr;         // null: NullView
  AppWorker* worker = nullptr;         // null: the notification worker of mailbox/
  ForwardLineOps forwardOps;
  // The default worker reports every message it handled on stderr (failures always).
  bool verbose = false;
};

class TavlornProgram;

class TavlornApp final : public EngineNotify {
 public:
  enum TimerId { kStatus = 1, kForward = 2, kLines = 3, kNotice = 4, kOldMessages = 5, kWorker = 6 };

  static constexpr int kStatusTexts = 10;
  static constexpr std::int64_t kStatusFirstMs = 500, kStatusMs = 8000;
  static constexpr std::int64_t kForwardFirstMs = 5000, kForwardAfterMessageMs = 3500;
  static constexpr std::int64_t kLinesFirstMs = 1000, kLinesRebuildMs = 750;
  static constexpr std::int64_t kNoticeFirstMs = 10000, kCallerIdNoticeMs = 15000;
  static constexpr std::int64_t kOldMessagesFirstMs = 12000, kOldMessagesMs = 3600000;
  static constexpr std::int64_t kWorkerFirstMs = 2000, kWorkerAfterMessageMs = 1100;
  static constexpr int kStopWaitMs = 5000;
  static constexpr std::int64_t kReopenLinesMs = 30000;
  static constexpr int kNewInstallationTopic = 199;

  TavlornApp(Loop& loop, TavlornParts parts);
  ~TavlornApp() override;
  TavlornApp(const TavlornApp&) = delete;
  TavlornApp& operator=(const TavlornApp&) = delete;

  // The window's creation: "Tavlorn Run" in the call log, the engine reports come
  // here, the timers are armed, and the command line (the arguments joined with
  // blanks, as a second start forwards it) is acted on.
  void Start(const std::string& commandLine);
  // The window's destruction, in order: lines, worker and level processing stopped,
  // engine reports cleared, player stopped, "Tavlorn Exit". Runs once; the
  // destructor calls it when it has not run.
  void Shutdown();
  bool IsRunning() const { return started_ && !shutDown_; }

  // A second start handed over its command line (empty: no arguments).
  void OnForwardedCommandLine(const std::string& text);
  // Where files named on the command line go: the IVR program loader (LoadProgram,
  // not silent) unless another is set (tests).
  void SetProgramLoader(std::function<void(const std::string& path, bool silent)> loader);

  // The settings changed in a way that needs new lines.
  void RequestLineRebuild();
  // The view opened a notice pop-up and wants it closed after ms.
  void ArmNoticeTimer(std::int64_t ms);
  // Timer 6: the worker starts after ms (a remote update check was made due).
  void ArmWorkerTimer(std::int64_t ms);

  // Service mode: a log-off does not end the program.
  void SetServiceMode(bool on) { serviceMode_ = on; }
  bool ServiceMode() const { return serviceMode_; }
  // The window is hidden ("/logon", "/service") or shown.
  bool WindowShown() const { return windowShown_; }

  LineManager& Lines() { return lineManager_; }
  // Sessions for a line of the window's own (the call test simulator).
  SessionFactory* Sessions() const { return parts_.sessions; }
  // The host of the IVR program procedures and the remote update's hand-over.
  TavlornProgram& Program() { return *program_; }
  const std::string& ForwardMailbox() const { return scheduler_.ForwardMailbox(); }
  bool IsTimerArmed(TimerId id) const;
  bool IsReopenArmed() const { return reopenTimer_.IsActive(); }
  // How often the status timer has fired since the rotation began again.
  int StatusFiring() const { return statusFiring_; }

  // EngineNotify.
  void AnnounceCall(const std::string& path) override;
  void MessageRecordingStarted(bool screenCalls, const std::string& iniPath) override;
  void MessagePlayed(const std::string& iniPath) override;
  void MessageDeleted(const std::string& iniPath) override;
  void MessagesAwaitDispatch() override;
  void MessagesAwaitForwarding() override;
  void ForwardCallConnected(std::string& mailboxFile) override;
  void CallerIdPopup(const std::string& text) override;
  void NewMessageStored() override;

 private:
  class DispatcherWorker;
  class FirstLine;

  void OnStatusTimer();
  void OnForwardTimer();
  void OnLinesTimer();
  void OnReopenTimer();
  void ReportClosedLines();
  void OnNoticeTimer();
  void OnOldMessagesTimer();
  void OnWorkerTimer();
  void RemoteUpdateTest();
  void PlayOnAnnounceDevice(SourceRef source);
  Timer& TimerFor(TimerId id) { return timers_[static_cast<std::size_t>(id - 1)]; }

  Loop& loop_;
  TavlornParts parts_;
  NullView nullView_;
  TavlornView& view_;
  std::unique_ptr<DispatcherWorker> ownWorker_;
  AppWorker& worker_;
  LineManager lineManager_;
  ForwardScheduler scheduler_;
  std::unique_ptr<LSoundPlayer> player_;
  std::unique_ptr<TavlornProgram> program_;
  std::array<Timer, 6> timers_;
  Timer reopenTimer_;
  std::function<void(const std::string&, bool)> loader_;
  int statusFiring_ = 0;
  bool started_ = false;
  bool shutDown_ = false;
  bool serviceMode_ = false;
  bool windowShown_ = true;
};

// The ten texts of the status line.
const std::array<std::string_view, TavlornApp::kStatusTexts>& StatusTexts();

}  // namespace tav
