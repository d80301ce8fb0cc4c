// The audio dialogs on virtual sound devices in virtual time: the scroll bar and
// positions of a 10 s file, keys, previous track, auto-close, the dB slider and the
// level meter, dragging in the waveform view, the record dialog's keys, the settings
// it stores, the scratch recording that is imported only when it holds audio, and
// the record mixer button.
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "audio/wav/WavFiles.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/mixer/MixerBackend.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "ui/audio/AudioDialogs.h"
#include "ui/audio/LRecordAdvancedDlg.h"
#include "ui/controls/LDBDisplay.h"
#include "ui/controls/LDBEdit.h"
#include "ui/controls/LWaveWindow.h"
#include "ui/UiTestSupport.h"

namespace tav {
namespace {

// Keeps the tests off the machine's real mixer.
class NoMixer final : public mixer::MixerBackend {
 public:
  // Every card fails to open, so a dialog has to work without a mixer.
  std::unique_ptr<mixer::MixerCard> Open(int, bool) override { return nullptr; }
};

// Writes one block of `rate` samples per second of length, so 10 s at 8000 is 80000 samples. The
// sine starts again with each block because i does.
void WriteTone(const std::string& path, int seconds, int rate = 8000) {
  SinkRef sink = OpenWavWriter(path, rate, 0, 16, 1);
  std::vector<std::int32_t> block(static_cast<std::size_t>(rate));
  for (int s = 0; s < seconds; ++s) {
    for (int i = 0; i < rate; ++i) block[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(12000 * std::sin(i * 0.3)) * 16;
    sink->Write(block.data(), rate);
  }
}

}  // namespace

// Each test gets its own data folder, loop and sound devices from init, which Qt Test runs before
// every test function, and cleanup takes them down after it. Sound and dialog timing follow the
// virtual loop, which stands still until a test moves it: Advance does so step by step, and
// PumpInBackground does it from a timer while a modal dialog blocks the test.
class AudioDialogTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<VirtualLoop> loop_;
  std::shared_ptr<VirtualWaveBackend> devices_;
  std::shared_ptr<VirtualWaveCard> input_;
  // Parent of the helper timers, so that resetting it stops them all at once.
  std::unique_ptr<QObject> timers_;
  NoMixer noMixer_;
  std::string tenSeconds_;

  // Virtual time passes in 10 ms steps, with Qt's events between them.
  void Advance(int ms) {
    // The steps are whole, so 15 ms would pass as 20.
    for (int t = 0; t < ms; t += 10) {
      loop_->AdvanceMs(10);
      QCoreApplication::processEvents();
    }
  }
  // For dialogs that run their own loop: time passes from a Qt timer.
  void PumpInBackground() {
    // Each 2 ms tick of real time moves virtual time by 20 ms, so a modal dialog runs at up to ten
    // times normal speed.
    auto* pump = new QTimer(timers_.get());
    connect(pump, &QTimer::timeout, pump, [this] { loop_->AdvanceMs(20); });
    pump->start(2);
  }
  std::string File(const char* name) const { return dir_->filePath(QString::fromLatin1(name)).toStdString(); }
  // Opens the player on the ten second file, or returns null if the window cannot be created. The
  // flags replace whatever FillPlaySettings put there. The caller must keep s alive as long as the
  // dialog, since an edited title is written back into it.
  std::unique_ptr<LFilePlayDlg> OpenPlay(PlaySettings& s, std::uint16_t flags) {
    FillPlaySettings(s);
    s.flags = flags;
    s.file = tenSeconds_;
    s.title = "Ten seconds";
    auto dlg = std::make_unique<LFilePlayDlg>(s);
    if (!dlg->Create(nullptr, PlayDialogForm())) return nullptr;
    dlg->Window()->activateWindow();
    return dlg;
  }
  // Keys go where a keyboard's would: to the control with the focus.
  static QWidget* FocusIn(QWidget* window) { return window->focusWidget() ? window->focusWidget() : window; }
  // Without a target the key goes to the focused control, so what it does can depend on where the
  // focus is. Tests that care pass the control themselves.
  void Key(LDialog& d, Qt::Key key, QWidget* target = nullptr) {
    QTest::keyClick(target ? target : FocusIn(d.Window()), key);
    QCoreApplication::processEvents();
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    UseDataFolder(dir_->path().toStdString() + "/");
    loop_ = std::make_unique<VirtualLoop>();
    // The loop and the sound devices must be in place before a test opens a dialog, because the
    // dialogs play or record as they open.
    Loop::SetCurrent(loop_.get());
    devices_ = std::make_shared<VirtualWaveBackend>();
    devices_->AddOutput("Speakers");
    input_ = devices_->AddInput("Microphone");
    WaveRegistry::Register(devices_);
    mixer::MixerBackends().Register("none", noMixer_, 100);
    timers_ = std::make_unique<QObject>();
    tenSeconds_ = File("ten.wav");
    WriteTone(tenSeconds_, 10);
  }
  void cleanup() {
    // The timers go first: the pump calls into loop_, which is reset further down. The backends
    // are unregistered before their objects are released.
    timers_.reset();
    QCoreApplication::processEvents();
    mixer::MixerBackends().Unregister("none");
    WaveRegistry::Unregister(devices_.get());
    devices_.reset();
    input_.reset();
    loop_.reset();
    dir_.reset();
  }

  void scrollBarOnATenSecondFile() {
    PlaySettings s;
    auto dlg = OpenPlay(s, 0);
    QVERIFY(dlg);
    auto* bar = dlg->Control<QScrollBar>(106);
    // 200 steps for 10 s make one step 50 ms. PositionTime and LengthTime count tenths of a
    // millisecond, so a step is 500 there and 10 s is 100000.
    QCOMPARE(bar->maximum(), 200);
    QVERIFY(!dlg->IsIdle());  // it plays as it opens
    Advance(200);
    // 200 ms is about 4 steps; the limit leaves room for buffering.
    QVERIFY(bar->value() < 10);
    Advance(10500);
    QVERIFY(dlg->IsIdle());
    QCOMPARE(bar->value(), 200);
    QCOMPARE(dlg->LengthTime(), 100000);
    // The thumb to 100 is 5 s.
    bar->setSliderDown(true);
    bar->setSliderPosition(100);
    bar->setSliderDown(false);
    QCOMPARE(dlg->PositionTime(), 50000);
    QCOMPARE(dlg->Control<QLabel>(103)->text(), QStringLiteral(" 0:00:05.0"));
    // Page right at 9 s goes to 11 s, beyond the end; playing from there ends at once.
    bar->setSliderDown(true);
    bar->setSliderPosition(180);
    bar->setSliderDown(false);
    QCOMPARE(dlg->PositionTime(), 90000);
    // A page is 40 steps or 2 s, so 90000 becomes 110000. The position may pass the end, while the
    // bar stays at its maximum of 200.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(dlg->PositionTime(), 110000);
    QCOMPARE(bar->value(), 200);
    dlg->Play();
    Advance(300);
    QVERIFY(dlg->IsIdle());
    dlg->PostClose();
    // PostClose only asks for the close, so the check keeps running events until the window is
    // gone.
    QTRY_VERIFY(!dlg->Window());
  }

  void spaceTypesInTheTitleAndScrubsElsewhere() {
    PlaySettings s;
    auto dlg = OpenPlay(s, 0);
    // Playing starts on opening, and the title is edited with the player stopped.
    Key(*dlg, Qt::Key_Escape);
    QVERIFY(dlg->IsIdle());
    auto* title = dlg->Control<QLineEdit>(120);
    QVERIFY(title->isEnabled());
    title->setFocus();
    // Puts the cursor at the end without selecting, so that the space is appended and does not
    // replace the text.
    title->end(false);
    Key(*dlg, Qt::Key_Space, title);
    QCOMPARE(title->text(), QStringLiteral("Ten seconds "));
    QVERIFY(dlg->IsIdle());
    auto* stop = dlg->Control<QPushButton>(113);
    stop->setFocus();
    // On a button the same key starts scrubbing instead of pressing it: the player loops, and
    // control 112 shows as checked.
    Key(*dlg, Qt::Key_Space, stop);
    QVERIFY(dlg->IsLooping());
    QVERIFY(dlg->Control<QPushButton>(112)->isChecked());
    Key(*dlg, Qt::Key_Escape, stop);
    QVERIFY(dlg->IsIdle());
    dlg->PostClose();
    QTRY_VERIFY(!dlg->Window());
    // The edited title comes back with flags bit 1.
    QCOMPARE(s.title, std::string("Ten seconds "));
    QVERIFY(s.flags & PlaySettings::kTitleEdited);
  }

  void pageKeysAndPreviousTrack_data() {
    QTest::addColumn<int>("flags");
    // Holds either a Qt key code or the id of a button to click. The test tells them apart by
    // size: ids such as 114 are below 1000, Page Up and Page Down far above.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("stopAtTenths");
    QTest::addColumn<int>("result");  // 0: still open
    QTest::newRow("Page Up without bit 5") << 0 << int(Qt::Key_PageUp) << 0 << 0;
    QTest::newRow("Page Down without bit 6") << 0 << int(Qt::Key_PageDown) << 0 << 0;
    QTest::newRow("Page Up with bit 5") << 0x20 << int(Qt::Key_PageUp) << 0 << 2;
    QTest::newRow("Page Down with bit 6") << 0x40 << int(Qt::Key_PageDown) << 0 << 3;
    // Go to Start depends on the position: near the start, at 0.5 s, it leaves for the previous
    // track with result 2, but at 1.5 s it only goes back to the beginning and the dialog stays
    // open.
    QTest::newRow("Go to Start at 0.5 s with bit 5") << 0x20 << 114 << 5 << 2;
    QTest::newRow("Go to Start at 1.5 s with bit 5") << 0x20 << 114 << 15 << 0;
    QTest::newRow("Go to End with bit 6") << 0x40 << 117 << 5 << 3;
  }
  void pageKeysAndPreviousTrack() {
    QFETCH(int, flags);
    QFETCH(int, key);
    QFETCH(int, stopAtTenths);
    QFETCH(int, result);
    PlaySettings s;
    auto dlg = OpenPlay(s, static_cast<std::uint16_t>(flags));
    if (flags & 0x20)
      QCOMPARE(dlg->Item(114)->toolTip(), QStringLiteral("Go to Start / Previous Track (Home/PgUp)"));
    if (key > 1000) {
      Key(*dlg, Qt::Key(key));
    } else {
      Advance(stopAtTenths * 100);
      // Tenths of a second times 1000 give position units, so 15 becomes 15000. The player may be
      // off by 1000, which is 0.1 s.
      QVERIFY2(std::abs(dlg->PositionTime() - stopAtTenths * 1000) <= 1000, qPrintable(QString::number(dlg->PositionTime())));
      QTest::mouseClick(dlg->Control<QPushButton>(key), Qt::LeftButton);
      QCoreApplication::processEvents();
      if (result == 0) QCOMPARE(dlg->PositionTime() < 1000, true);  // back at the start
    }
    QCoreApplication::processEvents();
    if (result == 0) {
      QVERIFY(dlg->Window());
      // While the dialog is open the result is still 1; 2 and 3 mean previous and next track.
      QCOMPARE(dlg->result, 1);
      dlg->PostClose();
    } else {
      QCOMPARE(dlg->result, result);
    }
    QTRY_VERIFY(!dlg->Window());
  }

  void autoCloseAfterPlayingUnlessPlayedAgain() {
    PlaySettings s;
    auto dlg = OpenPlay(s, PlaySettings::kAutoClose);
    // Steps until playing ends, with a limit of 12 s so that a player that never stops fails the
    // test instead of hanging it.
    for (int ms = 0; ms < 12000 && !dlg->IsIdle(); ms += 10) Advance(10);
    QVERIFY(dlg->IsIdle());
    QVERIFY(dlg->AutoCloseArmed());
    // The delay is 1.2 s: after 1.1 s the window must still be there, and after 1.3 s it must be
    // gone.
    Advance(1100);
    QVERIFY(dlg->Window());
    Advance(200);
    QTRY_VERIFY(!dlg->Window());

    PlaySettings again;
    dlg = OpenPlay(again, PlaySettings::kAutoClose);
    for (int ms = 0; ms < 12000 && !dlg->IsIdle(); ms += 10) Advance(10);
    Advance(600);
    QVERIFY(dlg->AutoCloseArmed());
    // Home goes first so that Play has the whole file ahead of it. Playing from the end would stop
    // at once, and the dialog would not be busy 2 s later.
    Key(*dlg, Qt::Key_Home);
    Key(*dlg, Qt::Key_F9);  // Play within the 1.2 s
    QVERIFY(!dlg->AutoCloseArmed());
    Advance(2000);
    QVERIFY(dlg->Window());
    QVERIFY(!dlg->IsIdle());
    dlg->PostClose();
    QTRY_VERIFY(!dlg->Window());
  }

  void dbEditClicksTypingAndSilence() {
    QWidget host;
    // Declared after its parent so that it is destroyed first; the other way round the parent
    // would delete an object on the stack.
    LDBEdit edit(&host);
    edit.resize(232, 24);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    int notified = 0;
    connect(&edit, &LDBEdit::valueEdited, &edit, [&] { ++notified; });
    // The slider begins where the edit field ends. Its first pixel is the bottom of the range,
    // -36, and the last pixel of the control is the top, 12.
    QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(edit.EditWidth(), 12));
    QCOMPARE(edit.Value(), -36);
    QCOMPARE(edit.Edit()->text(), QStringLiteral("-36dB"));
    QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(edit.width() - 1, 12));
    QCOMPARE(edit.Value(), 12);
    QCOMPARE(notified, 2);
    edit.Edit()->selectAll();
    QTest::keyClicks(edit.Edit(), "-6");
    QCOMPARE(edit.Value(), -6);
    QCOMPARE(edit.Edit()->text(), QStringLiteral("-6"));  // the typed text stays
    // Typing "-6" is two key presses and may notify for each, so only a lower bound is checked.
    QVERIFY(notified >= 3);
    const int before = notified;
    QTest::keyClick(edit.Edit(), Qt::Key_Up);  // works without a mouse
    QCOMPARE(edit.Value(), -5);
    QCOMPARE(notified, before + 1);
    // Set by the program: limited to the range first, never notified.
    edit.SetValue(-127);
    QCOMPARE(edit.Value(), -36);
    QCOMPARE(edit.Edit()->text(), QStringLiteral("-36dB"));
    // With the wider range -127 is no longer raised to -36, and it is shown as silence.
    edit.SetRange(-127, 12);
    edit.SetValue(-127);
    QCOMPARE(edit.Edit()->text(), QStringLiteral("--dB"));
    QCOMPARE(notified, before + 1);
  }

  void levelMeterClampsAndPaints() {
    LDBDisplay meter;
    meter.resize(193, 21);  // W = 192, H = 20 inside the sunken edge
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    LevelRecord r;
    r.count = 2;
    // Both levels lie outside the scale of -36 to 12 dB and are limited to its ends: -40 becomes
    // -36 and 20 becomes 12.
    r.levels[0] = -40;
    r.levels[1] = 20;
    meter.SetLevels(r);
    QCOMPARE(meter.ChannelCount(), 2);
    QCOMPARE(meter.Level(0), -36);
    QCOMPARE(meter.Level(1), 12);
    const QImage image = meter.grab().toImage();
    // The grabbed image is in device pixels, so logical points are scaled by its ratio before the
    // lookup.
    const auto at = [&](int x, int y) { return image.pixelColor(QPoint(x, y) * image.devicePixelRatio()); };
    QCOMPARE(at(5, 4), QColor(Qt::black));       // channel 0: empty
    QVERIFY(at(100, 14).green() > 150 && at(100, 14).red() < 50);  // channel 1: green below 0 dB
    QVERIFY(at(170, 14).red() > 150 && at(170, 14).green() < 50);  // red from three quarters
    // The argument is a level in dB: 48 dB over 192 pixels is 4 pixels per dB, and 0 dB lies 36 dB
    // above the bottom, so 36 * 4 = 144. That is also where green turns to red.
    QCOMPARE(meter.BarEnd(0), 144);
  }

  // From the middle to the left edge: 6 once (rewind starts), back inside: 7 once;
  // the release moves the play position to the frame under the pointer.
  void draggingTheWaveformToTheLeftEdgeAndBack() {
    PlaySettings s;
    auto dlg = OpenPlay(s, 0);
    Key(*dlg, Qt::Key_Escape);
    // Playing is stopped and the builder has finished, so nothing but the mouse moves the view
    // from here on.
    QTRY_VERIFY(dlg->Builder().IsIdle());
    auto* wave = dlg->Control<LWaveWindow>(105);
    std::vector<int> codes;
    connect(wave, &LWaveWindow::notify, wave, [&](int c) { codes.push_back(c); });
    const int middle = wave->width() / 2, y = wave->height() / 2;
    QTest::mousePress(wave, Qt::LeftButton, {}, QPoint(middle, y));
    QTest::mouseMove(wave, QPoint(10, y));
    // Both this move and the next are at or past the edge, yet code 6 is expected once: it reports
    // crossing the edge, not each move beyond it.
    QTest::mouseMove(wave, QPoint(0, y));
    QTest::mouseMove(wave, QPoint(-5, y));
    QCoreApplication::processEvents();
    QVERIFY(dlg->IsWinding());
    Advance(300);
    QTest::mouseMove(wave, QPoint(40, y));
    QTest::mouseMove(wave, QPoint(60, y));
    QCoreApplication::processEvents();
    QVERIFY(!dlg->IsWinding());
    std::int64_t expected;
    {
      // The frame is read under the view's lock, after the rewind has stopped and before the
      // release moves the play position.
      std::lock_guard guard(dlg->View().lock);
      expected = dlg->View().FrameOf(60 - 1);  // the view's columns start inside its edge
    }
    QTest::mouseRelease(wave, Qt::LeftButton, {}, QPoint(60, y));
    QCoreApplication::processEvents();
    // The final 2 comes from the release.
    QCOMPARE(codes, (std::vector<int>{6, 7, 2}));
    QVERIFY(dlg->IsIdle());
    // Frames at 8000 per second become tenths of a millisecond: frame 4000 would be 5000, or half
    // a second.
    QCOMPARE(dlg->PositionTime(), static_cast<std::int32_t>(expected * 10000 / 8000));
    dlg->PostClose();
    QTRY_VERIFY(!dlg->Window());
  }

  // A small move of the same span shifts the outline and returns only the uncovered
  // columns; a move left of the view, a big move and a new span recompute as needed.
  void waveViewShiftsOnSmallMoves() {
    WaveView v;
    v.SetSize(100, 40);
    // SetRange takes the first frame and the span, and returns the columns to compute as a
    // half-open pair. 1000 frames over 100 columns make 10 frames per column.
    QCOMPARE(v.SetRange(0, 1000), (std::pair<int, int>{0, 100}));  // new span: everything
    // Each column holds its own number, so a later value shows which column it was shifted from.
    for (int x = 0; x < 100; ++x) v.outline[x] = static_cast<std::uint8_t>(x);
    QCOMPARE(v.SetRange(0, 1000), (std::pair<int, int>{0, 0}));    // no move
    // 50 frames are 5 columns, so column 0 now holds 5 and column 94 holds 99. Columns 95 to 99
    // are uncovered, and the pair also takes in 94, one column of overlap.
    QCOMPARE(v.SetRange(50, 1000), (std::pair<int, int>{94, 100}));  // 5 columns left
    QCOMPARE(int(v.outline[0]), 5);
    QCOMPARE(int(v.outline[94]), 99);
    // From 50 back to 20 is 3 columns, so the old column 0 is now column 3. Columns 0 to 2 are
    // uncovered, again with one column of overlap.
    QCOMPARE(v.SetRange(20, 1000), (std::pair<int, int>{0, 4}));    // left of the view: moved right by 3
    QCOMPARE(int(v.outline[3]), 5);
    QCOMPARE(v.SetRange(5000, 1000), (std::pair<int, int>{0, 100}));  // too far: everything
    QCOMPARE(v.SetRange(5000, 2000), (std::pair<int, int>{0, 100}));  // new span
    std::lock_guard guard(v.lock);
    // The view now starts at frame 5000 with 20 frames per column. A frame before it gives -1,
    // frame 6000 gives 1000 / 20 = 50, and 9000 would be 200 but is limited to 100. FrameOf turns
    // 50 back into 6000.
    QCOMPARE(v.ColumnOf(4999), -1);
    QCOMPARE(v.ColumnOf(6000), 50);
    QCOMPARE(v.ColumnOf(9000), 100);  // at most the width
    QCOMPARE(v.FrameOf(50), std::int64_t{6000});
  }

  void recordKeysRestartRetakeAndNext() {
    // A minute of tone, far more than the test uses, so that the input never falls silent during a
    // take.
    input_->script.Tone(440, 12000, 60000);
    RecordSettings s;
    FillRecordSettings(s);
    s.flags = 17;
    s.file = File("Record.wav");
    s.title = "Greeting";
    s.rate = 8000;
    s.channels = 1;
    LFileRecordDlg dlg(s);
    QVERIFY(dlg.Create(nullptr, RecordDialogForm()));
    QVERIFY(dlg.IsRecording());  // at once
    Advance(2000);
    // Buttons 114 and 117 change meaning with the state: during recording they are Restart and
    // Record Next, and once stopped 114 is Go to Start again.
    QCOMPARE(dlg.Item(114)->toolTip(), QStringLiteral("Restart (F6)"));
    QCOMPARE(dlg.Item(117)->toolTip(), QStringLiteral("Record Next (F5)"));
    Key(dlg, Qt::Key_Escape);
    QVERIFY(!dlg.IsRecording());
    QCOMPARE(dlg.Item(114)->toolTip(), QStringLiteral("Go to Start (Home)"));
    const std::int32_t end = dlg.PositionTime();
    QVERIFY(end > 15000 && end <= 20000);
    Key(dlg, Qt::Key_F8);  // records on from the end
    QVERIFY(dlg.IsRecording());
    // TakeStart counts frames while PositionTime counts tenths of a millisecond: an end of 20000
    // is frame 16000.
    QCOMPARE(dlg.TakeStart(), static_cast<std::int64_t>(end) * 8000 / 10000);
    Advance(1000);
    // The second take is dropped and recording goes on from where it began, so the first take is
    // kept and the position falls back to its end.
    Key(dlg, Qt::Key_F7);  // the last take again
    QCOMPARE(dlg.TakeStart(), static_cast<std::int64_t>(end) * 8000 / 10000);
    QCOMPARE(dlg.PositionTime(), end);
    Advance(500);
    QTest::mouseClick(dlg.Control<QPushButton>(116), Qt::LeftButton);  // the Re-Take button
    QCoreApplication::processEvents();
    QVERIFY(dlg.IsRecording());
    QCOMPARE(dlg.PositionTime(), end);
    Key(dlg, Qt::Key_F6);  // from the beginning of the file
    QCOMPARE(dlg.TakeStart(), 0);
    QCOMPARE(dlg.PositionTime(), 0);
    Advance(500);
    Key(dlg, Qt::Key_F5);
    QTRY_VERIFY(!dlg.Window());
    // Record Next closes the dialog with result 2, so that the caller can go on to another
    // recording.
    QCOMPARE(dlg.result, 2);
  }

  // AutoTrim waits for sound at its threshold and trims the silence after it; without
  // AutoTrim a quiet voice is recorded whole from the first moment.
  void quietVoiceWithAndWithoutAutoTrim_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    // The voice lasts 1500 ms. The range allows for a little silence kept around it, but not for
    // the full second before it.
    QTest::newRow("AutoTrim: silence, then sound, trimmed") << 17 << 1400 << 2200;
    QTest::newRow("no AutoTrim: everything") << 1 << 3400 << 3600;
  }
  void quietVoiceWithAndWithoutAutoTrim() {
    QFETCH(int, flags);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    // 1 s of silence, 1.5 s of a quiet voice (about -27 dB below full scale), silence.
    input_->script.Silence(1000).Tone(300, 1500, 1500).Silence(10000);
    RecordSettings s;
    FillRecordSettings(s);
    s.flags = static_cast<std::uint16_t>(flags);
    // Below the voice's -27 dB, so that the voice counts as sound and the silence does not.
    s.threshold = -40;
    s.file = File("quiet.wav");
    s.rate = 8000;
    s.channels = 1;
    LFileRecordDlg dlg(s);
    QVERIFY(dlg.Create(nullptr, RecordDialogForm()));
    Advance(3500);
    Key(dlg, Qt::Key_Escape);
    dlg.PostClose();
    QTRY_VERIFY(!dlg.Window());
    // Read only after the dialog has closed, so that the file is complete.
    SourceRef recorded = OpenAudioReader(s.file);
    QVERIFY(recorded);
    const std::int64_t ms = recorded->GetLength() * 1000 / 8000;
    QVERIFY2(ms >= minMs && ms <= maxMs, qPrintable(QString::number(ms)));
  }

  // The Advanced box's choices are stored as the dialog returns, the record volume
  // last, so that it is [player] volume.
  void recordDialogStoresItsSettings_data() {
    QTest::addColumn<bool>("autoTrim");
    QTest::addColumn<bool>("voice");
    QTest::newRow("voice activated on") << true << true;
    QTest::newRow("AutoTrim off") << false << false;
  }
  void recordDialogStoresItsSettings() {
    QFETCH(bool, autoTrim);
    QFETCH(bool, voice);
    input_->script.Tone(440, 12000, 60000);
    RecordSettings s;
    FillRecordSettings(s);
    // The values FillRecordSettings gives with a fresh settings file, before the test changes any.
    QCOMPARE(int(s.flags), int(PlaySettings::kAutoTrim));
    QCOMPARE(s.rate, 44100u);
    QCOMPARE(int(s.threshold), -24);
    s.file = File("take.wav");
    s.rate = 8000;
    s.channels = 1;
    s.playVolume = -3;
    // Differs from the play volume, so the -9dB found in the file later shows which of the two was
    // stored last.
    s.recordVolume = -9;
    // RunRecordDialog does not return until the dialog closes, so both time and the user's input
    // have to come from timers started before it.
    PumpInBackground();
    auto* finder = new QTimer(timers_.get());
    connect(finder, &QTimer::timeout, finder, [finder, autoTrim, voice] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() != QStringLiteral("Record Control") || !w->isVisible()) continue;
        // Stopped at once, or the next tick would click again while the Advanced box is open.
        finder->stop();
        // Set up before the click on id109, because the click opens a modal box and does not
        // return until that box is closed.
        test::WhenModal(finder, [autoTrim, voice](QWidget* box) {
          auto* trim = box->findChild<QCheckBox*>(QStringLiteral("id101"));
          auto* vor = box->findChild<QCheckBox*>(QStringLiteral("id102"));
          // Clicks 8 pixels from the left, on the check mark itself; the middle of a wide check
          // box can lie outside the part that reacts.
          if (trim->isChecked() != autoTrim) QTest::mouseClick(trim, Qt::LeftButton, {}, QPoint(8, trim->height() / 2));
          // Voice activation can be chosen only while AutoTrim is on, so the second box is touched
          // only then.
          QCOMPARE(vor->isEnabled(), autoTrim);
          if (autoTrim && vor->isChecked() != voice) QTest::mouseClick(vor, Qt::LeftButton, {}, QPoint(8, vor->height() / 2));
          QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("id109")), Qt::LeftButton);
        // Return closes the record dialog itself, after the Advanced box has gone.
        QTimer::singleShot(100, w, [w] { QTest::keyClick(FocusIn(w), Qt::Key_Return); });
      }
    });
    finder->start(20);
    QCOMPARE(RunRecordDialog(nullptr, s), 1);
    const std::string ini = SettingsFile();
    QCOMPARE(GetString(ini, "recorder", "autotrim", "?"), std::string(autoTrim ? "true" : "false"));
    QCOMPARE(GetString(ini, "recorder", "vor", "?"), std::string(voice ? "true" : "false"));
    QCOMPARE(GetString(ini, "recorder", "samplerate", "?"), std::string("8000"));
    QCOMPARE(GetString(ini, "recorder", "channels", "?"), std::string("1"));
    QCOMPARE(GetString(ini, "recorder", "inputchannel", "?"), std::string("-1"));
    QCOMPARE(GetString(ini, "player", "volume", "?"), std::string("-9dB"));
    QCOMPARE(GetString(ini, "player", "threshold", "?"), std::string("-24dB"));
  }

  // The scratch file is fresh and private, and is imported only when it holds audio.
  void scratchRecordingIsImportedOnlyWithAudio_data() {
    QTest::addColumn<int>("input");  // 0 sound, 1 silence with AutoTrim, 2 device fails
    QTest::addColumn<bool>("imported");
    QTest::newRow("sound") << 0 << true;
    QTest::newRow("nothing above the threshold") << 1 << false;
    QTest::newRow("recorder cannot start") << 2 << false;
  }
  void scratchRecordingIsImportedOnlyWithAudio() {
    QFETCH(int, input);
    QFETCH(bool, imported);
    if (input == 0) input_->script.Tone(440, 12000, 60000);
    // With AutoTrim on, recording waits for sound, so a minute of silence leaves nothing to
    // import.
    if (input == 1) input_->script.Silence(60000);
    input_->failOpen = input == 2;
    // A stale file from an earlier run is never taken for the recording.
    const std::string stale = File("Record.wav");
    // Holds a second of real sound, so importing it by mistake would not go unnoticed in the two
    // cases that must import nothing.
    WriteTone(stale, 1);
    RecordSettings s;
    FillRecordSettings(s);
    s.flags = 17;
    s.rate = 8000;
    s.channels = 1;
    PumpInBackground();
    auto* closer = new QTimer(timers_.get());
    connect(closer, &QTimer::timeout, closer, [closer] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("Record Control") && w->isVisible()) {
          closer->stop();
          // The dialog stays open for 200 ms of real time, during which the pump lets up to 2 s of
          // virtual time pass, enough to record something.
          QTimer::singleShot(200, w, [w] { QTest::keyClick(FocusIn(w), Qt::Key_Return); });
        }
    });
    closer->start(20);
    std::string importedPath;
    int mode = 0;
    // The mode is read inside the callback, because the scratch file is deleted once
    // RecordToScratch is done. In the cases without audio the callback must not run, and the path
    // stays empty.
    RecordToScratch(nullptr, s, [&](const std::string& wav) {
      importedPath = wav;
      struct stat st{};
      if (::stat(wav.c_str(), &st) == 0) mode = st.st_mode & 0777;
    });
    QCOMPARE(!importedPath.empty(), imported);
    QVERIFY(s.file != stale);
    QCOMPARE(fs::FileSize(s.file), -1);  // deleted afterwards
    // Readable and writable by the owner, with no rights for anyone else.
    if (imported) QCOMPARE(mode, 0600);
  }

  void recordMixerButtonRunsTheMixerProgram() {
    QTemporaryDir bin;
    const QString log = bin.filePath(QStringLiteral("args"));
    {
      QFile script(bin.filePath(QStringLiteral("pavucontrol")));
      QVERIFY(script.open(QIODevice::WriteOnly));
      script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(log).toUtf8());
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray oldPath = qgetenv("PATH");
    for (const bool installed : {false, true}) {
      // Either a path on which no program is found, or the script's folder ahead of the old path
      // so that it is found before a real pavucontrol.
      qputenv("PATH", installed ? bin.path().toUtf8() + ":" + oldPath : QByteArray("/nonexistent"));
      RecordSettings s;
      FillRecordSettings(s);
      s.file = File("mix.wav");
      LFileRecordDlg dlg(s);
      QVERIFY(dlg.Create(nullptr, RecordDialogForm()));
      // Of the two controls one is shown: 119 when the program can be found, 118 when it cannot.
      // isVisibleTo asks about the control within its dialog.
      QCOMPARE(dlg.Item(119)->isVisibleTo(dlg.Window()), installed);
      QCOMPARE(dlg.Item(118)->isVisibleTo(dlg.Window()), !installed);
      QCOMPARE(dlg.Item(102)->isVisibleTo(dlg.Window()), false);  // the mixer is left alone
      if (installed) {
        QTest::mouseClick(dlg.Control<QPushButton>(119), Qt::LeftButton);
        // The program runs on its own, so the log may not exist yet. An empty result lets the
        // check below try again, and trimming removes the newline echo adds.
        const auto written = [&log] {
          QFile f(log);
          return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        };
        QTRY_COMPARE(written(), QByteArray("--tab=2"));
      }
      dlg.PostClose();
      QTRY_VERIFY(!dlg.Window());
    }
    // The path belongs to the whole process, so it is put back for whatever runs next.
    qputenv("PATH", oldPath);
  }
};

}  // namespace tav

TAV_QTEST_MAIN(tav::AudioDialogTest)
#include "AudioDialogTest.moc"
