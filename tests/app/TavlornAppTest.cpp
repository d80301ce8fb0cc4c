// The application object in virtual time: its timers, its start-up and shutdown, and
// its reactions to the call engine's reports.
#include "app/TavlornApp.h"
#include "app/TavlornProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/NotifyRetry.h"
#include "app/TavlornOldMessages.h"
#include "engine/EngineNotify.h"
#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/ui/Ui.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"
#include "store/CallLog.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "support/TempFolder.h"
#include "support/telephony/FakeLine.h"
#include "support/audio/WavBytes.h"

namespace tav {
namespace {

using test::Transcript;

// A telephony service with one voice device, number 0, so that detection on empty settings writes
// the single section line0. The pointers in made are not owned and outlive their lines: after a
// rebuild or a shutdown the older entries may be counted but not followed.
class FakeLines final : public LineFactory {
 public:
  explicit FakeLines(Transcript& log) : log_(log) {}
  bool TapiInit() override { return true; }
  int DeviceCount() override { return 1; }
  bool IsVoiceLine(int) override { return true; }
  std::unique_ptr<LPhoneLine> CreateLine() override {
    auto line = std::make_unique<test::FakeLine>(log_);
    made.push_back(line.get());
    return line;
  }
  bool OpenLine(LPhoneLine&, int device, int) override {
    // Logged before the outcome is known, so the tests count failed attempts as well as successful
    // ones.
    log_.push_back("open device " + std::to_string(device));
    // An empty openFails means every open succeeds. It has to be tested first, because calling an
    // empty std::function throws.
    return !openFails || !openFails();
  }
  std::vector<test::FakeLine*> made;
  std::function<bool()> openFails;  // true: the device cannot be opened now

 private:
  Transcript& log_;
};

class Sessions final : public SessionFactory {
 public:
  explicit Sessions(Transcript& log) : log_(log) {}
  std::unique_ptr<LCallHandler> CreateSession(int n) override {
    // The section number goes into the handler's name, so an entry such as "session0:OnConnected"
    // shows which line's session was reached.
    auto h = std::make_unique<test::RecordingHandler>(log_, "session" + std::to_string(n));
    h->answerAtRing = 0;
    return h;
  }

 private:
  Transcript& log_;
};

// Does no work and starts no thread. It keeps the virtual tick of each start, which lets the tests
// compare exact times, and its Stop returns at once with the timeout noted in the log.
class FakeWorker final : public AppWorker {
 public:
  FakeWorker(Transcript& log, Loop& loop) : log_(log), loop_(loop) {}
  void Start() override {
    startTicks.push_back(loop_.TickMs());
    log_.push_back("worker start");
  }
  bool Stop(int timeoutMs) override {
    log_.push_back("worker stop " + std::to_string(timeoutMs));
    return true;
  }
  std::vector<std::int64_t> startTicks;

 private:
  Transcript& log_;
  Loop& loop_;
};

class RecordingView final : public TavlornView {
 public:
  explicit RecordingView(Transcript& log) : log_(log) {}
  // Status texts change on a timer, so they are kept out of the shared log, which some tests
  // compare entry by entry.
  void ShowStatusText(const std::string& t) override { status.push_back(t); }
  void AddMessageRow(const std::string& p) override { log_.push_back("view add " + p); }
  void RefreshMessageRow(const std::string& p) override { log_.push_back("view refresh " + p); }
  void RemoveMessageRow(const std::string& p) override { log_.push_back("view remove " + p); }
  void ShowCallerId(const std::string& t) override { log_.push_back("view cid " + t); }
  void CloseNotice() override { log_.push_back("view close notice"); }
  void RefreshTray() override { log_.push_back("view tray"); }
  void ShowWindow() override { log_.push_back("view show"); }
  void HideWindow() override { log_.push_back("view hide"); }
  std::vector<std::string> status;

 private:
  Transcript& log_;
};

// Gives the virtual loop a wall time that matches the real one, because files written by the tests
// get their times from the real clock. The loop's ticks still start at 0.
std::int64_t RealNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class TavlornAppTest : public ::testing::Test {
 protected:
  TavlornAppTest() : loop_(RealNowMs()), lines_(log_), sessions_(log_), worker_(log_, loop_), view_(log_) {
    Loop::SetCurrent(&loop_);
    ui::SetCurrent(&ui_);
    // Must come before the first use of TheFolders() or SettingsFile(), so that settings,
    // mailboxes and logs land in the temporary folder and not in the user's data.
    UseDataFolder(tmp_.path());
    fs::CreateDirectories(TheFolders().mailboxes);
    fs::CreateDirectories(TheFolders().logs);
  }
  ~TavlornAppTest() override {
    // The application is destroyed while its loop and user interface are still current. Left to
    // the member destructors, it would go after both had been set to null.
    app_.reset();
    ui::SetCurrent(nullptr);
    Loop::SetCurrent(nullptr);
  }

  TavlornApp& MakeApp() {
    TavlornParts parts;
    parts.lines = &lines_;
    parts.sessions = &sessions_;
    parts.view = &view_;
    parts.worker = &worker_;
    // The cast holds because every line the application gets comes from FakeLines::CreateLine.
    parts.forwardOps.isBusy = [](LPhoneLine& l) { return static_cast<test::FakeLine&>(l).inCall; };
    parts.forwardOps.makeCall = [this](LPhoneLine&, std::string_view number) {
      log_.push_back("call " + std::string(number) + " at " + std::to_string(loop_.TickMs()));
    };
    // The new application is built before the assignment destroys an earlier one, so tests that
    // run several cases reset app_ themselves first.
    app_ = std::make_unique<TavlornApp>(loop_, parts);
    return *app_;
  }

  std::string CallLog() const {
    return test::ReadBytes(CallLogFileName(TheFolders().logs, LocalNowSeconds()));
  }
  bool Logged(const std::string& entry) const {
    for (const std::string& e : log_) {
      if (e == entry) return true;
    }
    return false;
  }
  std::size_t IndexOf(const std::string& entry) const {
    for (std::size_t i = 0; i < log_.size(); ++i) {
      if (log_[i] == entry) return i;
    }
    // A missing entry gives a position past every real one, so an EXPECT_LT whose first entry was
    // not logged fails.
    return log_.size();
  }

  test::TempFolder tmp_;
  // The loop and the log are declared before the fakes, which keep references to them.
  VirtualLoop loop_;
  Transcript log_;
  FakeLines lines_;
  Sessions sessions_;
  FakeWorker worker_;
  RecordingView view_;
  ui::ScriptedUi ui_;
  std::unique_ptr<TavlornApp> app_;
};

TEST_F(TavlornAppTest, LinesThatDidNotOpenAreTriedEvery30SecondsUntilTheyOpen) {
  // The device is busy (another program holds the port) for the first 70 s.
  lines_.openFails = [this] { return loop_.TickMs() < 70'000; };
  TavlornApp& app = MakeApp();
  app.Start("");
  loop_.AdvanceMs(1000);
  // The line counts as part of the set although its open failed.
  ASSERT_EQ(app.Lines().Count(), 1);
  EXPECT_EQ(app.Lines().ClosedCount(), 1);
  EXPECT_TRUE(app.IsReopenArmed());
  EXPECT_NE(CallLog().find("[Lines Not Opened] 1 of 1 lines did not open; trying again every 30 s"),
            std::string::npos) << CallLog();
  loop_.AdvanceMs(60'000);  // tries at 31 s and 61 s fail
  // One attempt when the lines were built at 1 s and two retries.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "open device 0"), 3);
  EXPECT_EQ(app.Lines().ClosedCount(), 1);
  loop_.AdvanceMs(30'000);  // 91 s: the port is free
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "open device 0"), 4);
  EXPECT_EQ(app.Lines().ClosedCount(), 0);
  EXPECT_FALSE(app.IsReopenArmed());
  EXPECT_NE(CallLog().find("[Lines Opened] 1 more lines opened"), std::string::npos) << CallLog();
  // Time for four more periods of 30 s, in which a timer still running would show up as further
  // opens.
  loop_.AdvanceMs(120'000);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "open device 0"), 4) << "an open line is left alone";
}

TEST(NotifyRetryTest, AFailedRunIsRetriedAfter1_5_15ThenEvery60MinutesUntilNothingIsDue) {
  VirtualLoop loop(0);
  std::vector<std::int64_t> startsMin;
  NotifyRetry retry(loop, [&] { startsMin.push_back(loop.TickMs() / 60'000); });
  // A good run with no failure before it arms nothing.
  retry.RunEnded(false);
  EXPECT_FALSE(retry.IsArmed());
  // Every retry run fails again, as while the mail server is down.
  for (int run = 0; run < 6; ++run) {
    // The callback records the start but runs nothing, so the test reports each run's end itself.
    // Each pass takes one hour, and the delay counts from its beginning: 0 + 1, 60 + 5, 120 + 15,
    // then 180 + 60, 240 + 60 and 300 + 60 give the minutes expected below.
    retry.RunEnded(true);
    loop.AdvanceMs(3'600'000);
  }
  EXPECT_EQ(startsMin, (std::vector<std::int64_t>{1, 65, 135, 240, 300, 360}));
  EXPECT_EQ(retry.FailedRuns(), 6);
  // The server is back: the next run sends everything and the series ends.
  startsMin.clear();
  // The seventh failure in the series still waits 60 minutes, which is the one start counted
  // below; the ten hours after the good run add none.
  retry.RunEnded(true);
  loop.AdvanceMs(3'600'000);
  retry.RunEnded(false);
  EXPECT_FALSE(retry.IsArmed());
  EXPECT_EQ(retry.FailedRuns(), 0);
  loop.AdvanceMs(10 * 3'600'000LL);
  EXPECT_EQ(startsMin.size(), 1u);
  // A new failure starts again at 1 minute.
  retry.RunEnded(true);
  loop.AdvanceMs(60'000);
  EXPECT_EQ(startsMin.size(), 2u);
}

TEST_F(TavlornAppTest, ARunIsFramedByRunAndExitAndShutsDownInOrder) {
  TavlornApp& app = MakeApp();
  app.Start("");
  EXPECT_EQ(GetEngineNotify(), &app);
  loop_.AdvanceMs(1000);
  ASSERT_EQ(app.Lines().Count(), 1);
  app.Shutdown();
  app.Shutdown();  // once only
  EXPECT_EQ(GetEngineNotify(), nullptr);
  EXPECT_EQ(app.Lines().Count(), 0);
  // Lines go before the worker is stopped (a call could still hand it work).
  EXPECT_LT(IndexOf("line:destroyed"), IndexOf("worker stop 5000"));
  const std::string log = CallLog();
  const std::size_t run = log.find(" Tavlorn Run");
  ASSERT_NE(run, std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(" Tavlorn Exit")) << log;
  // A second " Tavlorn Run" would mean that the log was framed twice.
  EXPECT_EQ(log.find(" Tavlorn Run", run + 1), std::string::npos);
  EXPECT_FALSE(app.IsTimerArmed(TavlornApp::kStatus));
}

TEST_F(TavlornAppTest, LogonStartsHiddenAndTheLinesAnswerAfterOneSecond) {
  TavlornApp& app = MakeApp();
  app.Start("/logon");
  EXPECT_FALSE(app.WindowShown());
  EXPECT_TRUE(Logged("view hide"));
  // Stopping 1 ms short and then stepping 1 ms pins the delay to exactly one second, a pattern the
  // other timer tests share.
  loop_.AdvanceMs(999);
  EXPECT_EQ(app.Lines().Count(), 0);
  loop_.AdvanceMs(1);
  ASSERT_EQ(app.Lines().Count(), 1);
  EXPECT_TRUE(Logged("open device 0"));
  ASSERT_EQ(lines_.made.size(), 1u);
  // The call goes through the line to the handler that the line manager gave it, which shows that
  // the two were joined before the line could ring.
  EXPECT_TRUE(lines_.made[0]->RingAndAnswer());
  EXPECT_TRUE(Logged("session0:OnConnected"));

  // A rebuild asked for by the settings comes 750 ms later, with new lines.
  app.RequestLineRebuild();
  loop_.AdvanceMs(749);
  EXPECT_EQ(lines_.made.size(), 1u);
  loop_.AdvanceMs(1);
  // The first line has been destroyed by now, so made[0] must not be followed any more.
  EXPECT_EQ(lines_.made.size(), 2u);
}

TEST_F(TavlornAppTest, StatusRotationTestsForARemoteUpdateOnEveryEleventhFiring) {
  // A time one minute in the past makes the check due from the start. The fake worker never moves
  // it on, so it is due again at the second test.
  SetDateTime(SettingsFile(), "remote", "nextcheck", LocalNowSeconds() - 60);
  TavlornApp& app = MakeApp();
  app.Start("");
  // Eleven firings in 88 s make a period of 8 s. The eleventh firing at 80.5 s puts the first at
  // 0.5 s, and the twenty-second falls at 168.5 s, the last test within these 200 s.
  loop_.AdvanceMs(200'000);
  // Timer 6 starts the worker at 2 s; the remote test at 80.5 s, then every 88 s.
  EXPECT_EQ(worker_.startTicks, (std::vector<std::int64_t>{2000, 80'500, 168'500}));
  ASSERT_GE(view_.status.size(), 12u);
  EXPECT_EQ(view_.status[0], StatusTexts()[0]);
  EXPECT_EQ(view_.status[9], StatusTexts()[9]);
  EXPECT_EQ(view_.status[10], StatusTexts()[0]);  // the test showed nothing
}

TEST_F(TavlornAppTest, RemoteUpdateWaitsForItsTimeAndNeverRunsWhenUnset) {
  struct Case {
    std::int64_t nextcheckFromNow;  // seconds; 0: not set
    std::vector<std::int64_t> starts;
  };
  // Each case includes the start at 2 s, which does not depend on nextcheck. With 100 s to wait,
  // the test at 80.5 s comes too early and the one at 168.5 s is the first to find the update due.
  for (const Case& c : {Case{0, {2000}}, Case{100, {2000, 168'500}}}) {
    SCOPED_TRACE(c.nextcheckFromNow);
    worker_.startTicks.clear();
    SetDateTime(SettingsFile(), "remote", "nextcheck",
                c.nextcheckFromNow == 0 ? 0 : LocalNowSeconds() + c.nextcheckFromNow);
    FlushFile(SettingsFile());
    // The loop's ticks run on from case to case, so the second case begins near 200,000 and its
    // starts are compared relative to this.
    const std::int64_t base = loop_.TickMs();
    TavlornApp& app = MakeApp();
    app.Start("");
    loop_.AdvanceMs(200'000);
    for (std::int64_t& t : worker_.startTicks) t -= base;
    EXPECT_EQ(worker_.startTicks, c.starts);
    // Destroyed here so that two applications never share the loop and the settings.
    app_.reset();
  }
}

TEST_F(TavlornAppTest, EngineReportsArmTheWorkerAndForwardTimers) {
  TavlornApp& app = MakeApp();
  app.Start("");
  loop_.AdvanceMs(6000);  // worker at 2 s; forward scan at 5 s found nothing
  EXPECT_EQ(worker_.startTicks.size(), 1u);
  // A scan that finds nothing to forward leaves its timer off; the engine's report below has to
  // arm it again.
  EXPECT_FALSE(app.IsTimerArmed(TavlornApp::kForward));

  const std::int64_t t0 = loop_.TickMs();
  app.MessagesAwaitDispatch();
  loop_.AdvanceMs(1099);
  EXPECT_EQ(worker_.startTicks.size(), 1u);
  loop_.AdvanceMs(1);
  ASSERT_EQ(worker_.startTicks.size(), 2u);
  // The delay counts from the report: 1099 ms brought no start, and the next millisecond did.
  EXPECT_EQ(worker_.startTicks[1], t0 + 1100);
  // A remote update made due from the window starts the worker as soon as asked.
  const std::int64_t t2 = loop_.TickMs();
  app.ArmWorkerTimer(500);
  loop_.AdvanceMs(500);
  ASSERT_EQ(worker_.startTicks.size(), 3u);
  EXPECT_EQ(worker_.startTicks[2], t2 + 500);

  // A mailbox that forwards its new messages by telephone.
  const std::string mbx = TheFolders().mailboxes + "Default.mbx";
  Write(mbx, keys::mbx::kForwardTel, true);
  Write(mbx, keys::mbx::kForwardNumber, "5551234");
  Write(mbx, keys::mbx::kUnforwardedMessages, true);
  Write(SettingsFile(), keys::kStateUnforwardedMessages, true);
  const std::int64_t t1 = loop_.TickMs();
  app.MessagesAwaitForwarding();
  loop_.AdvanceMs(3499);
  EXPECT_FALSE(Logged("call 5551234 at " + std::to_string(t1 + 3500)));
  loop_.AdvanceMs(1);
  // The entry carries the tick of the call, so one placed too early would have a different text
  // and fail here.
  EXPECT_TRUE(Logged("call 5551234 at " + std::to_string(t1 + 3500)));
  // Still pending (nobody pressed 1): the scan comes again every 7 s.
  EXPECT_TRUE(app.IsTimerArmed(TavlornApp::kForward));

  // The old content shows that the call replaces the buffer with the mailbox being forwarded and
  // does not add to it.
  std::string buffer = "stale.mbx";
  app.ForwardCallConnected(buffer);
  EXPECT_EQ(buffer, mbx);
}

TEST_F(TavlornAppTest, WindowReportsGoToTheView) {
  TavlornApp& app = MakeApp();
  std::vector<std::string> loaded;
  // Replaces the loading of program files, so the paths need not exist, and notes whether a load
  // was asked to be silent.
  app.SetProgramLoader([&](const std::string& p, bool silent) {
    loaded.push_back(p + (silent ? " silent" : ""));
  });
  app.Start("/logon");
  // Removes the start-up entries, since the whole log is compared below.
  log_.clear();
  app.MessageRecordingStarted(false, "/m/Default ICM000001.ini");
  app.MessagePlayed("/m/Default ICM000001.ini");
  app.MessageDeleted("/m/Default ICM000001.ini");
  // This one report gives the last two entries expected below: the window that /logon hid is
  // shown, then the tray is refreshed.
  app.NewMessageStored();
  EXPECT_TRUE(app.WindowShown());
  EXPECT_EQ(log_, (Transcript{"view add /m/Default ICM000001.ini",
                              "view refresh /m/Default ICM000001.ini",
                              "view remove /m/Default ICM000001.ini", "view show", "view tray"}));

  loop_.AdvanceMs(20'000);  // past the first notice timer
  log_.clear();
  app.CallerIdPopup("Line 1\r\n555\r\nAnn");
  // The caller ID notice stays for 15 s; the view is told to close it on the last millisecond.
  loop_.AdvanceMs(14'999);
  EXPECT_EQ(log_, (Transcript{"view cid Line 1\r\n555\r\nAnn"}));
  loop_.AdvanceMs(1);
  EXPECT_EQ(log_, (Transcript{"view cid Line 1\r\n555\r\nAnn", "view close notice"}));
  log_.clear();
  // With the setting off, neither a text nor an empty text reaches the view.
  Write(SettingsFile(), keys::kCidFlash, false);
  app.CallerIdPopup("Line 1\r\n555\r\nAnn");
  app.CallerIdPopup("");
  EXPECT_TRUE(log_.empty());

  // A second start's command line.
  app.OnForwardedCommandLine("/logon");
  // A second start with /logon refreshes the tray but leaves the window alone. An empty command
  // line and a file also show the window, and only the file is loaded, not silently.
  EXPECT_EQ(log_, (Transcript{"view tray"}));
  app.OnForwardedCommandLine("");
  app.OnForwardedCommandLine("/home/me/Shop Menu.ivr");
  EXPECT_EQ(log_, (Transcript{"view tray", "view tray", "view show", "view tray", "view show"}));
  EXPECT_EQ(loaded, (std::vector<std::string>{"/home/me/Shop Menu.ivr"}));
}

TEST_F(TavlornAppTest, TheRemoteUpdatesLoadRunsOnTheLoopAndWaitsForALongTask) {
  TavlornApp& app = MakeApp();
  const std::string path = tmp_.path() + "tav0.ivr";
  // The explicit length keeps the zero bytes, at which a plain C string would end. The literal is
  // split before the digits because a hex escape would otherwise take them in.
  test::WriteBytes(path, std::string("\xDC\xFE\0\0\x20\x08settings\x06userid\x02" "42\xFF", 25));
  const TavlornProgram::HandOverFn handOver = app.Program().HandOver();
  // -1 means that the hand-over has not returned, which keeps it apart from a refusal, 0. It is
  // atomic because the worker thread writes it while this thread polls.
  std::atomic<int> result{-1};
  std::thread worker;
  // The progress task runs on the loop thread and keeps the progress box taken while the worker
  // thread hands over its file. The task has to run the loop itself, or the hand-over would not be
  // served.
  ui_.RunProgress("Import", "", [&](ui::Progress&) {
    worker = std::thread([&] { result = handOver(path, [] { return false; }) ? 1 : 0; });
    // The hand-over's attempt finds the progress box taken and waits.
    EXPECT_TRUE(loop_.RunUntilReal([&] { return Read(SettingsFile(), keys::kIvrFile) == path; }, 5000));
    // The file name is already stored but the value inside the file is not, so the load has been
    // put off and not skipped.
    EXPECT_EQ(Read(SettingsFile(), keys::kUserId), 0);
    return 1;
  });
  // Closing the progress box is not enough: the next attempt waits for virtual time, which has not
  // moved yet.
  EXPECT_EQ(result.load(), -1);
  loop_.AdvanceMs(TavlornProgram::kBusyRetryMs);
  // Waits in real time, because the result comes from another thread that virtual time does not
  // drive.
  EXPECT_TRUE(loop_.RunUntilReal([&] { return result.load() != -1; }, 5000));
  worker.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(Read(SettingsFile(), keys::kUserId), 42);
  EXPECT_TRUE(ui_.Shown().empty()) << "silent";
  // A worker that stops waiting returns at once, and its load never runs.
  test::WriteBytes(path, std::string("\xDC\xFE\0\0\x20\x08settings\x06userid\x02" "43\xFF", 25));
  // Called on the loop thread itself, where waiting for the loop would block for good; the second
  // argument ends the wait at once.
  EXPECT_FALSE(handOver(path, [] { return true; }));
  // Gives a load left in the queue its chance to run. The value would then be 43.
  loop_.RunUntilIdle();
  EXPECT_EQ(Read(SettingsFile(), keys::kUserId), 42);
}

TEST(OpenFileProbe, AFileIsInUseWhileSomethingHoldsItOpen) {
  test::TempFolder tmp;
  const std::string path = tmp / "Welcome.wav";
  test::WriteBytes(path, "RIFF");
  OpenFileProbe probe;
  EXPECT_FALSE(probe.IsInUse(path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // A handle held by the test's own process counts as well.
  EXPECT_TRUE(probe.IsInUse(path));
  EXPECT_TRUE(probe.IsInUse(tmp / "WELCOME.WAV")) << "names are matched as the data has them";
  std::fclose(f);
  EXPECT_FALSE(probe.IsInUse(path));
  // A file that does not exist is reported as free, not as an error.
  EXPECT_FALSE(probe.IsInUse(tmp / "missing.wav"));
}

TEST_F(TavlornAppTest, StartSwitchesAreWholeWords) {
  TavlornApp& app = MakeApp();
  std::vector<std::string> loaded;
  app.SetProgramLoader([&](const std::string& p, bool) { loaded.push_back(p); });
  // The path contains "/service", and the later one contains "/logon". Both must be loaded as
  // files, while "/install" and "/SERVICE", which stand alone, load nothing, whatever their case.
  app.Start("/home/me/service/Shop.ivr");
  EXPECT_TRUE(app.WindowShown());
  app.OnForwardedCommandLine("/install");
  app.OnForwardedCommandLine("/SERVICE");
  app.OnForwardedCommandLine("/srv/logon/Menu.ivr");
  EXPECT_EQ(loaded, (std::vector<std::string>{"/home/me/service/Shop.ivr", "/srv/logon/Menu.ivr"}));
}

TEST_F(TavlornAppTest, AFileOnTheCommandLineIsLoaded) {
  TavlornApp& app = MakeApp();
  std::vector<std::string> loaded;
  app.SetProgramLoader([&](const std::string& p, bool) { loaded.push_back(p); });
  // The path has a space and no quotes, so the whole command line is taken as one file name.
  app.Start("/tmp/Shop Menu.ivr");
  EXPECT_TRUE(app.WindowShown());
  EXPECT_EQ(loaded, (std::vector<std::string>{"/tmp/Shop Menu.ivr"}));
}

// A mono 16-bit PCM file of constant samples.
void WritePcmWav(const std::string& path, int rate, std::int16_t value, int frames) {
  test::WritePcm16Wav(path, std::vector<std::int16_t>(static_cast<std::size_t>(frames), value),
                      static_cast<std::uint32_t>(rate));
}

TEST_F(TavlornAppTest, AnnouncementsPlayOnTheAnnounceDeviceAtTheAnnounceVolume) {
  auto backend = std::make_shared<VirtualWaveBackend>();
  backend->AddOutput("Speakers");
  // The second output added, so its index is 1, the number written to the settings below.
  auto announce = backend->AddOutput("Announce");
  WaveRegistry::Register(backend);
  const std::string wav = tmp_.path() + "/announce.wav";
  WritePcmWav(wav, 8000, 8000, 4000);
  Write(SettingsFile(), keys::kAnnounceDevice, 1);
  struct Case {
    int db;
    int low, high;  // the peak heard
  };
  // The samples are all 8000. At 0 dB the peak stays there; at -6 dB the factor is about 0.501,
  // which gives about 4010, with some room for rounding on either side.
  for (const Case& c : {Case{0, 7990, 8010}, Case{-6, 3950, 4070}}) {
    SCOPED_TRACE(c.db);
    Write(SettingsFile(), keys::kAnnounceVolume, c.db);
    {
      // Empties what the previous case played, or its peak of 8000 would also be found in the
      // quieter case.
      std::lock_guard lock(announce->mutex);
      announce->played.clear();
    }
    TavlornApp& app = MakeApp();
    app.Start("/logon");
    app.AnnounceCall(wav);
    // The file holds 4000 samples, half a second. Waiting for 3000 is enough for the peak and does
    // not depend on how the end is played out.
    ASSERT_TRUE(loop_.RunUntil([&] { return announce->Played().size() >= 3000; }, 5000));
    int peak = 0;
    for (std::int16_t v : announce->Played()) peak = std::max(peak, static_cast<int>(v));
    EXPECT_GE(peak, c.low);
    EXPECT_LE(peak, c.high);
    app_.reset();
  }
  // The registry is shared by the whole process, so these devices must not stay for later tests.
  WaveRegistry::Unregister(backend.get());
}

class OldMessagesTest : public TavlornAppTest {
 protected:
  // A message is a pair of files with one stem, and the tests check that both go or both stay.
  void WriteMessage(const std::string& stem) {
    test::WriteBytes(TheFolders().mailboxes + stem + ".ini", "[message]\r\n");
    test::WriteBytes(TheFolders().mailboxes + stem + ".wav", "RIFF");
  }
  bool Has(const std::string& name) const { return fs::Exists(TheFolders().mailboxes + name); }
};

TEST_F(OldMessagesTest, AMessageGoesOnceOlderThanItsDaysAndNeverWithZero) {
  // The files are new; the loop's clock says how old they are.
  WriteMessage("Default ICM000000");
  test::WriteBytes(TheFolders().mailboxes + "Default OGM.wav", "RIFF");
  test::WriteBytes(TheFolders().mailboxes + ".hidden.ini", "");
  const std::int64_t createdMs = RealNowMs();
  Write(SettingsFile(), keys::kDeleteFileDays, 1);
  // 20 hours is less than the one day allowed, so the first scan must leave the message.
  loop_.SetWallTimeMs(createdMs + 20LL * 3600 * 1000);
  TavlornApp& app = MakeApp();
  app.Start("");
  loop_.AdvanceMs(12'000);
  EXPECT_TRUE(Has("Default ICM000000.ini"));
  EXPECT_TRUE(Has("Default ICM000000.wav"));

  // Moves the wall clock and not the ticks. The message is now two days old, but it stays until
  // the next hourly scan, which the two steps below pin to the millisecond.
  loop_.SetWallTimeMs(createdMs + 48LL * 3600 * 1000);
  loop_.AdvanceMs(3'600'000 - 1);
  EXPECT_TRUE(Has("Default ICM000000.ini"));
  loop_.AdvanceMs(1);
  EXPECT_FALSE(Has("Default ICM000000.ini"));
  EXPECT_FALSE(Has("Default ICM000000.wav"));
  EXPECT_TRUE(Logged("view remove " + TheFolders().mailboxes + "Default ICM000000.ini"));
  // Not messages: the mailbox's greeting and hidden files stay.
  EXPECT_TRUE(Has("Default OGM.wav"));
  EXPECT_TRUE(Has(".hidden.ini"));

  // With 0 (and a negative value) nothing is ever deleted.
  WriteMessage("Default ICM000001");
  // At 400 days the message would be far past any small limit, so its survival shows that these
  // values turn deletion off.
  for (int days : {0, -3}) {
    Write(SettingsFile(), keys::kDeleteFileDays, days);
    loop_.SetWallTimeMs(createdMs + 400LL * 24 * 3600 * 1000);
    loop_.AdvanceMs(3'600'000);
    EXPECT_TRUE(Has("Default ICM000001.ini")) << days;
    EXPECT_TRUE(Has("Default ICM000001.wav")) << days;
  }
}

TEST(FileTimeTest, HighPartCountsUnitsOfAbout429Seconds) {
  // 1970-01-01 is 116444736000000000 in 100 ns units since 1601.
  EXPECT_EQ(FileTimeHigh(0), 27111902u);
  // One unit of the high part is 2 to the power 32 steps of 100 ns, about 429.5 s. Moving by ten
  // whole units keeps the fraction of .83, so the difference is exactly 10.
  const std::int64_t unitNs = 4294967296LL * 100;
  EXPECT_EQ(FileTimeHigh(unitNs * 10) - FileTimeHigh(0), 10u);
}

}  // namespace
}  // namespace tav
