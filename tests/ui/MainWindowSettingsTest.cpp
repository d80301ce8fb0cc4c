// The main window's Settings command opens the settings sheet: OK writes what the
// owner changed, Cancel after a change writes nothing.
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>

#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/QtUi.h"
#include "telephony/LTapiLine.h"
#include "ui/main/MainWindow.h"

#include <QAbstractButton>
#include <QMessageBox>

using namespace tav;

// Drives a real MainWindow over a scratch data folder and a virtual loop, and judges the settings
// sheet by what reaches the settings file and by how often the host is asked to rebuild the lines.
// HandleCommand runs the sheet modally, so a test arms test::WhenModal first; the armed function
// works the sheet from inside and ends it with accept or reject. The checks after HandleCommand
// therefore see the finished result. init and cleanup give each test its own folder, loop and
// window.
class MainWindowSettingsTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<VirtualLoop> loop_;
  std::unique_ptr<MainWindow> win_;
  QtUi qtUi_;
  int rebuilds_ = 0;

  // Searches the page in front, not the whole sheet, so an id104 on another page cannot be taken
  // by mistake. It works while the page with the field is the current one.
  static QLineEdit* Rings(QWidget* sheet) {
    auto* tabs = sheet->findChild<QTabWidget*>(QStringLiteral("sheetTabs"));
    return tabs->currentWidget()->findChild<QLineEdit*>(QStringLiteral("id104"));
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // The start checks read the owner's autostart entry: keep them in the scratch folder.
    qputenv("XDG_CONFIG_HOME", (dir_->path() + "/config").toUtf8());
    UseDataFolder(dir_->path().toStdString() + "/");
    fs::CreateDirectories(TheFolders().mailboxes);
    fs::CreateDirectories(TheFolders().ogms);
    loop_ = std::make_unique<VirtualLoop>();
    Loop::SetCurrent(loop_.get());
    ui::SetCurrent(&qtUi_);
    win_ = std::make_unique<MainWindow>();
    MainWindowHost host;
    host.rebuildLines = [this] { ++rebuilds_; };
    // Qt Test runs all test functions on one object, so the count left by the previous test has to
    // be cleared here.
    rebuilds_ = 0;
    win_->SetHost(std::move(host));
    QVERIFY(win_->Open(false));
  }
  void cleanup() {
    // The window goes first, while the loop and the Ui it was opened with are still current. Both
    // globals are then cleared before the loop they could point to is destroyed.
    win_.reset();
    LTapiLine::TapiShutdown();
    QCoreApplication::processEvents();
    ui::SetCurrent(nullptr);
    Loop::SetCurrent(nullptr);
    loop_.reset();
    dir_.reset();
  }

  void settingsCommandOpensTheSheet() {
    // If no sheet came up, the checks inside the function would not run at all, so the flag has to
    // be verified afterwards.
    bool seen = false;
    test::WhenModal(this, [&](QWidget* s) {
      seen = true;
      QCOMPARE(s->windowTitle(), QStringLiteral("Settings"));
      Rings(s)->setText("6");
      qobject_cast<QDialog*>(s)->accept();
    });
    win_->HandleCommand(MainWindow::kSettings, 0);
    QVERIFY(seen);
    FlushFile(SettingsFile());
    QCOMPARE(Read(SettingsFile(), keys::kNrings), 6);

    seen = false;
    test::WhenModal(this, [&](QWidget* s) {
      seen = true;
      QCOMPARE(Rings(s)->text(), QStringLiteral("6"));
      Rings(s)->setText("2");
      qobject_cast<QDialog*>(s)->reject();
    });
    win_->HandleCommand(MainWindow::kSettings, 0);
    QVERIFY(seen);
    FlushFile(SettingsFile());
    QCOMPARE(Read(SettingsFile(), keys::kNrings), 6);
  }

  // A line removed on the Devices page stays removed after Cancel, and the lines are
  // rebuilt; a sheet that changed no line asks for nothing.
  void linesAreRebuiltAfterCancelWhenALineChanged() {
    SetBool(SettingsFile(), "line0", "use", true);
    test::WhenModal(this, [&](QWidget* s) { qobject_cast<QDialog*>(s)->reject(); });
    win_->HandleCommand(MainWindow::kSettings, 0);
    QCOMPARE(rebuilds_, 0);
    test::WhenModal(this, [&](QWidget* s) {
      auto* tabs = s->findChild<QTabWidget*>(QStringLiteral("sheetTabs"));
      for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == QStringLiteral("Devices")) tabs->setCurrentIndex(i);
      // Armed before the click below, because click() does not return until the question it opens
      // has been answered.
      test::WhenModal(this, [](QWidget* box) { qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); });
      s->findChild<QTabWidget*>(QStringLiteral("sheetTabs"))->currentWidget()->findChild<QAbstractButton*>(
          QStringLiteral("id103"))->click();
      qobject_cast<QDialog*>(s)->reject();
    });
    win_->HandleCommand(MainWindow::kSettings, 0);
    QCOMPARE(rebuilds_, 1);
    // The default passed here is true, so false can only come from a value stored in the file.
    QCOMPARE(GetBool(SettingsFile(), "line0", "use", true), false);
  }
};

TAV_QTEST_MAIN(MainWindowSettingsTest)
#include "MainWindowSettingsTest.moc"
