// The "Synthesize Speech" dialog offscreen with the real espeak-ng voices: the voice
// list in `tavctl voices` order with preferredspeaker selected (clamped to the last
// voice), a synthesis writing the system's 8000 Hz mono 16-bit prompt format, an
// empty text still giving a file, a Cancel in the progress box keeping the old audio
// and the typed text, and the box shown when no voice is installed.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/tts/SpeechSynthesis.h"
#include "platform/fs/Fs.h"
#include "platform/tts/TtsEngine.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "support/audio/FakeTtsEngine.h"
#include "ui/UiTestSupport.h"
#include "ui/WavFormatCheck.h"
#include "ui/speech/LSynthesizeDlg.h"

using namespace tav;

namespace {

// Reads the whole file unchanged; one that cannot be opened gives an empty vector.
std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// The dialog is a real Qt widget driven through its child controls, while message and progress
// boxes go to a ScriptedUi that records them and can cancel a synthesis.
class SpeechDialogTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  ui::ScriptedUi ui_;
  std::unique_ptr<QObject> timers_;

  // Lies in the folder that init() creates through TheFolders().ogms.
  std::string Target() const { return dir_->path().toStdString() + "/OGMs/Greeting.wav"; }

  // Opens the dialog on the target; drive gets it while it is open.
  bool WithDialog(std::string* text, const std::function<void(LSynthesizeDlg*, QWidget*)>& drive,
                  const std::string& title = {}) {
    // Set up before the call below, which blocks while the dialog is open. drive gets a null
    // LSynthesizeDlg and works through the widget; it must close the dialog, or WhenModal fails
    // the test after 2 s.
    test::WhenModal(timers_.get(), [&](QWidget* w) { drive(nullptr, w); });
    return RunSynthesizeSpeech(nullptr, Target(), title, text);
  }

  static QListWidget* Voices(QWidget* w) { return w->findChild<QListWidget*>(QStringLiteral("id102")); }
  static QPlainTextEdit* TextEdit(QWidget* w) { return w->findChild<QPlainTextEdit*>(QStringLiteral("id101")); }
  // In these tests "id1" starts the synthesis and "id2" leaves without writing.
  static void Click(QWidget* w, const char* id) { w->findChild<QPushButton*>(QLatin1String(id))->click(); }

 private slots:
  void initTestCase() {
    // A skip here skips every test function of the class.
    if (VoiceCount() == 0) QSKIP("no espeak-ng voice installed");
  }
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    UseDataFolder(dir_->path().toStdString() + "/");
    fs::CreateDirectories(TheFolders().ogms);
    ui::SetCurrent(&ui_);
    // ui_ lives as long as the test object, so boxes recorded by an earlier test would upset the
    // counts checked later.
    ui_.Clear();
    timers_ = std::make_unique<QObject>();
  }
  void cleanup() {
    timers_.reset();
    QCoreApplication::processEvents();
    ui::SetCurrent(nullptr);
    dir_.reset();
  }

  void synthesisWritesThePromptFormatWithThePreferredVoice() {
    // Stored before the dialog opens, since it decides the row selected at the start.
    Write(SettingsFile(), keys::kPreferredSpeaker, 2);
    // Goes both ways: it fills the edit field and, after a successful synthesis, holds the edited
    // text.
    std::string text = "Thank you for calling.";
    QStringList shown;
    int selected = -1;
    QString caption;
    const bool written = WithDialog(&text, [&](LSynthesizeDlg*, QWidget* w) {
      caption = w->windowTitle();
      for (int i = 0; i < Voices(w)->count(); ++i) shown << Voices(w)->item(i)->text();
      selected = Voices(w)->currentRow();
      QCOMPARE(TextEdit(w)->toPlainText(), QStringLiteral("Thank you for calling."));
      TextEdit(w)->setPlainText(QStringLiteral("Press one for sales."));
      // Moves off the preselected row 2, so the 1 read back later shows that the choice was saved.
      Voices(w)->setCurrentRow(1);
      if (const QByteArray dir = qgetenv("TAV_SCREENSHOTS"); !dir.isEmpty()) {
        fs::CreateDirectories(dir.toStdString());
        w->resize(460, 360);
        QCoreApplication::processEvents();
        QVERIFY(w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/synthesize-speech.png")));
      }
      Click(w, "id1");
    }, "Greeting");
    QVERIFY(written);
    QCOMPARE(caption, QStringLiteral("Synthesize Speech - Greeting"));
    QCOMPARE(shown.size(), VoiceCount());
    // List rows match voice numbers, which is why a row can be stored as the preferred speaker.
    for (int i = 0; i < shown.size(); ++i) QCOMPARE(shown[i].toStdString(), VoiceName(i));
    QCOMPARE(selected, 2);
    QCOMPARE(text, std::string("Press one for sales."));
    FlushFile(SettingsFile());
    QCOMPARE(Read(SettingsFile(), keys::kPreferredSpeaker), 1);
    const test::WavFormat f = test::FormatOf(Target());
    // Format tag 1 is uncompressed PCM.
    QCOMPARE(f.tag, 1u);
    QCOMPARE(f.channels, 1u);
    QCOMPARE(f.rate, 8000u);
    QCOMPARE(f.bits, 16u);
    QVERIFY2(f.frames > 4000, "less than half a second of speech");
    QCOMPARE(ui_.Progresses().size(), std::size_t{1});
    QCOMPARE(ui_.Progresses()[0].title, std::string("Synthesize Voice"));
    // Nothing left beside the target.
    QCOMPARE(QDir(dir_->path() + QStringLiteral("/OGMs")).entryList(QDir::Files).size(), 1);
  }

  // The data folder is new, so no preferred speaker is stored. The null text pointer shows that a
  // caller need not supply a text.
  void anOwnerWhoChoseNoVoiceStartsOnTheDefaultVoice() {
    int selected = -1;
    QString name;
    QVERIFY(!WithDialog(nullptr, [&](LSynthesizeDlg*, QWidget* w) {
      selected = Voices(w)->currentRow();
      name = Voices(w)->currentItem()->text();
      Click(w, "id2");
    }));
    QCOMPARE(selected, DefaultVoice());
    // With a single voice, that one is selected whatever its name.
    if (VoiceCount() > 1) QCOMPARE(name, QStringLiteral("English (America)"));
  }

  // 100000 is clamped to the last row; with five voices that would be row 4. OK then stores the
  // clamped number over the old one.
  void emptyTextGivesAFileAndAPreferenceBeyondTheLastVoiceTakesTheLast() {
    Write(SettingsFile(), keys::kPreferredSpeaker, 100000);
    int selected = -1;
    QVERIFY(WithDialog(nullptr, [&](LSynthesizeDlg*, QWidget* w) {
      selected = Voices(w)->currentRow();
      Click(w, "id1");
    }));
    QCOMPARE(selected, VoiceCount() - 1);
    const test::WavFormat f = test::FormatOf(Target());
    QCOMPARE(f.rate, 8000u);
    QCOMPARE(f.channels, 1u);
    FlushFile(SettingsFile());
    QCOMPARE(Read(SettingsFile(), keys::kPreferredSpeaker), VoiceCount() - 1);
  }

  void cancelledSynthesisKeepsTheOldAudioAndTheText() {
    const std::string old = "RIFF-old-audio";
    { std::ofstream(Target(), std::ios::binary) << old; }
    Write(SettingsFile(), keys::kPreferredSpeaker, 0);
    // Must be set beforehand, because the synthesis and its progress box run inside the click on
    // "id1".
    ui_.CancelProgressAfter(1);
    std::string text = "Original";
    bool stillOpen = false;
    QString keptText;
    const bool written = WithDialog(&text, [&](LSynthesizeDlg*, QWidget* w) {
      TextEdit(w)->setPlainText(QStringLiteral("A long text that is never spoken to the end."));
      // Row 3 differs from the stored 0, so the last check shows that a cancelled synthesis does
      // not save the voice.
      Voices(w)->setCurrentRow(3);
      Click(w, "id1");
      // Read straight after the click: the cancel ends only the synthesis, and the dialog stays
      // open until "id2".
      stillOpen = w->isVisible();
      keptText = TextEdit(w)->toPlainText();
      Click(w, "id2");
    });
    QVERIFY(!written);
    QVERIFY(stillOpen);
    QCOMPARE(keptText, QStringLiteral("A long text that is never spoken to the end."));
    QCOMPARE(text, std::string("Original"));
    const auto bytes = Bytes(Target());
    // The old content is compared byte for byte, so a cancelled synthesis must leave the target
    // untouched, and the file count shows that no partial file stays beside it.
    QCOMPARE(std::string(bytes.begin(), bytes.end()), old);
    QCOMPARE(QDir(dir_->path() + QStringLiteral("/OGMs")).entryList(QDir::Files).size(), 1);
    FlushFile(SettingsFile());
    QCOMPARE(Read(SettingsFile(), keys::kPreferredSpeaker), 0);
  }

  void withoutVoicesTheEngineBoxInsteadOfTheDialog() {
    auto fake = std::make_shared<test::FakeTtsEngine>();
    fake->voices.clear();
    tts::TtsEngines().Register("no-voices", fake, 100);
    // Called without WithDialog() because no modal widget is expected; the call has to return by
    // itself.
    const bool written = RunSynthesizeSpeech(nullptr, Target());
    // Unregistered before the checks: a failing one returns at once and would leave the voiceless
    // engine registered.
    tts::TtsEngines().Unregister("no-voices");
    QVERIFY(!written);
    QCOMPARE(ui_.Shown().size(), std::size_t{1});
    QCOMPARE(ui_.Shown()[0].title, std::string(kNoSpeechEngineTitle));
    QVERIFY(!QFile::exists(QString::fromStdString(Target())));
  }
};

TAV_QTEST_MAIN(SpeechDialogTest)
#include "SpeechDialogTest.moc"
