// The call test simulator as a line (keys, rings, hang-up, the recorder's limits)
// with a scripted call handler and with the real call session on virtual sound
// devices, and the call log viewer.
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/TavlornLines.h"
#include "audio/stream/NullAudioSink.h"
#include "audio/wav/WavFiles.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/mixer/MixerBackend.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "telephony/SessionFactory.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/QtUi.h"
#include "ui/logs/LCallLogDlg.h"
#include "ui/sim/LCallSimDlg.h"

using namespace tav;

namespace {

// Open returns null for every device, so no test reaches a real mixer card of the machine it runs
// on.
class NoMixer final : public mixer::MixerBackend {
 public:
  std::unique_ptr<mixer::MixerCard> Open(int, bool) override { return nullptr; }
};

// Owned by the test function and shared by reference with the handlers, so the events can still be
// read after the dialog has dropped its handler.
struct Script {
  // Ring counts start at 0: with 2, rings 0 and 1 are refused and ring 2 is answered, which makes
  // three ring events before "connected".
  int answerOnRing = 2;  // -1: never
  QStringList events;
};

class ScriptHandler final : public LCallHandler {
 public:
  explicit ScriptHandler(Script& s) : s_(s) {}
  // The ring is noted before the answer is decided, so the answering ring is in the list too.
  bool OnRing(int count) override {
    s_.events << QStringLiteral("ring %1").arg(count);
    return s_.answerOnRing >= 0 && count >= s_.answerOnRing;
  }
  void OnConnected() override { s_.events << QStringLiteral("connected"); }
  void OnDigit(char ch) override { s_.events << QStringLiteral("digit %1").arg(QChar::fromLatin1(ch)); }
  void OnListenDone() override { s_.events << QStringLiteral("listen done"); }
  void OnCallEnded() override { s_.events << QStringLiteral("ended"); }

 private:
  Script& s_;
};

// Each session is a new handler writing to the same Script, which must outlive them all.
class ScriptSessions final : public SessionFactory {
 public:
  explicit ScriptSessions(Script& s) : s_(s) {}
  std::unique_ptr<LCallHandler> CreateSession(int) override { return std::make_unique<ScriptHandler>(s_); }

 private:
  Script& s_;
};

}  // namespace

// Qt Test runs init() and cleanup() around every test function, so each one gets its own data
// folder, loop and devices. A test schedules its steps first and then calls Run(), which blocks
// until a step closes the dialog; results are checked inside the steps or after Run() returns.
class SimulatorTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<VirtualLoop> loop_;
  std::shared_ptr<VirtualWaveBackend> devices_;
  // Context object of the timers. Deleting it cancels the pending ones, whose lambdas refer to
  // locals of the test function.
  std::unique_ptr<QObject> timers_;
  NoMixer noMixer_;
  QtUi qtUi_;

  // The dialog is modal: the test's steps run from a timer inside it.
  void During(LCallSimDlg& dlg, std::function<void()> steps) {
    // Must be called before Run(). A failed check in steps returns from steps only, so the OK
    // below still closes the dialog and Run() returns instead of hanging.
    QTimer::singleShot(30, timers_.get(), [&dlg, steps] {
      steps();
      if (dlg.Window()) dlg.HandleCommand(LDialog::kIdOk, 0);
    });
  }
  // Clicks the button itself, so a disabled one does nothing, and then delivers queued events
  // before the caller checks the result.
  void Press(LCallSimDlg& dlg, int id) {
    dlg.Control<QPushButton>(id)->click();
    QCoreApplication::processEvents();
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // Comes before the first use of TheFolders(), so that logs and settings land in the temporary
    // folder.
    UseDataFolder(dir_->path().toStdString() + "/");
    fs::CreateDirectories(TheFolders().logs);
    loop_ = std::make_unique<VirtualLoop>();
    Loop::SetCurrent(loop_.get());
    devices_ = std::make_shared<VirtualWaveBackend>();
    // Two devices each way, so that a test can choose index 1 and tell it from the fallback 0.
    devices_->AddOutput("Speakers");
    devices_->AddOutput("Headset");
    devices_->AddInput("Microphone");
    devices_->AddInput("Line In");
    WaveRegistry::Register(devices_);
    mixer::MixerBackends().Register("none", noMixer_, 100);
    ui::SetCurrent(&qtUi_);
    timers_ = std::make_unique<QObject>();
  }
  void cleanup() {
    // The timers go first, while the loop and devices that their steps use still exist.
    timers_.reset();
    QCoreApplication::processEvents();
    ui::SetCurrent(nullptr);
    mixer::MixerBackends().Unregister("none");
    WaveRegistry::Unregister(devices_.get());
    devices_.reset();
    loop_.reset();
    dir_.reset();
  }

  void keysOnlyWhileConnectedAndHangUpEndsTheCall() {
    Script s;
    ScriptSessions sessions(s);
    LCallSimDlg dlg;
    During(dlg, [&] {
      QCOMPARE(QString::fromLatin1(dlg.CallerNumber()), QStringLiteral("5555555555"));
      Press(dlg, LCallSimDlg::kKeyFirst + 4);  // "5" before the call
      QVERIFY(s.events.isEmpty());
      // The ringing finishes inside this press: Connected() is checked right after it with no
      // further wait.
      Press(dlg, LCallSimDlg::kConnect);
      QVERIFY(dlg.Connected());
      QCOMPARE(dlg.Control<QPushButton>(LCallSimDlg::kConnect)->text(), QStringLiteral("Hang Up"));
      Press(dlg, LCallSimDlg::kKeyZero);
      Press(dlg, LCallSimDlg::kKeyHash);
      Press(dlg, LCallSimDlg::kConnect);
      QVERIFY(!dlg.Connected());
      QCOMPARE(dlg.Control<QPushButton>(LCallSimDlg::kConnect)->text(), QStringLiteral("Connect Call"));
    });
    QCOMPARE(dlg.Run(nullptr, sessions), 1);
    // The "5" pressed before the call is absent, and "ended" appears once although During() closes
    // the dialog after the hang-up.
    QCOMPARE(s.events, (QStringList{"ring 0", "ring 1", "ring 2", "connected", "digit 0", "digit #", "ended"}));
  }

  void fiftyUnansweredRingsLeaveItIdle() {
    Script s;
    s.answerOnRing = -1;
    ScriptSessions sessions(s);
    LCallSimDlg dlg;
    During(dlg, [&] {
      Press(dlg, LCallSimDlg::kConnect);
      QVERIFY(!dlg.Connected());
    });
    dlg.Run(nullptr, sessions);
    // The counts run from 0 to 49. With as many events as rings and a ring as the last, there is
    // neither a "connected" nor an "ended".
    QCOMPARE(s.events.size(), LCallSimDlg::kRings);
    QCOMPARE(s.events.back(), QStringLiteral("ring 49"));
  }

  void listenAndRecordLimits() {
    Script s;
    ScriptSessions sessions(s);
    LCallSimDlg dlg;
    During(dlg, [&] {
      Press(dlg, LCallSimDlg::kConnect);
      // With 0 as the last argument the listen is done before the call returns, as the next line
      // checks without waiting.
      dlg.Listen(10000, -40, 0);
      QCOMPARE(s.events.back(), QStringLiteral("listen done"));
      // A request of 5000 gives a limit of 4000 and an allowance of 400; the request of 100000
      // below gives 60000 and 4000. Twenty times the request is thus 15 times the limit and 10
      // times the allowance, not a fixed share.
      dlg.RecordFile(MakeRef<NullAudioSink>(8000, 1), 5000, -40, 600000);
      QCOMPARE(dlg.RecorderSilenceLimit(), 4000);
      QCOMPARE(dlg.SilenceAllowanceMs(), 400u);
      QVERIFY(dlg.IsRecording());
      // Starts while the first recording is still running; the limits must follow the newer
      // request.
      dlg.RecordFile(MakeRef<NullAudioSink>(8000, 1), 100000, -40, 600000);
      QCOMPARE(dlg.RecorderSilenceLimit(), 60000);
      QCOMPARE(dlg.SilenceAllowanceMs(), 4000u);
      // Closing during a call ends it.
    });
    dlg.Run(nullptr, sessions);
    QCOMPARE(s.events.back(), QStringLiteral("ended"));
  }

  void closeKeepsTheDevicesEscDoesNot() {
    Script s;
    ScriptSessions sessions(s);
    {
      LCallSimDlg dlg;
      During(dlg, [&] {
        dlg.Control<QComboBox>(LCallSimDlg::kPlayList)->setCurrentIndex(1);
        dlg.Control<QComboBox>(LCallSimDlg::kRecordList)->setCurrentIndex(1);
      });
      QCOMPARE(dlg.Run(nullptr, sessions), 1);
    }
    // Flushed before reading back. The fallback is 0, so a 1 can only come from a stored choice.
    FlushFile(SettingsFile());
    QCOMPARE(GetInt(SettingsFile(), "settings", "callsimplay", 0), 1);
    QCOMPARE(GetInt(SettingsFile(), "settings", "callsimrec", 0), 1);
    LCallSimDlg dlg;
    // During() is not used here because it closes with OK, and this dialog must be left by Cancel,
    // for which Run() returns 2.
    QTimer::singleShot(30, timers_.get(), [&] {
      QCOMPARE(dlg.Control<QComboBox>(LCallSimDlg::kPlayList)->currentIndex(), 1);
      dlg.Control<QComboBox>(LCallSimDlg::kPlayList)->setCurrentIndex(0);
      dlg.HandleCommand(LDialog::kIdCancel, 0);
    });
    QCOMPARE(dlg.Run(nullptr, sessions), 2);
    FlushFile(SettingsFile());
    QCOMPARE(GetInt(SettingsFile(), "settings", "callsimplay", 0), 1);
  }

  void aRealSessionAnswersOnTheVirtualDevices() {
    // The greeting that answers: two seconds of tone.
    fs::CreateDirectories(TheFolders().ogms);
    const std::string ogm = TheFolders().ogms + "Default Answering Message";
    SetString(ogm + ".ini", "ivr", "answer", "true");
    FlushFile(ogm + ".ini");
    {
      SinkRef sink = OpenWavWriter(ogm + ".wav", 8000, 0, 16, 1);
      std::vector<std::int32_t> block(16000, 1 << 20);
      sink->Write(block.data(), 16000);
    }
    std::unique_ptr<SessionFactory> sessions = MakeCallSessionFactory();
    LCallSimDlg dlg;
    auto* pump = new QTimer(timers_.get());
    // Each 2 ms tick moves virtual time by 20 ms, so the 300 ms before the hang-up can cover about
    // 3000 ms, longer than the greeting.
    connect(pump, &QTimer::timeout, pump, [this] { loop_->AdvanceMs(20); });
    pump->start(2);
    // Checked only after Run(): a failing QVERIFY inside the step would return before the closing
    // timer is set and leave the dialog open.
    bool connected = false;
    QTimer::singleShot(30, timers_.get(), [&] {
      Press(dlg, LCallSimDlg::kConnect);
      connected = dlg.Connected();
      QTimer::singleShot(300, timers_.get(), [&] {
        Press(dlg, LCallSimDlg::kConnect);
        dlg.HandleCommand(LDialog::kIdOk, 0);
      });
    });
    dlg.Run(nullptr, *sessions);
    QVERIFY(connected);
    // The call is logged with the simulator's number.
    std::string logs;
    // Reads every text log, so the test does not depend on the name the log file gets.
    for (const fs::FindEntry& e : fs::FindFiles(TheFolders().logs + "*.txt")) {
      QFile f(QString::fromStdString(TheFolders().logs + e.name));
      if (f.open(QIODevice::ReadOnly)) logs += f.readAll().toStdString();
    }
    QVERIFY2(logs.find("5555555555 [Answered]") != std::string::npos, logs.c_str());
  }

  void logViewerListsViewsAndDeletes() {
    for (const char* name : {"20261218", "Sales calls", "20261217"}) {
      QFile f(QString::fromStdString(TheFolders().logs + name + ".txt"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("a call\r\n");
    }
    QFile other(QString::fromStdString(TheFolders().logs + "notes.dat"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    LCallLogDlg dlg;
    QTimer::singleShot(30, timers_.get(), [&] {
      auto* list = dlg.Control<QListWidget>(LCallLogDlg::kList);
      QCOMPARE(list->count(), 3);
      // The files were not created in name order, yet "Sales calls" is last and item 0, deleted
      // below, proves to be 20261217. The .dat file is not counted.
      QCOMPARE(list->item(2)->text(), QStringLiteral("Sales calls"));
      QVERIFY(!dlg.Item(LCallLogDlg::kDelete)->isEnabled());
      list->item(0)->setSelected(true);
      QVERIFY(dlg.Item(LCallLogDlg::kDelete)->isEnabled());
      QString asked;
      // Set up before the delete command, which blocks in the confirmation box until this answer
      // clicks Yes.
      test::WhenModal(timers_.get(), [&asked](QWidget* box) {
        auto* m = qobject_cast<QMessageBox*>(box);
        asked = m->windowTitle() + QLatin1Char('|') + m->text();
        m->button(QMessageBox::Yes)->click();
      });
      dlg.HandleCommand(LCallLogDlg::kDelete, 0);
      QCOMPARE(asked, QStringLiteral("Confirm Delete|Are you sure you want to delete this log file?"));
      QCOMPARE(list->count(), 2);
      // The deleted row takes the selection with it, so Delete is disabled again.
      QVERIFY(!dlg.Item(LCallLogDlg::kDelete)->isEnabled());
      dlg.HandleCommand(LDialog::kIdOk, 0);
    });
    QCOMPARE(dlg.Run(nullptr), 1);
    QVERIFY(!fs::Exists(TheFolders().logs + "20261217.txt"));
  }
};

TAV_QTEST_MAIN(SimulatorTest)
#include "SimulatorTest.moc"
