// Opening and printing on a desktop where xdg-open and lp are missing, or are there
// and fail: every command says so in a box naming the file, and the notes open in
// the program's own text window instead, where they can be read and edited.
#include <QListWidget>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

#include "ivrfile/IvrProgram.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/shell/Shell.h"
#include "platform/thread/WholeFile.h"
#include "store/Folders.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/LTextEditDlg.h"
#include "ui/framework/QtUi.h"
#include "ui/logs/LCallLogDlg.h"
#include "ui/main/MainWindow.h"

using namespace tav;

namespace {

// Runs answer on the first visible modal widget that match accepts within 5 s
// (a box shown over a modal dialog, not the dialog itself).
void WhenShown(QObject* owner, std::function<bool(QWidget*)> match, std::function<void(QWidget*)> answer) {
  auto* t = new QTimer(owner);
  t->setInterval(10);
  QObject::connect(t, &QTimer::timeout, t, [t, left = 500, match, answer]() mutable {
    QWidget* m = QApplication::activeModalWidget();
    if (m && m->isVisible() && match(m)) {
      t->stop();
      t->deleteLater();
      answer(m);
    } else if (--left <= 0) {
      t->stop();
      t->deleteLater();
    }
  });
  t->start();
}

bool IsBox(QWidget* w) { return w->inherits("QMessageBox"); }
bool IsTextWindow(QWidget* w) { return w->objectName() == QLatin1String("LTextFileDlg"); }

std::string ReadText(const std::string& path) { return ReadWholeFile(path).value_or(""); }

}  // namespace

class OpenFailureTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<VirtualLoop> loop_;
  std::unique_ptr<MainWindow> win_;
  std::unique_ptr<QObject> timers_;
  QtUi qtUi_;
  QByteArray path_;
  QString help_;

  std::string Data() const { return TheFolders().data; }
  std::string LogFile() const { return TheFolders().logs + "2027-01-05.txt"; }
  // PATH is a folder with nothing in it, or with xdg-open and lp that fail as the
  // real ones do (no program for the type; no default printer).
  void UseStandIns(bool failing) {
    const QString bin = dir_->filePath(QStringLiteral("bin"));
    QDir(bin).removeRecursively();
    QDir().mkpath(bin);
    if (failing) {
      for (const auto& [name, body] : {std::pair{"xdg-open", "exit 3"}, std::pair{"lp", "exit 1"}}) {
        QFile f(bin + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!/bin/sh\n") + body + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      }
    }
    qputenv("PATH", bin.toLocal8Bit());
  }
  // Runs the loop until done(), or until the verdict of an opener started now is
  // surely in. The loop's time goes slower than real time: a failing stand-in must
  // end before the loop counts kVerdictMs.
  void Settle(const std::function<bool()>& done) {
    for (int ms = 0; ms <= shell::kVerdictMs + 100 && !done(); ms += 20) {
      QTest::qWait(50);
      loop_->AdvanceMs(20);
    }
  }
  // The command, with every box it shows answered and recorded as "title|text".
  QStringList Boxes(const std::function<void()>& command) {
    QStringList shown;
    std::function<void()> arm = [&] {
      WhenShown(timers_.get(), IsBox, [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        shown << box->windowTitle() + QLatin1Char('|') + box->text();
        arm();
        box->done(QMessageBox::Ok);
      });
    };
    arm();
    command();
    Settle([&] { return !shown.isEmpty(); });
    timers_ = std::make_unique<QObject>();  // stops the watch for a next box
    return shown;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    UseDataFolder(dir_->path().toStdString() + "/");
    for (const std::string& f : {TheFolders().mailboxes, TheFolders().ogms, TheFolders().logs})
      fs::CreateDirectories(f);
    QVERIFY(WriteWholeFile(LogFile(), "10:00 call on line 1\n"));
    // A manual of the test's own, so the box names a known page.
    help_ = dir_->filePath(QStringLiteral("help"));
    QDir().mkpath(help_);
    QVERIFY(WriteWholeFile(help_.toStdString() + "/index.html", "<html></html>"));
    qputenv("TAVLORN_HELP_DIR", help_.toLocal8Bit());
    path_ = qgetenv("PATH");
    loop_ = std::make_unique<VirtualLoop>();
    Loop::SetCurrent(loop_.get());
    ui::SetCurrent(&qtUi_);
    timers_ = std::make_unique<QObject>();
    win_ = std::make_unique<MainWindow>();
    win_->SetHost(MainWindowHost{});
    QVERIFY(win_->Open(false));
    win_->Window()->activateWindow();
    QCoreApplication::processEvents();
  }
  void cleanup() {
    qputenv("PATH", path_);
    qunsetenv("TAVLORN_HELP_DIR");
    timers_.reset();
    win_.reset();
    QCoreApplication::processEvents();
    ui::SetCurrent(nullptr);
    loop_.reset();
    dir_.reset();
  }

  void everyCommandSaysWhyInABox_data() {
    QTest::addColumn<bool>("failing");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("why");  // %1: the file
    const QString noOpener = QStringLiteral("no program to open it was found (xdg-open is missing or cannot be run)");
    const QString noPrinter = QStringLiteral("no printing program was found (lp is missing or cannot be run)");
    const QString openFailed = QStringLiteral("the desktop found no program to open it (xdg-open ended with code 3)");
    const QString printFailed =
        QStringLiteral("the printing program refused it (lp ended with code 1). Is a default printer set up?");
    const QString logs = QStringLiteral("View or Print Call Logs");
    const QString manual = QStringLiteral("The manual cannot be shown: %2.\n\nIt is the file %1, which any web browser can open.");
    for (const bool failing : {false, true}) {
      const char* how = failing ? " (failing)" : " (missing)";
      const QString open = QStringLiteral("Cannot open %1: ") + (failing ? openFailed : noOpener) + QLatin1Char('.');
      const QString print = QStringLiteral("Cannot print %1: ") + (failing ? printFailed : noPrinter) +
                            (failing ? QString() : QStringLiteral("."));
      QTest::newRow(QByteArray("call log view") + how) << failing << "logview" << logs << open;
      QTest::newRow(QByteArray("call log print") + how) << failing << "logprint" << logs << print;
      QTest::newRow(QByteArray("notes print") + how) << failing << "notesprint" << "Print" << print;
      const QString help = manual.arg(QStringLiteral("%1"), failing ? openFailed : noOpener);
      QTest::newRow(QByteArray("help contents") + how) << failing << "help" << "Help" << help;
      QTest::newRow(QByteArray("F1") + how) << failing << "f1" << "Help" << help;
    }
  }
  void everyCommandSaysWhyInABox() {
    QFETCH(bool, failing);
    QFETCH(QString, command);
    QFETCH(QString, title);
    QFETCH(QString, why);
    UseStandIns(failing);
    std::string file = command.startsWith(QLatin1String("log")) ? LogFile() : Data() + "notes.txt";
    if (command == QLatin1String("help") || command == QLatin1String("f1"))
      file = QDir(help_).filePath(QStringLiteral("index.html")).toStdString();
    const QStringList shown = Boxes([&] {
      if (command.startsWith(QLatin1String("log"))) {
        LCallLogDlg dlg;
        QTimer::singleShot(30, timers_.get(), [&] {
          auto* list = dlg.Control<QListWidget>(LCallLogDlg::kList);
          list->item(0)->setSelected(true);
          dlg.HandleCommand(command == QLatin1String("logview") ? LCallLogDlg::kView : LCallLogDlg::kPrint, 0);
          dlg.HandleCommand(LDialog::kIdCancel, 0);
        });
        dlg.Run(nullptr);
      } else if (command == QLatin1String("notesprint")) {
        QVERIFY(WriteWholeFile(Data() + "notes.txt", "notes"));
        win_->HandleCommand(MainWindow::kNotesPrint, 0);
      } else if (command == QLatin1String("help")) {
        win_->HandleCommand(MainWindow::kHelp, 0);
      } else {
        QWidget* w = win_->Window();
        QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_F1);
      }
    });
    QCOMPARE(shown, QStringList{title + QLatin1Char('|') + why.arg(QString::fromStdString(file))});
  }

  // View or Edit, and the pop-up after loading a program whose notes ask for it.
  void notesOpenInTheProgramsTextWindow_data() {
    QTest::addColumn<bool>("popup");
    QTest::addColumn<bool>("failing");
    QTest::newRow("view or edit") << false << false;
    QTest::newRow("view or edit (failing)") << false << true;
    QTest::newRow("pop-up after a load") << true << false;
  }
  void notesOpenInTheProgramsTextWindow() {
    QFETCH(bool, popup);
    QFETCH(bool, failing);
    UseStandIns(failing);
    const std::string notes = Data() + "notes.txt";
    const std::string text = "Menu 1: sales\r\nMenu 2: service";
    if (!popup) QVERIFY(WriteWholeFile(notes, text));
    QString title, shown;
    bool saved = false;
    WhenShown(timers_.get(), IsTextWindow, [&](QWidget* w) {
      title = w->windowTitle();
      auto* edit = w->findChild<QPlainTextEdit*>(QStringLiteral("id100"));
      shown = edit->toPlainText();
      QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
      QTest::keyClick(edit, Qt::Key_Return);
      QTest::keyClicks(edit, QStringLiteral("Menu 3: hours"));
      if (const QByteArray shots = qgetenv("TAV_SCREENSHOTS"); !shots.isEmpty() && !popup)
        w->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/notes-window.png"));
      // Esc with changes asks first; Yes saves them.
      WhenShown(timers_.get(), IsBox, [&](QWidget* box) {
        saved = qobject_cast<QMessageBox*>(box)->text().startsWith(QLatin1String("Do you want to save the changes"));
        qobject_cast<QMessageBox*>(box)->done(QMessageBox::Yes);
      });
      QTest::keyClick(edit, Qt::Key_Escape);
    });
    if (popup) {
      const std::string ivr = Data() + "p.ivr";
      // Header, the notes (u16 length, text), the pop-up flag, the end.
      std::string bytes("\xDC\xFE\0\0", 4);
      bytes += '\x30';
      bytes += static_cast<char>(text.size());
      bytes += '\0';
      bytes += text + "\x31\xFF";
      QVERIFY(WriteWholeFile(ivr, bytes));
      QCOMPARE(ivr::LoadProgram(ivr, false), ivr::LoadOutcome::Loaded);
    } else {
      win_->HandleCommand(MainWindow::kNotesOpen, 0);
    }
    Settle([&] { return !title.isEmpty(); });
    QCOMPARE(title, QStringLiteral("IVR Program Notes"));
    QCOMPARE(shown, QStringLiteral("Menu 1: sales\nMenu 2: service"));
    QVERIFY(saved);
    // The file keeps its CR LF line ends.
    QCOMPARE(ReadText(notes), text + "\r\nMenu 3: hours");
  }

  void overlongNotesAndNoDisplaySayWhy() {
    UseStandIns(false);
    const std::string notes = Data() + "notes.txt";
    const QString why = QStringLiteral(
        "IVR Program Notes|Cannot open %1: no program to open it was found (xdg-open is missing or cannot be run).")
                            .arg(QString::fromStdString(notes));
    // A text too long for the window is not shown: saving the part it holds would cut it.
    const std::string big(std::size_t(LTextFileDlg::kMaxBytes) + 1, 'x');
    {
      std::FILE* f = fs::OpenFile(notes, "wb");
      QVERIFY(f);
      std::fwrite(big.data(), 1, big.size(), f);
      std::fclose(f);
    }
    QCOMPARE(Boxes([&] { ivr::OpenNotesFile(notes); }), QStringList{why});
    QCOMPARE(QFileInfo(QString::fromStdString(notes)).size(), qint64(big.size()));
    QVERIFY(WriteWholeFile(notes, "x"));
    // Without a display there is no text window: the box says why.
    ui::ScriptedUi scripted;
    ui::SetCurrent(&scripted);
    ivr::OpenNotesFile(notes);
    ui::SetCurrent(&qtUi_);
    QCOMPARE(scripted.Shown().size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(scripted.Shown()[0].title + "|" + scripted.Shown()[0].text), why);
    QCOMPARE(ReadText(notes), std::string("x"));
  }
};

TAV_QTEST_MAIN(OpenFailureTest)
#include "OpenFailureTest.moc"
