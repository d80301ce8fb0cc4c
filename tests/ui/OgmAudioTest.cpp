// The OGM editor's audio and what calls make of the editor's rules, offscreen on a
// scratch data folder: a WAV or MP3 file (made by sox and lame) loaded as an 8000 Hz
// mono 16-bit OGM and queued for level processing; a cancelled or unreadable import
// keeping the old audio; a recording replacing it only when it holds frames; speech
// synthesized into the OGM with the notes taken back; Play Message; Clear Audio; the
// list's row icons and context menu; and caller-ID rules written by the editor,
// followed by real scripted calls (tavctl call) that route as the buttons' labels say.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/tts/SpeechSynthesis.h"
#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/mixer/MixerBackend.h"
#include "platform/process/Process.h"
#include "platform/ui/Ui.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui/UiTestSupport.h"
#include "ui/WavFormatCheck.h"
#include "ui/ogm/OgmAudio.h"
#include "ui/ogm/OgmEditor.h"
#include "ui/ogm/OgmPages.h"

using namespace tav;

namespace {

// Joins the three parts without adding a separator or a dot, so the folder must end in a slash and
// ext must bring its own dot: Ogm("Main", ".wav") gives Main.wav in the OGM folder. The folder is
// asked for on every call, so a path kept from one test must not be reused after init() has
// selected another data folder.
std::string Ogm(const std::string& name, const char* ext) { return TheFolders().ogms + name + ext; }

// Reads byte for byte, with no line-end translation. A file that cannot be opened gives an empty
// string, the same as an empty file, so a comparison with non-empty text also fails when the file
// is gone.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary that is closed at the end of the statement, so the text has been
// handed to the file system before the caller goes on to open a page or start a program that reads
// it. Earlier content is replaced.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Flushes before reading, so that the flag is judged after any settings still waiting to be
// written have gone to the file.
bool Modified() {
  FlushFile(SettingsFile());
  return Read(SettingsFile(), keys::kIvrModified);
}

// Runs a tool to its end; its output goes to log.
int Run(const std::vector<std::string>& args, const std::string& log) {
  // Output and errors share one log, so the messages of a failing tool stay together in the
  // scratch folder.
  process::StartOptions o;
  o.nullStdin = true;
  o.stdoutFile = log;
  o.stderrFile = log;
  o.callerWaits = true;
  const process::Started child = process::StartProgram(args, o);
  // A program that did not start and one whose wait gives no exit value both come back as -1, so
  // neither can pass for success; callers compare with 0.
  if (!child.ok) return -1;
  return process::WaitProgram(child.pid, 60000).value_or(-1);
}

// Keeps the tests off the machine's real mixer.
class NoMixer final : public mixer::MixerBackend {
 public:
  // Whatever is asked for, the answer is a null card, so code that goes through this backend gets
  // no card to change levels on.
  std::unique_ptr<mixer::MixerCard> Open(int, bool) override { return nullptr; }
};

// A queue that only notes what it was given.
struct QueuedFiles {
  // Guards paths, which the queue's callback appends to while the test body reads it.
  std::mutex lock;
  std::vector<std::string> paths;
  // Looks up to 500 times with 10 ms between looks, so it gives up after about five seconds. It
  // returns a copy as soon as count paths are there; after a timeout it returns what has arrived,
  // and the caller's comparison then shows the shortfall. Wait(0) returns at once, because a size
  // is at least 0.
  std::vector<std::string> Wait(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        // The lock is held for the look alone. Sleeping with it held would block the very callback
        // being waited for.
        std::lock_guard g(lock);
        if (paths.size() >= count) return paths;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so a path that arrived during it still counts.
    std::lock_guard g(lock);
    return paths;
  }
};

}  // namespace

// Qt Test calls init() before and cleanup() after each test function and each data row, so a row
// starts with its own folder, queue and timers. The helpers below rely on that state and must not
// run before init() has set it.
class OgmAudioTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  // Lives as long as the test object, unlike the folder and the queue, so init() has to clear what
  // the previous test left in it.
  ui::ScriptedUi ui_;
  // Owner of the timers and dialog hooks of one test. Destroying it in cleanup() ends timers
  // parented to it, even when a failed check left the test function early.
  std::unique_ptr<QObject> timers_;
  QueuedFiles queued_;
  // The callback given to the queue captures this and writes to queued_, so the queue must be
  // stopped and gone before queued_ is. Declaring it after queued_ gives that order at destruction
  // too.
  std::unique_ptr<AlcQueue> queue_;
  std::string tools_;  // sox and lame output

  // The trailing slash matters: callers append names such as "tools/" or "script.txt" directly.
  std::string Data() const { return dir_->path().toStdString() + "/"; }

  // Replaces the whole .ini with an [ivr] section. Text in ivr must be complete key=value lines,
  // each with its own line end; without it the section is there but empty, and the OGM runs on
  // defaults.
  void MakeOgm(const std::string& name, const std::string& ivr = {}) {
    WriteText(Ogm(name, ".ini"), "[ivr]\n" + ivr);
  }

  // A tone from sox at rate and channels, as WAV or (through lame) MP3.
  std::string MakeTone(const std::string& name, int rate, int channels, double seconds, bool mp3) {
    // The WAV is made in both cases, since lame encodes from it, and it stays beside the MP3. An
    // empty result means a tool failed; its output is then in sox.log or lame.log.
    const std::string wav = tools_ + name + ".wav";
    // With -n sox reads no input file, and the tone comes from the synth effect named after the
    // output file. A duration of 2.0 is passed as "2.000000".
    if (Run({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", wav, "synth",
             std::to_string(seconds), "sine", "440"},
            tools_ + "sox.log") != 0)
      return {};
    if (!mp3) return wav;
    const std::string out = tools_ + name + ".mp3";
    if (Run({"lame", "--quiet", "-b", "64", wav, out}, tools_ + "lame.log") != 0) return {};
    return out;
  }

  // Opens the Message page of name on its own; body drives it, then it is cancelled.
  void WithMessagePage(const std::string& name, const std::function<void(OgmMessagePage&)>& body) {
    // The hook is set before DoModal because DoModal does not return until the page is closed,
    // which the Cancel command after body does. A failed check inside body leaves body alone, so
    // the Cancel is still sent and the test does not hang.
    OgmMessagePage page(name);
    test::WhenModal(timers_.get(), [&](QWidget*) {
      body(page);
      page.HandleCommand(LDialog::kIdCancel, LDialog::kClicked);
    });
    page.DoModal(nullptr, OgmMessageForm());
  }

  // Matches ".part" anywhere in the name, so both Main.part.wav and Main.wav.part would count as a
  // leftover of an import or recording.
  std::vector<std::string> PartFiles() const {
    std::vector<std::string> out;
    for (const QString& f : QDir(QString::fromStdString(TheFolders().ogms)).entryList(QDir::Files))
      if (f.contains(QStringLiteral(".part"))) out.push_back(f.toStdString());
    return out;
  }

 private slots:
  // The data folder comes first, because TheFolders(), the tool folder and the queue's file all
  // take their paths from it.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    UseDataFolder(Data());
    fs::CreateDirectories(TheFolders().ogms);
    tools_ = Data() + "tools/";
    fs::CreateDirectories(tools_);
    ui::SetCurrent(&ui_);
    ui_.Clear();
    timers_ = std::make_unique<QObject>();
    {
      std::lock_guard g(queued_.lock);
      queued_.paths.clear();
    }
    // The callback stands in for the level processing: it notes the path under the lock and leaves
    // the audio file as it is, so a test can check the file as the import wrote it.
    queue_ = std::make_unique<AlcQueue>(Data() + "bgalc.dat", [this](const std::string& path, const LThread&) {
      std::lock_guard g(queued_.lock);
      queued_.paths.push_back(path);
    }, 1);
    // A plain pointer is handed over while queue_ keeps ownership, so it has to be withdrawn
    // before queue_ is reset.
    SetAlcQueue(queue_.get());
  }
  // The order counts. Timers go first so that none fires into a finished test, and the queue is
  // withdrawn before it is stopped and destroyed. The folder goes last, since the queue's file
  // lies in it.
  void cleanup() {
    timers_.reset();
    QCoreApplication::processEvents();
    SetAlcQueue(nullptr);
    queue_->Stop();
    queue_.reset();
    ui::SetCurrent(nullptr);
    dir_.reset();
  }

  // Both rows start at 44100 Hz in stereo, so rate and channels must be converted in either case;
  // the rows differ in the decoder used.
  void loadedFileBecomesAPromptFormatOgmQueuedForLevels_data() {
    QTest::addColumn<bool>("mp3");
    QTest::newRow("MP3 44100 Hz stereo") << true;
    QTest::newRow("WAV 44100 Hz stereo") << false;
  }
  void loadedFileBecomesAPromptFormatOgmQueuedForLevels() {
    QFETCH(bool, mp3);
    const std::string file = MakeTone("tone", 44100, 2, 2.0, mp3);
    QVERIFY2(!file.empty(), "sox or lame failed");
    MakeOgm("Main");
    // This text is no WAV file, so the format checks below would fail if the old file were still
    // in place.
    WriteText(Ogm("Main", ".wav"), "old audio");
    // Queued before the page opens, because ChangeAudio asks for the file while the page is
    // running.
    ui_.PushFileAnswer(file);
    bool changed = false;
    WithMessagePage("Main", [&](OgmMessagePage& page) { changed = page.ChangeAudio(OgmMessagePage::kLoadAudio); });
    QVERIFY(changed);
    QCOMPARE(ui_.FileDialogs().size(), std::size_t{1});
    QCOMPARE(ui_.FileDialogs()[0].title, std::string("Load New OGM"));
    QCOMPARE(ui_.Progresses().size(), std::size_t{1});
    QCOMPARE(ui_.Progresses()[0].title, std::string("Process Audio File"));
    // Two seconds at 8000 Hz are 16000 frames. The range accepted below allows 100 fewer, for
    // conversion, and 800 more, a tenth of a second.
    const test::WavFormat f = test::FormatOf(Ogm("Main", ".wav"));
    // Format tag 1 is uncompressed PCM in a WAV header.
    QCOMPARE(f.tag, 1u);
    QCOMPARE(f.rate, 8000u);
    QCOMPARE(f.channels, 1u);
    QCOMPARE(f.bits, 16u);
    // Two seconds; an MP3 adds its encoder's padding.
    QVERIFY2(f.frames >= 15900 && f.frames <= 16800, qPrintable(QString::number(f.frames)));
    // Waits for the queue to hand the path over, then compares the whole list, so a second entry
    // already there would fail as well.
    QCOMPARE(queued_.Wait(1), std::vector<std::string>{Ogm("Main", ".wav")});
    FlushFile(SettingsFile());
    // The folder of the chosen file is remembered with its trailing slash, which is how tools_ is
    // spelled.
    QCOMPARE(Read(SettingsFile(), keys::kWavImportDir), tools_);
    QVERIFY(Modified());
    QVERIFY(PartFiles().empty());
  }

  // A Cancel in the progress box, a file that is no audio, or a folder that cannot
  // take the new file: the old audio stays, nothing is queued.
  void failedImportKeepsTheOldAudio_data() {
    // In column how, 0 cancels the progress box and 1 swaps in a file that is no audio. Column box
    // says whether a message is expected: a user who cancelled is not told so again.
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("box");
    QTest::newRow("cancelled") << 0 << false;
    QTest::newRow("not audio") << 1 << true;
  }
  void failedImportKeepsTheOldAudio() {
    QFETCH(int, how);
    QFETCH(bool, box);
    std::string file = MakeTone("tone", 22050, 1, 3.0, true);
    if (how == 1) {
      // The name still ends in .mp3, so the content has to be what gets the file refused.
      file = tools_ + "notes.mp3";
      WriteText(file, std::string(4000, 'x'));
    }
    MakeOgm("Main");
    const std::string old = "RIFF old audio kept";
    WriteText(Ogm("Main", ".wav"), old);
    if (how == 0) ui_.CancelProgressAfter(1);
    ui_.PushFileAnswer(file);
    // Starts as true, so a page whose body did not run cannot pass the check for false.
    bool changed = true;
    WithMessagePage("Main", [&](OgmMessagePage& page) { changed = page.ChangeAudio(OgmMessagePage::kLoadAudio); });
    QVERIFY(!changed);
    QCOMPARE(ReadText(Ogm("Main", ".wav")), old);
    QVERIFY(PartFiles().empty());
    QCOMPARE(ui_.Shown().size(), box ? std::size_t{1} : std::size_t{0});
    if (box) QCOMPARE(ui_.Shown()[0].title, std::string("Load New OGM"));
    QVERIFY(!Modified());
    // An absent event cannot be waited for, so a wrongly queued file gets 50 ms to show up before
    // Wait(0) takes its immediate look.
    QThread::msleep(50);
    QVERIFY(queued_.Wait(0).empty());
  }

  void synthesizedSpeechBecomesTheOgmAndItsNotes() {
    // Speech needs an installed voice; without one the test is skipped, not failed.
    if (VoiceCount() == 0) QSKIP("no espeak-ng voice installed");
    MakeOgm("Main");
    WriteText(Ogm("Main", ".txt"), "Welcome.");
    QString notes;
    bool changed = false;
    WithMessagePage("Main", [&](OgmMessagePage& page) {
      QString spoken;
      // A second hook inside the first: ChangeAudio opens the speech dialog on top of the page and
      // returns after that dialog has closed, so the hook must be set before the call.
      test::WhenModal(timers_.get(), [&](QWidget* w) {
        auto* edit = w->findChild<QPlainTextEdit*>(QStringLiteral("id101"));
        spoken = edit->toPlainText();
        edit->setPlainText(QStringLiteral("Welcome to the sales line."));
        w->findChild<QPushButton*>(QStringLiteral("id1"))->click();
      });
      changed = page.ChangeAudio(OgmMessagePage::kSynthesizeAudio);
      QCOMPARE(spoken, QStringLiteral("Welcome."));
      notes = page.Control<QPlainTextEdit>(OgmMessagePage::kNotes)->toPlainText();
      // The notes are the page's: written only by its OK.
      QCOMPARE(ReadText(Ogm("Main", ".txt")), std::string("Welcome."));
      // OK is sent here so that the notes are written. The Cancel that WithMessagePage sends
      // afterwards does not undo them, as the file check below shows.
      page.HandleCommand(LDialog::kIdOk, LDialog::kClicked);
    });
    QVERIFY(changed);
    QCOMPARE(notes, QStringLiteral("Welcome to the sales line."));
    QCOMPARE(ReadText(Ogm("Main", ".txt")), std::string("Welcome to the sales line."));
    const test::WavFormat f = test::FormatOf(Ogm("Main", ".wav"));
    QCOMPARE(f.rate, 8000u);
    QCOMPARE(f.channels, 1u);
    QCOMPARE(f.bits, 16u);
    // More than half a second at 8000 Hz. The bound is loose because the length depends on the
    // installed voice.
    QVERIFY(f.frames > 4000);
    QCOMPARE(queued_.Wait(1), std::vector<std::string>{Ogm("Main", ".wav")});
    QVERIFY(Modified());
  }

  // Record: the Record Control dialog on a virtual microphone, closed after a moment;
  // a recording becomes the OGM's audio, and one in which AutoTrim found nothing to
  // keep leaves the old audio.
  void recordingReplacesTheAudioOnlyWithFrames_data() {
    QTest::addColumn<bool>("voice");
    QTest::newRow("voice") << true;
    QTest::newRow("silence") << false;
  }
  void recordingReplacesTheAudioOnlyWithFrames() {
    QFETCH(bool, voice);
    VirtualLoop loop;
    Loop::SetCurrent(&loop);
    auto devices = std::make_shared<VirtualWaveBackend>();
    devices->AddOutput("Speakers");
    std::shared_ptr<VirtualWaveCard> input = devices->AddInput("Microphone");
    if (voice) input->script.Tone(440, 12000, 60000);
    else input->script.Silence(60000);
    WaveRegistry::Register(devices);
    NoMixer noMixer;
    mixer::MixerBackends().Register("none", noMixer, 100);
    // Virtual time passes from a Qt timer while the dialogs run their loops.
    auto* pump = new QTimer(timers_.get());
    // Each tick, 2 ms apart at best, moves virtual time on by 20 ms, so recording runs up to ten
    // times faster than real time.
    connect(pump, &QTimer::timeout, pump, [&loop] { loop.AdvanceMs(20); });
    pump->start(2);
    QString recordTitle;
    auto* closer = new QTimer(timers_.get());
    // Looks every 20 ms for the visible Record Control window, then stops itself so that the
    // closing key is scheduled once.
    connect(closer, &QTimer::timeout, closer, [closer, &recordTitle] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("Record Control") && w->isVisible()) {
          closer->stop();
          if (auto* t = w->findChild<QLineEdit*>(QStringLiteral("id120"))) recordTitle = t->text();
          // The 300 ms are real time, up to about three seconds of virtual recording. With w as
          // context the call is dropped if the dialog has gone by then.
          QTimer::singleShot(300, w, [w] {
            QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return);
          });
        }
    });
    closer->start(20);
    MakeOgm("Main");
    const std::string old = "RIFF old audio kept";
    WriteText(Ogm("Main", ".wav"), old);
    // Starts as the opposite of the expected result, so a call that did not happen fails in both
    // rows.
    bool changed = !voice;
    WithMessagePage("Main", [&](OgmMessagePage& page) { changed = page.ChangeAudio(OgmMessagePage::kRecordAudio); });
    // The timer belongs to timers_, which outlives this function, while its callback refers to the
    // local loop. It must stop before loop goes out of scope.
    pump->stop();
    // Both are unregistered ahead of the checks, because a failed check returns at once and would
    // leave the registry pointing at the local noMixer.
    WaveRegistry::Unregister(devices.get());
    mixer::MixerBackends().Unregister("none");
    QCOMPARE(recordTitle, QStringLiteral("Main"));
    QCOMPARE(changed, voice);
    if (voice) {
      const test::WavFormat f = test::FormatOf(Ogm("Main", ".wav"));
      QCOMPARE(f.rate, 8000u);
      QCOMPARE(f.channels, 1u);
      QCOMPARE(f.bits, 16u);
      // 800 frames are a tenth of a second, enough to show that sound was kept after trimming.
      QVERIFY2(f.frames > 800, qPrintable(QString::number(f.frames)));
      QCOMPARE(queued_.Wait(1), std::vector<std::string>{Ogm("Main", ".wav")});
    } else {
      QCOMPARE(ReadText(Ogm("Main", ".wav")), old);
      QVERIFY(!Modified());
    }
    QVERIFY(PartFiles().empty());
  }

  // Play Message: an OGM without audio plays nothing and says nothing; a play device
  // that fails says so in "Sound Card Error", and the list's Play in "Play Device Fail".
  void playMessageWithoutAudioOrDevice() {
    VirtualLoop loop;
    Loop::SetCurrent(&loop);
    auto devices = std::make_shared<VirtualWaveBackend>();  // no output at all
    WaveRegistry::Register(devices);
    NoMixer noMixer;
    mixer::MixerBackends().Register("none", noMixer, 100);
    MakeOgm("Silent");
    MakeOgm("Main");
    {
      // The inner block drops the sink before a page opens the file. 8000 samples at 8000 Hz give
      // one second of audio.
      SinkRef s = OpenWavWriter(Ogm("Main", ".wav"), 8000, 0, 16, 1);
      std::vector<std::int32_t> tone(8000, 4000 * 16);
      s->Write(tone.data(), 8000);
    }
    bool pressed = true;
    WithMessagePage("Silent", [&](OgmMessagePage& page) {
      page.HandleCommand(OgmMessagePage::kPlay, LDialog::kClicked);
      // Read straight after the command: a play that could not start must leave the button
      // unpressed by the time HandleCommand returns.
      pressed = page.IsChecked(OgmMessagePage::kPlay);
    });
    QVERIFY(!pressed);
    QVERIFY(ui_.Shown().empty());
    WithMessagePage("Main", [&](OgmMessagePage& page) {
      page.HandleCommand(OgmMessagePage::kPlay, LDialog::kClicked);
      pressed = page.IsChecked(OgmMessagePage::kPlay);
    });
    QVERIFY(!pressed);
    // The list says it in a box of its own.
    std::string current = "Main";
    OgmListDlg list(current, OgmListDlg::kNone, {});
    // Set again because the page above left it false, which would let the list's check pass
    // unseen.
    pressed = true;
    test::WhenModal(timers_.get(), [&](QWidget*) {
      list.HandleCommand(OgmListDlg::kPlay, LDialog::kClicked);
      pressed = list.IsChecked(OgmListDlg::kPlay);
      list.HandleCommand(LDialog::kIdOk, LDialog::kClicked);
    });
    list.Run(nullptr);
    WaveRegistry::Unregister(devices.get());
    mixer::MixerBackends().Unregister("none");
    QVERIFY(!pressed);
    // Three presses but two boxes: none for Silent, then the page's, then the list's, in that
    // order.
    QCOMPARE(ui_.Shown().size(), std::size_t{2});
    QCOMPARE(ui_.Shown()[0].title, std::string("Sound Card Error"));
    QCOMPARE(ui_.Shown()[0].text,
             std::string("Unable to start playback, please check you have selected the correct play device using "
                         "Settings."));
    QCOMPARE(ui_.Shown()[1].title, std::string("Play Device Fail"));
    // rfind from position 0 tests for a prefix, so the rest of the text is left open.
    QVERIFY(ui_.Shown()[1].text.rfind("Sound play device failed.\r\nPlease check", 0) == 0);
  }

  void clearAudioAsksFirst() {
    MakeOgm("Main");
    WriteText(Ogm("Main", ".wav"), "audio");
    // Answers are used in the order pushed: No for the first clear, Yes for the second.
    ui_.PushAnswer(ui::Answer::No);
    ui_.PushAnswer(ui::Answer::Yes);
    // Both start as the opposite of what is expected, so a body that stops early still fails
    // below.
    bool first = true, second = false;
    WithMessagePage("Main", [&](OgmMessagePage& page) {
      first = page.ChangeAudio(OgmMessagePage::kClearAudio);
      QVERIFY(fs::Exists(Ogm("Main", ".wav")));
      second = page.ChangeAudio(OgmMessagePage::kClearAudio);
    });
    QVERIFY(!first);
    QVERIFY(second);
    QVERIFY(!fs::Exists(Ogm("Main", ".wav")));
    QCOMPARE(ui_.Shown().size(), std::size_t{2});
    QCOMPARE(ui_.Shown()[0].title, std::string("Confirm Clear"));
    QCOMPARE(ui_.Shown()[0].text, std::string("Are you sure you want to clear the audio of this OGM?"));
    QVERIFY(Modified());
  }

  void listRowIconsAndContextMenu() {
    // Answers has no answer key and must show the answering picture; Inner says answer=false and
    // must show the other.
    MakeOgm("Answers");
    MakeOgm("Inner", "answer=false\n");
    std::string current = "Answers";
    OgmListDlg dlg(current, OgmListDlg::kNone, {});
    test::WhenModal(timers_.get(), [&](QWidget*) {
      auto* list = dlg.Control<QTreeWidget>(OgmListDlg::kList);
      // QIcon has no comparison, so icons are drawn at 16 by 16 and their pixels compared.
      const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
      const QImage answer = image(QIcon(QStringLiteral(":/ui/pictures/OgmAnswer.svg")));
      const QImage inner = image(QIcon(QStringLiteral(":/ui/pictures/OgmNoAnswer.svg")));
      // Two pictures that failed to load would be equal empty images, and the row checks below
      // would then prove nothing.
      QVERIFY(answer != inner);
      for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        QCOMPARE(image(row->icon(0)), row->text(0) == QStringLiteral("Inner") ? inner : answer);
      }
      // Turns a freshly built menu into one line of label=command entries, with " off" after a
      // disabled one, such as "&Play=102 off". One comparison then covers order, ids and state.
      const auto states = [&] {
        QStringList out;
        const std::unique_ptr<QMenu> menu = dlg.ContextMenu();
        for (QAction* a : menu->actions())
          out << QStringLiteral("%1=%2%3").arg(a->text()).arg(a->data().toInt()).arg(a->isEnabled() ? "" : " off");
        return out.join(QLatin1Char(','));
      };
      QCOMPARE(states(), QStringLiteral("&Play=102,&New OGM...=104,&Delete=105,&Rename...=106,&Properties...=107"));
      // With two rows selected Delete stays on, while the commands that need a single OGM go off.
      // With none selected, New alone stays on.
      list->selectAll();
      QCOMPARE(states(), QStringLiteral("&Play=102 off,&New OGM...=104,&Delete=105,&Rename...=106 off,"
                                        "&Properties...=107 off"));
      list->clearSelection();
      QCOMPARE(states(), QStringLiteral("&Play=102 off,&New OGM...=104,&Delete=105 off,&Rename...=106 off,"
                                        "&Properties...=107 off"));
      // A menu item runs its button's command: Delete asks first.
      list->topLevelItem(0)->setSelected(true);
      ui_.PushAnswer(ui::Answer::No);
      const std::unique_ptr<QMenu> menu = dlg.ContextMenu();
      for (QAction* a : menu->actions())
        if (a->data().toInt() == OgmListDlg::kDelete) dlg.HandleCommand(a->data().toInt(), LDialog::kClicked);
      QCOMPARE(ui_.Shown().size(), std::size_t{1});
      QCOMPARE(ui_.Shown()[0].title, std::string("Confirm Delete OGM"));
      dlg.HandleCommand(LDialog::kIdOk, LDialog::kClicked);
    });
    QCOMPARE(dlg.Run(nullptr), 1);
  }

  // The list opened by a command whose Ctrl key is still down (a shortcut) selects
  // the current OGM all the same.
  void currentOgmSelectedWhileCtrlIsHeld() {
    MakeOgm("A");
    MakeOgm("B");
    std::string current = "B";
    OgmListDlg dlg(current, OgmListDlg::kNone, {});
    QStringList selected;
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      // The key is down when Fill() runs again, so the selection is made with Ctrl held. It is
      // released afterwards so that the state does not reach later tests.
      QTest::keyPress(w, Qt::Key_Control, Qt::ControlModifier);
      dlg.Fill();
      for (QTreeWidgetItem* row : dlg.Control<QTreeWidget>(OgmListDlg::kList)->selectedItems()) selected << row->text(0);
      QTest::keyRelease(w, Qt::Key_Control);
      dlg.HandleCommand(LDialog::kIdOk, LDialog::kClicked);
    });
    dlg.Run(nullptr);
    // Compares the whole selection, so B switched off and A selected as well would both fail.
    QCOMPARE(selected, QStringList{QStringLiteral("B")});
  }

  // For each caller-ID button, the editor writes the rule "skip to OGM Other" for
  // "555"; then two real calls, one the rule matches and one it does not, must play
  // Other and the answering OGM as the label says.
  void callerIdRulesWrittenByTheEditorRouteRealCalls() {
    fs::CreateDirectories(Data() + "System Prompts");
    fs::CreateDirectories(Data() + "Logs");
    // One line in use, with Main as the OGM that answers. A caller the rule does not match
    // therefore stays on Main.
    WriteText(SettingsFile(), "[line0]\nuse=true\ndevice=0\nname=Line 1\n[settings]\nogm=Main\n");
    for (const char* name : {"Main", "Other"}) {
      // Half a second of silence and a hangup at its end keep each call short.
      MakeOgm(name, "wait=1\nplaycomplete=hangup\n");
      SinkRef s = OpenWavWriter(Ogm(name, ".wav"), 8000, 0, 16, 1);
      std::vector<std::int32_t> silence(4000, 0);
      s->Write(silence.data(), 4000);
    }
    WriteText(Data() + "script.txt", "wait 40\nhangup\n");
    struct Case {
      int button;
      const char* label;
      const char* matches;  // a caller the label's rule applies to
      const char* misses;
    };
    // The pattern is "555" in each case. "1555" contains it without starting with it, so it misses
    // button 126 and matches 129; "15559" has it in the middle, so it matches 127 and misses 128.
    const Case cases[] = {{126, "starts with", "5551234", "1555"},
                          {127, "contains", "15559", "1234"},
                          {128, "does not contain", "1234", "15559"},
                          {129, "doesn't start with", "1555", "5551"}};
    for (const Case& c : cases) {
      test::WhenModal(timers_.get(), [&](QWidget* w) {
        auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("sheetTabs"));
        // The page is brought up before its controls are used, and they are looked up inside the
        // page because ids repeat between pages.
        tabs->setCurrentIndex(2);
        QCoreApplication::processEvents();
        QWidget* page = tabs->widget(2);
        page->findChild<QCheckBox*>(QStringLiteral("id125"))->setChecked(true);
        auto* button = page->findChild<QRadioButton*>(QStringLiteral("id%1").arg(c.button));
        QCOMPARE(button->text(), QString::fromUtf8(c.label));
        button->setChecked(true);
        page->findChild<QLineEdit*>(QStringLiteral("id131"))->setText(QStringLiteral("555"));
        page->findChild<QRadioButton*>(QStringLiteral("id132"))->setChecked(true);
        auto* target = page->findChild<QComboBox*>(QStringLiteral("id133"));
        target->setCurrentIndex(target->findText(QStringLiteral("Other")));
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      });
      QVERIFY(RunOgmProperties(nullptr, "Main"));
      // Main.ini keeps the rule of the current case for both calls; the next case then sets the
      // button, pattern and target anew.
      for (const auto& [caller, played] : {std::pair{c.matches, "Other"}, std::pair{c.misses, "Main"}}) {
        const std::string out = Data() + "call.txt";
        // The call runs in a separate program that sees the same data folder, so the rule must
        // have reached the disk when the sheet closed.
        QCOMPARE(Run({TAVCTL_PATH, "--data", Data(), "call", "--caller", caller, Data() + "script.txt"}, out), 0);
        const std::string transcript = ReadText(out);
        // The leading space and the line end pin the whole entry, for example " play
        // OGMs/Other.wav" at the end of a line.
        const std::string wanted = std::string(" play OGMs/") + played + ".wav\n";
        QVERIFY2(transcript.find(wanted) != std::string::npos,
                 qPrintable(QStringLiteral("%1, caller %2 should play %3:\n%4")
                                .arg(QLatin1String(c.label), QLatin1String(caller), QLatin1String(played),
                                     QString::fromStdString(transcript))));
      }
    }
  }
};

TAV_QTEST_MAIN(OgmAudioTest)
#include "OgmAudioTest.moc"
