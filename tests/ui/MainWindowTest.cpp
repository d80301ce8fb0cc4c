// The main window offscreen: its lists, commands by id and by key, the switch with its
// check marks and tray pictures, the message actions on virtual sound devices, and
// the mailbox dialogs.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/tts/SpeechSynthesis.h"
#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/mixer/MixerBackend.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui/UiTestSupport.h"
#include "ui/audio/AudioDialogs.h"
#include "ui/framework/QtUi.h"
#include "ui/main/Help.h"
#include "ui/main/MailboxDialogs.h"
#include "ui/main/MainWindow.h"

using namespace tav;

namespace {

// Runs the main window offscreen on scratch files and virtual devices, and checks widgets, stored
// files and calls into the host. init writes two messages before Open builds the window, so tests
// start with the rows 000002 and 000001. The loop's time is virtual and moves through Advance and
// AdvanceUntil, which also let Qt's own events run. Modal dialogs hold up the command or key that
// opens them, so a test arms test::WhenModal or a QTimer beforehand and checks the outcome once
// the command has returned.
class NoMixer final : public mixer::MixerBackend {
 public:
  // Yields no card for whatever is asked, so the code under test meets a machine without a mixer.
  std::unique_ptr<mixer::MixerCard> Open(int, bool) override { return nullptr; }
};

// Each pass writes one block of 8000 samples at 8000 Hz, that is one second of mono sound; three
// seconds make 24000 samples. The sine starts afresh with every block.
void WriteTone(const std::string& path, int seconds) {
  SinkRef sink = OpenWavWriter(path, 8000, 0, 16, 1);
  std::vector<std::int32_t> block(8000);
  for (int s = 0; s < seconds; ++s) {
    // Samples travel as 32-bit values with a factor of 16 on top: the peak of 9000 becomes 144000,
    // which an int16 could not hold.
    for (int i = 0; i < 8000; ++i) block[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(9000 * std::sin(i * 0.3)) * 16;
    sink->Write(block.data(), 8000);
  }
}

// A message is a pair of files sharing one stem. For mailbox Default and number 000001 they are
// "Default ICM000001.ini" and "Default ICM000001.wav", and the caller's name is made from the cid.
// With withWav false only the .ini is written.
void WriteMessage(const std::string& mailbox, const char* number, const char* cid, bool withWav = true) {
  const std::string stem = TheFolders().mailboxes + mailbox + " ICM" + number;
  SetString(stem + ".ini", "message", "date", "12/18/2026");
  SetString(stem + ".ini", "message", "time", "10:00 AM");
  SetString(stem + ".ini", "message", "cid", cid);
  SetString(stem + ".ini", "message", "callername", std::string("Caller ") + cid);
  SetString(stem + ".ini", "message", "read", "false");
  FlushFile(stem + ".ini");
  if (withWav) WriteTone(stem + ".wav", 3);
}

}  // namespace

// The fixture. init builds the members anew for each test and cleanup takes them down in a fixed
// order. noMixer_ and qtUi_ are plain members, since they are handed to global registries in init
// and must outlast each window that may use them.
class MainWindowTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<VirtualLoop> loop_;
  std::shared_ptr<VirtualWaveBackend> devices_;
  std::unique_ptr<MainWindow> win_;
  std::unique_ptr<QObject> timers_;
  NoMixer noMixer_;
  QtUi qtUi_;
  bool quit_ = false;

  QTreeWidget* List() { return win_->Control<QTreeWidget>(105); }
  // The first column holds the message number, so the result gives the rows from top to bottom,
  // ready to compare with an expected order.
  QStringList Rows() {
    QStringList r;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) r << List()->topLevelItem(i)->text(0);
    return r;
  }
  // Qt keeps the current row and the selection apart. NoUpdate moves the current row alone; the
  // clear and the explicit setSelected then leave exactly this one row selected, with both in
  // agreement for the keys that follow. The row must exist, as topLevelItem gives null outside the
  // range.
  void Select(int row) {
    List()->setCurrentItem(List()->topLevelItem(row), 0, QItemSelectionModel::NoUpdate);
    List()->clearSelection();
    List()->topLevelItem(row)->setSelected(true);
  }
  // The key goes to the widget with the focus, as a real key press would, so the list gets its
  // chance to react as well as the window. With no focus widget the window itself receives it.
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* w = win_->Window();
    QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, key, mods);
    QCoreApplication::processEvents();
  }
  // Moves in steps of 10 ms and lets Qt work after each, so loop timers and Qt events interleave.
  // The time is rounded up to whole steps: Advance(25) takes three and moves 30 ms.
  void Advance(int ms) {
    for (int t = 0; t < ms; t += 10) {
      loop_->AdvanceMs(10);
      QCoreApplication::processEvents();
    }
  }
  // Bounded: the folder watch settles within a fraction of this.
  bool AdvanceUntil(const std::function<bool()>& done) {
    // At most 200 steps of 10 ms. The condition is tested before each step, so one that already
    // holds costs no time, and it is asked once more for the result; it must therefore be harmless
    // to call repeatedly.
    for (int t = 0; t < 2000 && !done(); t += 10) Advance(10);
    return done();
  }
  // Asks the stored setting, not the window, so a check that uses it proves the switch has reached
  // the settings file.
  bool On() { FlushFile(SettingsFile()); return Read(SettingsFile(), keys::kStateOn); }
  // Menu commands are QActions named "id" plus the command number. The result is null when the
  // window has none of that number.
  QAction* Action(int id) { return win_->Window()->findChild<QAction*>(QStringLiteral("id%1").arg(id)); }
  void Open() {
    win_ = std::make_unique<MainWindow>();
    MainWindowHost host;
    // Quitting only raises a flag here, so a test can see the request while the test program runs
    // on.
    host.quit = [this] { quit_ = true; };
    win_->SetHost(host);
    QVERIFY(win_->Open(false));
    win_->Window()->activateWindow();
    // Key sends to the focus widget, so the list has to hold the focus before a test presses
    // anything.
    List()->setFocus();
    QCoreApplication::processEvents();
  }

 private slots:
  // The order matters: the folders and messages exist before the window that lists them, and the
  // loop, the wave devices, the mixer and the Ui are in place before Open, since the window may
  // reach for them from its first moment.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    const std::string data = dir_->path().toStdString() + "/";
    UseDataFolder(data);
    fs::CreateDirectories(TheFolders().mailboxes);
    fs::CreateDirectories(TheFolders().ogms);
    SetString(TheFolders().mailboxes + "Default.mbx", "mbx", "callscreen", "false");
    FlushFile(TheFolders().mailboxes + "Default.mbx");
    WriteMessage("Default", "000001", "5550101");
    WriteMessage("Default", "000002", "5550102");
    loop_ = std::make_unique<VirtualLoop>();
    Loop::SetCurrent(loop_.get());
    devices_ = std::make_shared<VirtualWaveBackend>();
    // One virtual output is enough for messages to play, with no sound card needed on the machine
    // that runs the tests.
    devices_->AddOutput("Speakers");
    WaveRegistry::Register(devices_);
    mixer::MixerBackends().Register("none", noMixer_, 100);
    ui::SetCurrent(&qtUi_);
    timers_ = std::make_unique<QObject>();
    // The test object is shared by all test functions, so a quit recorded by an earlier one would
    // otherwise still be set.
    quit_ = false;
    Open();
  }
  void cleanup() {
    // Timers go first: their functions refer to locals of the test that has just ended and must
    // not fire during the event processing below.
    timers_.reset();
    win_.reset();
    QCoreApplication::processEvents();
    ui::SetCurrent(nullptr);
    mixer::MixerBackends().Unregister("none");
    // Taken out of the registry while devices_ still holds the backend, so the pointer passed is
    // valid.
    WaveRegistry::Unregister(devices_.get());
    devices_.reset();
    loop_.reset();
    dir_.reset();
  }

  // The engine reports a message by the path of its .ini. The mailbox part of the name decides
  // whether it belongs in the list, and the number decides its place, with the highest on top.
  void listHasNewestOnTopAndFollowsTheEngine() {
    QCOMPARE(Rows(), (QStringList{"000002", "000001"}));
    QCOMPARE(List()->topLevelItem(0)->text(3), QStringLiteral("5550102"));
    QCOMPARE(List()->headerItem()->text(4), QStringLiteral("Name"));
    // A recording that starts lands on top; another mailbox's message does not.
    WriteMessage("Default", "000003", "5550103");
    win_->AddMessageRow(TheFolders().mailboxes + "Default ICM000003.ini");
    WriteMessage("Other", "000001", "5550199");
    win_->AddMessageRow(TheFolders().mailboxes + "Other ICM000001.ini");
    QCOMPARE(Rows(), (QStringList{"000003", "000002", "000001"}));
    win_->RemoveMessageRow(TheFolders().mailboxes + "Default ICM000002.ini");
    QCOMPARE(Rows(), (QStringList{"000003", "000001"}));
  }

  // Another process (tavctl, a second copy) writes and deletes files in the folders.
  void listsFollowWhatAnotherProcessChanges() {
    auto* mailboxes = win_->Control<QComboBox>(103);
    auto* ogms = win_->Control<QComboBox>(101);
    const auto selected = [this] {
      QStringList r;
      for (QTreeWidgetItem* i : List()->selectedItems()) r << i->text(0);
      return r;
    };
    // Message 000001 is selected and playing from here on, so that the changes below can show that
    // neither the selection nor the playback is disturbed when rows come and go.
    Select(1);
    Key(Qt::Key_F9);
    Advance(100);
    QVERIFY(win_->IsPlaying());

    WriteMessage("Default", "000003", "5550103");
    WriteMessage("Other", "000004", "5550104");
    // Two messages were written but only the one for Default may show up, so the list grows to
    // three rows and not four.
    QVERIFY(AdvanceUntil([&] { return Rows().size() == 3; }));
    QCOMPARE(Rows(), (QStringList{"000003", "000002", "000001"}));
    QCOMPARE(List()->topLevelItem(0)->text(4), QStringLiteral("Caller 5550103"));
    QCOMPARE(selected(), QStringList{"000001"});
    QVERIFY(win_->IsPlaying());
    // The call engine's own report of the same message adds no second row.
    win_->AddMessageRow(TheFolders().mailboxes + "Default ICM000003.ini");
    QCOMPARE(Rows().size(), 3);

    // Marked read elsewhere, then deleted elsewhere.
    SetString(TheFolders().mailboxes + "Default ICM000003.ini", "message", "read", "true");
    // The first column carries the read mark under Qt::UserRole, so the change can be seen without
    // looking at how the row is painted.
    QVERIFY(AdvanceUntil([&] { return List()->topLevelItem(0)->data(0, Qt::UserRole).toBool(); }));
    QVERIFY(fs::DeleteFile(TheFolders().mailboxes + "Default ICM000002.ini"));
    QVERIFY(AdvanceUntil([&] { return Rows().size() == 2; }));
    QCOMPARE(Rows(), (QStringList{"000003", "000001"}));
    QCOMPARE(selected(), QStringList{"000001"});

    // A mailbox and an answering OGM made elsewhere; the current ones stay.
    SetString(TheFolders().mailboxes + "Sales.mbx", "mbx", "callscreen", "false");
    SetString(TheFolders().ogms + "Evening.ini", "ivr", "answer", "true");
    SetString(TheFolders().ogms + "Menu Only.ini", "ivr", "answer", "false");
    // Kept for comparison, because refilling the box with the new OGM must not change which one is
    // chosen.
    const QString ogm = ogms->currentText();
    QVERIFY(AdvanceUntil([&] { return mailboxes->findText(QStringLiteral("Sales")) >= 0 && ogms->findText(QStringLiteral("Evening")) >= 0; }));
    QCOMPARE(mailboxes->currentText(), QStringLiteral("Default"));
    QCOMPARE(ogms->currentText(), ogm);
    // This OGM was written together with Evening and has "answer" set to false. As Evening has
    // already arrived, its absence means it was left out, not that it is late.
    QCOMPARE(ogms->findText(QStringLiteral("Menu Only")), -1);
    QCOMPARE(Rows(), (QStringList{"000003", "000001"}));

    // The listed mailbox deleted elsewhere: the list shows the one now selected.
    mailboxes->setCurrentIndex(mailboxes->findText(QStringLiteral("Sales")));
    // Changing the box from code moves only its index; this command is how the window learns of a
    // choice, and it loads the list for Sales, which has no messages.
    win_->HandleCommand(MainWindow::kMailboxCombo, LDialog::kSelChange);
    QVERIFY(Rows().isEmpty());
    QVERIFY(fs::DeleteFile(TheFolders().mailboxes + "Sales.mbx"));
    QVERIFY(AdvanceUntil([&] { return mailboxes->findText(QStringLiteral("Sales")) < 0; }));
    QCOMPARE(mailboxes->currentText(), QStringLiteral("Default"));
    QCOMPARE(Rows(), (QStringList{"000003", "000001"}));
  }

  // One switch state is visible in four places: the stored setting, the button with id 102, the
  // pair of menu marks and the tray picture. The test changes it by key and by button and checks
  // that they agree.
  void switchMenuChecksAndTrayFollowTheState() {
    QVERIFY(On());
    QCOMPARE(win_->TrayPictureName(), QStringLiteral("TrayOn"));
    QVERIFY(Action(MainWindow::kOn)->isChecked());
    // O and F act without Ctrl, and with it.
    Key(Qt::Key_F);
    QVERIFY(!On());
    QVERIFY(!win_->IsChecked(102));
    QVERIFY(Action(MainWindow::kOff)->isChecked() && !Action(MainWindow::kOn)->isChecked());
    QCOMPARE(win_->TrayPictureName(), QStringLiteral("TrayOff"));
    Key(Qt::Key_O, Qt::ControlModifier);
    QVERIFY(On());
    // Alt with F must not count as the bare F that switches off, so the state stays on.
    Key(Qt::Key_F, Qt::AltModifier);  // the File menu's key
    QVERIFY(On());
    // The button toggles; new messages change the tray picture while on.
    win_->Control<QToolButton>(102)->click();
    QVERIFY(!On());
    win_->Control<QToolButton>(102)->click();
    QVERIFY(On());
    // Written straight to the file, as something other than the window would do it; RefreshTray
    // then makes the window look at the flag again.
    Write(SettingsFile(), keys::kStateNewMessages, true);
    win_->RefreshTray();
    QCOMPARE(win_->TrayPictureName(), QStringLiteral("TrayNewMessages"));
    // Any message action clears it.
    Key(Qt::Key_F9);
    QCOMPARE(win_->TrayPictureName(), QStringLiteral("TrayOn"));
    // Picture and stored flag have to go together, or the next refresh would bring the new-message
    // picture back.
    QVERIFY(!Read(SettingsFile(), keys::kStateNewMessages));
  }

  // Plays one message from start to stop by keys alone. The keys change meaning with the state:
  // Right winds while a message plays, whereas Left with nothing playing must not start the
  // player.
  void keysPlayAndStopOnlyAsTheHookSays() {
    // F9 with no selection plays nothing (and shows no box).
    List()->clearSelection();
    Key(Qt::Key_F9);
    QVERIFY(!win_->IsPlaying());
    QVERIFY(!Action(MainWindow::kPlay)->isEnabled());
    Select(1);
    QVERIFY(Action(MainWindow::kPlay)->isEnabled());
    Key(Qt::Key_F9);
    Advance(200);
    QVERIFY(win_->IsPlaying());
    QVERIFY(win_->IsChecked(106));
    QVERIFY(Action(MainWindow::kStop)->isEnabled());
    const std::string ini = TheFolders().mailboxes + "Default ICM000001.ini";
    FlushFile(ini);
    // Playing the message is what marks it read, and the mark is checked in the message's own
    // file.
    QVERIFY(Read(ini, keys::msg::kRead));
    // Right winds on while playing; Esc stops.
    Key(Qt::Key_Right);
    Advance(100);
    Key(Qt::Key_Escape);
    Advance(100);
    QVERIFY(!win_->IsPlaying());
    QVERIFY(!win_->IsChecked(106));
    // Idle, Left goes to the list (which moves its current row), not to the player.
    Key(Qt::Key_Left);
    QVERIFY(!win_->IsPlaying());
    // PgUp moves the selection up.
    Key(Qt::Key_PageUp);
    QCOMPARE(List()->selectedItems().size(), 1);
    // The selection was on 000001, the lower of two rows, so one step up lands on 000002.
    QCOMPARE(List()->selectedItems().front()->text(0), QStringLiteral("000002"));
  }

  // The keys are Previous and Next Message, one row each, not also the list's own
  // page keys.
  void pageKeysMoveOneMessage() {
    WriteMessage("Default", "000003", "5550103");
    WriteMessage("Default", "000004", "5550104");
    // Reloads the mailbox at once, so the test need not wait for the folder watch to notice the
    // two new files.
    win_->HandleCommand(MainWindow::kMailboxCombo, LDialog::kSelChange);
    QCOMPARE(Rows(), (QStringList{"000004", "000003", "000002", "000001"}));
    Select(0);
    const auto selected = [this] {
      QStringList r;
      for (QTreeWidgetItem* i : List()->selectedItems()) r << i->text(0);
      return r;
    };
    Key(Qt::Key_PageDown);
    // With four rows showing, the list's own page key would jump much further than one row. If
    // both the command and the list handled the key, the selection would end below 000003.
    QCOMPARE(selected(), QStringList{"000003"});
    Key(Qt::Key_PageDown);
    QCOMPARE(selected(), QStringList{"000002"});
    Key(Qt::Key_PageUp);
    QCOMPARE(selected(), QStringList{"000003"});
  }

  void deleteNeedsCtrl() {
    Select(0);
    Key(Qt::Key_Delete);
    // A bare Delete leaves both rows alone, which guards against losing a message by a slip of the
    // finger.
    QCOMPARE(Rows().size(), 2);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(Rows(), QStringList{"000001"});
    // Deleting removes both files of the message, sound and .ini; the row alone would not be
    // enough, as the files would be listed again at the next load.
    QVERIFY(!fs::Exists(TheFolders().mailboxes + "Default ICM000002.wav"));
    QVERIFY(!fs::Exists(TheFolders().mailboxes + "Default ICM000002.ini"));
    // The command by id does the same.
    Select(0);
    win_->HandleCommand(MainWindow::kDeleteMessages, 0);
    QVERIFY(Rows().isEmpty());
  }

  void missingAudioShowsPlayDeviceFail() {
    // Only the sound is removed. The .ini keeps the message in the list, so it can still be
    // selected and played.
    fs::DeleteFile(TheFolders().mailboxes + "Default ICM000002.wav");
    Select(0);
    QString title;
    test::WhenModal(timers_.get(), [&](QWidget* box) {
      title = box->windowTitle();
      qobject_cast<QDialog*>(box)->done(QMessageBox::Ok);
    });
    win_->HandleCommand(MainWindow::kPlay, 0);
    QCOMPARE(title, QStringLiteral("Play Device Fail"));
    QVERIFY(!win_->IsPlaying());
    const std::string ini = TheFolders().mailboxes + "Default ICM000002.ini";
    FlushFile(ini);
    // The message was never heard, so the failed attempt must leave it unread.
    QVERIFY(!Read(ini, keys::msg::kRead));
  }

  // Covers the three answers to the close question: Cancel leaves the window as it is, Yes puts it
  // away while the program runs on, and No asks the host to quit. The question comes both from
  // closing the window and from the Exit command.
  void closeQuestionHidesOrQuits() {
    const auto answer = [&](QMessageBox::StandardButton b, QString* title) {
      // The button and the title pointer are captured by value, since the function runs after this
      // helper has returned; the string pointed to must live on in the test.
      test::WhenModal(timers_.get(), [b, title](QWidget* box) {
        *title = box->windowTitle();
        auto* m = qobject_cast<QMessageBox*>(box);
        m->button(b)->click();
      });
    };
    QString title;
    answer(QMessageBox::Cancel, &title);
    win_->Window()->close();
    QCOMPARE(title, QStringLiteral("Confirm Stop"));
    QVERIFY(win_->Window() && win_->Window()->isVisible() && !quit_);
    answer(QMessageBox::Yes, &title);
    win_->HandleCommand(MainWindow::kExit, 0);
    // Hidden and minimized are both accepted as put away.
    QTRY_VERIFY(!win_->Window()->isVisible() || win_->Window()->isMinimized());
    QVERIFY(!quit_);
    // The Open command has to bring the window back from either state before the last answer can
    // be tried.
    win_->HandleCommand(MainWindow::kOpen, 0);
    QVERIFY(win_->Window()->isVisible());
    answer(QMessageBox::No, &title);
    win_->Window()->close();
    QVERIFY(quit_);
  }

  void sessionEndQuitsWithoutTheCloseQuestion() {
    // What Qt does when the session manager ends the log-out: a quit request to the
    // application. The owner is leaving: no question, the program ends in order.
    bool asked = false;
    test::WhenModal(timers_.get(), [&](QWidget* box) {
      asked = true;
      qobject_cast<QDialog*>(box)->reject();
    }, 300);
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    // Gives a question time to appear; without the wait, asked would be false simply because
    // nothing had run yet.
    QTest::qWait(400);
    QVERIFY(quit_);
    QVERIFY(!asked);
  }

  void contextMenuOfTheMessagesFollowsTheSelection() {
    List()->clearSelection();
    QCoreApplication::processEvents();
    // The same ids are checked disabled without a selection and enabled with one, so a command
    // that ignores the selection fails one of the two loops.
    for (int id : {4001, 4003, 4004, 4005, 4006, 4009, 4010, 107, 108}) QVERIFY(!Action(id)->isEnabled());
    Select(0);
    for (int id : {4001, 4003, 4004, 4005, 4006, 4009, 4010, 107, 108}) QVERIFY(Action(id)->isEnabled());
    // Every command of the menu table is there by id.
    for (int id : {2001, 3001, 1030, 1010, 1019, 1020, 2002, 3002, 2003, 3003, 108, 1001, 2009, 3009, 1004,
                   1003, 1005, 1006, 1008, 1009, 2010, 2011, 2005, 2006, 2004, 4001, 4005, 4006, 4003, 4007,
                   4008, 4002, 4009, 4010, 107, 4004, 4099, 9, 903})
      QVERIFY2(Action(id), qPrintable(QString::number(id)));
    // In a Qt menu text, what follows the tab is shown as the shortcut, so this fixes both the
    // wording and the key on display.
    QCOMPARE(Action(4001)->text(), QStringLiteral("&Play In-Coming Message\tF9"));
  }

  // The OGM commands open the OGM list with their action; an action that ends without
  // a change (here every first box is declined) leaves no list on screen.
  void ogmCommandsOpenTheListWithTheirAction() {
    const std::string ini = TheFolders().ogms + "Default Answering Message.ini";
    SetString(ini, "ivr", "wait", "3");
    FlushFile(ini);
    // Each command is paired with the title of the first box it must show. New OGM asks for a name
    // at once, while Rename begins with a warning.
    const std::pair<int, const char*> cases[] = {{MainWindow::kNewOgm, "Enter New OGM Name"},
                                                 {MainWindow::kRenameOgm, "Warning"},
                                                 {MainWindow::kDeleteOgm, "Confirm Delete OGM"},
                                                 {MainWindow::kOgmProperties, "OGM Properties"},
                                                 {MainWindow::kOgmList, "OGM List"}};
    for (const auto& [id, first] : cases) {
      QString seen;
      test::WhenModal(timers_.get(), [&](QWidget* w) {
        seen = w->windowTitle();
        // Message boxes are declined through their own button with the No or Reject role, so the
        // code sees a real answer; other dialogs are simply rejected.
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
          for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QMessageBox::RejectRole || box->buttonRole(b) == QMessageBox::NoRole) b->click();
        } else {
          qobject_cast<QDialog*>(w)->reject();
        }
      });
      win_->HandleCommand(id, 0);
      QCOMPARE(seen, QString::fromUtf8(first));
      for (QWidget* top : QApplication::topLevelWidgets())
        QVERIFY2(!(top->isVisible() && top->windowTitle() == QStringLiteral("OGM List")), first);
    }
    QVERIFY(fs::Exists(ini));
    // Declining must also leave no trace in the settings: the flag for changed OGMs stays down.
    QVERIFY(!Read(SettingsFile(), keys::kIvrModified));
  }

  void newMailboxProposesTheNextNumberAndCleansTheName() {
    // With Mailbox 1 to Mailbox 3 taken, the first free name is Mailbox 4, and that is what the
    // dialog has to propose.
    for (int i = 1; i <= 3; ++i) {
      const std::string p = TheFolders().mailboxes + "Mailbox " + std::to_string(i) + ".mbx";
      SetString(p, "mbx", "callscreen", "false");
      FlushFile(p);
    }
    QString proposed;
    test::WhenModal(timers_.get(), [&](QWidget* box) {
      auto* edit = box->findChild<QLineEdit*>(QStringLiteral("id100"));
      proposed = edit->text();
      edit->setText(QStringLiteral("a/b:c"));
      // QLineEdit::setText clears the modified mark, so it is set by hand to make the text count
      // as typed.
      edit->setModified(true);
      qobject_cast<QDialog*>(box)->accept();
      // Then the properties dialog on the cleaned name.
      test::WhenModal(timers_.get(), [&](QWidget* props) {
        proposed += QStringLiteral("|") + props->windowTitle();
        qobject_cast<QDialog*>(props)->accept();
      });
    });
    win_->HandleCommand(MainWindow::kNewMailbox, 0);
    // The two titles are joined to prove the order as well. The slash and the colon of "a/b:c" are
    // dropped, not replaced, which gives "abc".
    QCOMPARE(proposed, QStringLiteral("Mailbox 4|abc"));
    QVERIFY(fs::Exists(TheFolders().mailboxes + "abc.mbx"));
    FlushFile(SettingsFile());
    QCOMPARE(Read(SettingsFile(), keys::kMbx), std::string("abc"));
    QCOMPARE(win_->Control<QComboBox>(103)->currentText(), QStringLiteral("abc"));
    QVERIFY(Rows().isEmpty());
  }

  void renameOntoAnExistingNameChangesNothing() {
    SetString(TheFolders().mailboxes + "Sales.mbx", "mbx", "callscreen", "false");
    FlushFile(TheFolders().mailboxes + "Sales.mbx");
    // The warning, the name, and any box after it, as they come.
    QStringList seen;
    // The number of boxes is not fixed here, so a repeating timer answers whichever one is in
    // front, instead of one armed function for each.
    auto* t = new QTimer(timers_.get());
    connect(t, &QTimer::timeout, t, [&seen] {
      QWidget* m = QApplication::activeModalWidget();
      if (!m || !m->isVisible()) return;
      seen << m->windowTitle();
      // The name dialog is known by its edit field; anything else that is a message box gets OK.
      // "SALES" differs from the existing "Sales" only in case and must still count as taken.
      if (auto* edit = m->findChild<QLineEdit*>(QStringLiteral("id100"))) {
        edit->setText(QStringLiteral("SALES"));
        edit->setModified(true);
        qobject_cast<QDialog*>(m)->accept();
      } else if (auto* box = qobject_cast<QMessageBox*>(m)) {
        box->button(QMessageBox::Ok)->click();
      }
    });
    t->start(20);
    win_->HandleCommand(MainWindow::kRenameMailbox, 0);
    QVERIFY(fs::Exists(TheFolders().mailboxes + "Sales.mbx"));
    QVERIFY(fs::Exists(TheFolders().mailboxes + "Default.mbx"));
    QVERIFY(fs::Exists(TheFolders().mailboxes + "Default ICM000001.wav"));
    QCOMPARE(Rows().size(), 2);
    // Only the first two titles are compared, which leaves open how the refusal itself is shown.
    QCOMPARE(seen.mid(0, 2), (QStringList{"Warning", "Enter Mailbox Name"}));
  }

  void mailboxPropertiesEnablingAndChecks() {
    const std::string path = TheFolders().mailboxes + "Default.mbx";
    MailboxPropertiesDlg dlg(path);
    QStringList refusals;
    using D = MailboxPropertiesDlg;
    // Each refusal keeps the dialog open with the field to mend: remote access with
    // no code, with a code no telephone can key, then e-mail without an address.
    struct Mend {
      int id;
      const char* text;
    };
    // What to type after each refusal. The code starts empty and is refused, 12#4 is refused too,
    // 12*4 passes, and the empty e-mail address is then the third refusal.
    static const Mend mends[] = {{D::kAccessCode, "12#4"}, {D::kAccessCode, "12*4"},
                                 {D::kEmailAddress, "owner@example.com"}};
    std::function<void()> answer = [&] {
      test::WhenModal(timers_.get(), [&](QWidget* box) {
        // The index is the number of refusals so far, taken before this one is added: 0, 1, 2. It
        // stops at the last entry, so an unexpected fourth box would not read past the array.
        const Mend m = mends[std::min<std::size_t>(std::size_t(refusals.size()), std::size(mends) - 1)];
        refusals << box->windowTitle();
        qobject_cast<QDialog*>(box)->done(QMessageBox::Ok);
        // The delay lets the box close and the OK command return to the dialog before the checks
        // run. Tying the timer to the dialog's window drops it if the window has gone.
        QTimer::singleShot(50, dlg.Window(), [&, m] {
          QVERIFY(dlg.Window() && dlg.Window()->isVisible());
          QCOMPARE(dlg.Window()->focusWidget(), dlg.Item(m.id));
          dlg.Control<QLineEdit>(m.id)->setText(QString::fromUtf8(m.text));
          // Armed again before OK is pressed, because the next refusal opens inside that command.
          // After the third one none is expected, so nothing is armed.
          if (refusals.size() < 3) answer();
          dlg.HandleCommand(LDialog::kIdOk, 0);
        });
      });
    };
    // Run blocks until the dialog ends, so the work on it has to come from a timer that fires
    // inside its loop.
    auto* poke = new QTimer(timers_.get());
    poke->setSingleShot(true);
    connect(poke, &QTimer::timeout, poke, [&] {
      QVERIFY(!dlg.Item(D::kAccessCode)->isEnabled());
      QVERIFY(!dlg.Item(D::kEmailAddress)->isEnabled());
      dlg.Control<QCheckBox>(D::kRemoteAccess)->click();
      QVERIFY(dlg.Item(D::kAccessCode)->isEnabled());
      dlg.Control<QCheckBox>(D::kSendEmail)->click();
      QVERIFY(dlg.Item(D::kEmailAddress)->isEnabled());
      QVERIFY(dlg.Item(D::kAdvanced)->isEnabled());
      // Deleting after sending depends on the audio being sent, so its box must be enabled exactly
      // when the other is ticked, whatever the mailbox starts with.
      QCOMPARE(dlg.Item(D::kSendDelete)->isEnabled(), dlg.IsChecked(D::kSendAudio));
      // Advanced Settings... opens the mail settings over this dialog.
      QString advanced;
      test::WhenModal(timers_.get(), [&](QWidget* box) {
        advanced = box->windowTitle();
        qobject_cast<QDialog*>(box)->reject();
      });
      dlg.HandleCommand(D::kAdvanced, 0);
      QCOMPARE(advanced, QStringLiteral("Advanced Email Settings"));
      // E-mail is unticked to see Advanced go grey, then ticked again, as the third refusal needs
      // e-mail on with no address.
      dlg.Control<QCheckBox>(D::kSendEmail)->click();
      QVERIFY(!dlg.Item(D::kAdvanced)->isEnabled());
      dlg.Control<QCheckBox>(D::kSendEmail)->click();
      for (int id : {D::kFtpPass, D::kAccessCode})
        QVERIFY(dlg.Control<QLineEdit>(id)->echoMode() == QLineEdit::Password);
      answer();
      dlg.HandleCommand(LDialog::kIdOk, 0);
    });
    poke->start(50);
    QCOMPARE(dlg.Run(nullptr), 1);
    QCOMPARE(refusals, (QStringList{"Invalid Access Code", "Invalid Access Code", "Invalid Email"}));
    FlushFile(path);
    QVERIFY(Read(path, keys::mbx::kRemoteAccess));
    QCOMPARE(Read(path, keys::mbx::kAccessCode), std::string("12*4"));
    QCOMPARE(Read(path, keys::mbx::kEmailAddress), std::string("owner@example.com"));
  }

  // Each row names a menu entry, which must match the action's text exactly, and the title of the
  // dialog it should open.
  void newGreetingIsConvertedAndQueuedForLevelProcessing_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("loaded") << "&Load Wav or Mp3 File..." << "Load New Greeting";
    QTest::newRow("synthesized") << "&Synthesize Speech..." << "Synthesize Speech - Default Greeting";
  }
  void newGreetingIsConvertedAndQueuedForLevelProcessing() {
    QFETCH(QString, item);
    QFETCH(QString, dialog);
    const bool speech = item.startsWith(QStringLiteral("&Synthesize"));
    // Speech cannot be made without a voice, so this row is skipped instead of failing on such a
    // machine.
    if (speech && VoiceCount() == 0) QSKIP("no espeak-ng voice installed");
    // Scratch files go here, so the test sees that none is left behind.
    QTemporaryDir scratch;
    const QByteArray tmpdir = qgetenv("TMPDIR");
    // The old value is put back after the queue has stopped, so scratch files made by the worker
    // also land in the watched folder.
    qputenv("TMPDIR", scratch.path().toLocal8Bit());
    // The engine's queue on a scratch queue file, running the real level control.
    std::mutex seenLock;
    std::vector<std::string> processed;
    AlcQueue queue(TheFolders().data + "test-bgalc.dat",
                   AlcQueue::Processor([&](const std::string& path, const LThread& thread) {
                     ProcessRecordingLevels(path, thread);
                     // The queue runs this on its own thread while the test reads the list. The
                     // lock is taken only after the level work, so the test is not held up during
                     // it.
                     std::lock_guard<std::mutex> l(seenLock);
                     processed.push_back(path);
                   }),
                   1);
    // The queue is a local, so the previous one is kept here and must be restored before the
    // function ends.
    AlcQueue* before = SetAlcQueue(&queue);
    const std::string import = TheFolders().data + "import/";
    fs::CreateDirectories(import);
    {
      // Stereo at 44100 Hz, to force a real conversion. Twenty blocks of 4410 frames make 88200
      // frames, or two seconds, which become 16000 samples at 8000 Hz. The enclosing braces let go
      // of the writer before the file is loaded.
      SinkRef wide = OpenWavWriter(import + "Hello.wav", 44100, 0, 16, 2);
      std::vector<std::int32_t> block(2 * 4410);
      for (int i = 0; i < 4410; ++i)
        block[static_cast<std::size_t>(2 * i)] = block[static_cast<std::size_t>(2 * i + 1)] =
            static_cast<std::int32_t>(6000 * std::sin(i * 0.05)) * 16;
      for (int n = 0; n < 20; ++n) wide->Write(block.data(), 4410);
    }
    const std::string mbx = TheFolders().mailboxes + "Default.mbx";
    const std::string greeting = TheFolders().mailboxes + "Default OGM.wav";
    MailboxPropertiesDlg dlg(mbx);
    QStringList seen;
    auto* pick = new QTimer(timers_.get());
    pick->setInterval(10);
    // A popup menu is not a modal widget, so a timer polls for it.
    connect(pick, &QTimer::timeout, pick, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      // Stopped at once, since the timer would otherwise keep firing inside the loops of the menu
      // and the dialog after it.
      pick->stop();
      for (QAction* a : menu->actions()) {
        // Entries that are greyed out get " (off)" added, so the comparison of the first four also
        // proves that they can be chosen.
        seen << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
        if (a->text() == item) menu->setActiveAction(a);
      }
      // The dialog opens as a result of the Return key below, so its answer has to be ready before
      // the key is sent.
      test::WhenModal(timers_.get(), [&](QWidget* box) {
        seen << box->windowTitle();
        if (auto* files = qobject_cast<QFileDialog*>(box)) {
          test::AcceptFile(files, QString::fromStdString(import + "Hello.wav"));
        } else {
          box->findChild<QPlainTextEdit*>(QStringLiteral("id101"))->setPlainText(QStringLiteral("Please leave a message."));
          box->findChild<QPushButton*>(QStringLiteral("id1"))->click();
        }
      });
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QTimer::singleShot(30, timers_.get(), [&] {
      pick->start();
      dlg.HandleCommand(MailboxPropertiesDlg::kChangeGreeting, 0);
      // Runs once the greeting has been changed. Cancelling the dialog does not take the new
      // greeting back, as the checks below rely on it being in place.
      dlg.HandleCommand(LDialog::kIdCancel, 0);
    });
    dlg.Run(nullptr);
    QCOMPARE(seen.mid(0, 4), (QStringList{"&Record...", "&Load Wav or Mp3 File...", "&Synthesize Speech...",
                                          "Reset to &Default"}));
    // value() gives an empty string when no dialog came up, so the comparison fails with a
    // readable message instead of stopping the program.
    QCOMPARE(seen.value(4), dialog);
    if (!speech) {
      FlushFile(SettingsFile());
      QCOMPARE(GetString(SettingsFile(), "settings", "wavimportdir", ""), import);
    }
    // Queued once it is in place, and still the system's format after the level control.
    QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard<std::mutex> l(seenLock); return processed.size() == 1; }()), 20000);
    QCOMPARE(processed.front(), greeting);
    // The worker has to finish before the lock and the list it uses go out of scope, and before
    // the scratch folder is looked at.
    QVERIFY(queue.Stop());
    SetAlcQueue(before);
    qputenv("TMPDIR", tmpdir);
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    SourceRef g = OpenAudioReader(greeting);
    QVERIFY(g && g->IsValid());
    QCOMPARE(g->sampleRate, 8000);
    QCOMPARE(int(g->channels), 1);
    // The length of spoken text depends on the voice, so it is only required to exceed half a
    // second, 4000 samples. The loaded file has a known length and gets a tolerance of 8 samples
    // for the conversion.
    if (speech) QVERIFY(g->GetLength() > 4000);
    else QVERIFY(std::abs(g->GetLength() - 16000) <= 8);
  }

  void callerIdPopupShowsTheLinesAndCloses() {
    win_->ShowCallerId("Line 1\r\n5550101\r\nCaller 1");
    QVERIFY(win_->CallerIdPopup() && win_->CallerIdPopup()->isVisible());
    auto* label = win_->CallerIdPopup()->findChild<QLabel*>(QStringLiteral("id101"));
    // The text arrives with CR LF between its lines; the label must show plain LF, with no stray
    // carriage returns.
    QCOMPARE(label->text(), QStringLiteral("Line 1\n5550101\nCaller 1"));
    win_->CloseNotice();
    QVERIFY(!win_->CallerIdPopup());
  }

  void aboutNamesTheProductAndItsVersion() {
    QString text;
    int buttons = 0;
    test::WhenModal(timers_.get(), [&](QWidget* box) {
      QCOMPARE(box->objectName(), QStringLiteral("AboutDlg"));
      text = box->findChild<QLabel*>(QStringLiteral("aboutText"))->text();
      buttons = int(box->findChildren<QPushButton*>().size());
      qobject_cast<QDialog*>(box)->accept();
    });
    win_->HandleCommand(MainWindow::kAbout, 0);
    QVERIFY2(text.contains(QStringLiteral("<b>Tavlorn</b><br>TAV v 2.09<br>")), qPrintable(text));
    QCOMPARE(buttons, 1);
  }

  void trayMenuFollowsTheSwitch() {
    // Switched off first, so that the mark is on the Off entry and choosing On at the end has
    // something to change.
    Key(Qt::Key_F);
    QMenu* menu = win_->TrayMenu();
    QVERIFY(menu);
    // popup() returns at once, unlike exec(), so the test can go on to read the menu while it is
    // open.
    menu->popup(QPoint(200, 200));
    QCoreApplication::processEvents();
    QStringList items;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) items << a->text() + (a->isChecked() ? QStringLiteral(" [x]") : QString());
    QCOMPARE(items, (QStringList{"Tavlorn &On", "Tavlorn O&ff [x]", "Open", "&Close to Tray", "E&xit"}));
    // The build's screenshots have the tray menu from here (a tray needs a desktop).
    if (const QByteArray shots = qgetenv("TAV_SCREENSHOTS"); !shots.isEmpty())
      menu->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/tray-menu.png"));
    menu->hide();
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Tavlorn &On")) a->trigger();
    QVERIFY(On());
  }

  void helpOpensTheTopicsPage() {
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("opened"));
    QFile script(bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(record).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The scratch folder goes in front of the old PATH, so its xdg-open is found before an
    // installed one.
    qputenv("PATH", bin.path().toLocal8Bit() + ":" + path);
    Key(Qt::Key_F1);
    MailboxPropertiesDlg dlg(TheFolders().mailboxes + "Default.mbx");
    QTimer::singleShot(30, timers_.get(), [&] {
      dlg.HandleCommand(LDialog::kIdHelp, 0);
      dlg.HandleCommand(LDialog::kIdCancel, 0);
    });
    dlg.Run(nullptr);
    qputenv("PATH", path);
    // Trimming removes the last line's newline, which would otherwise yield an empty third entry:
    // "a\nb\n" gives two. A record that does not exist yet gives an empty list.
    const auto lines = [&record] {
      QFile f(record);
      if (!f.open(QIODevice::ReadOnly)) return QStringList();
      return QString::fromUtf8(f.readAll()).trimmed().split(QLatin1Char('\n'));
    };
    // The opener runs as a process of its own, so its lines may arrive late and are waited for.
    QTRY_COMPARE(lines().size(), 2);
    QVERIFY2(lines()[0].endsWith(QStringLiteral("/index.html")), qPrintable(lines()[0]));
    QVERIFY2(lines()[1].endsWith(QStringLiteral("/topic-108.html")), qPrintable(lines()[1]));
  }

  void emailAsksCompressesOnceAndHandsTheMessageToTheMailProgram() {
    // The mail program: keeps what it is given.
    const QString out = QString::fromStdString(TheFolders().data + "sent.eml");
    const std::string prog = TheFolders().data + "sendmail";
    {
      QFile f(QString::fromStdString(prog));
      QVERIFY(f.open(QIODevice::WriteOnly));
      // The script copies its standard input to a file, which shows the whole mail exactly as it
      // was handed over.
      f.write(QStringLiteral("#!/bin/sh\ncat > '%1'\n").arg(out).toUtf8());
      f.close();
      f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    SetString(SettingsFile(), "email", "sendmail", prog);
    Select(0);
    QString title, shownText;
    test::WhenModal(timers_.get(), [&](QWidget* box) {
      title = box->windowTitle();
      // Advanced Settings...: a template changed there is the text of this sending.
      auto* advanced = box->findChild<QPushButton*>(QStringLiteral("id103"));
      QVERIFY(advanced->isEnabled());
      // The second dialog opens from within the first, and click() returns only when it has
      // closed. That is why the text read afterwards already shows the changed template.
      test::WhenModal(timers_.get(), [&](QWidget* settings) {
        QCOMPARE(settings->windowTitle(), QStringLiteral("Advanced Email Settings"));
        auto* body = settings->findChild<QPlainTextEdit*>(QStringLiteral("id106"));
        body->setPlainText(QStringLiteral("New message from %cid%"));
        // Filling the field from code leaves the document unmodified, so it is marked by hand to
        // count as an edit by the owner.
        body->document()->setModified(true);
        qobject_cast<QDialog*>(settings)->accept();
      });
      advanced->click();
      shownText = box->findChild<QPlainTextEdit*>(QStringLiteral("id102"))->toPlainText();
      box->findChild<QLineEdit*>(QStringLiteral("id101"))->setText(QStringLiteral("owner@example.com"));
      qobject_cast<QDialog*>(box)->accept();
    });
    Key(Qt::Key_S);
    QCOMPARE(title, QStringLiteral("Send Message by Email"));
    // The dialog still shows %cid% as written; the number is filled in only for the mail itself,
    // where the last check finds 5550102.
    QCOMPARE(shownText, QStringLiteral("New message from %cid%"));
    FlushFile(SettingsFile());
    QCOMPARE(Read(SettingsFile(), keys::kSendEmail), std::string("owner@example.com"));
    const std::string ini = TheFolders().mailboxes + "Default ICM000002.ini";
    FlushFile(ini);
    // The message's .ini records the compression, so a later sending can tell that it has been
    // done.
    QVERIFY(Read(ini, keys::msg::kCompressed));
    QFile sent(out);
    QVERIFY(sent.open(QIODevice::ReadOnly));
    const QByteArray mail = sent.readAll();
    QVERIFY2(mail.contains("owner@example.com"), mail.left(400).constData());
    QVERIFY(mail.contains("Content-Disposition: attachment"));
    QVERIFY2(mail.contains("New message from 5550102"), mail.constData());
  }

  void saveAsCopiesUntilCancelled() {
    List()->setCurrentItem(List()->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    // Both rows are selected, so the command has to ask for a file name twice, in the order of the
    // list.
    List()->topLevelItem(0)->setSelected(true);
    List()->topLevelItem(1)->setSelected(true);
    const QString target = QString::fromStdString(TheFolders().data + "kept.wav");
    QStringList seen;
    test::WhenModal(timers_.get(), [&](QWidget* box) {
      auto* d = qobject_cast<QFileDialog*>(box);
      seen << d->windowTitle() << QFileInfo(d->selectedFiles().value(0)).fileName();
      test::AcceptFile(d, target);
      // The second message's dialog: Cancel ends the command.
      test::WhenModal(timers_.get(), [&](QWidget* next) {
        seen << QFileInfo(qobject_cast<QFileDialog*>(next)->selectedFiles().value(0)).fileName();
        qobject_cast<QDialog*>(next)->reject();
      });
    });
    Key(Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(seen, (QStringList{"Save Message As...", "000002.wav", "000001.wav"}));
    // An equal size is taken as the sign that the whole recording was copied.
    QCOMPARE(QFileInfo(target).size(), QFileInfo(QString::fromStdString(TheFolders().mailboxes + "Default ICM000002.wav")).size());
    FlushFile(SettingsFile());
    // The path of the copy that was made is remembered; cancelling the second dialog must not
    // overwrite or clear it.
    QCOMPARE(QString::fromStdString(Read(SettingsFile(), keys::kSaveAsPath)), target);
  }

  void playerDeviceFallsBackToThePlayDevice() {
    SetString(SettingsFile(), "settings", "playdevice", "1");
    PlaySettings s;
    FillPlaySettings(s);
    QCOMPARE(int(s.playDevice), 1);
    // The player's own device wins as soon as it is stored. Device 0 is a real choice and must not
    // be mistaken for a missing one, which would bring back 1.
    SetString(SettingsFile(), "player", "device", "0");
    FillPlaySettings(s);
    QCOMPARE(int(s.playDevice), 0);
  }

  void helpTopicsHavePages() {
    QVERIFY(!help::Folder().empty());
    for (int topic : {103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 117, 119, 199})
      QVERIFY2(help::TopicPath(topic).ends_with("topic-" + std::to_string(topic) + ".html"),
               qPrintable(QString::number(topic)));
    // Every picture a page shows is there, and the main window's page shows the window.
    QDir folder(QString::fromStdString(help::Folder()));
    QStringList pictures;
    for (const QString& page : folder.entryList({QStringLiteral("*.html")})) {
      QFile f(folder.filePath(page));
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QString html = QString::fromUtf8(f.readAll());
      // The capture takes everything up to the closing quote, so an image named
      // images/main-window.png yields just that path, which is then looked up relative to the help
      // folder.
      static const QRegularExpression img(QStringLiteral("<img src=\"([^\"]+)\""));
      for (auto m = img.globalMatch(html); m.hasNext();) {
        const QString src = m.next().captured(1);
        QVERIFY2(QFileInfo::exists(folder.filePath(src)), qPrintable(page + ": " + src));
        // Pictures are checked on all pages but gathered only from this one, for the last check.
        if (page == QStringLiteral("topic-100.html")) pictures << src;
      }
    }
    QVERIFY(pictures.contains(QStringLiteral("images/main-window.png")));
  }
};

TAV_QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
