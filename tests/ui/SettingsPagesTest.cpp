// The AutoHours and Prompts pages of the settings sheet, the message format chooser
// behind Transfer/Record's button 110 and End-Of-Call Tone Settings, on a scratch
// data folder: defaults, enabling, writes, pages that write only when shown, Cancel,
// the "Format Not Available" loop, and prompts loaded and put back to their default.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <vector>

#include "UiTestSupport.h"
#include "audio/wav/MessageFormat.h"
#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "platform/acm/AcmFormats.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/mixer/MixerBackend.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"
#include "platform/thread/WholeFile.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "ui/format/LWaveFormatDlg.h"
#include "ui/settings/LEndToneDlg.h"
#include "ui/settings/SettingsSheet.h"

namespace tav {
namespace {

// Each test works a real modal dialog from the inside. It arms a callback with test::WhenModal,
// then calls the function that shows the dialog, and the callback drives the controls by their
// numbered object names before closing it. Arming has to come first, because the call returns only
// once the dialog is closed. What the dialog did is then read back from the settings file, from
// prompt and format files, and from the messages and file dialogs that the scripted ui recorded.
// Tests with sound also put a virtual loop and card in place, whose time moves only when the test
// advances it.
QTabWidget* Tabs(QWidget* sheet) { return sheet->findChild<QTabWidget*>(QStringLiteral("sheetTabs")); }
// Brings the page with this title to the front, as a click on its tab does.
QWidget* Show(QWidget* sheet, const QString& title) {
  // The page is looked up by its tab title, so the order of the tabs does not matter here.
  // Bringing it to the front counts as showing it, which decides whether the page writes its keys
  // on OK. An unknown title gives null.
  QTabWidget* tabs = Tabs(sheet);
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == title) {
      tabs->setCurrentIndex(i);
      return tabs->currentWidget();
    }
  return nullptr;
}
template <class T>
T* Find(QWidget* w, int id) {
  // Controls are named "id" plus their number, so 103 is looked up as "id103". Both name and type
  // must match, otherwise the result is null. A null widget also gives null, so the result of Show
  // can be passed straight in.
  return w ? w->findChild<T*>(QStringLiteral("id%1").arg(id)) : nullptr;
}
QLineEdit* Edit(QWidget* w, int id) { return Find<QLineEdit>(w, id); }
QAbstractButton* Button(QWidget* w, int id) { return Find<QAbstractButton>(w, id); }
QComboBox* Combo(QWidget* w, int id) { return Find<QComboBox>(w, id); }
// Picks an entry as the owner does (the control reports the owner's choice).
void Pick(QComboBox* c, const QString& text) {
  // findText gives -1 for a text that is not in the list. The check then ends Pick alone, not the
  // test function that called it.
  const int i = c->findText(text);
  QVERIFY2(i >= 0, qPrintable(text));
  c->setCurrentIndex(i);
  // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user. Without
  // this line, code listening for the owner's choice would never hear of it.
  emit c->activated(i);
}
void Close(QWidget* w, bool ok) {
  // The widget must be a QDialog, as the cast is not checked. The tests expect RunSettingsSheet to
  // return 1 after accept and 2 after reject.
  auto* d = qobject_cast<QDialog*>(w);
  if (ok) d->accept(); else d->reject();
}
void Screenshot(QWidget* w, const QString& name) {
  // The pictures go to a folder two levels above the test program, made if needed. The result of
  // save is not looked at, so a picture that cannot be written fails no test.
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../../screenshots");
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}
// A mono tone or a stereo file at another rate, for the imports.
void WriteTone(const std::string& path, int rate, int channels, int frames, int amplitude) {
  SinkRef sink = OpenWavWriter(path, rate, 0, 16, channels, WavWriteMode::kWhole);
  // The samples are interleaved: 22050 frames in 2 channels make 44100 entries.
  std::vector<std::int32_t> block(static_cast<std::size_t>(frames * channels));
  // A square wave. i / channels is the frame number, so both channels of a stereo file get the
  // same value, and the sign changes every 8 frames. A period is 16 frames, or 500 Hz at a rate of
  // 8000. Amplitude 1000 is written as 16000 and -16000.
  for (int i = 0; i < frames * channels; ++i) block[static_cast<std::size_t>(i)] = (i / channels % 16 < 8 ? amplitude : -amplitude) * 16;
  sink->Write(block.data(), frames);
}
// A mixer backend that has no mixer for any card: Open gives null whatever it is asked for.
class NoMixer final : public mixer::MixerBackend {
 public:
  std::unique_ptr<mixer::MixerCard> Open(int, bool) override { return nullptr; }
};
// A virtual loop and sound card for the page's player, for as long as it lives.
struct VirtualAudio {
  // The members are already built when this body runs, so the loop, the devices and the mixer
  // exist before anything is told of them.
  VirtualAudio() {
    Loop::SetCurrent(&loop);
    WaveRegistry::Register(devices);
    mixer::MixerBackends().Register("none", noMixer, 100);
  }
  // Undoes the constructor in reverse order. The body runs before the members are destroyed, so
  // all three are still alive while they are being taken out.
  ~VirtualAudio() {
    mixer::MixerBackends().Unregister("none");
    WaveRegistry::Unregister(devices.get());
    Loop::SetCurrent(nullptr);
  }
  void Advance(int ms) {
    // Time moves in steps of 10 ms with Qt's events handled after each one, so the page can react
    // between steps. A length that is no multiple of 10 is rounded up: 15 takes two steps, 20 ms.
    for (int t = 0; t < ms; t += 10) {
      loop.AdvanceMs(10);
      QCoreApplication::processEvents();
    }
  }
  VirtualLoop loop;
  std::shared_ptr<VirtualWaveBackend> devices = std::make_shared<VirtualWaveBackend>();
  NoMixer noMixer;
};
std::string Bytes(const std::string& path) { return ReadWholeFile(path).value_or("<none>"); }

}  // namespace

// The private slots are the tests. Qt Test calls init before and cleanup after each of them, so
// every test starts with an empty data folder.
class SettingsPagesTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  // Stands in for the desktop's message boxes and file dialogs: it records what would have been
  // shown and hands out the file answers queued with PushFileAnswer. One object serves all the
  // tests, so init clears it.
  ui::ScriptedUi ui_;
  // Flushes first, so that writes still pending are in the file. An absent key gives "<missing>",
  // which lets a test tell "never written" from "written as empty".
  std::string Ini(std::string_view section, std::string_view key) {
    FlushFile(SettingsFile());
    return GetString(SettingsFile(), section, key, "<missing>");
  }
  // Makes an OGM that consists of nothing but its answer flag, which decides whether the AutoHours
  // page offers it.
  void Ogm(const std::string& name, bool answer) {
    const std::string f = TheFolders().ogms + name + ".ini";
    SetString(f, "ivr", "answer", answer ? "true" : "false");
    FlushFile(f);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // The data folder must be set before TheFolders() is used below, or the folders would be made
    // somewhere else.
    UseDataFolder(dir_->path().toStdString() + "/");
    for (const std::string* f : {&TheFolders().ogms, &TheFolders().prompts}) fs::CreateDirectories(*f);
    ui_.Clear();
    ui::SetCurrent(&ui_);
  }
  void cleanup() { ui::SetCurrent(nullptr); }

  void PagesInOrder() {
    QStringList titles;
    test::WhenModal(this, [&](QWidget* s) {
      for (int i = 0; i < Tabs(s)->count(); ++i) titles << Tabs(s)->tabText(i);
      Close(s, true);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 1);
    QCOMPARE(titles, (QStringList{"General", "Devices", "AutoHours", "Transfer/Record", "Prompts"}));
    // OK without visiting AutoHours leaves its section alone.
    QCOMPARE(Ini("autohours", "enabled"), std::string("<missing>"));
    QCOMPARE(Ini("autohours", "duringogm"), std::string("<missing>"));
  }

  // Two runs of the sheet: the first checks the defaults, changes fields and ends with OK, the
  // second checks that the saved values come back and ends with Cancel.
  void AutoHoursDefaultsEnablingAndWrites() {
    Ogm("Default Answering Message AU", true);
    Ogm("Default Answering Message", true);
    Ogm("Sales Menu", false);
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "AutoHours");
      QVERIFY(p);
      QVERIFY(!Button(p, 101)->isChecked());
      QCOMPARE(Edit(p, 103)->text(), QStringLiteral("09:00:00"));
      QCOMPARE(Edit(p, 105)->text(), QStringLiteral("17:00:00"));
      for (int id : {107, 109, 111, 113}) QCOMPARE(Edit(p, id)->text(), QStringLiteral("00:00:00"));
      QVERIFY(Button(p, 118)->isChecked());  // between the hours: do not answer
      QVERIFY(Button(p, 120)->isChecked());  // outside: the default OGM
      QCOMPARE(Edit(p, 125)->text(), QStringLiteral("5"));
      QCOMPARE(Edit(p, 127)->text(), QStringLiteral("5"));
      // Only answering OGMs, and the exact name before one that merely begins with it.
      QCOMPARE(Combo(p, 117)->count(), 2);
      QCOMPARE(Combo(p, 117)->currentText(), QStringLiteral("Default Answering Message"));
      QCOMPARE(Combo(p, 122)->currentText(), QStringLiteral("Default Answering Message"));
      // With box 101 clear the whole page is shut: hours, mode buttons, OGM lists and ring counts.
      for (int id : {103, 113, 115, 117, 124, 125, 127}) QVERIFY2(!Find<QWidget>(p, id)->isEnabled(), qPrintable(QString::number(id)));
      Button(p, 101)->click();
      // Ticking 101 opens the hours and the mode buttons only. List 117 stays shut until its mode,
      // button 116, is chosen below, and 125 stays shut too.
      for (int id : {103, 113, 115, 124}) QVERIFY(Find<QWidget>(p, id)->isEnabled());
      QVERIFY(!Combo(p, 117)->isEnabled());
      QVERIFY(!Edit(p, 125)->isEnabled());
      Button(p, 116)->click();
      QVERIFY(Combo(p, 117)->isEnabled());
      Pick(Combo(p, 117), "Default Answering Message AU");
      // Choosing this mode moves the enabling along: its field 127 opens and the OGM list 122 of
      // the mode left behind shuts.
      Button(p, 126)->click();
      QVERIFY(Edit(p, 127)->isEnabled());
      QVERIFY(!Combo(p, 122)->isEnabled());
      // Seconds may be left out. 8:30 is saved as 8 * 3600 + 30 * 60 = 30600 seconds after
      // midnight and comes back as 08:30:00.
      Edit(p, 103)->setText("8:30");
      Edit(p, 113)->setText("12:15:30");
      Edit(p, 127)->setText("-1");  // signed, unchecked
      Screenshot(s, "settings-autohours");
      Close(s, true);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 1);
    const std::string f = SettingsFile();
    FlushFile(f);
    QCOMPARE(Read(f, keys::kAutohoursEnabled), true);
    QCOMPARE(Read(f, keys::kAutohoursWeekdayOpen), 8 * 3600 + 30 * 60);
    // 61200 is 17 * 3600, the 17:00:00 nobody touched. A page that was shown writes its defaults
    // along with the changes, and duringrings below is another case.
    QCOMPARE(Read(f, keys::kAutohoursWeekdayClose), 61200);
    QCOMPARE(Read(f, keys::kAutohoursSunClose), 12 * 3600 + 15 * 60 + 30);
    QCOMPARE(Ini("autohours", "duringmode"), std::string("1"));
    QCOMPARE(Ini("autohours", "duringogm"), std::string("Default Answering Message AU"));
    QCOMPARE(Ini("autohours", "duringrings"), std::string("5"));
    // Button 126 is saved as mode 3, as button 116 was saved as mode 1 for the time between the
    // hours.
    QCOMPARE(Ini("autohours", "aftermode"), std::string("3"));
    QCOMPARE(Ini("autohours", "afterrings"), std::string("-1"));
    // The page reads back what it wrote.
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "AutoHours");
      QCOMPARE(Edit(p, 103)->text(), QStringLiteral("08:30:00"));
      QVERIFY(Button(p, 116)->isChecked());
      QVERIFY(Button(p, 126)->isChecked());
      QCOMPARE(Combo(p, 117)->currentText(), QStringLiteral("Default Answering Message AU"));
      Close(s, false);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
  }

  void AutoHoursCancelAndVanishedOgm() {
    const std::string f = SettingsFile();
    // The saved OGM gets no file in the OGM folder, so the page finds a name in the settings that
    // its list of existing OGMs lacks.
    Write(f, keys::kAutohoursAfterOgm, "Old Holiday Message");
    Write(f, keys::kAutohoursAfterMode, 1);
    FlushFile(f);
    Ogm("Default Answering Message", true);
    // Cancel after changes writes nothing.
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "AutoHours");
      Button(p, 101)->click();
      Edit(p, 105)->setText("18:00:00");
      Close(s, false);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
    QCOMPARE(Ini("autohours", "enabled"), std::string("<missing>"));
    QCOMPARE(Ini("autohours", "weekdayclose"), std::string("<missing>"));
    // An OGM that is gone stays chosen rather than being written back as nothing.
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "AutoHours");
      QCOMPARE(Combo(p, 122)->currentText(), QStringLiteral("Old Holiday Message"));
      Close(s, true);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 1);
    QCOMPARE(Ini("autohours", "afterogm"), std::string("Old Holiday Message"));
    QCOMPARE(Ini("autohours", "aftermode"), std::string("1"));
    // This key was not set beforehand. OK on the shown page fills it with the default OGM, which
    // does exist.
    QCOMPARE(Ini("autohours", "duringogm"), std::string("Default Answering Message"));
  }

  void EndOfCallToneKeepsOtherBits() {
    const std::string f = SettingsFile();
    // 0x80 | 2 is 130. Boxes 101 and 102 stand for the values 1 and 2, and 0x80 is a bit the
    // dialog has no box for.
    Write(f, keys::kEndOfCallDetectMode, 0x80 | 2);
    FlushFile(f);
    test::WhenModal(this, [&](QWidget* d) {
      QCOMPARE(d->windowTitle(), QStringLiteral("End-Of-Call Tone Settings"));
      QVERIFY(!Button(d, 101)->isChecked());
      QVERIFY(Button(d, 102)->isChecked());
      Screenshot(d, "end-of-call-tone-settings");
      Button(d, 101)->click();
      Button(d, 102)->click();
      Close(d, false);
    });
    QVERIFY(!EditEndOfCallToneSettings(nullptr));
    // Both boxes were switched over, but Cancel leaves the old 130 and asks for no restart.
    QCOMPARE(Ini("settings", "endofcalldetectmode"), std::string("130"));
    QCOMPARE(Ini("state", "restart"), std::string("<missing>"));
    test::WhenModal(this, [&](QWidget* d) {
      Button(d, 101)->click();
      Button(d, 102)->click();
      Close(d, true);
    });
    QVERIFY(EditEndOfCallToneSettings(nullptr));
    // The same clicks followed by OK: 2 goes, 1 comes and 0x80 stays, so 128 + 1 = 129.
    QCOMPARE(Ini("settings", "endofcalldetectmode"), std::string("129"));
    QCOMPARE(Ini("state", "restart"), std::string("true"));
  }

  void EndOfCallToneFromTheDevicesPageStaysAfterCancel() {
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "Devices");
      QVERIFY(p);
      QVERIFY(Button(p, 112)->isEnabled());
      // The inner callback has to be armed before button 112 is clicked, since the click opens the
      // second dialog over the sheet.
      test::WhenModal(this, [&](QWidget* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("End-Of-Call Tone Settings"));
        Button(d, 102)->click();
        Close(d, true);
        // The zero timer lets the tone dialog and the click that opened it return before the sheet
        // is closed. Nothing else in this test closes the sheet. With s as its context, the timer
        // is dropped if the sheet is destroyed first.
        QTimer::singleShot(0, s, [s] { Close(s, false); });
      });
      Button(p, 112)->click();
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
    // The key was absent and both boxes were clear, so ticking 102 alone gives 2.
    QCOMPARE(Ini("settings", "endofcalldetectmode"), std::string("2"));
    QCOMPARE(Ini("state", "restart"), std::string("true"));
  }

  void FormatButtonWritesTheFormatFileAtOnce() {
    const std::string wff = MessageFormatPath(SettingsFile());
    QVERIFY(!fs::Exists(wff));
    QString shownFormat, shownAttributes;
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "Transfer/Record");
      test::WhenModal(this, [&](QWidget* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Select Wave File Format"));
        // No file yet: the default, PCM 8 kHz 8-bit mono, is shown selected.
        shownFormat = Combo(d, 101)->currentText();
        shownAttributes = Combo(d, 102)->currentText();
        // The format comes first, because the attributes in 102 belong to the chosen format.
        // Picked the other way round, the 4 bit entry would be looked up among those of PCM.
        Pick(Combo(d, 101), "IMA ADPCM");
        Pick(Combo(d, 102), "8.000 kHz, 4 Bit, Mono");
        QVERIFY(Find<QLabel>(d, 103)->text().contains("KB per minute"));
        Screenshot(d, "select-wave-file-format");
        Close(d, true);
        QTimer::singleShot(0, s, [s] { Close(s, false); });
      });
      Button(p, 110)->click();
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
    QCOMPARE(shownFormat, QStringLiteral("PCM"));
    QCOMPARE(shownAttributes, QStringLiteral("8.000 kHz, 8 Bit, Mono"));
    // Chosen through the button: kept although the sheet was cancelled.
    QCOMPARE(fs::FileSize(wff), std::int64_t{1024});
    const acm::WaveFormat f = ReadMessageFormat(wff);
    QCOMPARE(f.formatTag, acm::kTagImaAdpcm);
    QCOMPARE(f.samplesPerSec, 8000u);
    QCOMPARE(f.channels, std::uint16_t{1});
    // The chosen format can be written on this computer, so no "Format Not Available" box came up.
    QVERIFY(ui_.Shown().empty());
  }

  void FormatNotAvailableShowsTheChooserAgain() {
    // A format file from a machine with a codec this one lacks.
    acm::WaveFormat foreign;
    foreign.formatTag = 0x0022;
    foreign.samplesPerSec = 8000;
    foreign.avgBytesPerSec = 1067;
    foreign.blockAlign = 32;
    foreign.bitsPerSample = 1;
    const std::string wff = MessageFormatPath(SettingsFile());
    QVERIFY(WriteMessageFormat(wff, foreign));
    // Kept for the end of the test, where the same format is written again and Cancel must leave
    // these very bytes.
    const std::string before = Bytes(wff);
    int rounds = 0;
    // A std::function, because the callback arms itself again by name for the next round. It is
    // captured by reference and has to live until ChooseMessageFormat returns.
    std::function<void(QWidget*)> answer = [&](QWidget* d) {
      ++rounds;
      QCOMPARE(Combo(d, 101)->currentText(), QString::fromStdString(acm::FormatTagName(0x0022)));
      // Rounds 1 and 2 confirm the foreign format and are refused, round 3 picks another one. That
      // makes three rounds and two message boxes.
      if (rounds < 3) {
        // The owner insists on it: refused, and the chooser comes back with it.
        test::WhenModal(this, answer);
        Close(d, true);
        return;
      }
      Pick(Combo(d, 101), "IMA ADPCM");
      Close(d, true);
    };
    test::WhenModal(this, answer);
    QVERIFY(ChooseMessageFormat(nullptr, wff));
    QCOMPARE(rounds, 3);
    QCOMPARE(ui_.Shown().size(), std::size_t{2});
    QCOMPARE(ui_.Shown()[0].title, std::string("Format Not Available"));
    QCOMPARE(ui_.Shown()[0].text, std::string("The requested format is not available because the required CODEC is "
                                              "not installed on this computer."));
    QVERIFY(ui_.Shown()[0].icon == ui::Icon::Exclamation);
    QCOMPARE(ReadMessageFormat(wff).formatTag, acm::kTagImaAdpcm);

    // Cancel leaves the file as it was.
    QVERIFY(WriteMessageFormat(wff, foreign));
    test::WhenModal(this, [&](QWidget* d) { Close(d, false); });
    QVERIFY(!ChooseMessageFormat(nullptr, wff));
    QCOMPARE(Bytes(wff), before);
    // Every format the chooser offers can be written.
    for (const acm::FormatChoice& c : acm::EncodableFormats(1)) QVERIFY2(FormatCanBeWritten(c.format), c.name.c_str());
    QVERIFY(!FormatCanBeWritten(foreign));
  }

  void PromptsLoadAndResetToDefault() {
    const std::string prompts = TheFolders().prompts;
    const std::string defaults = TheFolders().data + "Default System Prompts/";
    fs::CreateDirectories(defaults);
    // The prompt and its default differ in length and loudness, so equal bytes after the reset
    // prove that the file was replaced. InvalidOption gets no default on purpose.
    WriteTone(prompts + "GoodBye.wav", 8000, 1, 4000, 1000);
    WriteTone(defaults + "GoodBye.wav", 8000, 1, 8000, 3000);
    WriteTone(prompts + "InvalidOption.wav", 8000, 1, 4000, 1000);
    // The names 10 and 2 test the order of the list: by number 2 comes first, while plain text
    // order would put 10 before it.
    WriteTone(prompts + "10.wav", 8000, 1, 800, 1000);
    WriteTone(prompts + "2.wav", 8000, 1, 800, 1000);
    const std::string source = dir_->path().toStdString() + "/in/studio take.wav";
    fs::CreateDirectories(dir_->path().toStdString() + "/in/");
    WriteTone(source, 22050, 2, 22050, 8000);
    // Guards queued, which the queue's callback fills while the test reads it.
    std::mutex lock;
    std::vector<std::string> queued;
    AlcQueue queue(dir_->path().toStdString() + "/bgalc.dat", [&](const std::string& path, const LThread&) {
      std::lock_guard<std::mutex> g(lock);
      queued.push_back(path);
    }, 1);
    // The page reaches the queue through this global. The previous one is kept so that it can be
    // put back at the end.
    AlcQueue* previous = SetAlcQueue(&queue);
    // Answers are used in the order they are pushed: the first load gets the stereo recording, the
    // second the text file.
    ui_.PushFileAnswer(source);
    ui_.PushFileAnswer(dir_->path().toStdString() + "/in/notes.txt");
    WriteWholeFile(dir_->path().toStdString() + "/in/notes.txt", "not audio");

    // Runs a Change menu item on the selected prompt, as picked from the menu.
    const auto change = [](QWidget* page, int item) {
      // The click opens the menu and returns, so the menu can be found as the active popup and its
      // item triggered from here.
      Button(page, 103)->click();
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu);
      auto* action = menu->findChild<QAction*>(QStringLiteral("id%1").arg(item));
      QVERIFY(action);
      action->trigger();
      QVERIFY(!menu->isVisible());
    };
    const auto select = [](QWidget* page, const QString& name) {
      auto* list = Find<QListWidget>(page, 101);
      const auto items = list->findItems(name, Qt::MatchExactly);
      QCOMPARE(items.size(), 1);
      // The menu items work on the current prompt, so select must be called before change whenever
      // the prompt differs.
      list->setCurrentItem(items[0]);
    };
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "Prompts");
      auto* list = Find<QListWidget>(p, 101);
      QStringList shown;
      for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
      QCOMPARE(shown, (QStringList{"2", "10", "GoodBye", "InvalidOption"}));
      Screenshot(s, "settings-prompts");
      select(p, "GoodBye");
      // The items used here are 1002 to load a file, 1003 to synthesize speech and 1004 to go back
      // to the default.
      change(p, 1004);
      QCOMPARE(Bytes(prompts + "GoodBye.wav"), Bytes(defaults + "GoodBye.wav"));
      // Loading imports as 8 kHz mono, in the progress box.
      select(p, "InvalidOption");
      change(p, 1002);
      // A file that is not audio changes nothing, without a word.
      change(p, 1002);
      // No default copy: said so.
      change(p, 1004);
      // Speech typed into the synthesis dialog becomes the prompt.
      select(p, "GoodBye");
      test::WhenModal(this, [&](QWidget* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Synthesize Speech - GoodBye"));
        QTest::keyClicks(d->findChild<QPlainTextEdit*>(QStringLiteral("id101")), "Thank you for calling. Goodbye.");
        Close(d, true);
      });
      change(p, 1003);
      // Cancel does not take the prompt changes back: the files were replaced as each item ran,
      // and the checks below find them changed.
      Close(s, false);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
    // Reset put the default back; the speech then replaced it.
    SourceRef spoken = OpenAudioReader(prompts + "GoodBye.wav");
    QVERIFY(spoken && spoken->IsValid());
    QCOMPARE(spoken->sampleRate, 8000);
    QVERIFY(spoken->GetLength() > 8000);  // more than a second of speech
    QVERIFY(Bytes(prompts + "GoodBye.wav") != Bytes(defaults + "GoodBye.wav"));
    SourceRef loaded = OpenAudioReader(prompts + "InvalidOption.wav");
    QVERIFY(loaded && loaded->IsValid());
    QCOMPARE(loaded->sampleRate, 8000);
    QCOMPARE(int(loaded->channels), 1);
    // One second at 22050 Hz becomes about 8000 frames at 8000 Hz. The conversion may be off by
    // less than 80 frames, which is 10 ms.
    QVERIFY(std::abs(loaded->GetLength() - 8000) < 80);
    QCOMPARE(ui_.FileDialogs().size(), std::size_t{2});
    QCOMPARE(ui_.FileDialogs()[0].title, std::string("Load System Prompt"));
    QVERIFY(ui_.FileDialogs()[0].filter.find("*.MP3") != std::string::npos);
    // The second dialog opens in the folder the first file came from, which is remembered in
    // wavimportdir.
    QCOMPARE(ui_.FileDialogs()[1].folder, dir_->path().toStdString() + "/in/");
    QCOMPARE(Ini("settings", "wavimportdir"), dir_->path().toStdString() + "/in/");
    QCOMPARE(ui_.Progresses().back().title, std::string("Process Audio File"));
    // The single box is for InvalidOption, which has no default. The load of the text file added
    // none.
    QCOMPARE(ui_.Shown().size(), std::size_t{1});
    QCOMPARE(ui_.Shown()[0].title, std::string("Reset to Default"));
    // Only the load and the speech are queued, not the reset or the failed load. The queue works
    // in the background, so the list is copied under the lock again and again for up to 5 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(([&] { std::lock_guard<std::mutex> g(lock); return queued; })(),
                              (std::vector<std::string>{prompts + "InvalidOption.wav", prompts + "GoodBye.wav"}), 5000);
    queue.Stop();
    SetAlcQueue(previous);
    // The sheet was cancelled: the page writes no keys of its own.
    QCOMPARE(Ini("settings", "nrings"), std::string("<missing>"));
  }

  void PromptPlaysAndStopsOnTheVirtualCard() {
    // 16000 frames at 8000 Hz last 2 seconds.
    WriteTone(TheFolders().prompts + "GoodBye.wav", 8000, 1, 16000, 1000);
    VirtualAudio audio;
    audio.devices->AddOutput("Speakers");
    const auto advance = [&](int ms) { audio.Advance(ms); };
    // All three start as false, so a callback that never ran fails the test too.
    bool pressedWhilePlaying = false, releasedAfterStop = false, releasedAtEnd = false;
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "Prompts");
      Button(p, 102)->click();
      advance(200);
      pressedWhilePlaying = Button(p, 102)->isChecked();
      Button(p, 102)->click();  // pressed again: stops
      advance(100);
      releasedAfterStop = !Button(p, 102)->isChecked();
      Button(p, 102)->click();
      // 2600 ms leaves 600 ms after the end of the prompt for the button to come up again.
      advance(2600);  // the 2 s prompt ends by itself
      releasedAtEnd = !Button(p, 102)->isChecked();
      Close(s, false);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
    QVERIFY(pressedWhilePlaying);
    QVERIFY(releasedAfterStop);
    QVERIFY(releasedAtEnd);
    QVERIFY(ui_.Shown().empty());
  }

  void PromptRecordedThroughRecordControl() {
    const std::string target = TheFolders().prompts + "GoodBye.wav";
    // Only 400 frames, so that the recording can be told from it by its length as well as by its
    // bytes.
    WriteTone(target, 8000, 1, 400, 1000);
    const std::string before = Bytes(target);
    VirtualAudio audio;
    audio.devices->AddOutput("Speakers");
    audio.devices->AddInput("Microphone")->script.Tone(440, 12000, 60000);
    AlcQueue queue(dir_->path().toStdString() + "/bgalc.dat", [](const std::string&, const LThread&) {}, 1);
    AlcQueue* previous = SetAlcQueue(&queue);
    auto* pump = new QTimer(this);
    // Nothing else moves the virtual time while the recording dialog is open. Each tick, 2 ms
    // apart, adds 20 ms, so virtual time can run up to ten times as fast as real time.
    connect(pump, &QTimer::timeout, pump, [&audio] { audio.loop.AdvanceMs(20); });
    pump->start(2);
    QString title, recordTitle;
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "Prompts");
      // Enter ends the recording a moment after the dialog opened recording.
      auto* closer = new QTimer(this);
      connect(closer, &QTimer::timeout, closer, [closer, &title, &recordTitle] {
        QWidget* m = QApplication::activeModalWidget();
        // The sheet is itself the active modal widget until the recording dialog appears, so the
        // timer goes by the window title and keeps polling until then.
        if (!m || m->windowTitle() != QStringLiteral("Record Control")) return;
        closer->stop();
        title = m->windowTitle();
        if (auto* e = m->findChild<QLineEdit*>(QStringLiteral("id120"))) recordTitle = e->text();
        // In 300 ms of real time the pump can add up to 3 seconds of recording. The key goes to
        // the widget with the focus, or to the dialog if there is none, and is not sent if the
        // dialog has gone by then.
        QTimer::singleShot(300, m, [m] { QTest::keyClick(m->focusWidget() ? m->focusWidget() : m, Qt::Key_Return); });
      });
      closer->start(20);
      Button(p, 103)->click();
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu);
      // Item 1001 records. The closer must be running by now, since nothing else in this test ends
      // the recording.
      menu->findChild<QAction*>(QStringLiteral("id1001"))->trigger();
      Close(s, false);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
    // The pump uses the loop inside audio, so it is stopped before audio goes out of scope.
    pump->stop();
    queue.Stop();
    SetAlcQueue(previous);
    QCOMPARE(title, QStringLiteral("Record Control"));
    QCOMPARE(recordTitle, QStringLiteral("GoodBye"));
    QVERIFY(Bytes(target) != before);
    SourceRef recorded = OpenAudioReader(target);
    QVERIFY(recorded && recorded->IsValid());
    QCOMPARE(recorded->sampleRate, 8000);
    QCOMPARE(int(recorded->channels), 1);
    QVERIFY(recorded->GetLength() > 400);
  }

  void PromptPlayWithoutDeviceSaysSo() {
    WriteTone(TheFolders().prompts + "GoodBye.wav", 8000, 1, 4000, 1000);
    VirtualAudio audio;
    audio.devices->AddOutput("Speakers");
    Write(SettingsFile(), keys::kPlayDevice, 9);  // a card that is gone
    FlushFile(SettingsFile());
    // Starts as true, so the check below passes only if the callback ran and found the button up.
    bool pressed = true;
    test::WhenModal(this, [&](QWidget* s) {
      QWidget* p = Show(s, "Prompts");
      Button(p, 102)->click();
      // The button does not stay pressed when playback cannot start.
      pressed = Button(p, 102)->isChecked();
      Close(s, false);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
    QVERIFY(!pressed);
    QCOMPARE(ui_.Shown().size(), std::size_t{1});
    QCOMPARE(ui_.Shown()[0].title, std::string("Sound Card Error"));
    QCOMPARE(ui_.Shown()[0].text, std::string("Unable to start playback, please check you have selected the correct "
                                              "play device using Settings."));
  }
};

}  // namespace tav

// The class with Q_OBJECT is declared in a .cpp file, so its .moc file has to be included here,
// after the class.
TAV_QTEST_MAIN(tav::SettingsPagesTest)
#include "SettingsPagesTest.moc"
