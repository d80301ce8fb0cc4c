// The IVR program windows on a scratch data folder: the "Save IVR Program" dialogs
// driving a real save (read back with the .ivr lister), "Direct Remote Download"
// making a check due that the remote update then runs against a local folder, the
// main window's commands that open them, and the file-dialog helpers at a real
// Browse button.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <fstream>
#include <memory>

#include "UiTestSupport.h"
#include "ivrfile/IvrProgram.h"
#include "ivrfile/ListIvrProgram.h"
#include "ivrfile/RemoteUpdate.h"
#include "mailbox/FtpSession.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/process/CommandLine.h"
#include "platform/ui/Ui.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "ui/framework/FileDialogs.h"
#include "ui/ivr/RemoteDownloadDlg.h"
#include "ui/ivr/SaveIvrProgramDlg.h"
#include "ui/main/MainWindow.h"
#include "ui/ogm/OgmEditor.h"

namespace tav {
namespace {

// Drives the save, setting and download dialogs by control number against files in a temporary
// folder, while a scripted Ui answers file dialogs and records message boxes. init lays out the
// same small data set for each test and installs a virtual loop and that Ui. A test then queues
// file answers and a WhenModal lambda before the call that opens a dialog, since that call blocks
// until the lambda ends it. Results are judged from the files left behind: settings are flushed
// before they are read, and a saved program is read back as lines of text.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Control 103 is the child named "id103". The search goes through all descendants and gives null
// when the name is missing or the widget is of another type, so T must fit the control and ids
// must be unique below w.
template <class T>
T* Find(QWidget* w, int id) {
  return w->findChild<T*>(QStringLiteral("id%1").arg(id));
}
// Push buttons, check boxes and radio buttons all derive from QAbstractButton, so one helper
// serves click, isChecked and isEnabled on them.
QAbstractButton* Button(QWidget* w, int id) { return Find<QAbstractButton>(w, id); }
QLineEdit* Edit(QWidget* w, int id) { return Find<QLineEdit>(w, id); }
QListWidget* List(QWidget* w, int id) { return Find<QListWidget>(w, id); }

QStringList Texts(const QListWidget* list, bool selectedOnly = false) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i)
    if (!selectedOnly || list->item(i)->isSelected()) out << list->item(i)->text();
  return out;
}

void Select(QListWidget* list, const QString& text, bool on) {
  const auto items = list->findItems(text, Qt::MatchExactly);
  QVERIFY2(!items.isEmpty(), qPrintable(text));
  items.front()->setSelected(on);
}

void Screenshot(QWidget* w, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../../screenshots");
  QDir().mkpath(dir);
  QVERIFY(w->grab().save(dir + "/" + name + ".png"));
}

// The records of an .ivr file, without the sizes of file entries.
std::vector<std::string> Records(const std::string& path) {
  std::vector<std::string> out;
  std::string error;
  const bool complete = ivr::ListIvrProgram(
      path,
      [&out](const std::string& line) {
        std::string l = line;
        // Cuts at the last blank because names contain blanks: "ogm Main Menu.wav 9" becomes "ogm
        // Main Menu.wav". The blank in each prefix keeps "notespopup" whole, and "keep-ogm 2"
        // matches no prefix, so its count stays.
        if (l.starts_with("ogm ") || l.starts_with("prompt ") || l.starts_with("mailbox ") ||
            l.starts_with("notes "))
          l.resize(l.find_last_of(' '));
        out.push_back(l);
      },
      error);
  // A listing that breaks off adds a line of its own, so the comparison fails and shows the reason
  // instead of just a short list.
  if (!complete) out.push_back("error: " + error);
  return out;
}

}  // namespace

class IvrDialogsTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<VirtualLoop> loop_;
  ui::ScriptedUi ui_;
  std::string root_;

  // Asked for on each call, not stored: the path follows UseDataFolder, which the remote test
  // switches back and forth.
  std::string Settings() const { return SettingsFile(); }
  std::string Choices() const { return ivr::SaveChoicesFile(); }

 private slots:
  // The data folder is chosen before TheFolders is read. "Main Menu" has a recording and "Sales"
  // has none, "Office" has a greeting and "Support" has none, and "Hello" exists as both .wav and
  // .mp3; the record lists the tests expect follow from these differences.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    root_ = dir_->path().toStdString() + "/";
    qputenv("XDG_CONFIG_HOME", (dir_->path() + "/config").toUtf8());
    UseDataFolder(root_ + "data/");
    const Folders& f = TheFolders();
    for (const std::string& d : {f.ogms, f.mailboxes, f.prompts}) fs::CreateDirectories(d);
    WriteFile(f.ogms + "Main Menu.ini", "[ivr]\r\npress1=go\r\n");
    WriteFile(f.ogms + "Main Menu.wav", "RIFF-main");
    WriteFile(f.ogms + "Sales.ini", "[ivr]\r\n");
    WriteFile(f.mailboxes + "Office.mbx", "[mailbox]\r\n");
    WriteFile(f.mailboxes + "Office OGM.wav", "RIFF-greeting");
    WriteFile(f.mailboxes + "Support.mbx", "[mailbox]\r\n");
    WriteFile(f.prompts + "Hello.wav", "RIFF-hello");
    WriteFile(f.prompts + "Hello.mp3", "ID3-hello");
    WriteFile(f.prompts + "Thanks.mp3", "ID3-thanks");
    WriteFile(f.data + "notes.txt", "Call the office.");
    SetString(Settings(), "settings", "ogm", "Main Menu");
    loop_ = std::make_unique<VirtualLoop>();
    Loop::SetCurrent(loop_.get());
    ui_.Clear();
    ui::SetCurrent(&ui_);
  }
  // Pending events run while the loop and the Ui are still installed. Then both current pointers
  // are cleared before the loop is destroyed, and the folder goes last.
  void cleanup() {
    QCoreApplication::processEvents();
    ui::SetCurrent(nullptr);
    Loop::SetCurrent(nullptr);
    loop_.reset();
    dir_.reset();
  }

  // Defaults: every OGM, no mailbox, no prompt, the settings entry that sets the
  // receiver's answering OGM, the notes and the OGM keep list. With no file name yet
  // the save-file dialog comes first, and its Cancel cancels everything.
  void saveWithTheDefaults() {
    // No file answer is queued, so the scripted dialog counts as cancelled: the command returns
    // false, after one file dialog and without starting any progress.
    QVERIFY(!ivr::SaveProgramCommand([](const std::string& c) { return RunSaveIvrDialogs(nullptr, c); }));
    QCOMPARE(ui_.FileDialogs().size(), std::size_t{1});
    QVERIFY(ui_.Progresses().empty());

    const std::string target = root_ + "Shop Program.ivr";
    ui_.Clear();
    ui_.PushFileAnswer(target);
    // Set to true beforehand so that the check at the end proves the save cleared it.
    Write(Settings(), keys::kIvrModified, true);
    bool seen = false;
    test::WhenModal(this, [&](QWidget* w) {
      seen = true;
      QCOMPARE(w->windowTitle(), QStringLiteral("Save IVR Program"));
      QCOMPARE(Edit(w, 101)->text(), QString::fromStdString(target));
      QCOMPARE(Texts(List(w, 103)), (QStringList{"Main Menu", "Sales"}));
      QCOMPARE(Texts(List(w, 103), true), (QStringList{"Main Menu", "Sales"}));
      // Button 105 is off while all of list 103 is selected; the next test deselects "Sales" and
      // finds it enabled. Button 109 is on here, with nothing selected in list 106.
      QVERIFY(!Button(w, 105)->isEnabled());
      QCOMPARE(Texts(List(w, 106)), (QStringList{"Office", "Support"}));
      QVERIFY(Texts(List(w, 106), true).isEmpty());
      QVERIFY(Button(w, 109)->isEnabled());
      QVERIFY(Button(w, 104)->isChecked());
      QVERIFY(!Button(w, 107)->isChecked());
      QVERIFY(!Button(w, 108)->isChecked());
      Screenshot(w, "ivr-save");
      qobject_cast<QDialog*>(w)->accept();
    });
    QVERIFY(ivr::SaveProgramCommand([](const std::string& c) { return RunSaveIvrDialogs(nullptr, c); }));
    QVERIFY(seen);
    const ui::FileDialogRequest& r = ui_.FileDialogs().at(0);
    QVERIFY(r.kind == ui::FileDialogRequest::Kind::Save);
    QCOMPARE(r.title, std::string("Save IVR Program File"));
    QCOMPARE(r.filter, std::string("IVR Program Files (*.ivr *.IVR)"));
    QCOMPARE(r.defaultSuffix, std::string("ivr"));
    // "Sales" has no recording and so gives one line. No mailbox or prompt was chosen, and none
    // appears; keep-ogm carries the number of OGMs, 2.
    QCOMPARE(Records(target), (std::vector<std::string>{"ogm Main Menu.ini", "ogm Main Menu.wav", "ogm Sales.ini",
                                                       "setting settings ogm Main Menu", "keep-ogm 2", "notes",
                                                       "end"}));
    FlushFile(Settings());
    QCOMPARE(Read(Settings(), keys::kIvrFile), target);
    QCOMPARE(Read(Settings(), keys::kIvrFileDir), root_);
    QVERIFY(!Read(Settings(), keys::kIvrModified));
  }

  // Every choice changed, "Remove Settings" with three entries leaving the first two,
  // a refused setting name, and the save holding exactly what was chosen.
  void saveWithChoicesAndAdvanced() {
    const std::string target = root_ + "chosen.ivr";
    Write(Settings(), keys::kIvrFile, root_ + "previous.ivr");
    // Left by a larger earlier save: must not come back.
    SetString(Choices(), "save", "mbxcount", "3");
    SetString(Choices(), "save", "mbx2", "Gone");
    bool seen = false, advancedSeen = false;
    // Queues the answers for the Setting dialog, then clicks the button that opens it; click()
    // returns after the dialog has been accepted, so the caller can look at the list at once.
    const auto addSetting = [this](QWidget* advanced, QString section, QString item, QString value) {
      test::WhenModal(this, [=](QWidget* s) {
        QCOMPARE(s->windowTitle(), QStringLiteral("Setting"));
        QCOMPARE(Edit(s, 101)->text(), QStringLiteral("settings"));
        Edit(s, 101)->setText(section);
        Edit(s, 102)->setText(item);
        Edit(s, 103)->setText(value);
        if (item == "nrings") Screenshot(s, "ivr-setting");
        qobject_cast<QDialog*>(s)->accept();
      });
      Button(advanced, 103)->click();
    };
    test::WhenModal(this, [&](QWidget* w) {
      seen = true;
      QVERIFY(ui_.FileDialogs().empty());  // a file name is there: no save-file dialog first
      // Browse starts from what is typed in the field.
      Edit(w, 101)->setText(QString::fromStdString(root_ + "typed.ivr"));
      ui_.PushFileAnswer(target);
      Button(w, 102)->click();
      QCOMPARE(ui_.FileDialogs().size(), std::size_t{1});
      QCOMPARE(ui_.FileDialogs()[0].fileName, std::string("typed.ivr"));
      QCOMPARE(Edit(w, 101)->text(), QString::fromStdString(target));
      Select(List(w, 103), "Sales", false);
      QVERIFY(Button(w, 105)->isEnabled());
      Select(List(w, 106), "Office", true);
      Button(w, 108)->click();
      Button(w, 104)->click();
      Button(w, 107)->click();
      // Queued before button 110 is clicked, since that click blocks until the Advanced dialog
      // ends. The Setting dialogs opened from within it are queued the same way, one level deeper.
      test::WhenModal(this, [&](QWidget* a) {
        advancedSeen = true;
        QCOMPARE(a->windowTitle(), QStringLiteral("Save IVR Program - Advanced"));
        // Three prompt files give two names, because Hello.wav and Hello.mp3 share one entry;
        // selecting "Hello" later saves both files.
        QCOMPARE(Texts(List(a, 101)), (QStringList{"Hello", "Thanks"}));
        QVERIFY(Texts(List(a, 101), true).isEmpty());
        QCOMPARE(Texts(List(a, 102)), (QStringList{"settings:ogm:Main Menu"}));
        QVERIFY(Button(a, 105)->isChecked());
        QVERIFY(!Button(a, 106)->isChecked());
        QVERIFY(Button(a, 106)->isEnabled());
        // Check box 106 depends on 105: turning 105 off disables it and turning 105 on again
        // brings it back, after which 106 is checked and "notespopup" shows up in the saved
        // program.
        Button(a, 105)->click();
        QVERIFY(!Button(a, 106)->isEnabled());
        Button(a, 105)->click();
        Button(a, 106)->click();
        Select(List(a, 101), "Hello", true);

        // A name a load would skip is refused, and the dialog stays open.
        test::WhenModal(this, [this](QWidget* s) {
          Edit(s, 102)->setText(QStringLiteral("a=b"));
          // Goes through the OK button so the dialog's own validation runs; the refusal is
          // recorded as a shown box, and reject() then closes the dialog without adding an entry.
          Button(s, 1)->click();
          QVERIFY(s->isVisible());
          QCOMPARE(ui_.Shown().size(), std::size_t{1});
          QCOMPARE(ui_.Shown()[0].title, std::string("Setting"));
          qobject_cast<QDialog*>(s)->reject();
        });
        Button(a, 103)->click();
        QCOMPARE(List(a, 102)->count(), 1);

        addSetting(a, "settings", "nrings", "6");
        addSetting(a, "remote", "autocheck", "true");
        QCOMPARE(Texts(List(a, 102)), (QStringList{"settings:ogm:Main Menu", "settings:nrings:6",
                                                   "remote:autocheck:true"}));
        Screenshot(a, "ivr-save-advanced");
        // Takes out the entry added last; with two entries left the button stays enabled.
        Button(a, 104)->click();
        QCOMPARE(Texts(List(a, 102)), (QStringList{"settings:ogm:Main Menu", "settings:nrings:6"}));
        QVERIFY(Button(a, 104)->isEnabled());
        qobject_cast<QDialog*>(a)->accept();
      });
      Button(w, 110)->click();
      QVERIFY(advancedSeen);
      qobject_cast<QDialog*>(w)->accept();
    });
    QVERIFY(ivr::SaveProgramCommand([](const std::string& c) { return RunSaveIvrDialogs(nullptr, c); }));
    QVERIFY(seen);
    FlushFile(Choices());
    QCOMPARE(GetString(Choices(), "save", "settingcount", ""), std::string("2"));
    QCOMPARE(GetString(Choices(), "save", "setting2item", "<none>"), std::string("<none>"));
    QCOMPARE(GetString(Choices(), "save", "mbxcount", ""), std::string("1"));
    QCOMPARE(GetString(Choices(), "save", "mbx2", "<none>"), std::string("<none>"));
    // keep-mbx counts 2 although "Office" alone was chosen, matching the mailboxes in the folder.
    // "Sales" is missing since it was deselected, and there is no keep-ogm line this time.
    QCOMPARE(Records(target),
             (std::vector<std::string>{"ogm Main Menu.ini", "ogm Main Menu.wav", "mailbox Office.mbx",
                                       "mailbox Office OGM.wav", "prompt Hello.mp3", "prompt Hello.wav",
                                       "setting settings ogm Main Menu", "setting settings nrings 6", "keep-mbx 2",
                                       "notes", "notespopup", "end"}));
  }

  // The main window's commands: Save passes these dialogs (Cancel saves nothing), and
  // Load opens its file dialog on the last program file.
  void mainWindowSaveAndLoadCommands() {
    MainWindow win;
    std::vector<std::string> loads;
    MainWindowHost host;
    // The silent flag is folded into the text, so comparing with the bare path also proves that
    // the load was not silent.
    host.load = [&loads](const std::string& path, bool silent) { loads.push_back(path + (silent ? " silent" : "")); };
    win.SetHost(host);
    QVERIFY(win.Open(false));
    Write(Settings(), keys::kIvrFile, root_ + "last.ivr");
    Write(Settings(), keys::kIvrFileDir, root_);
    bool seen = false;
    test::WhenModal(this, [&](QWidget* w) {
      seen = true;
      QCOMPARE(w->windowTitle(), QStringLiteral("Save IVR Program"));
      qobject_cast<QDialog*>(w)->reject();
    });
    win.HandleCommand(MainWindow::kSaveProgram, 0);
    QVERIFY(seen);
    QVERIFY(ui_.Progresses().empty());
    QVERIFY(!fs::Exists(root_ + "last.ivr"));

    ui_.PushFileAnswer(root_ + "other.ivr");
    win.HandleCommand(MainWindow::kLoadProgram, 0);
    const ui::FileDialogRequest& r = ui_.FileDialogs().back();
    QVERIFY(r.kind == ui::FileDialogRequest::Kind::Open);
    QCOMPARE(r.title, std::string("Load IVR Program File"));
    QVERIFY(r.filter.starts_with("IVR Program Files (*.ivr *.IVR)"));
    QCOMPARE(r.folder, root_);
    QVERIFY(r.fileName.empty());  // the folder only: a late selection could replace a typed name
    QCOMPARE(r.defaultSuffix, std::string("ivr"));
    QCOMPARE(loads, (std::vector<std::string>{root_ + "other.ivr"}));
  }

  // OK writes [remote] and makes a check due now; the main window then arms timer 6,
  // and the check that follows loads the program from the chosen folder.
  void remoteDownloadMakesACheckDue() {
    const std::string share = root_ + "share/";
    fs::CreateDirectories(share);
    // The user id matters later: the check picks tav42.ivr in the shared folder, the name under
    // which the program is saved below.
    WriteFile(Settings(), "[settings]\r\nuserid=42\r\n[remote]\r\nserver=ftp.example.net\r\n");
    // The remote program: one OGM and the receiver's answering OGM.
    {
      const std::string sourceData = root_ + "source/";
      // For a while the data folder is that of another installation, so settings and choices
      // written here do not touch the receiver's. It has to be switched back before the main
      // window opens.
      UseDataFolder(sourceData);
      fs::CreateDirectories(TheFolders().ogms);
      WriteFile(TheFolders().ogms + "Remote.ini", "[ivr]\r\n");
      Write(SettingsFile(), keys::kIvrFile, share + "tav42.ivr");
      SetString(ivr::SaveChoicesFile(), "save", "ogmcount", "1");
      SetString(ivr::SaveChoicesFile(), "save", "ogm0", "Remote");
      SetString(ivr::SaveChoicesFile(), "save", "settingcount", "1");
      SetString(ivr::SaveChoicesFile(), "save", "setting0section", "settings");
      SetString(ivr::SaveChoicesFile(), "save", "setting0item", "ogm");
      SetString(ivr::SaveChoicesFile(), "save", "setting0value", "Remote");
      // Without a dialog function the save goes by the stored choices, which is why counts and
      // entries are written by hand first.
      QVERIFY(ivr::SaveProgramCommand());
      UseDataFolder(root_ + "data/");
    }

    MainWindow win;
    std::vector<std::int64_t> armed;
    MainWindowHost host;
    host.armWorker = [&armed](std::int64_t ms) { armed.push_back(ms); };
    win.SetHost(host);
    QVERIFY(win.Open(false));

    // Cancel after changes writes nothing and arms nothing.
    test::WhenModal(this, [&](QWidget* w) {
      Button(w, 103)->click();
      Edit(w, 104)->setText("/elsewhere/");
      qobject_cast<QDialog*>(w)->reject();
    });
    win.HandleCommand(MainWindow::kRemoteDownload, 0);
    FlushFile(Settings());
    QCOMPARE(Read(Settings(), keys::kRemoteMode), 0);
    QCOMPARE(GetString(Settings(), "remote", "nextcheck", "<none>"), std::string("<none>"));
    QVERIFY(armed.empty());

    ui_.PushFileAnswer(share);
    bool seen = false;
    test::WhenModal(this, [&](QWidget* w) {
      seen = true;
      QCOMPARE(w->windowTitle(), QStringLiteral("Direct Remote Download"));
      // Buttons 101 and 103 choose between server and folder: the first enables field 102, the
      // second field 104 and button 105. Field 107 follows check box 106 in the same way.
      QVERIFY(Button(w, 101)->isChecked());
      QVERIFY(!Button(w, 103)->isChecked());
      QCOMPARE(Edit(w, 102)->text(), QStringLiteral("ftp.example.net"));
      QVERIFY(Edit(w, 102)->isEnabled());
      QVERIFY(!Edit(w, 104)->isEnabled());
      QVERIFY(!Button(w, 105)->isEnabled());
      QVERIFY(!Button(w, 106)->isChecked());
      QCOMPARE(Edit(w, 107)->text(), QStringLiteral("60"));
      QVERIFY(!Edit(w, 107)->isEnabled());
      Button(w, 103)->click();
      QVERIFY(!Edit(w, 102)->isEnabled());
      QVERIFY(Edit(w, 104)->isEnabled());
      Button(w, 105)->click();
      QCOMPARE(Edit(w, 104)->text(), QString::fromStdString(share));
      Button(w, 106)->click();
      QVERIFY(Edit(w, 107)->isEnabled());
      // An interval is needed once checks repeat; the range in the label is advice.
      Edit(w, 107)->clear();
      Button(w, 1)->click();
      QVERIFY(w->isVisible());
      QCOMPARE(ui_.Shown().size(), std::size_t{1});
      Edit(w, 107)->setText("3");
      Screenshot(w, "ivr-remote-download");
      Button(w, 1)->click();
    });
    // Taken before the dialog runs, so the stored check time can be held between this moment and
    // the time after OK.
    const std::int64_t before = LocalNowSeconds();
    win.HandleCommand(MainWindow::kRemoteDownload, 0);
    QVERIFY(seen);
    const ui::FileDialogRequest& r = ui_.FileDialogs().back();
    QVERIFY(r.kind == ui::FileDialogRequest::Kind::Folder);
    QCOMPARE(r.title, std::string("Select Network Folder"));
    QCOMPARE(armed, (std::vector<std::int64_t>{MainWindow::kRemoteCheckMs}));
    FlushFile(Settings());
    QCOMPARE(Read(Settings(), keys::kRemoteMode), 1);
    QCOMPARE(Read(Settings(), keys::kRemoteServer), std::string("ftp.example.net"));
    QCOMPARE(Read(Settings(), keys::kRemoteFolder), share);
    QVERIFY(Read(Settings(), keys::kRemoteAutoCheck));
    QCOMPARE(Read(Settings(), keys::kRemoteAutoCheckInterval), 3);
    const std::int64_t due = Read(Settings(), keys::kRemoteNextCheck);
    QVERIFY(due >= before && due <= LocalNowSeconds());

    // The check the worker then runs finds it due and loads the folder's program.
    FtpSession session;
    std::vector<std::string> handed;
    // The callback does the load and reports whether it worked; the paths it is handed are kept to
    // show that one file was offered, once.
    const ivr::UpdateResult u = ivr::RemoteUpdateCheck(session, [] { return false; }, [&](const std::string& path) {
      handed.push_back(path);
      return ivr::LoadProgram(path, true) == ivr::LoadOutcome::Loaded;
    });
    QVERIFY2(u.kind == ivr::UpdateResult::Kind::Loaded, u.reason.c_str());
    QCOMPARE(handed, (std::vector<std::string>{share + "tav42.ivr"}));
    FlushFile(Settings());
    QVERIFY(fs::IsFile(TheFolders().ogms + "Remote.ini"));
    QCOMPARE(Read(Settings(), keys::kOgm), std::string("Remote"));
    // The interval of 3 is in minutes and the times are in seconds: the next check lies at least 3
    // * 60 = 180 after the one just done.
    QVERIFY(Read(Settings(), keys::kRemoteNextCheck) >= due + 3 * 60);
  }

  void fileFiltersMatchBothCases_data() {
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("want");
    const auto row = [](const char* tag, const std::string& got, const char* want) {
      QTest::newRow(tag) << QString::fromStdString(got) << QString::fromUtf8(want);
    };
    // Extensions come out in lower and then upper case, whatever case was passed in. "7" looks the
    // same in both and is given twice, yet leaves one pattern.
    row("one", FileFilter("Wav Files", {"wav"}), "Wav Files (*.wav *.WAV)");
    row("two", FileFilter("Wav or Mp3 Files", {"wav", "mp3"}), "Wav or Mp3 Files (*.wav *.WAV *.mp3 *.MP3)");
    row("given mixed", FileFilter("Certificates", {"Pem"}), "Certificates (*.pem *.PEM)");
    row("no letters", FileFilter("Archives", {"7", "7"}), "Archives (*.7)");
  }
  void fileFiltersMatchBothCases() {
    QFETCH(QString, got);
    QFETCH(QString, want);
    QCOMPARE(got, want);
  }

  // The form a browsed program takes in a command line, and what the command-line
  // rules read back from it: the same one program, or nothing for a path no command
  // line can hold.
  void programPathsForCommandLines_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("command");
    QTest::newRow("plain") << "/usr/bin/true" << "/usr/bin/true";
    // Parts of the path that hold a blank or tab are quoted one by one, with the slashes left
    // outside: "My Tools" and "run it" get quotes, opt gets none.
    QTest::newRow("blank") << "/opt/My Tools/run it" << "/opt/\"My Tools\"/\"run it\"";
    QTest::newRow("tab") << "/opt/a\tb" << "/opt/\"a\tb\"";
    QTest::newRow("backslash kept") << "/opt/x\\y z" << "/opt/\"x\\y z\"";
    QTest::newRow("trailing slash") << "/My Apps/" << "/\"My Apps\"/";
    // A path with a double quote or a percent sign is turned down with an empty result, and an
    // empty path gives the same.
    QTest::newRow("quote") << "/opt/say \"hi\"" << "";
    QTest::newRow("percent") << "/opt/100%/run" << "";
    QTest::newRow("empty") << "" << "";
  }
  void programPathsForCommandLines() {
    QFETCH(QString, path);
    QFETCH(QString, command);
    const std::string got = ProgramForCommandLine(path.toStdString());
    QCOMPARE(QString::fromStdString(got), command);
    if (got.empty()) return;
    // Read back from a settings file, as the call engine reads it, it is one program.
    const std::string ini = root_ + "command.ini";
    SetString(ini, "ivr", "openfile", got);
    FlushFile(ini);
    // The quotes must vanish again: /opt/"My Tools"/"run it" splits into one element equal to the
    // path the row began with.
    QCOMPARE(process::SplitCommandLine(GetString(ini, "ivr", "openfile", "")),
             (std::vector<std::string>{path.toStdString()}));
  }

  // The OGM's "Browse" for its program writes the quoted form; a path that cannot be
  // used is refused with a box and leaves the field as it was.
  void ogmProgramBrowseQuotesBlanks() {
    const std::string program = root_ + "My Tools/notify call";
    ui_.PushFileAnswer(program);
    // Answers are used in order: the first Browse gets the path with blanks, the second the one
    // with a double quote.
    ui_.PushFileAnswer(root_ + "bad\"name");
    bool seen = false;
    test::WhenModal(this, [&](QWidget* sheet) {
      seen = true;
      auto* tabs = sheet->findChild<QTabWidget*>(QStringLiteral("sheetTabs"));
      tabs->setCurrentIndex(3);
      QCoreApplication::processEvents();
      // Controls are looked up below this page and not the sheet, so an equal id on another page
      // cannot be picked by mistake.
      QWidget* page = tabs->widget(3);
      Button(page, 112)->click();
      Button(page, 114)->click();
      const QString command = QString::fromStdString(ProgramForCommandLine(program));
      QVERIFY(command.contains(QStringLiteral("\"My Tools\"")));
      QCOMPARE(Edit(page, 113)->text(), command);
      Button(page, 114)->click();
      // The field still holds the first command: a refused path neither clears nor replaces it.
      QCOMPARE(Edit(page, 113)->text(), command);
      QCOMPARE(ui_.Shown().size(), std::size_t{1});
      QCOMPARE(ui_.Shown()[0].title, std::string("Locate Program"));
      qobject_cast<QDialog*>(sheet)->accept();
    });
    QVERIFY(RunOgmProperties(nullptr, "Sales"));
    QVERIFY(seen);
    const std::string ini = TheFolders().ogms + "Sales.ini";
    FlushFile(ini);
    QCOMPARE(process::SplitCommandLine(GetString(ini, "ivr", "openfile", "")), (std::vector<std::string>{program}));
  }
};

}  // namespace tav

TAV_QTEST_MAIN(tav::IvrDialogsTest)
#include "IvrDialogsTest.moc"
