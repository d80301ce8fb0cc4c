#include "app/TavlornApp.h"

#include "platform/log/Log.h"

#include <cstdio>

#include "app/NotifyRetry.h"
#include "app/TavlornOldMessages.h"
#include "app/TavlornProgram.h"
#include "app/TavlornStartup.h"
#include "audio/mp3/LMp3Reader.h"
#include "audio/process/ProcessFactories.h"
#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "engine/NewMessage.h"
#include "ivrfile/RemoteUpdate.h"
#include "mailbox/NotificationDispatcher.h"
#include "store/CallLog.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Paths.h"
#include "store/Settings.h"
#include "platform/loop/LifeToken.h"

namespace tav {

// The array is static, so the returned reference stays valid. The first and last texts are equal
// and the firing between them shows none, so "Tavlorn" stands for three periods of 8 s, 24 s in
// all.
const std::array<std::string_view, TavlornApp::kStatusTexts>& StatusTexts() {
  static constexpr std::array<std::string_view, TavlornApp::kStatusTexts> kTexts = {
      "Tavlorn",
      "TAV v 2.09",
      "Telephone answering and voice response",
      "Tavlorn answers your calls",
      "Messages are kept in your voice mailboxes",
      "Callers can leave messages at any time",
      "New messages can be sent by email",
      "Mailbox owners can call in for their messages",
      "Out-Going Messages can be built into menus",
      "Tavlorn",
  };
  return kTexts;
}

// The notification worker of mailbox/, with its removal reports going to the view.
class TavlornApp::DispatcherWorker final : public AppWorker, public DispatcherNotify {
 public:
  DispatcherWorker(Loop& loop, TavlornView& view, bool verbose)
      : view_(view), retry_(loop, [this] { dispatcher_.Start(); }) {
    dispatcher_.SetNotify(this, &loop);
    // The end of a run comes on the worker's thread: only the guarded task is touched there.
    auto ended = alive_.Guard([this](bool pending) { retry_.RunEnded(pending); });
    dispatcher_.SetRunDone([&loop, ended](bool pending) {
      loop.Post([ended, pending]() mutable { ended(pending); });
    });
    // A server without a window has only its journal to say why mail did not go.
    dispatcher_.SetReport([verbose](const DispatchOutcome& o) {
      const char* kind = o.kind == DispatchOutcome::Kind::Email ? "e-mail" : "FTP upload";
      if (o.sent) log::Printf(log::Level::kTrace, "notify", "%s of %s done", kind, o.iniPath.c_str());
      if (!o.sent) {
        log::Printf(log::Level::kWarning, "notify", "%s of %s failed: %s", kind, o.iniPath.c_str(),
                    o.reason.c_str());
      }
    });
  }
  // The reports are detached before the wait in Stop, so the dispatcher no longer holds a pointer
  // to an object that is being destroyed.
  ~DispatcherWorker() override {
    dispatcher_.SetNotify(nullptr, nullptr);
    dispatcher_.Stop();
  }
  void Start() override { dispatcher_.Start(); }
  // Both have to be stopped: a retry left armed would start the dispatcher again later.
  bool Stop(int /*timeoutMs: the dispatcher always waits 5000 ms*/) override {
    retry_.Stop();
    return dispatcher_.Stop();
  }
  void OnMessageRemoved(const std::string& iniPath) override { view_.RemoveMessageRow(iniPath); }
  // The remote update check ends every run; its load is handed to the loop thread.
  void SetProgram(const TavlornProgram& program) {
    // The hook keeps its own hand-over object, not the reference to the program. The same stop
    // test goes to the check and to the hand-over, so a stop request can be noticed in either.
    dispatcher_.SetRemoteUpdateHook([handOver = program.HandOver()](FtpSession& session,
                                                                    const NotificationDispatcher::StopTest& stopping) {
      const ivr::UpdateResult r = ivr::RemoteUpdateCheck(session, stopping, [&](const std::string& path) {
        return handOver(path, stopping);
      });
      // A result of another kind leaves no line in the log.
      if (r.kind == ivr::UpdateResult::Kind::Failed) log::Warning("ivr", "remote update failed: " + r.reason);
      if (r.kind == ivr::UpdateResult::Kind::Loaded) log::Info("ivr", "remote update loaded " + r.file);
    });
  }

 private:
  TavlornView& view_;
  LifeToken alive_;
  NotificationDispatcher dispatcher_;
  // Declared after dispatcher_ and so destroyed before it: its callback starts the dispatcher and
  // must not outlive it.
  NotifyRetry retry_;
};

// The first line as the forward scheduler sees it.
class TavlornApp::FirstLine final : public ForwardLine {
 public:
  // Keeps references only, so it must not outlive the line or the ops. OnForwardTimer makes one
  // for a single scheduler run.
  FirstLine(LPhoneLine& line, const ForwardLineOps& ops) : line_(line), ops_(ops) {}
  bool IsBusy() const override { return ops_.isBusy ? ops_.isBusy(line_) : false; }
  void MakeCall(std::string_view number) override {
    if (ops_.makeCall) ops_.makeCall(line_, number);
  }

 private:
  LPhoneLine& line_;
  const ForwardLineOps& ops_;
};

// Members are initialised in the order of their declaration, and this list depends on it: parts_
// and nullView_ come before view_, view_ before the own worker, lineManager_ before program_.
// After the move only parts_ may be read. The timers are declared later than program_, so the
// callback handed to the program must not be called from its constructor.
TavlornApp::TavlornApp(Loop& loop, TavlornParts parts)
    : loop_(loop),
      parts_(std::move(parts)),
      view_(parts_.view != nullptr ? *parts_.view : static_cast<TavlornView&>(nullView_)),
      ownWorker_(parts_.worker == nullptr ? std::make_unique<DispatcherWorker>(loop, view_, parts_.verbose) : nullptr),
      worker_(parts_.worker != nullptr ? *parts_.worker : static_cast<AppWorker&>(*ownWorker_)),
      lineManager_(*parts_.lines, *parts_.sessions),
      player_(std::make_unique<LSoundPlayer>(&loop)),
      program_(std::make_unique<TavlornProgram>(loop, view_, lineManager_,
                                                [this](std::int64_t ms) { TimerFor(kLines).Start(ms); })) {
  // The worker is made before the program, so it gets the program only here. An injected worker
  // gets no remote update hook.
  if (ownWorker_) ownWorker_->SetProgram(*program_);
  loader_ = [this](const std::string& path, bool silent) { program_->Load(path, silent); };
  TimerFor(kStatus) = Timer(loop, [this] { OnStatusTimer(); });
  TimerFor(kForward) = Timer(loop, [this] { OnForwardTimer(); });
  TimerFor(kLines) = Timer(loop, [this] { OnLinesTimer(); });
  TimerFor(kNotice) = Timer(loop, [this] { OnNoticeTimer(); });
  TimerFor(kOldMessages) = Timer(loop, [this] { OnOldMessagesTimer(); });
  TimerFor(kWorker) = Timer(loop, [this] { OnWorkerTimer(); });
  reopenTimer_ = Timer(loop, [this] { OnReopenTimer(); });
}

TavlornApp::~TavlornApp() { Shutdown(); }

// Works once per object: started_ stays set after Shutdown, so a later call does nothing.
void TavlornApp::Start(const std::string& commandLine) {
  if (started_) return;
  started_ = true;
  WriteCallLog("Tavlorn Run");
  SetEngineNotify(this);
  // Messages a stop or a crash cut off are announced now, before the worker's first run.
  RecoverMessages();
  TimerFor(kStatus).Start(kStatusFirstMs);
  TimerFor(kForward).Start(kForwardFirstMs);
  TimerFor(kLines).Start(kLinesFirstMs);
  TimerFor(kNotice).Start(kNoticeFirstMs);
  TimerFor(kOldMessages).Start(kOldMessagesFirstMs);
  TimerFor(kWorker).Start(kWorkerFirstMs);

  // The switches are the first argument, which leads the text.
  const std::string first = commandLine.substr(0, commandLine.find(' '));
  // Without a blank, find gives npos and the whole text is compared; "/logon x" gives "/logon".
  // With either switch no file is loaded.
  if (IsStartSwitch(first, "/logon") || IsStartSwitch(first, "/service")) {
    windowShown_ = false;
    view_.HideWindow();
  } else if (IsStartSwitch(first, "/install")) {
    view_.ShowHelpTopic(kNewInstallationTopic);
  } else if (!commandLine.empty() && loader_) {
    // The whole text is passed, not just the first word, so a path with blanks arrives uncut.
    loader_(commandLine, false);
  }
}

// The flag is set before the work, so a repeated or nested call returns at once. Engine reports
// can still arrive while the lines are destroyed, and some of them arm timers; the timers are
// therefore stopped only after the reports are cut off.
void TavlornApp::Shutdown() {
  if (!started_ || shutDown_) return;
  shutDown_ = true;
  lineManager_.DestroyLines();
  worker_.Stop(kStopWaitMs);
  TheAlcQueue().Stop(kStopWaitMs);
  // Cleared only while it still points here, so another receiver set since then is kept.
  if (GetEngineNotify() == this) SetEngineNotify(nullptr);
  player_->Stop();
  for (Timer& t : timers_) t.Stop();
  reopenTimer_.Stop();
  WriteCallLog("Tavlorn Exit");
}

void TavlornApp::OnForwardedCommandLine(const std::string& text) {
  view_.RefreshTray();
  // The destructor shows the splash on every way out, early returns included, and after the loader
  // has run.
  struct Splash {
    TavlornView& view;
    ~Splash() { view.ShowSplash(); }
  } splashAfterwards{view_};
  // A start by the session manager, the service manager or the installer while this
  // copy runs names no file.
  if (IsStartSwitch(text, "/logon") || IsStartSwitch(text, "/service")) return;
  windowShown_ = true;
  view_.ShowWindow();
  if (IsStartSwitch(text, "/install")) view_.ShowHelpTopic(kNewInstallationTopic);
  if (text.empty() || IsStartSwitch(text, "/install")) return;
  if (loader_) loader_(text, false);
}

// An empty function turns loading off, since both callers test loader_ first.
void TavlornApp::SetProgramLoader(std::function<void(const std::string&, bool)> loader) {
  loader_ = std::move(loader);
}

// Only arms the timer; the lines are replaced later from the loop, not inside the caller's call.
void TavlornApp::RequestLineRebuild() { TimerFor(kLines).Start(kLinesRebuildMs); }

void TavlornApp::ArmNoticeTimer(std::int64_t ms) { TimerFor(kNotice).Start(ms); }
void TavlornApp::ArmWorkerTimer(std::int64_t ms) { TimerFor(kWorker).Start(ms); }

// Ids start at 1 and the array at 0: kWorker, 6, is timers_[5].
bool TavlornApp::IsTimerArmed(TimerId id) const {
  return timers_[static_cast<std::size_t>(id - 1)].IsActive();
}

void TavlornApp::OnStatusTimer() {
  if (statusFiring_ < kStatusTexts) {
    view_.ShowStatusText(std::string(StatusTexts()[static_cast<std::size_t>(statusFiring_)]));
    ++statusFiring_;
  } else {
    statusFiring_ = 0;
    RemoteUpdateTest();
  }
  TimerFor(kStatus).Start(kStatusMs);
}

// Zero means that no check is planned. The time is not changed here, so while it lies in the past
// each test starts the worker again.
void TavlornApp::RemoteUpdateTest() {
  const std::int64_t next = Read(SettingsFile(), keys::kRemoteNextCheck);
  if (next != 0 && LocalNowSeconds() >= next) worker_.Start();
}

// The scheduler gets null when there is no line or no way to call out. When Run returns false the
// timer stays off until MessagesAwaitForwarding arms it.
void TavlornApp::OnForwardTimer() {
  LPhoneLine* line = lineManager_.FirstLine();
  std::unique_ptr<FirstLine> first;
  if (line != nullptr && parts_.forwardOps.makeCall) {
    first = std::make_unique<FirstLine>(*line, parts_.forwardOps);
  }
  if (scheduler_.Run(first.get())) TimerFor(kForward).Start(ForwardScheduler::kRearmMs);
}

void TavlornApp::OnLinesTimer() {
  // Setup covers the closed lines too; ReportClosedLines arms the retry again if some are still
  // closed.
  reopenTimer_.Stop();
  lineManager_.Setup();
  ReportClosedLines();
}

void TavlornApp::ReportClosedLines() {
  const int closed = lineManager_.ClosedCount();
  if (closed == 0) return;
  // The "30 s" is fixed text and must be changed together with kReopenLinesMs.
  const std::string text = std::to_string(closed) + " of " + std::to_string(lineManager_.Count()) +
                           " lines did not open; trying again every 30 s";
  WriteCallLog("[Lines Not Opened] " + text);
  log::Warning("lines", text);
  reopenTimer_.Start(kReopenLinesMs);
}

void TavlornApp::OnReopenTimer() {
  const int before = lineManager_.ClosedCount();
  const int still = lineManager_.ReopenClosedLines();
  // With 3 closed before and 1 after, this logs "2 more lines opened, 1 still closed" and tries
  // again. An attempt without progress logs nothing here, so the call log does not grow every 30
  // s.
  if (still < before) {
    const std::string text = std::to_string(before - still) + " more lines opened" +
                             (still > 0 ? ", " + std::to_string(still) + " still closed" : std::string());
    WriteCallLog("[Lines Opened] " + text);
    log::Info("lines", text);
  }
  if (still > 0) reopenTimer_.Start(kReopenLinesMs);
}

void TavlornApp::OnNoticeTimer() { view_.CloseNotice(); }

void TavlornApp::OnOldMessagesTimer() {
  // Read at each firing, so a changed setting counts from the next hourly run without a restart.
  const int days = Read(SettingsFile(), keys::kDeleteFileDays);
  DeleteOldMessages(TheFolders().mailboxes, days, loop_.WallTimeMs(),
                    [this](const std::string& iniPath) { view_.RemoveMessageRow(iniPath); });
  TimerFor(kOldMessages).Start(kOldMessagesMs);
}

void TavlornApp::OnWorkerTimer() { worker_.Start(); }

// There is no queue: a new sound cuts off the current one, even when the new source then proves
// unusable.
void TavlornApp::PlayOnAnnounceDevice(SourceRef source) {
  player_->Stop();
  if (!source || !source->IsValid()) return;
  const int db = Read(SettingsFile(), keys::kAnnounceVolume);
  // The gain wraps the source and so must be applied before the source is moved into Play; 0 dB
  // leaves it as it is.
  if (db != 0) GainFactory(db).ApplyInPlace(source);
  player_->deviceId = static_cast<std::int8_t>(Read(SettingsFile(), keys::kAnnounceDevice));
  if (!player_->Play(std::move(source), 0)) {
    log::Error("announce", "cannot play on the announcement device: " + player_->LastError());
  }
}

// The MP3 reader is the second try. If both fail, nothing is logged and only the current sound is
// stopped.
void TavlornApp::AnnounceCall(const std::string& path) {
  SourceRef source = OpenAudioReader(path);
  if (!source || !source->IsValid()) source = OpenMp3Reader(path);
  PlayOnAnnounceDevice(std::move(source));
}

void TavlornApp::MessageRecordingStarted(bool screenCalls, const std::string& iniPath) {
  view_.AddMessageRow(iniPath);
  if (!screenCalls) return;
  // The recording is still being written: start a second before its end, so the
  // owner hears the caller live.
  SourceRef source = OpenAudioReader(ReplaceExtension(iniPath, ".wav"));
  // Returns before PlayOnAnnounceDevice, so a sound already playing goes on.
  if (!source || !source->IsValid()) return;
  // One second is sampleRate samples: at 8000 Hz a length of 12000 starts at 4000, while 5000
  // would give -3000 and starts at 0.
  const std::int64_t start = source->GetLength() - source->sampleRate;
  source->Seek(start < 0 ? 0 : start);
  PlayOnAnnounceDevice(std::move(source));
}

void TavlornApp::MessagePlayed(const std::string& iniPath) { view_.RefreshMessageRow(iniPath); }

void TavlornApp::MessageDeleted(const std::string& iniPath) { view_.RemoveMessageRow(iniPath); }

void TavlornApp::MessagesAwaitDispatch() { TimerFor(kWorker).Start(kWorkerAfterMessageMs); }

// Also wakes a scheduler that had stopped asking for its timer.
void TavlornApp::MessagesAwaitForwarding() {
  TimerFor(kForward).Stop();
  TimerFor(kForward).Start(kForwardAfterMessageMs);
}

// The name is read and then replaced: the caller's old file is flushed first, since its name is
// lost here afterwards.
void TavlornApp::ForwardCallConnected(std::string& mailboxFile) {
  if (!mailboxFile.empty()) FlushFile(mailboxFile);
  mailboxFile = scheduler_.ForwardMailbox();
}

void TavlornApp::CallerIdPopup(const std::string& text) {
  if (text.empty() || !Read(SettingsFile(), keys::kCidFlash)) return;
  // The earlier period is dropped, so a pop-up that comes when 2 s were left still stays its full
  // 15 s.
  TimerFor(kNotice).Stop();
  view_.ShowCallerId(text);
  TimerFor(kNotice).Start(kCallerIdNoticeMs);
}

void TavlornApp::NewMessageStored() {
  // The setting decides only about the window; the tray is refreshed either way.
  if (Read(SettingsFile(), keys::kOpenWindow)) {
    windowShown_ = true;
    view_.ShowWindow();
  }
  view_.RefreshTray();
}

}  // namespace tav
