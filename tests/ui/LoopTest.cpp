// The program's loop inside Qt's: timers, posts from other threads and Invoke; a
// modal dialog and a progress box keep timers and a telephone line running; a
// progress box's Cancel; and a quit request that arrives inside a dialog's loop,
// which waits for the loop to unwind before the shutdown runs.
#include <QDialog>
#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/RealLoop.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/virtual/VirtualLine.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "telephony/LTapiLine.h"
#include "ui/framework/LDialog.h"
#include "ui/framework/LModelessDialog.h"
#include "ui/framework/QtUi.h"
#include "ui/loop/NestedLoops.h"
#include "ui/loop/QtLoopDriver.h"
#include "ui/UiTestSupport.h"
#include "ui_TestDialog.h"

namespace tav {
namespace {

const DialogTemplate kForm = TAV_DIALOG_TEMPLATE(TestDialog);
using Log = std::vector<std::string>;

class Logged : public LDialog {
 public:
  explicit Logged(Log& log) : log_(log) {}
  void OnDestroy() override { log_.push_back("OnDestroy"); }
  bool OnCancel() override {
    log_.push_back("OnCancel");
    return true;
  }

 private:
  Log& log_;
};

class LoggedModeless : public LModelessDialog {
 public:
  explicit LoggedModeless(Log& log) : log_(log) {}
  void OnDestroy() override { log_.push_back("OnDestroy"); }

 private:
  Log& log_;
};

// Answers at the second ring and notes what the line reports.
class Answerer final : public LCallHandler {
 public:
  bool OnRing(int count) override {
    rings = count;
    return count >= 2;
  }
  void OnConnected() override { connected = true; }
  void OnCallEnded() override { ended = true; }
  int rings = 0;
  bool connected = false;
  bool ended = false;
};

tapi::DeviceSettings VirtualDevice() {
  tapi::DeviceSettings d;
  d.index = 0;
  d.section = "device0";
  d.provider = "virtual";
  d.values = {{"provider", "virtual"}, {"ringinterval", "1"}};
  return d;
}

// Runs fn in the top-level loop (as a menu command would) and waits for done.
void RunAtTopLevel(const std::function<void()>& fn, const std::function<bool()>& done, int ms = 20000) {
  QTimer::singleShot(0, fn);
  QTRY_VERIFY_WITH_TIMEOUT(done(), ms);
}

}  // namespace

class LoopTest : public QObject {
  Q_OBJECT
  std::unique_ptr<RealLoop> loop_;
  std::unique_ptr<QtLoopDriver> driver_;
  std::unique_ptr<QObject> timers_;
  QtUi qtUi_;

 private slots:
  void init() {
    loop_ = std::make_unique<RealLoop>();
    Loop::SetCurrent(loop_.get());
    driver_ = std::make_unique<QtLoopDriver>(*loop_);
    timers_ = std::make_unique<QObject>();
    ui::SetCurrent(&qtUi_);
    nested::Reset();
  }
  void cleanup() {
    timers_.reset();
    nested::Reset();
    ui::SetCurrent(nullptr);
    driver_.reset();
    loop_.reset();
  }

  void timersPostsAndInvokeRunInQtsLoop() {
    std::vector<int> fired;
    Timer a(*loop_, [&] { fired.push_back(30); }), b(*loop_, [&] { fired.push_back(10); }),
        c(*loop_, [&] { fired.push_back(20); });
    a.Start(30);
    b.Start(10);
    c.Start(20);
    std::atomic<bool> posted{false}, invoked{false};
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      loop_->Post([&] { posted = true; });
      // Invoke returns once the task has run on the GUI thread.
      const bool ran = loop_->Invoke([&] { invoked = true; });
      QVERIFY(ran && invoked);
    });
    QTRY_VERIFY_WITH_TIMEOUT(posted && invoked, 5000);
    worker.join();
    QCOMPARE(fired, (std::vector<int>{10, 20, 30}));
  }

  // Timers go on inside a modal dialog and inside a progress task.
  void nestedLoopsKeepTimersRunning() {
    int ticks = 0;
    Timer tick(*loop_, [] {});
    tick = Timer(*loop_, [&] {
      ++ticks;
      tick.Start(10);
    });
    tick.Start(10);
    Log log;
    Logged dlg(log);
    int duringModal = -1;
    test::WhenModal(timers_.get(), [&](QWidget*) {
      const int before = ticks;
      QTest::qWait(300);
      duringModal = ticks - before;
      dlg.PostClose();
    });
    dlg.DoModal(nullptr, kForm);
    QVERIFY2(duringModal >= 10, qPrintable(QString::number(duringModal)));
    const int before = ticks;
    const int result = ui::Current().RunProgress("Saving", "Saving the program...", [&](ui::Progress& p) {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 300)
        if (p.IsCancelled()) return 0;
      return 5;
    });
    QCOMPARE(result, 5);
    QVERIFY2(ticks - before >= 10, qPrintable(QString::number(ticks - before)));
  }

  // A call rings and is answered while a progress task runs; Cancel ends the task.
  void progressBoxKeepsTheLineRunningAndCancels() {
    QTemporaryDir data;
    UseDataFolder(data.path().toStdString() + "/");
    tapi::UseDevices(std::vector<tapi::DeviceSettings>{VirtualDevice()});
    auto line = std::make_unique<LTapiLine>(loop_.get());
    auto* handler = new Answerer;
    line->SetAnswerHandler(handler);
    QVERIFY(line->OpenLine(0, 0));
    tapi::VirtualLine* vline = tapi::VirtualLineOf(0);
    QVERIFY(vline);
    tapi::IncomingCall call;
    call.caller = tapi::CallerNumber("5551234");
    call.ringIntervalMs = 100;
    call.script = tapi::CallScript().Wait(60);
    QVERIFY(vline->Ring(std::move(call)));
    bool connectedInTask = false;
    int calls = 0;
    int barValue = -1;
    QString title;
    const int result = ui::Current().RunProgress("Loading", "Loading the program...", [&](ui::Progress& p) {
      QWidget* box = QApplication::activeModalWidget();
      title = box ? box->windowTitle() : QString();
      p.SetText("Step 1", 0);
      p.SetProgress(0.5);
      bool clicked = false;
      while (!p.IsCancelled()) {
        ++calls;
        if (handler->connected && !clicked) {
          connectedInTask = true;
          clicked = true;
          // The owner presses Cancel (from a loop timer, as any event would come).
          auto* cancel = box->findChild<QPushButton*>(QStringLiteral("id2"));
          barValue = box->findChild<QProgressBar*>(QStringLiteral("id102"))->value();
          loop_->Post([cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
        }
        if (calls > 2000000) return -1;
      }
      return 7;
    });
    QCOMPARE(result, 7);
    QVERIFY(connectedInTask);
    QCOMPARE(handler->rings, 2);
    QCOMPARE(title, QStringLiteral("Loading"));
    QCOMPARE(barValue, 50);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    line->HangUp();
    QTRY_VERIFY_WITH_TIMEOUT(handler->ended, 5000);
    line.reset();
    LTapiLine::TapiShutdown();
    tapi::UseDevices(std::nullopt);
  }

  // A quit request inside a dialog's loop ends the dialog; the shutdown runs only
  // once the code that opened it has returned.
  void quitInsideADialogWaitsForTheStackToUnwind_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("modal dialog") << 0;
    QTest::newRow("modeless dialog") << 1;
    QTest::newRow("progress box") << 2;
    QTest::newRow("message box") << 3;
  }
  void quitInsideADialogWaitsForTheStackToUnwind() {
    QFETCH(int, kind);
    Log log;
    nested::SetShutdown([&] { log.push_back("shutdown depth " + std::to_string(nested::Depth())); });
    Timer quit(*loop_, [&] {
      log.push_back("quit requested");
      nested::RequestQuit();
    });
    bool done = false;
    RunAtTopLevel(
        [&] {
          quit.Start(100);
          if (kind == 0) {
            Logged dlg(log);
            log.push_back("DoModal " + std::to_string(dlg.DoModal(nullptr, kForm)));
          } else if (kind == 1) {
            LoggedModeless dlg(log);
            log.push_back(std::string("RunModeless ") + (dlg.RunModeless(nullptr, kForm) ? "true" : "false"));
          } else if (kind == 2) {
            const int r = ui::Current().RunProgress("Saving", "", [](ui::Progress& p) {
              while (!p.IsCancelled()) {
              }
              return 3;
            });
            log.push_back("RunProgress " + std::to_string(r));
          } else {
            const ui::Answer a = ui::MessageBox("Save changes?", "Tavlorn", ui::Buttons::YesNoCancel);
            log.push_back("MessageBox " + std::to_string(int(a)));
          }
          // Code after the dialog still finds everything in place, and a dialog
          // opened now ends at once.
          Logged late(log);
          log.push_back("late DoModal " + std::to_string(late.DoModal(nullptr, kForm)));
          done = true;
        },
        [&] { return done && !log.empty() && log.back().rfind("shutdown", 0) == 0; });
    const std::vector<std::string> endings = {"DoModal 2", "RunModeless true", "RunProgress 3", "MessageBox 2"};
    Log expected = {"quit requested"};
    if (kind == 0) expected.push_back("OnDestroy");
    if (kind == 1) expected.push_back("OnDestroy");
    expected.push_back(endings[static_cast<std::size_t>(kind)]);
    expected.insert(expected.end(), {"OnDestroy", "late DoModal 2", "shutdown depth 0"});
    QCOMPARE(log, expected);
  }
};

}  // namespace tav

TAV_QTEST_MAIN(tav::LoopTest)
#include "LoopTest.moc"
