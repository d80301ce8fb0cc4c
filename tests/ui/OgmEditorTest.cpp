// The OGM editor offscreen on a scratch data folder: the list's New, Rename and
// Delete with their boxes and ivrmodified, and the sheet's Message and Key Response
// pages (defaults, writes, a page never shown writing nothing).
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/logic/OgmKeys.h"
#include "engine/logic/OgmSelection.h"
#include "platform/fs/Fs.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui/UiTestSupport.h"
#include "ui/ogm/OgmEditor.h"
#include "ui/ogm/OgmPages.h"

using namespace tav;

namespace {

// An OGM is up to three files with one base name: .ini for properties, .wav for audio and .txt for
// notes. ext chooses one, with its dot; the folder is expected to end in a slash.
std::string Ogm(const std::string& name, const char* ext) { return TheFolders().ogms + name + ext; }

// The stream closes when the function returns, so the new content can be read at once by a dialog
// opened next.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A missing file and an empty one both give an empty string, so tests that need the difference use
// fs::Exists.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's exact bytes after a flush. Comparing two of these finds any rewriting, even a change
// of order or spacing that reading single keys would miss.
std::string Raw(const std::string& ini) {
  FlushFile(ini);
  return ReadText(ini);
}

// The flush comes first so that a flag still waiting to be written is on file before it is read.
bool Modified() {
  FlushFile(SettingsFile());
  return Read(SettingsFile(), keys::kIvrModified);
}

}  // namespace

// Each test drives real dialogs through WithList or WithSheet and then reads the files back.
// Message boxes are answered by ui_, while the list's name and properties dialogs are replaced by
// the callbacks in OgmDialogs.
class OgmEditorTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  // Kept for the whole run, so init() clears it; otherwise boxes of an earlier test would be
  // counted in Shown().
  ui::ScriptedUi ui_;
  // Context for the hooks and timers of one test. Resetting it in cleanup() keeps them from firing
  // into the next.
  std::unique_ptr<QObject> timers_;

  // Gives the OGM one recognisable property, press1 going to Main, by which tests tell a copied or
  // kept .ini from an empty one. Audio and notes files are made on request; the audio is plain
  // text, since these tests check that the file is there and unchanged and do not play it.
  void MakeOgm(const std::string& name, bool audio = false, const std::string& notes = {}) {
    SetString(Ogm(name, ".ini"), "ivr", "press1", "go");
    SetString(Ogm(name, ".ini"), "ivr", "press1go", "Main");
    // Puts the .ini on disk now, so that the list and fs::Exists can find the OGM.
    FlushFile(Ogm(name, ".ini"));
    if (audio) WriteText(Ogm(name, ".wav"), "RIFF-not-really");
    if (!notes.empty()) WriteText(Ogm(name, ".txt"), notes);
  }

  // Runs the list with the given dialogs; body drives it while it is open.
  void WithList(std::string& current, OgmDialogs d, const std::function<void(OgmListDlg&)>& body) {
    // Opened with no initial command, so the list stays up until the OK below. current is passed
    // by name because the list reports the chosen OGM through it.
    OgmListDlg dlg(current, OgmListDlg::kNone, std::move(d));
    test::WhenModal(timers_.get(), [&](QWidget*) {
      // A failed check inside body returns to here, so OK is still sent and Run() can end.
      body(dlg);
      dlg.HandleCommand(LDialog::kIdOk, LDialog::kClicked);
    });
    // A failure here leaves this helper alone: the test is marked as failed, but its remaining
    // lines still run.
    QCOMPARE(dlg.Run(nullptr), 1);
  }

  // Runs the sheet on name; drive gets the sheet window, then OK (or Cancel).
  bool WithSheet(const std::string& name, const std::function<void(QDialog*, QTabWidget*)>& drive, bool okay = true) {
    // Set before RunOgmProperties, which does not return until the sheet is closed by the click
    // below. The result is true after OK and false after Cancel.
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      auto* sheet = qobject_cast<QDialog*>(w);
      auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("sheetTabs"));
      drive(sheet, tabs);
      auto* box = w->findChild<QDialogButtonBox*>();
      box->button(okay ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    return RunOgmProperties(nullptr, name);
  }

 private slots:
  // The data folder is chosen before TheFolders() is used, so the OGM folder is created inside the
  // scratch directory.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    UseDataFolder(dir_->path().toStdString() + "/");
    fs::CreateDirectories(TheFolders().ogms);
    ui::SetCurrent(&ui_);
    ui_.Clear();
    timers_ = std::make_unique<QObject>();
  }
  // Timers are destroyed and waiting events handled while the scripted answers and the folder
  // still exist; the folder is removed last.
  void cleanup() {
    timers_.reset();
    QCoreApplication::processEvents();
    ui::SetCurrent(nullptr);
    dir_.reset();
  }

  void newProposesTheFirstFreeNumberAndCopiesOnlyProperties() {
    // OGM 1 and OGM 2 are taken, so the name proposed must be OGM 3. OGM 1 has audio and notes,
    // which the copy must not receive.
    MakeOgm("OGM 1", true, "hello");
    MakeOgm("OGM 2");
    std::string current = "OGM 1", proposed, title;
    OgmDialogs d;
    d.editName = [&](std::string_view t, std::string_view text) -> std::optional<std::string> {
      title = t;
      proposed = text;
      // Holds characters that do not belong in a file name. With the colon and both asterisks
      // dropped, "Sales: *line*" becomes "Sales line", the name expected below.
      return std::string("Sales: *line*");
    };
    bool asked = false;
    d.editProperties = [&](const std::string& name) {
      // Set when the properties dialog is asked for under the cleaned name, which shows that the
      // cleaning comes before the sheet opens.
      asked = name == "Sales line";
      return true;
    };
    WithList(current, d, [&](OgmListDlg& dlg) { QVERIFY(dlg.NewOgm()); });
    QCOMPARE(title, std::string("Enter New OGM Name"));
    QCOMPARE(proposed, std::string("OGM 3"));
    QVERIFY(asked);
    QCOMPARE(current, std::string("Sales line"));
    // This value was written to OGM 1 by MakeOgm, so finding it here proves that the properties
    // were copied.
    QCOMPARE(GetString(Ogm("Sales line", ".ini"), "ivr", "press1go", ""), std::string("Main"));
    QVERIFY(!fs::Exists(Ogm("Sales line", ".wav")));
    QVERIFY(!fs::Exists(Ogm("Sales line", ".txt")));
    QVERIFY(Modified());

    // Cancel in the sheet: the copy stays, nothing is marked modified.
    Write(SettingsFile(), keys::kIvrModified, false);
    // The dialogs are passed to WithList by value, so changing d here affects the next list and
    // not the one already closed.
    d.editName = [](std::string_view, std::string_view) -> std::optional<std::string> { return "Other"; };
    d.editProperties = [](const std::string&) { return false; };
    WithList(current, d, [&](OgmListDlg& dlg) { QVERIFY(!dlg.NewOgm()); });
    QVERIFY(fs::Exists(Ogm("Other", ".ini")));
    QVERIFY(!Modified());
    // A new OGM whose sheet was cancelled does not become the current one, although its .ini
    // exists.
    QCOMPARE(current, std::string("Sales line"));
  }

  // A main-window command shows only its own dialogs: cancelled, the list closes
  // itself; done, the list stays open on the new OGM.
  void initialActionClosesTheListWhenNothingChanged() {
    MakeOgm("OGM 1");
    std::string current = "OGM 1";
    OgmDialogs d;
    // An empty optional is how the name dialog reports Cancel.
    d.editName = [](std::string_view, std::string_view) -> std::optional<std::string> { return std::nullopt; };
    d.editProperties = [](const std::string&) { return true; };
    {
      // Nothing is scheduled to close this list, so Run() returns here because the list closes
      // itself.
      OgmListDlg dlg(current, OgmListDlg::kActionNew, d);
      QCOMPARE(dlg.Run(nullptr), 1);  // nobody closed it
    }
    QVERIFY(!Modified());
    // Accepts the proposed name as it stands; with OGM 1 in the folder that is OGM 2.
    d.editName = [](std::string_view, std::string_view text) -> std::optional<std::string> { return std::string(text); };
    OgmListDlg dlg(current, OgmListDlg::kActionNew, d);
    bool open = false;
    // The delay lets the initial command run to its end first. The list must then be visible and
    // is closed from here; had it closed itself, open would stay false.
    QTimer::singleShot(300, timers_.get(), [&] {
      open = dlg.Window() && dlg.Window()->isVisible();
      dlg.HandleCommand(LDialog::kIdOk, LDialog::kClicked);
    });
    QCOMPARE(dlg.Run(nullptr), 1);
    QVERIFY(open);
    QCOMPARE(current, std::string("OGM 2"));
    QVERIFY(Modified());
  }

  void renameKeepsAudioAndNotesAndRefusesAnExistingName() {
    MakeOgm("Welcome", true, "greeting script");
    MakeOgm("Hours");
    std::string current = "Welcome";
    std::string answer = "hours";  // another OGM's name in other letter case
    OgmDialogs d;
    // Gives a name when the box offers Welcome and cancels when it offers anything else, so asking
    // again after a refused name ends the rename. answer is captured by reference, which lets the
    // second half of the test change it.
    d.editName = [&](std::string_view, std::string_view text) -> std::optional<std::string> {
      if (std::string(text) != "Welcome") return std::nullopt;
      return answer;
    };
    d.editProperties = [](const std::string&) { return true; };
    WithList(current, d, [&](OgmListDlg& dlg) { QVERIFY(!dlg.RenameOgm()); });
    // The refusal gives two boxes in this order, the second of them reporting the failed rename.
    QCOMPARE(ui_.Shown().size(), std::size_t(2));
    QCOMPARE(ui_.Shown()[0].title, std::string("Warning"));
    QCOMPARE(ui_.Shown()[1].title, std::string("Rename Fail"));
    QVERIFY(fs::Exists(Ogm("Welcome", ".wav")));
    // Hours must keep its own properties: a refused rename may not overwrite the OGM that already
    // has the name.
    QCOMPARE(GetString(Ogm("Hours", ".ini"), "ivr", "press1go", ""), std::string("Main"));
    QVERIFY(!Modified());

    // Empties the record of boxes before the rename that is meant to succeed.
    ui_.Clear();
    answer = "Front Desk";
    WithList(current, d, [&](OgmListDlg& dlg) { QVERIFY(dlg.RenameOgm()); });
    QCOMPARE(current, std::string("Front Desk"));
    QVERIFY(!fs::Exists(Ogm("Welcome", ".ini")));
    // Both files must arrive under the new name with their content unchanged.
    QCOMPARE(ReadText(Ogm("Front Desk", ".wav")), std::string("RIFF-not-really"));
    QCOMPARE(ReadText(Ogm("Front Desk", ".txt")), std::string("greeting script"));
    QVERIFY(Modified());
  }

  void deleteAsksAndRemovesTheThreeFiles() {
    MakeOgm("Old", true, "notes");
    MakeOgm("Keep");
    std::string current = "Old";
    // One answer for each list run: No leaves the files alone, Yes further down removes them.
    ui_.PushAnswer(ui::Answer::No);
    // Empty dialogs are enough, because Delete asks through the message box of ui_.
    WithList(current, {}, [&](OgmListDlg& dlg) { QVERIFY(!dlg.DeleteOgm()); });
    QCOMPARE(ui_.Shown().back().title, std::string("Confirm Delete OGM"));
    QVERIFY(fs::Exists(Ogm("Old", ".ini")));
    ui_.PushAnswer(ui::Answer::Yes);
    WithList(current, {}, [&](OgmListDlg& dlg) {
      QVERIFY(dlg.DeleteOgm());
      auto* list = dlg.Control<QTreeWidget>(OgmListDlg::kList);
      // Counted while the list is still open, so the deleted row must go at once and not at the
      // next opening.
      QCOMPARE(list->topLevelItemCount(), 1);
    });
    // Old was made with all three files, so a leftover of any of them is found.
    for (const char* ext : {".ini", ".wav", ".txt"}) QVERIFY(!fs::Exists(Ogm("Old", ext)));
    QVERIFY(fs::Exists(Ogm("Keep", ".ini")));
    QVERIFY(Modified());
  }

  void listShowsTypeAndNotesAndEnablesBySelection() {
    MakeOgm("A", false, "line one\nline two");
    // The 127-byte cut falls inside the two bytes of the accented letter.
    MakeOgm("C", false, std::string(126, 'x') + "\xC3\xA9 more");
    // Stored in mixed letter case, yet the row must show Data: the word is recognised whatever its
    // case.
    SetString(Ogm("B", ".ini"), "ivr", "type", "EnterNumber");
    FlushFile(Ogm("B", ".ini"));
    std::string current = "B";
    WithList(current, {}, [&](OgmListDlg& dlg) {
      auto* list = dlg.Control<QTreeWidget>(OgmListDlg::kList);
      // Rows are in name order, so B is at index 1 although C was created before it.
      QCOMPARE(list->topLevelItemCount(), 3);
      QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Menu"));
      // The line break in the notes becomes a space, so that the text fits on one row.
      QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("line one line two"));
      // Of the 127 bytes kept, 126 are x and the last is the first half of the accented letter.
      // That half is dropped, which leaves exactly 126 characters.
      QCOMPARE(list->topLevelItem(2)->text(2), QString(126, QLatin1Char('x')));
      QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("Data"));
      QVERIFY(list->topLevelItem(1)->isSelected());
      QVERIFY(dlg.Item(OgmListDlg::kRename)->isEnabled());
      list->selectAll();
      // Renaming needs exactly one row, whereas Delete works on several and goes off with none.
      QVERIFY(!dlg.Item(OgmListDlg::kRename)->isEnabled());
      QVERIFY(dlg.Item(OgmListDlg::kDelete)->isEnabled());
      list->clearSelection();
      QVERIFY(!dlg.Item(OgmListDlg::kDelete)->isEnabled());
    });
  }

  // An untouched OK changes nothing the engine would do differently; the "Then:"
  // list offers end-of-message actions only.
  void messagePageDefaultsAndWrites() {
    const std::string ini = Ogm("M", ".ini");
    const std::string longNotes(9000, 'x');
    // The .ini starts with this key alone, so any other key found later was written by the sheet.
    SetString(ini, "ivr", "answer", "false");
    FlushFile(ini);
    WriteText(Ogm("M", ".txt"), longNotes);
    QVERIFY(WithSheet("M", [](QDialog* sheet, QTabWidget*) {
      auto* then = sheet->findChild<QComboBox*>(QStringLiteral("id105"));
      // playcomplete is missing from the file; the list shows the action that applies in that
      // case, and OK must not store it.
      QCOMPARE(then->currentText(), QStringLiteral("Goodbye (Polite Hang-up)"));
      // The Key Response lists have 12 entries. Without the four named below, 8 remain.
      QCOMPARE(then->count(), 8);
      for (const char* never : {"No Response", "Invalid Option", "Play Wav/MP3 File...", "Repeat OGM"})
        QCOMPARE(then->findText(QString::fromUtf8(never)), -1);
      QCOMPARE(sheet->findChild<QLineEdit*>(QStringLiteral("id103"))->text(), QStringLiteral("6"));
    }));
    QVERIFY(GetString(ini, "ivr", "playcomplete", "<none>") == "<none>");
    QCOMPARE(ReadText(Ogm("M", ".txt")), longNotes);  // untouched long notes are not cut
    QCOMPARE(GetString(ini, "ivr", "answer", ""), std::string("false"));
    // Key Response was never shown: none of its keys appear.
    QVERIFY(GetString(ini, "ivr", "type", "<none>") == "<none>");
    QVERIFY(GetString(ini, "ivr", "press1", "<none>") == "<none>");

    // An unlisted value shows the first entry and is saved as "go"; typed numbers
    // are stored as unsigned numbers, text giving 0.
    SetString(ini, "ivr", "playcomplete", "repeat");
    FlushFile(ini);
    QVERIFY(WithSheet("M", [](QDialog* sheet, QTabWidget*) {
      auto* then = sheet->findChild<QComboBox*>(QStringLiteral("id105"));
      QCOMPARE(then->currentText(), QStringLiteral("Go To OGM..."));
      // id103 is stored as wait and id104 as repeat. The word "two" in the second is no number and
      // ends up as 0.
      sheet->findChild<QLineEdit*>(QStringLiteral("id103"))->setText(QStringLiteral("12"));
      sheet->findChild<QLineEdit*>(QStringLiteral("id104"))->setText(QStringLiteral("two"));
      auto* notes = sheet->findChild<QPlainTextEdit*>(QStringLiteral("id108"));
      notes->setPlainText(QStringLiteral("new notes"));
      // setPlainText clears the document's modified flag. It is set by hand so that the page takes
      // the text for a user's edit and writes it.
      notes->document()->setModified(true);
    }));
    QCOMPARE(GetString(ini, "ivr", "playcomplete", ""), std::string("go"));
    QCOMPARE(GetString(ini, "ivr", "wait", ""), std::string("12"));
    QCOMPARE(GetString(ini, "ivr", "repeat", ""), std::string("0"));
    QCOMPARE(ReadText(Ogm("M", ".txt")), std::string("new notes"));

    // Cancel writes nothing.
    const std::string before = Raw(ini);
    QVERIFY(!WithSheet("M", [](QDialog* sheet, QTabWidget*) {
      sheet->findChild<QLineEdit*>(QStringLiteral("id103"))->setText(QStringLiteral("30"));
    }, false));
    // The .ini must be byte for byte what it was before the cancelled change from 12 to 30.
    QCOMPARE(Raw(ini), before);
  }

  void keyResponsePageListsModesAndWrites() {
    const std::string ini = Ogm("K", ".ini");
    // Three states to tell apart on one page: press1 is missing, press2 holds a word that is no
    // action, and press3 holds a known action in mixed case.
    SetString(ini, "ivr", "press2", "BOGUS");
    SetString(ini, "ivr", "press3", "Mailbox");
    FlushFile(ini);
    QVERIFY(WithSheet("K", [](QDialog*, QTabWidget* tabs) {
      // The page has to be shown before its controls are checked; a page that was not shown also
      // writes nothing on OK.
      tabs->setCurrentIndex(1);
      QCoreApplication::processEvents();
      QWidget* sheet = tabs->widget(1);  // the Message page uses some of the same ids
      // Finds the action list of a key by id: 102, 105 and 108 belong to press1, press2 and
      // press3, and 135 to press*. The details button of a list has the next id, such as 103 for
      // 102.
      const auto list = [&](int id) { return sheet->findChild<QComboBox*>(QStringLiteral("id%1").arg(id)); };
      QCOMPARE(list(102)->count(), 12);
      QCOMPARE(list(102)->currentText(), QStringLiteral("No Response"));  // missing
      QCOMPARE(list(105)->currentText(), QStringLiteral("No Response"));  // not a word
      QCOMPARE(list(108)->currentText(), QStringLiteral("Leave Message for Mailbox..."));
      // The details button follows the action: a mailbox has something to choose, No Response does
      // not.
      QVERIFY(sheet->findChild<QPushButton*>(QStringLiteral("id109"))->isEnabled());
      QVERIFY(!sheet->findChild<QPushButton*>(QStringLiteral("id103"))->isEnabled());
      QVERIFY(sheet->findChild<QRadioButton*>(QStringLiteral("id100"))->isChecked());
      QVERIFY(list(102)->isVisibleTo(sheet));
      QVERIFY(!sheet->findChild<QLineEdit*>(QStringLiteral("id142"))->isVisibleTo(sheet));
      list(135)->setCurrentIndex(11);  // '*' hangs up
      // click() acts as a user would and so also runs code tied to the click, which must swap the
      // menu controls for the data-entry ones.
      sheet->findChild<QRadioButton*>(QStringLiteral("id140"))->click();
      QCoreApplication::processEvents();
      QVERIFY(!list(102)->isVisibleTo(sheet));
      QVERIFY(sheet->findChild<QLineEdit*>(QStringLiteral("id142"))->isVisibleTo(sheet));
      // Not all key lists disappear in data mode; this one stays usable.
      QVERIFY(list(132)->isVisibleTo(sheet));
      QCOMPARE(sheet->findChild<QLineEdit*>(QStringLiteral("id142"))->text(), QStringLiteral("number"));
      QCOMPARE(sheet->findChild<QLineEdit*>(QStringLiteral("id144"))->text(), QStringLiteral("4"));
      // id148 and its neighbours follow the check box id146: off at first, on after one click. The
      // second click below restores the first state before OK.
      QVERIFY(!sheet->findChild<QLineEdit*>(QStringLiteral("id148"))->isEnabled());
      QVERIFY(!sheet->findChild<QLabel*>(QStringLiteral("id149"))->isEnabled());
      sheet->findChild<QCheckBox*>(QStringLiteral("id146"))->click();
      QVERIFY(sheet->findChild<QLabel*>(QStringLiteral("id147"))->isEnabled());
      QVERIFY(sheet->findChild<QLineEdit*>(QStringLiteral("id150"))->isEnabled());
      sheet->findChild<QCheckBox*>(QStringLiteral("id146"))->click();
      // A negative number has to survive here. It is stored as "-3", unlike the unsigned fields of
      // the Message page.
      sheet->findChild<QLineEdit*>(QStringLiteral("id144"))->setText(QStringLiteral("-3"));
    }));
    QCOMPARE(GetString(ini, "ivr", "type", ""), std::string("enternumber"));
    // Set while the menu controls were showing and still stored after the switch to data mode.
    QCOMPARE(GetString(ini, "ivr", "press*", ""), std::string("hangup"));
    // Writing the page turns a recognised "Mailbox" into the lower-case word.
    QCOMPARE(GetString(ini, "ivr", "press3", ""), std::string("mailbox"));
    // The unknown word is replaced by the action that was shown for it, while the missing press1
    // below is not added.
    QCOMPARE(GetString(ini, "ivr", "press2", ""), std::string("noresponse"));
    QCOMPARE(GetString(ini, "ivr", "maxdigits", ""), std::string("-3"));
    QVERIFY(GetString(ini, "ivr", "press1", "<none>") == "<none>");  // missing and untouched
  }

  // Each caller-ID button stores the mode under which the engine applies the rule
  // that the button's label names.
  void callerIdButtonsStoreTheEnginesMeaning() {
    const std::string ini = Ogm("C", ".ini");
    struct Case {
      int button;
      const char* caller;
      bool fires;  // with the pattern "555"
    };
    // Two callers for each button, one for which the rule must fire and one for which it must not.
    // "1555" contains 555 without starting with it, so it is false for 126 and true for 129.
    const Case cases[] = {{126, "5551234", true},  {126, "1555", false}, {127, "15559", true},
                          {127, "1234", false},    {128, "1234", true},  {128, "15559", false},
                          {129, "1555", true},     {129, "5551", false}};
    for (const Case& c : cases) {
      // All cases use the same file, so each one must replace the mode stored by the case before
      // it.
      QVERIFY(WithSheet("C", [&](QDialog*, QTabWidget* tabs) {
        tabs->setCurrentIndex(2);
        QCoreApplication::processEvents();
        QWidget* page = tabs->widget(2);
        page->findChild<QCheckBox*>(QStringLiteral("id125"))->setChecked(true);
        page->findChild<QRadioButton*>(QStringLiteral("id%1").arg(c.button))->setChecked(true);
        page->findChild<QLineEdit*>(QStringLiteral("id131"))->setText(QStringLiteral("555"));
      }));
      const int mode = Read(ini, engine::ogmkeys::kCidScanMode);
      // The stored mode is handed to the engine's own function. This compares what editor and
      // engine mean by a number, without listing the numbers here; a swapped pair of modes would
      // fail.
      QVERIFY2(engine::CidRuleFires(c.caller, "555", mode) == c.fires,
               qPrintable(QStringLiteral("button %1, caller %2").arg(c.button).arg(QLatin1String(c.caller))));
    }
    QCOMPARE(GetString(ini, "cid", "cidscanmode", ""), std::string("2"));  // "doesn't start with"

    // A stored 3 shows "does not contain"; untouched, the modes of a file that had
    // none stay missing.
    SetString(ini, "cid", "cidscanmode", "3");
    // Removes the key written by the earlier sheets, to get back a file without a mode.
    DeleteKey(ini, "cid", "mode");
    FlushFile(ini);
    QVERIFY(WithSheet("C", [&](QDialog*, QTabWidget* tabs) {
      tabs->setCurrentIndex(2);
      QCoreApplication::processEvents();
      QWidget* page = tabs->widget(2);
      QVERIFY(page->findChild<QRadioButton*>(QStringLiteral("id128"))->isChecked());
      QVERIFY(page->findChild<QRadioButton*>(QStringLiteral("id132"))->isChecked());
      // With the mode missing, the page must still show its default choice and leave the OGM list
      // that goes with it enabled.
      QVERIFY(page->findChild<QComboBox*>(QStringLiteral("id133"))->isEnabled());
    }));
    QCOMPARE(GetString(ini, "cid", "cidscanmode", ""), std::string("3"));
    // Showing a default must not store it: the key is still missing after OK.
    QVERIFY(GetString(ini, "cid", "mode", "<none>") == "<none>");
    QVERIFY(GetString(ini, "datetime", "failmode", "<none>") == "<none>");
  }

  void weekdaysTimesAndDatesRoundTrip() {
    const std::string ini = Ogm("D", ".ini");
    // Clears all weekdays in the first pass and sets them in the second, so both ends of the
    // stored range are checked on the same file.
    for (const bool on : {false, true}) {
      QVERIFY(WithSheet("D", [&](QDialog*, QTabWidget* tabs) {
        tabs->setCurrentIndex(2);
        QCoreApplication::processEvents();
        QWidget* page = tabs->widget(2);
        // The end of the day when none is stored. It is not edited, so the second pass must show
        // it again.
        QCOMPARE(page->findChild<QLineEdit*>(QStringLiteral("id113"))->text(), QStringLiteral("24:00:00"));
        QVERIFY(!page->findChild<QLineEdit*>(QStringLiteral("id103"))->isEnabled());
        // The ids 114 to 120 are the seven weekdays, one bit each: all set gives 127, all clear
        // gives 0.
        for (int id = 114; id <= 120; ++id) page->findChild<QCheckBox*>(QStringLiteral("id%1").arg(id))->setChecked(on);
        page->findChild<QLineEdit*>(QStringLiteral("id103"))->setText(QStringLiteral("12/24/26"));
        page->findChild<QLineEdit*>(QStringLiteral("id105"))->setText(QStringLiteral("08:30:00"));
        // Typed without seconds or a leading zero, and still read as a time of day: 9 * 3600 + 15
        // * 60 = 33300 seconds.
        page->findChild<QLineEdit*>(QStringLiteral("id111"))->setText(QStringLiteral("9:15"));
        page->findChild<QRadioButton*>(QStringLiteral("id124"))->setChecked(true);
      }));
      QCOMPARE(Read(ini, engine::ogmkeys::kWeekdays), on ? 127 : 0);
    }
    QCOMPARE(Read(ini, engine::ogmkeys::kTodStart), 9 * 3600 + 15 * 60);
    // 24:00:00 is stored as 86400, one second past the last second of the day, and not wrapped to
    // 0.
    QCOMPARE(Read(ini, engine::ogmkeys::kTodEnd), 86400);
    QCOMPARE(Read(ini, engine::ogmkeys::kFailMode), 2);
    // The expiry stays switched off although a date and a time were entered for it.
    QVERIFY(Read(ini, engine::ogmkeys::kExpire) == 0);
    QVERIFY(WithSheet("D", [&](QDialog*, QTabWidget* tabs) {
      tabs->setCurrentIndex(2);
      QCoreApplication::processEvents();
      QWidget* page = tabs->widget(2);
      // What was entered in the disabled expiry fields is kept and shown again, so switching the
      // expiry off does not lose it.
      QCOMPARE(page->findChild<QLineEdit*>(QStringLiteral("id103"))->text(), QStringLiteral("12/24/26"));
      QCOMPARE(page->findChild<QLineEdit*>(QStringLiteral("id105"))->text(), QStringLiteral("08:30:00"));
      QVERIFY(page->findChild<QLineEdit*>(QStringLiteral("id107"))->text().isEmpty());
    }));
  }

  // "Go To OGM" and "Leave Message for Mailbox" list the names of their folder and
  // write the chosen one; only the mailbox's box offers the greeting check.
  void goAndMailboxDetailsListNamesAndWriteTheChoice() {
    const std::string ini = Ogm("G", ".ini");
    // Two OGMs and two mailboxes, so either case must list exactly two names, and a name from the
    // wrong folder would show up.
    MakeOgm("Sales");
    MakeOgm("Zero");
    fs::CreateDirectories(TheFolders().mailboxes);
    WriteText(TheFolders().mailboxes + "Front.mbx", "[mbx]\n");
    WriteText(TheFolders().mailboxes + "Night.mbx", "[mbx]\n");
    struct Case {
      const char* entry;
      const char* title;
      const char* choose;
      const char* key;
      bool greeting;
    };
    const Case cases[] = {{"Go To OGM...", "Go To OGM", "Sales", "press1go", false},
                          {"Leave Message for Mailbox...", "Leave Message for Mailbox", "Night", "press1mbx", true}};
    for (const Case& c : cases) {
      QComboBox combo;
      ActionList list;
      // Ties the combo box to the press1 key of this file, so the details further down are stored
      // under names that begin with press1.
      list.Fill(&combo, ini, "press1", "noresponse", false);
      combo.setCurrentIndex(combo.findText(QString::fromUtf8(c.entry)));
      QString title;
      QStringList names;
      // Starts as the opposite of the expected value, so a dialog that did not open fails the
      // comparison.
      bool greetingShown = !c.greeting;
      // Set before Details(), which opens the dialog and returns after it has closed.
      test::WhenModal(timers_.get(), [&](QWidget* w) {
        title = w->windowTitle();
        auto* names101 = w->findChild<QComboBox*>(QStringLiteral("id101"));
        for (int i = 0; i < names101->count(); ++i) names << names101->itemText(i);
        names101->setCurrentText(QString::fromUtf8(c.choose));
        auto* greeting = w->findChild<QCheckBox*>(QStringLiteral("id102"));
        greetingShown = greeting->isVisibleTo(w);
        // Unchecked for the mailbox alone; its value is then looked for under press1mbxmessage.
        if (c.greeting) greeting->setChecked(false);
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      });
      list.Details(nullptr);
      QCOMPARE(title, QString::fromUtf8(c.title));
      QVERIFY(names.contains(QString::fromUtf8(c.choose)));
      QCOMPARE(names.size(), 2);
      QCOMPARE(greetingShown, c.greeting);
      // Read straight after Details(), with no separate save: OK in the details dialog writes the
      // choice to the file itself.
      QCOMPARE(GetString(ini, "ivr", c.key, ""), std::string(c.choose));
      if (c.greeting) QCOMPARE(GetString(ini, "ivr", "press1mbxmessage", ""), std::string("false"));
    }
  }

  // "Transfer Call to": a missing failure action (the engine then offers this OGM
  // again) shows no entry and stays missing; blind mode disables the failure part.
  void transferDetailsWriteTheNumberAndKeepAMissingFailureAction() {
    const std::string ini = Ogm("T", ".ini");
    SetString(ini, "ivr", "press1", "transferconfirmed");
    FlushFile(ini);
    // Confirmed first, then blind, on the same file, so the second dialog opens with the number
    // the first one stored.
    for (const bool confirmed : {true, false}) {
      QComboBox combo;
      ActionList list;
      list.Fill(&combo, ini, "press1", "noresponse", false);
      combo.setCurrentIndex(combo.findText(QString::fromUtf8(confirmed ? "Transfer (Confirmed) to..." : "Transfer (Blind) to...")));
      // Becomes true after the checks in the dialog have passed. A failed check there leaves the
      // callback alone, so the test body needs this flag.
      bool checked = false;
      test::WhenModal(timers_.get(), [&](QWidget* w) {
        auto* fail = w->findChild<QComboBox*>(QStringLiteral("id102"));
        // Index -1 means that no entry is selected, which is how a missing failure action is
        // shown.
        QCOMPARE(fail->currentIndex(), -1);
        QCOMPARE(fail->count(), 8);
        QCOMPARE(fail->isEnabled(), confirmed);
        QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("id106"))->text(), QStringLiteral("7"));
        // The spaces around the number must be trimmed before it is stored, giving "5550199".
        w->findChild<QLineEdit*>(QStringLiteral("id101"))->setText(QStringLiteral(" 5550199 "));
        checked = true;
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      });
      list.Details(nullptr);
      QVERIFY(checked);
      QCOMPARE(GetString(ini, "ivr", "press1transfer", ""), std::string("5550199"));
      // Pressing OK with no entry selected must not invent an action, in either mode.
      QVERIFY(GetString(ini, "ivr", "press1transferfail", "<none>") == "<none>");
    }
  }

  // "Record Wav": untouched, the missing maximum time (the engine's maxrectime) and
  // after-stop action (goodbye) stay missing; typed times are stored.
  void recordDetailsShowTheEnginesDefaults() {
    const std::string ini = Ogm("R", ".ini");
    SetString(ini, "ivr", "press1", "record");
    FlushFile(ini);
    // Time is counted in units of a ten-thousandth of a second here: 600000 is one minute and
    // shows as 0:01:00.0 in the dialog.
    Write(SettingsFile(), keys::kMaxRecTime, 600000);
    FlushFile(SettingsFile());
    // The first pass presses OK without an edit, the second types a maximum time. The order
    // matters, because the first needs a file in which that time is still missing.
    for (const bool edit : {false, true}) {
      QComboBox combo;
      ActionList list;
      list.Fill(&combo, ini, "press1", "noresponse", false);
      test::WhenModal(timers_.get(), [&](QWidget* w) {
        const auto e = [&](int id) { return w->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id)); };
        if (!edit) {
          // The leading space belongs to the displayed text. Typed text does without it, as the
          // second pass shows.
          QCOMPARE(e(103)->text(), QStringLiteral(" 0:01:00.0"));
          QCOMPARE(e(104)->text(), QStringLiteral(" 0:00:05.0"));
          QCOMPARE(w->findChild<QComboBox*>(QStringLiteral("id105"))->currentText(),
                   QStringLiteral("Goodbye (Polite Hang-up)"));
          auto* append = w->findChild<QCheckBox*>(QStringLiteral("id108"));
          // Choosing to append switches off the check box id107. The second click undoes the
          // choice, so the pass still counts as untouched.
          append->click();
          QVERIFY(!w->findChild<QCheckBox*>(QStringLiteral("id107"))->isEnabled());
          append->click();
        } else {
          e(103)->setText(QStringLiteral("0:00:12.5"));
        }
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      });
      list.Details(nullptr);
      QVERIFY(GetString(ini, "ivr", "press1recstop", "<none>") == "<none>");
      // Checked in the untouched pass alone; the other one stores a time on purpose.
      if (!edit) QVERIFY(GetString(ini, "ivr", "press1maxtime", "<none>") == "<none>");
    }
    // 12.5 seconds times 10000 gives 125000.
    QCOMPARE(GetTimePosition(ini, "ivr", "press1maxtime", 0), 125000);
    // The 5 seconds shown for silence are stored although nobody typed them. The fallback passed
    // here is 0, so 50000 must come from the file.
    QCOMPARE(GetTimePosition(ini, "ivr", "press1silencedetect", 0), 50000);
  }

  void advancedPageEnablesAndWrites() {
    const std::string ini = Ogm("A", ".ini");
    // A stored choice that the page must show by name and write back unchanged.
    SetString(ini, "ivr", "readnumbertype", "2");
    FlushFile(ini);
    QVERIFY(WithSheet("A", [&](QDialog*, QTabWidget* tabs) {
      tabs->setCurrentIndex(3);
      QCoreApplication::processEvents();
      QWidget* page = tabs->widget(3);
      const auto e = [&](int id) { return page->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id)); };
      // The disabled field shows the OGM's own audio path as a suggestion, and playexfile must
      // stay missing after OK.
      QCOMPARE(e(102)->text(), QString::fromStdString(Ogm("A", ".wav")));
      QVERIFY(!e(102)->isEnabled());
      QCOMPARE(e(108)->text(), QStringLiteral("%date%,%time%,%linename%,%cid%"));
      QCOMPARE(page->findChild<QComboBox*>(QStringLiteral("id119"))->currentText(), QStringLiteral("Dollars & Cents"));
      // click() runs the code that enables the program field, which is checked before text goes
      // into it.
      page->findChild<QCheckBox*>(QStringLiteral("id112"))->click();
      QVERIFY(e(113)->isEnabled());
      e(113)->setText(QStringLiteral("/usr/bin/true"));
    }));
    QVERIFY(GetString(ini, "ivr", "playexfile", "<none>") == "<none>");
    QCOMPARE(GetString(ini, "ivr", "open", ""), std::string("true"));
    QCOMPARE(GetString(ini, "ivr", "openfile", ""), std::string("/usr/bin/true"));
    // Not touched on the page, so OK must leave the value that was there.
    QCOMPARE(GetString(ini, "ivr", "readnumbertype", ""), std::string("2"));
  }

  // The list and each page go into the build's screenshots.
  void screenshots() {
    const QByteArray shots = qgetenv("TAV_SCREENSHOTS");
    // Runs when the environment names a folder for the pictures; otherwise it is skipped, so an
    // ordinary run writes none.
    if (shots.isEmpty()) QSKIP("TAV_SCREENSHOTS not set");
    const QString dir = QString::fromLocal8Bit(shots);
    fs::CreateDirectories(shots.toStdString());
    MakeOgm("Main Menu", false, "Thank you for calling. Press 1 for sales, 2 for support.");
    MakeOgm("Sales");
    // Makes the second row differ from the first in type and icon, so the picture shows both
    // kinds.
    SetString(Ogm("Sales", ".ini"), "ivr", "type", "enternumber");
    SetString(Ogm("Sales", ".ini"), "ivr", "answer", "false");
    FlushFile(Ogm("Sales", ".ini"));
    std::string current = "Main Menu";
    WithList(current, {}, [&](OgmListDlg& dlg) {
      // A fixed size keeps the picture independent of the window's default size.
      dlg.Window()->resize(760, 320);
      QVERIFY(dlg.Window()->grab().save(dir + QStringLiteral("/ogm-list.png")));
    });
    // Ends with Cancel, so the switch to data entry made for the last picture is not stored, and
    // the result is false.
    QVERIFY(!WithSheet("Main Menu", [&](QDialog* sheet, QTabWidget* tabs) {
      // In tab order, since the loop uses one index for both the tab and the file name.
      const char* names[] = {"ogm-message.png", "ogm-key-response.png", "ogm-date-time-cid.png", "ogm-advanced.png"};
      for (int i = 0; i < 4; ++i) {
        tabs->setCurrentIndex(i);
        // Lets the newly shown page be laid out and painted before it is grabbed.
        QCoreApplication::processEvents();
        QVERIFY(sheet->grab().save(dir + QLatin1Char('/') + QLatin1String(names[i])));
      }
      tabs->setCurrentIndex(1);
      // Key Response has two layouts; this switches it to data entry for a fifth picture.
      tabs->widget(1)->findChild<QRadioButton*>(QStringLiteral("id140"))->click();
      QCoreApplication::processEvents();
      QVERIFY(sheet->grab().save(dir + QStringLiteral("/ogm-key-response-data.png")));
    }, false));
  }
};

TAV_QTEST_MAIN(OgmEditorTest)
#include "OgmEditorTest.moc"
