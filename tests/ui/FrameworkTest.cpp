// The dialog framework driven like a user: the order of its handlers, OK and Cancel
// that a handler may refuse, press-and-hold codes, the modeless dialog's key filter,
// the property sheet's rules, the text dialog, and message boxes and file dialogs of
// platform/ui on Qt.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"
#include "ui/framework/LDialog.h"
#include "ui/framework/LModelessDialog.h"
#include "ui/framework/LPropertySheet.h"
#include "ui/framework/LSplashScreen.h"
#include "ui/framework/LTextEditDlg.h"
#include "ui/framework/QtUi.h"
#include "ui/UiTestSupport.h"
#include "ui_TestDialog.h"

namespace tav {
namespace {

// Drives real widgets and checks what the handlers recorded. A modal test queues a lambda with
// test::WhenModal before it calls DoModal, Run, MessageBox or ChooseFile, because those calls do
// not return until the dialog ends; the lambda receives the open window, finds controls by object
// names such as "id101", and must end the dialog itself. Handlers append to a Log owned by the
// test, so their order can still be compared once the window is gone. The queued lambdas hang on
// timers_, which init makes anew and cleanup drops.
const DialogTemplate kForm = TAV_DIALOG_TEMPLATE(TestDialog);
using Log = std::vector<std::string>;

// Refusal is played through the two accept flags, which a test flips while the dialog is open; a
// refused attempt is logged like an accepted one. The log is held by reference, so it has to be
// declared before the dialog and outlive it. Pages that share one log are told apart by name.
class Logged : public LDialog {
 public:
  Logged(Log& log, std::string name = {}) : log_(log), name_(std::move(name)) {}
  void OnInitDialog() override { Note("OnInitDialog"); }
  bool OnOK() override {
    Note("OnOK");
    return acceptOk;
  }
  bool OnCancel() override {
    Note("OnCancel");
    return acceptCancel;
  }
  void OnHelp() override { Note("OnHelp"); }
  void UpdateControls() override { Note("UpdateControls"); }
  void OnCommand(int id, int code) override { Note("OnCommand " + std::to_string(id) + " " + std::to_string(code)); }
  void OnDestroy() override { Note("OnDestroy"); }
  bool acceptOk = true;
  bool acceptCancel = true;

 private:
  void Note(const std::string& what) { log_.push_back(name_.empty() ? what : name_ + " " + what); }
  Log& log_;
  std::string name_;
};

// Counts a key before deciding whether to swallow it, so a B that the edit never receives still
// raises both counters. Returning true stops the event; false lets it go on to its widget.
class KeyCounter final : public LModelessDialog {
 public:
  bool PreTranslateMessage(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) ++presses;
    if (e->type() == QEvent::KeyRelease) ++releases;
    // 'B' is the dialog's own key: the edit never sees it.
    return (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) &&
           static_cast<QKeyEvent*>(e)->key() == Qt::Key_B;
  }
  int presses = 0, releases = 0;
};

}  // namespace

class FrameworkTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QObject> timers_;

 private slots:
  void init() { timers_ = std::make_unique<QObject>(); }
  // Destroying the context cancels single-shot timers still bound to it, whose lambdas refer to
  // locals of the test that just ended.
  void cleanup() { timers_.reset(); }

  void modalHandlersRunInOrder() {
    Log log;
    Logged dlg(log);
    dlg.acceptOk = false;
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      QTest::mouseClick(w->findChild<QPushButton*>("id101"), Qt::LeftButton);
      auto* combo = w->findChild<QComboBox*>("id102");
      combo->setFocus();
      QTest::keyClick(combo, Qt::Key_Down);
      QTest::keyClicks(w->findChild<QLineEdit*>("id103"), "x");
      QTest::mouseClick(w->findChild<QPushButton*>("id9"), Qt::LeftButton);
      QTest::mouseClick(w->findChild<QPushButton*>("id1"), Qt::LeftButton);  // refused
      QVERIFY(w->isVisible());
      dlg.acceptOk = true;
      // The second OnOK and the result 1 come from this key, not from a click: Return in the edit
      // presses the default button, and by now acceptOk lets it through.
      QTest::keyClick(w->findChild<QLineEdit*>("id103"), Qt::Key_Return);  // the default button
    });
    QCOMPARE(dlg.DoModal(nullptr, kForm), 1);
    QVERIFY(!dlg.Window());
    // UpdateControls follows OnInitDialog and each OnCommand, but not OnHelp or OnOK. The first
    // OnOK is the refused click and the second the Return; OnDestroy comes once, after the
    // accepted one.
    const Log expected = {"OnInitDialog", "UpdateControls", "OnCommand 101 0", "UpdateControls",
                          "OnCommand 102 1", "UpdateControls", "OnCommand 103 768", "UpdateControls",
                          "OnHelp", "OnOK", "OnOK", "OnDestroy"};
    QCOMPARE(log, expected);
  }

  void cancelByEscCloseAndButton_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Esc") << 0;
    QTest::newRow("window close") << 1;
    QTest::newRow("Cancel button") << 2;
  }
  void cancelByEscCloseAndButton() {
    QFETCH(int, how);
    Log log;
    Logged dlg(log);
    dlg.acceptCancel = false;
    // Esc goes to the dialog, close() to the window and the click to button id2; all three have to
    // end in OnCancel, so the checks below are the same for each row.
    auto cancel = [how](QWidget* w) {
      if (how == 0) QTest::keyClick(w, Qt::Key_Escape);
      else if (how == 1) w->close();
      else QTest::mouseClick(w->findChild<QPushButton*>("id2"), Qt::LeftButton);
    };
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      cancel(w);  // refused: stays open
      QVERIFY(w->isVisible());
      dlg.acceptCancel = true;
      cancel(w);
    });
    QCOMPARE(dlg.DoModal(nullptr, kForm), 2);
    QCOMPARE(std::count(log.begin(), log.end(), "OnCancel"), 2);
    QCOMPARE(log.back(), std::string("OnDestroy"));
    QCOMPARE(std::count(log.begin(), log.end(), "OnOK"), 0);
  }

  void pressAndHoldSendsCodesBeforeTheClick() {
    Log log;
    Logged dlg(log);
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      dlg.MakePressAndHold(104);
      dlg.MakePressAndHold(104);  // once is enough
      auto* hold = w->findChild<QPushButton*>("id104");
      log.clear();
      QTest::mousePress(hold, Qt::LeftButton);
      QTest::mouseRelease(hold, Qt::LeftButton);
      dlg.PostClose();
    });
    dlg.DoModal(nullptr, kForm);
    // The press gives code 16, the release 17, and the ordinary click with code 0 follows the
    // release. Had the second MakePressAndHold taken effect as well, 16 and 17 would show up
    // twice. PostClose ends the dialog by way of OnCancel.
    const Log expected = {"OnCommand 104 16", "UpdateControls", "OnCommand 104 17", "UpdateControls",
                          "OnCommand 104 0", "UpdateControls", "OnCancel", "OnDestroy"};
    QCOMPARE(log, expected);
  }

  void modelessFilterSeesEachKeyOnce() {
    KeyCounter dlg;
    QVERIFY(dlg.Create(nullptr, kForm));
    QVERIFY(!dlg.Create(nullptr, kForm));
    QDialog* w = dlg.Window();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    auto* edit = w->findChild<QLineEdit*>("id103");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A);
    QTest::keyClick(edit, Qt::Key_B);
    // Two clicks give two presses and two releases; counts of four would mean the filter had been
    // offered the same event twice, for instance once for the edit and again for the dialog.
    QCOMPARE(dlg.presses, 2);
    QCOMPARE(dlg.releases, 2);
    QCOMPARE(edit->text(), QStringLiteral("a"));
    // Keys of another window are not offered.
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_C);
    QCOMPARE(dlg.presses, 2);
    // RunModeless refuses a dialog that has a window; a Cancel ends the run.
    QVERIFY(!dlg.RunModeless(nullptr, kForm));
    dlg.PostClose();
    // The window goes away through the event loop, so the check keeps that loop running until it
    // is gone; before then RunModeless would be refused again.
    QTRY_VERIFY(!dlg.Window());
    // RunModeless blocks until the dialog closes, so the closing call must be scheduled first.
    QTimer::singleShot(50, timers_.get(), [&dlg] { dlg.PostClose(); });
    QVERIFY(dlg.RunModeless(nullptr, kForm));
    QVERIFY(!dlg.Window());
  }

  // OK asks every page that was shown, in order; a refusal keeps the sheet open on
  // that page; a page never shown is never asked or destroyed.
  void propertySheetAsksOnlyShownPages() {
    Log log;
    Logged a(log, "A"), b(log, "B"), c(log, "C");
    b.acceptOk = false;
    LPropertySheet sheet(QStringLiteral("Properties"));
    sheet.AddPage(a, kForm, QStringLiteral("First"));
    sheet.AddPage(b, kForm, QStringLiteral("Second"));
    sheet.AddPage(c, kForm, QStringLiteral("Third"));
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      QCOMPARE(w, sheet.Window());
      // Opening the sheet builds the first page alone; the second is built when its tab is
      // selected, which is also when its OnInitDialog is logged.
      QVERIFY(sheet.PageMade(0) && !sheet.PageMade(1));
      sheet.Tabs()->setCurrentIndex(1);
      QVERIFY(sheet.PageMade(1));
      sheet.Tabs()->setCurrentIndex(0);  // leaving a page is always allowed
      // A page's own OK button does nothing: the sheet's buttons act.
      QTest::mouseClick(b.Window()->findChild<QPushButton*>("id1"), Qt::LeftButton);
      auto* ok = w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
      QTest::mouseClick(ok, Qt::LeftButton);
      QVERIFY(w->isVisible());
      // The click came with tab 0 in front, so the sheet itself must have moved to tab 1, the page
      // that refused.
      QCOMPARE(sheet.Tabs()->currentIndex(), 1);
      b.acceptOk = true;
      QTest::mouseClick(ok, Qt::LeftButton);
    });
    QCOMPARE(sheet.DoModal(nullptr), 1);
    // Each OK starts over at page A: the first pair ends with B's refusal, the second goes
    // through. C was never selected and has no entry, and neither B's own OK button nor the tab
    // changes left one.
    const Log expected = {"A OnInitDialog", "A UpdateControls", "B OnInitDialog", "B UpdateControls",
                          "A OnOK", "B OnOK", "A OnOK", "B OnOK", "A OnDestroy", "B OnDestroy"};
    QCOMPARE(log, expected);
    QVERIFY(!a.Window() && !b.Window() && !c.Window());
  }

  void textEditKeepsTheTextUnlessEdited_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("keys");  // typed as keys, else set as assistive tools set it
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");
    QTest::newRow("OK untouched") << QString() << true << true << "Greeting";
    QTest::newRow("OK edited") << "Menu" << true << true << "Menu";
    QTest::newRow("OK set without keys") << "Sales Menu" << false << true << "Sales Menu";
    QTest::newRow("Cancel edited") << "Menu" << true << false << "Greeting";
  }
  void textEditKeepsTheTextUnlessEdited() {
    QFETCH(QString, typed);
    QFETCH(bool, keys);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    std::string text = "Greeting";
    LTextEditDlg dlg("Rename OGM", text);
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      QCOMPARE(w->windowTitle(), QStringLiteral("Rename OGM"));
      auto* edit = w->findChild<QLineEdit*>("id100");
      QCOMPARE(edit->selectedText(), QStringLiteral("Greeting"));
      if (!typed.isEmpty() && keys) QTest::keyClicks(edit, typed);  // replaces the selection
      // setText emits no textEdited and clears the modified flag, so a dialog that relied on
      // either would miss this change and keep "Greeting".
      if (!typed.isEmpty() && !keys) edit->setText(typed);
      QTest::keyClick(edit, ok ? Qt::Key_Return : Qt::Key_Escape);
    });
    QCOMPARE(dlg.Run(nullptr), ok ? 1 : 2);
    QCOMPARE(QString::fromStdString(text), expected);
  }

  void columnsFillTheList() {
    Log log;
    Logged dlg(log);
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      auto* tree = w->findChild<QTreeWidget*>("id105");
      tree->setFixedWidth(400);
      // Lets the layout take in the fixed width first; the viewport width read next is the base
      // for the sums below.
      QTest::qWait(10);
      const int width = tree->viewport()->width();
      dlg.SetColumnsByShare(105, {"Name", "Time", "Caller"}, {50, 20, 30});
      QCOMPARE(tree->columnCount(), 3);
      // Rounding must not leave a gap. At a width of 398 the shares come to 199, 79.6 and 119.4;
      // cut to whole pixels they add up to 397, so one of the later columns has to take the last
      // pixel.
      QCOMPARE(tree->columnWidth(0) + tree->columnWidth(1) + tree->columnWidth(2), width);
      QCOMPARE(tree->columnWidth(0), width / 2);
      dlg.SetColumnsByWidth(105, {"A", "B"}, {100, 50});
      QCOMPARE(tree->columnWidth(0), 100);
      // The last column fills what remains instead of keeping the 50 it was given.
      QCOMPARE(tree->columnWidth(1), width - 100);
      dlg.PostClose();
    });
    dlg.DoModal(nullptr, kForm);
  }

  void messageBoxHasTheCallersTextAndDefault_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    // defaultButton counts from 0 in the order of the button set: 1 in Yes No Cancel is No, and
    // Return picks it.
    QTest::newRow("Yes No Cancel, default No, Return") << int(ui::Buttons::YesNoCancel) << 1 << int(Qt::Key_Return) << int(ui::Answer::No);
    QTest::newRow("Yes No Cancel, Esc") << int(ui::Buttons::YesNoCancel) << 0 << int(Qt::Key_Escape) << int(ui::Answer::Cancel);
    QTest::newRow("OK, Return") << int(ui::Buttons::Ok) << 0 << int(Qt::Key_Return) << int(ui::Answer::Ok);
    QTest::newRow("Retry Cancel, default Retry") << int(ui::Buttons::RetryCancel) << 0 << int(Qt::Key_Return) << int(ui::Answer::Retry);
  }
  void messageBoxHasTheCallersTextAndDefault() {
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, key);
    QFETCH(int, answer);
    QtUi qtUi;
    // The current Ui now points at a local object, so it is set back to null before qtUi goes out
    // of scope.
    ui::SetCurrent(&qtUi);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      QTest::keyClick(box, Qt::Key(key));
    });
    ui::MessageBoxRequest r;
    r.text = "The file cannot be opened.";
    r.title = "Import";
    r.buttons = ui::Buttons(buttons);
    r.icon = ui::Icon::Exclamation;
    r.defaultButton = defaultButton;
    QCOMPARE(int(ui::Current().MessageBox(r)), answer);
    QCOMPARE(title, QStringLiteral("Import"));
    QCOMPARE(text, QStringLiteral("The file cannot be opened."));
    QCOMPARE(icon, QMessageBox::Warning);
    ui::SetCurrent(nullptr);
  }

  void splashShowsThePictureAndClosesOnAClick() {
    LSplashScreen splash;
    splash.Show(nullptr);
    QPointer<QWidget> first = splash.Window();
    QVERIFY(first);
    QCOMPARE(first->size(), QSize(320 + 4, 120 + 88));
    splash.Show(nullptr);  // replaces the one shown
    QTRY_VERIFY(!first);
    QPointer<QWidget> second = splash.Window();
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QTest::mouseClick(second, Qt::LeftButton);
    QTRY_VERIFY(!second);
  }

  // A box that comes up while the splash is the active window outlives the splash,
  // which closes (and deletes itself) on its timer or a click.
  void messageBoxSurvivesTheSplashClosing() {
    LSplashScreen splash;
    splash.Show(nullptr);
    QPointer<QWidget> shown = splash.Window();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    // The box is to come up with the splash active; without that precondition, checked on the next
    // line, the test would prove nothing about the two being tied together.
    QApplication::setActiveWindow(shown);
    QCOMPARE(QApplication::activeWindow(), shown.data());
    QtUi qtUi;
    ui::SetCurrent(&qtUi);
    bool answered = false;
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      QPointer<QWidget> box = w;
      QTest::mouseClick(shown, Qt::LeftButton);
      QTRY_VERIFY(!shown);
      // Had the box been made a child of the splash, Qt would have deleted it along with its
      // parent and this pointer would be null.
      QVERIFY(box);
      answered = true;
      QTest::keyClick(box, Qt::Key_Return);
    });
    ui::MessageBoxRequest r;
    r.text = "No telephone lines are set up.";
    r.title = "No TAPI Devices";
    QCOMPARE(ui::Current().MessageBox(r), ui::Answer::Ok);
    QVERIFY(answered);
    ui::SetCurrent(nullptr);
  }

  void fileDialogGivesThePath() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("greeting.wav"));
    { QFile f(target); QVERIFY(f.open(QIODevice::WriteOnly)); }
    QtUi qtUi;
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      auto* fd = qobject_cast<QFileDialog*>(w);
      QVERIFY(fd);
      QCOMPARE(fd->windowTitle(), QStringLiteral("Import Audio"));
      test::AcceptFile(fd, target);
    });
    ui::FileDialogRequest r;
    r.title = "Import Audio";
    r.folder = dir.path().toStdString();
    r.filter = "WAV Files (*.wav);;All Files (*)";
    QCOMPARE(QString::fromStdString(qtUi.ChooseFile(r)), target);
    // No folder remembered: the owner's home, not the working directory.
    r.folder.clear();
    QString startedIn;
    test::WhenModal(timers_.get(), [&](QWidget* w) {
      startedIn = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
      static_cast<QDialog*>(w)->reject();
    });
    // Rejecting the dialog comes back as an empty string, which is how a caller tells Cancel from
    // a chosen path.
    QCOMPARE(qtUi.ChooseFile(r), std::string());
    QCOMPARE(startedIn, QDir::homePath());
  }
};

}  // namespace tav

TAV_QTEST_MAIN(tav::FrameworkTest)
#include "FrameworkTest.moc"
