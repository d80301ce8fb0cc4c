/*
 * Builds the main window with its menus and tray icon and turns the owner's actions into work on
 * messages, mailboxes, greetings and settings. Buttons, menu items, tray items and most keys
 * become command ids that OnCommand carries out. The switch, the chosen OGM and the chosen mailbox
 * live in the settings file, and the display is refreshed from there. The lists are read from the
 * data folders once and then follow folder watchers, which change single rows so that the
 * selection survives. Reports from the player set the playback controls.
 */
#include "ui/main/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <map>

#include "app/DataFolder.h"
#include "app/Version.h"
#include "audio/engine/EngineTime.h"
#include "audio/stream/LTimeScaleFilter.h"
#include "audio/wav/WavFiles.h"
#include "ivrfile/IvrProgram.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MailboxStore.h"
#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/loop/Loop.h"
#include "platform/service/Service.h"
#include "platform/mixer/Mixer.h"
#include "platform/shell/Shell.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui/audio/AudioDialogs.h"
#include "ui/framework/FileDialogs.h"
#include "ui/framework/LTextEditDlg.h"
#include "ui/ivr/RemoteDownloadDlg.h"
#include "ui/ivr/SaveIvrProgramDlg.h"
#include "ui/main/Foreground.h"
#include "ui/main/Help.h"
#include "ui/main/MailboxDialogs.h"
#include "ui/ogm/OgmEditor.h"
#include "ui/logs/LCallLogDlg.h"
#include "ui/settings/LSettingsAutoHoursPage.h"
#include "ui/settings/SettingsSheet.h"
#include "ui/sim/LCallSimDlg.h"

namespace tav {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Which popup of menu 1 each command sits in, with its text; "-" is a separator.
struct MenuItem {
  int id;
  const char* text;
};

// An id of 0 makes a separator and returns null. Otherwise the id is stored twice: in the object
// name, by which EnableItems and CheckItems find the action, and in its data, which the click
// handlers read. Several actions may share one id.
QAction* AddItem(QMenu* menu, int id, const char* text) {
  if (id == 0) {
    menu->addSeparator();
    return nullptr;
  }
  auto* a = menu->addAction(QString::fromUtf8(text));
  a->setObjectName(QStringLiteral("id%1").arg(id));
  a->setData(id);
  return a;
}

void SetUpMainWindow(QDialog* w) {
  // Creates the widgets and their ids only. Pictures, tooltips, columns and contents come from
  // OnInitDialog and the refresh methods it calls, so the window is not usable from this function
  // alone.
  w->setObjectName(QStringLiteral("MainWindow"));
  w->setWindowTitle(QStringLiteral("Tavlorn"));
  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(8, 4, 8, 6);
  auto* bar = new QMenuBar(w);
  bar->setObjectName(QStringLiteral("menuBar"));
  outer->setMenuBar(bar);

  auto* grid = new QGridLayout;
  auto* ogmLabel = new QLabel(QStringLiteral("Out-Going Message (Default Answer OGM)..."), w);
  auto* ogm = new QComboBox(w);
  ogm->setObjectName(QStringLiteral("id101"));
  ogm->setAccessibleName(QStringLiteral("Answer OGM"));
  ogmLabel->setBuddy(ogm);
  auto* sw = new QToolButton(w);
  sw->setObjectName(QStringLiteral("id102"));
  sw->setCheckable(true);
  sw->setIconSize(QSize(40, 24));
  sw->setAutoRaise(false);
  auto* mbxLabel = new QLabel(QStringLiteral("Voice Mailbox"), w);
  auto* mbx = new QComboBox(w);
  mbx->setObjectName(QStringLiteral("id103"));
  mbx->setAccessibleName(QStringLiteral("Voice Mailbox"));
  mbxLabel->setBuddy(mbx);
  grid->addWidget(ogmLabel, 0, 0, 1, 2);
  grid->addWidget(ogm, 1, 0);
  grid->addWidget(sw, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignBottom);
  grid->addWidget(mbxLabel, 2, 0, 1, 2);
  grid->addWidget(mbx, 3, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  outer->addLayout(grid);

  auto* list = new QTreeWidget(w);
  list->setObjectName(QStringLiteral("id105"));
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setAllColumnsShowFocus(true);
  list->setIconSize(QSize(16, 16));
  list->setMinimumHeight(150);
  list->setAccessibleName(QStringLiteral("Messages"));
  outer->addWidget(list, 1);

  auto* buttons = new QHBoxLayout;
  const auto addButton = [&](int id, bool checkable) {
    auto* b = new QToolButton(w);
    b->setObjectName(QStringLiteral("id%1").arg(id));
    b->setCheckable(checkable);
    b->setIconSize(QSize(24, 24));
    b->setMinimumSize(QSize(34, 32));
    buttons->addWidget(b);
  };
  // Only the play button (106) is checkable, since it shows whether something is playing. Email
  // (107) and delete (108) are plain buttons.
  addButton(106, true);
  addButton(107, false);
  addButton(108, false);
  buttons->addStretch(1);
  outer->addLayout(buttons);

  auto* status = new QHBoxLayout;
  auto* icon = new QLabel(w);
  icon->setObjectName(QStringLiteral("id110"));
  icon->setFixedSize(16, 16);
  auto* text = new QLabel(w);
  text->setObjectName(QStringLiteral("id109"));
  text->setAccessibleName(QStringLiteral("Status"));
  text->setTextFormat(Qt::PlainText);
  text->setMinimumWidth(100);
  status->addWidget(icon);
  status->addWidget(text, 1);
  outer->addLayout(status);
  w->resize(480, 400);
}

// Rebuilds a drop-down list with names when they differ from its entries, keeping the
// current entry where it is still there.
void FollowNames(QComboBox& c, const QStringList& names, const QString& wanted, int none) {
  QStringList items;
  for (int i = 0; i < c.count(); ++i) items << c.itemText(i);
  // An unchanged list is left alone. The watcher fires for many files that do not alter the names,
  // and a rebuild would disturb a drop-down the owner has open.
  if (items == names) return;
  // Must be read before clear(), which empties the current text. With B selected in A, B and new
  // names A, B, C, index 1 is selected again; if B has gone, the choice falls to PickEntry with
  // the stored name.
  const QString current = c.currentText();
  c.clear();
  c.addItems(names);
  const int at = current.isEmpty() ? -1 : static_cast<int>(names.indexOf(current));
  c.setCurrentIndex(at >= 0 ? at : PickEntry(c, wanted, none));
}

// The columns' base widths (80, 70, 70, 97 pixels), widened where the
// desktop's font would cut "12/18/2026" or "10:00 AM" short.
std::vector<int> ColumnWidths(const QFontMetrics& fm) {
  const int pad = 18;
  // A date that measures 60 pixels gives 60 + 18 = 78, which beats the base of 70; one of 50 gives
  // 68 and the base stands. The last column needs no measuring, because the header stretches it
  // over the remaining space.
  return {std::max(80, fm.horizontalAdvance(QStringLiteral("000000")) + 16 + pad),
          std::max(70, fm.horizontalAdvance(QStringLiteral("12/18/2026")) + pad),
          std::max(70, fm.horizontalAdvance(QStringLiteral("10:00 AM")) + pad),
          std::max(97, fm.horizontalAdvance(QStringLiteral("(555) 555-5555")) + pad), 80};
}

// org.freedesktop.Notifications: "Tavlorn" with the caller's lines, for 15 s.
bool NotifyDesktop(const std::string& text) {
  QDBusInterface n(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                   QStringLiteral("org.freedesktop.Notifications"), QDBusConnection::sessionBus());
  // False means that nothing was shown, and ShowCallerId then draws its own popup.
  if (!n.isValid()) return false;
  const QString body = QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // The 0 asks for a new notification instead of replacing an earlier one, and 15000 is the time
  // on screen in milliseconds. The call waits for the reply; an error reply counts as not shown.
  const QDBusMessage reply = n.call(QStringLiteral("Notify"), QStringLiteral("Tavlorn"), 0u, QStringLiteral("call-start"),
                                    QStringLiteral("Incoming call"), body, QStringList(), QVariantMap(), 15000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

constexpr const char* kProductVersion = "2.09";

constexpr const char* kPlayFailText =
    "Sound play device failed.\r\nPlease check that you have selected the correct Play Device on the "
    "Devices Tab of Settings and that your sound card is not being used to play something else.";

}  // namespace

QIcon DrawPicture(const char* name, QSize size);

const DialogTemplate& MainWindowForm() {
  static const DialogTemplate form{"MainWindow", &SetUpMainWindow};
  return form;
}

QIcon PalettePicture(const char* name, QSize size) {
  // Drawn once per picture, size and text colour: a long message list asks for the
  // same two icons on every row.
  static QHash<QString, QIcon> cache;
  // A key looks like "TrayOn/16x16/#000000". Since the text colour is part of it, a change of
  // desktop theme leads to freshly drawn pictures at the next request instead of stale ones.
  const QString cacheKey = QStringLiteral("%1/%2x%3/%4")
                               .arg(QLatin1String(name))
                               .arg(size.width())
                               .arg(size.height())
                               .arg(QApplication::palette().color(QPalette::WindowText).name());
  if (auto it = cache.constFind(cacheKey); it != cache.constEnd()) return *it;
  QIcon icon = DrawPicture(name, size);
  cache.insert(cacheKey, icon);
  return icon;
}

QIcon DrawPicture(const char* name, QSize size) {
  QFile f(QStringLiteral(":/ui/pictures/%1.svg").arg(QLatin1String(name)));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = f.readAll();
  const QColor ink = QApplication::palette().color(QPalette::WindowText);
  // Dark desktops: the ink follows the text colour; light ones keep the drawn ink.
  if (ink.lightness() > 128) svg.replace("#1f2933", ink.name().toLatin1());
  QSvgRenderer r(svg);
  // A caller that gives no size gets the drawing's own default size.
  if (!size.isValid()) size = r.defaultSize();
  QIcon icon;
  // Each icon holds two pixmaps: a 16x16 picture is drawn at 16x16 and again at 32x32 with a pixel
  // ratio of 2, so it stays sharp on dense screens without being scaled up.
  for (int scale : {1, 2}) {
    QPixmap pm(size * scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    r.render(&p);
    // The painter has to let go of the pixmap before its ratio is changed and it is copied into
    // the icon.
    p.end();
    pm.setDevicePixelRatio(scale);
    icon.addPixmap(pm);
  }
  return icon;
}

MainWindow::MainWindow() { player_.notify = this; }

MainWindow::~MainWindow() {
  // Cleared before Stop, so that the player cannot report the end of playback to a window that is
  // already being destroyed.
  player_.notify = nullptr;
  player_.Stop();
  if (popup_) delete popup_.data();
  // The icon and its menu were created without a parent, so nothing else deletes them. The icon
  // goes first because it refers to the menu.
  if (tray_) {
    tray_->hide();
    delete tray_.data();
  }
  if (trayMenu_) delete trayMenu_.data();
}

namespace {
// The session manager ends a log-out by a quit request to the application (Qt's
// answer to its "die"), which would ask the window to close, and the window asks
// the owner, who is leaving. Any quit request ends the program in order instead.
class QuitRequestFilter final : public QObject {
 public:
  explicit QuitRequestFilter(std::function<void()> quit) : quit_(std::move(quit)) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    // Only a quit event sent to the application object itself is caught; everything else passes
    // on. Returning true below consumes the event, so Qt does not go on to close the windows.
    if (watched != QCoreApplication::instance() || e->type() != QEvent::Quit) return false;
    log::Info("mainwindow", "the desktop session asked the program to end");
    quit_();
    return true;
  }

 private:
  std::function<void()> quit_;
};
}  // namespace

bool MainWindow::Open(bool hidden) {
  if (!Create(nullptr, MainWindowForm())) return false;
  // SetHost must therefore come before Open: without host_.quit at this moment no filter is
  // installed, and a quit request from the desktop takes Qt's usual way.
  if (host_.quit) {
    sessionEnd_ = std::make_unique<QuitRequestFilter>(host_.quit);
    QCoreApplication::instance()->installEventFilter(sessionEnd_.get());
  }
  // Create shows the window; a /logon start keeps it (and the splash) away.
  if (hidden) PutAway();
  else ShowSplash();
  return true;
}

void MainWindow::OnInitDialog() {
  QDialog* w = Window();
  w->setWindowIcon(PalettePicture("TrayOn", QSize(32, 32)));
  // Replaces the flags of a dialog with those of an ordinary window, which gives it minimise and
  // maximise buttons.
  w->setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                    Qt::WindowCloseButtonHint);
  // First, because later steps such as RefreshSwitch and EnableItems look the menu actions up by
  // id and would find none.
  BuildMenus();
  SetTooltip(101, QStringLiteral("Select OGM to answer calls with"));
  SetTooltip(102, QStringLiteral("Click to turn TAV on or off"));
  SetTooltip(103, QStringLiteral("Select Mailbox"));
  SetTooltip(105, QStringLiteral("List of In-Coming Messages"));
  SetTooltip(106, QStringLiteral("Play selected In-Coming Message (F9)"));
  SetTooltip(107, QStringLiteral("Email selected In-Coming Message(s) (Ctrl+S)"));
  SetTooltip(108, QStringLiteral("Delete selected In-Coming Messages (Ctrl+Del)"));
  if (auto* icon = Control<QLabel>(110)) icon->setPixmap(PalettePicture("StatusLine").pixmap(16, 16));
  SetColumnsByWidth(105, {QStringLiteral("File"), QStringLiteral("Date"), QStringLiteral("Time"),
                          QStringLiteral("CID"), QStringLiteral("Name")},
                    ColumnWidths(w->fontMetrics()));
  // Selecting rows changes which commands make sense, so each change runs UpdateControls. A double
  // click takes the same way as the menu's Play command.
  if (auto* list = Control<QTreeWidget>(105)) {
    list->header()->setStretchLastSection(true);
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, w, [this] { UpdateControls(); });
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, w, [this] { HandleCommand(kPlay, kClicked); });
  }
  for (int id : {101, 103, 105}) {
    if (QWidget* c = Item(id)) {
      c->setContextMenuPolicy(Qt::CustomContextMenu);
      // Capturing c is fine because it is a child of w, and the connection ends when either of
      // them is destroyed.
      QObject::connect(c, &QWidget::customContextMenuRequested, w, [this, c](const QPoint& p) {
        ShowContextMenu(c, c->mapToGlobal(p));
      });
    }
  }
  // The tray: three pictures, tip and menu 4.
  trayMenu_ = new QMenu;
  trayMenu_->setObjectName(QStringLiteral("trayMenu"));
  AddItem(trayMenu_, kOn, "Tavlorn &On");
  AddItem(trayMenu_, kOff, "Tavlorn O&ff");
  AddItem(trayMenu_, 0, "");
  QAction* open = AddItem(trayMenu_, kOpen, "Open");
  QFont bold = open->font();
  bold.setBold(true);
  open->setFont(bold);  // the default item
  AddItem(trayMenu_, kCloseToTray, "&Close to Tray");
  AddItem(trayMenu_, kExit, "E&xit");
  // The separator carries no data and is skipped. The id is captured by value, so the handler does
  // not depend on the action object.
  for (QAction* a : trayMenu_->actions()) {
    if (a->data().isValid())
      QObject::connect(a, &QAction::triggered, w, [this, id = a->data().toInt()] { HandleCommand(id, kClicked); });
  }
  tray_ = new QSystemTrayIcon;
  tray_->setToolTip(QStringLiteral("Tavlorn"));
  tray_->setContextMenu(trayMenu_);
  QObject::connect(tray_, &QSystemTrayIcon::activated, w, [this](QSystemTrayIcon::ActivationReason r) {
    // Only a click or double click opens the window. Other reasons, such as the request for the
    // context menu, are ignored here because the menu set above answers them.
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) HandleCommand(kOpen, kClicked);
  });
  // The tray menu is not a child of the window, so CheckItems never reaches its On and Off items.
  // They are set from the settings file each time the menu is about to open.
  QObject::connect(trayMenu_, &QMenu::aboutToShow, w, [this] {
    const bool on = Read(SettingsFile(), keys::kStateOn);
    for (QAction* a : trayMenu_->actions()) {
      if (a->data().toInt() == kOn || a->data().toInt() == kOff) {
        a->setCheckable(true);
        // With the switch off, On compares true with false and is unchecked, while Off compares
        // false with false and is checked. Exactly one of the two is marked.
        a->setChecked((a->data().toInt() == kOn) == on);
      }
    }
  });
  // RefreshSwitch below shows the tray icon once it has its picture.
  // Player items are greyed until the player starts.
  for (int id : {kStopOgm, kStop, kRewind, kForward}) EnableItems(id, false);
  // The order matters: the message list shows the files of the mailbox selected in the drop-down,
  // so mailboxes come before messages. The watchers start last, when there are filled lists for
  // them to follow.
  FillOgmList();
  FillMailboxList();
  FillMessageList();
  RefreshSwitch();
  WatchFolders();
}

void MainWindow::BuildMenus() {
  // The bar was created by SetUpMainWindow under this name; renaming it in one place only would
  // leave bar null here.
  auto* bar = Window()->findChild<QMenuBar*>(QStringLiteral("menuBar"));
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("File"));
  QMenu* fileNew = file->addMenu(QStringLiteral("&New"));
  AddItem(fileNew, kNewOgm, "&Out-Going Message...");
  AddItem(fileNew, kNewMailbox, "&Mailbox...");
  AddItem(fileNew, kNewProgram, "IVR Program");
  QMenu* fileLoad = file->addMenu(QStringLiteral("&Load"));
  AddItem(fileLoad, kLoadProgram, "IVR Program File...");
  AddItem(fileLoad, kRemoteDownload, "Direct Remote Download...");
  AddItem(file, kSaveProgram, "Save as IVR Program File...");
  AddItem(file, 0, "");
  QMenu* fileRename = file->addMenu(QStringLiteral("&Rename"));
  AddItem(fileRename, kRenameOgm, "&Out-Going Message...");
  AddItem(fileRename, kRenameMailbox, "&Mailbox...");
  QMenu* fileDelete = file->addMenu(QStringLiteral("&Delete"));
  AddItem(fileDelete, kDeleteOgm, "&Out-Going Message...");
  AddItem(fileDelete, kDeleteMailbox, "&Mailbox...");
  AddItem(fileDelete, kDeleteButton, "&In Coming Message\tCtrl+Del");
  AddItem(file, 0, "");
  AddItem(file, kSimulator, "Call &Test Simulator...");
  AddItem(file, kCallLogs, "&View or Print Call Logs...");
  QMenu* notes = file->addMenu(QStringLiteral("N&otes"));
  AddItem(notes, kNotesOpen, "View or Edit");
  AddItem(notes, kNotesPrint, "Print");
  AddItem(file, 0, "");
  AddItem(file, kCloseToTray, "&Close to Tray");
  AddItem(file, kExit, "E&xit\tAlt+F4");
  const auto popup = [bar](const char* title, std::initializer_list<MenuItem> items) {
    QMenu* m = bar->addMenu(QString::fromUtf8(title));
    // The name is the title without its mnemonic, so "Mail&box" becomes "Mailbox" and "&OGM"
    // becomes "OGM". Popup finds a menu by this name.
    m->setObjectName(QString::fromUtf8(title).remove(QLatin1Char('&')));
    for (const MenuItem& i : items) AddItem(m, i.id, i.text);
    return m;
  };
  menuOgm_ = popup("&OGM", {{kOn, "&On\tCtrl+O"},
                            {kOff, "O&ff\tCtrl+F"},
                            {0, ""},
                            {kPlayOgm, "Play Out-Going Message\tCtrl+F9"},
                            {kStopOgm, "Stop\tEsc"},
                            {0, ""},
                            {kOgmList, "Open Out-Going Messages &List..."},
                            {kNewOgm, "&New Out-Going Message..."},
                            {kRenameOgm, "&Rename Out-Going Message..."},
                            {kDeleteOgm, "&Delete Out-Going Message"},
                            {kOgmProperties, "&Properties..."}});
  menuMailbox_ = popup("Mail&box", {{kNewMailbox, "&New Mailbox..."},
                                    {kRenameMailbox, "&Rename Mailbox..."},
                                    {kDeleteMailbox, "&Delete Mailbox"},
                                    {0, ""},
                                    {kMailboxProperties, "&Properties"}});
  menuMessage_ = popup("&Message", {{kPlay, "&Play In-Coming Message\tF9"},
                                    {kPlaySlow, "Play Slow\tF11"},
                                    {kPlayFast, "Play Fast\tF12"},
                                    {kPlayAdvanced, "Play Advanced\tShift+F9"},
                                    {kRewind, "Rewind\t<-"},
                                    {kForward, "Fast Forward\t->"},
                                    {kStop, "Stop\tEsc"},
                                    {0, ""},
                                    {kPrevious, "Previous Message\tPgUp"},
                                    {kNext, "Next Message\tPgDn"},
                                    {0, ""},
                                    {kEmail, "&Send Message by Email...\tCtrl+S"},
                                    {kSaveAs, "&Save Message as Wav File...\tCtrl+W"},
                                    {kDeleteMessages, "&Delete In-Coming Message(s)\tCtrl+Del"}});
  popup("&Settings", {{kSettings, "&Settings..."},
                      {kOgmProperties, "&Out-Going Message Properties..."},
                      {kMailboxProperties, "&Mailbox Properties..."}});
  popup("&Help", {{kHelp, "&Help Contents\tF1"}, {0, ""}, {kAbout, "&About"}});
  // Every menu item is a command of the table; the keys are the hook's, not
  // shortcuts, so the text after the tab is only shown.
  for (QAction* a : bar->findChildren<QAction*>()) {
    if (a->data().isValid() && a->data().toInt() > 0)
      QObject::connect(a, &QAction::triggered, Window(), [this, id = a->data().toInt()] { HandleCommand(id, kClicked); });
  }
  // These calls make the two items checkable from the start; RefreshSwitch then marks the one that
  // fits the stored state.
  CheckItems(kOn, false);
  CheckItems(kOff, false);
}

// A command can sit in two popups (Properties in its own and in Settings).
void MainWindow::EnableItems(int id, bool on) {
  if (!Window()) return;
  for (QAction* a : Window()->findChildren<QAction*>(QStringLiteral("id%1").arg(id))) a->setEnabled(on);
}

void MainWindow::CheckItems(int id, bool on) {
  if (!Window()) return;
  for (QAction* a : Window()->findChildren<QAction*>(QStringLiteral("id%1").arg(id))) {
    // A checkable item toggles itself when it is clicked. RefreshSwitch sets both items again
    // after each switch, so choosing On while it is already on leaves it checked.
    a->setCheckable(true);
    a->setChecked(on);
  }
}

QMenu* MainWindow::Popup(const char* name) const {
  if (!Window()) return nullptr;
  return Window()->findChild<QMenu*>(QString::fromLatin1(name));
}

void MainWindow::ShowContextMenu(QWidget* control, const QPoint& global) {
  const int id = ControlId(control);
  // Right-clicking reuses the popups of the menu bar instead of building separate ones, so items,
  // checks and greying are the same in both places.
  QMenu* m = id == 101 ? menuOgm_ : id == 103 ? menuMailbox_ : menuMessage_;
  if (!m) return;
  if (id == 101) RefreshSwitch();
  if (id == 105) UpdateControls();
  // popup returns at once, unlike exec, so the command runs later from the main loop and not
  // inside this call.
  m->popup(global);
}

// ---- Lists. ----

QString MainWindow::MailboxText() const {
  auto* c = Control<QComboBox>(103);
  return c ? c->currentText() : QString();
}

// Reads the names from disk and selects by the stored setting, not by what the drop-down showed
// before. FollowOgmFolder is the gentler way that keeps the current entry.
void MainWindow::FillOgmList() {
  auto* c = Control<QComboBox>(101);
  if (!c) return;
  c->clear();
  c->addItems(AnsweringOgmNames());
  c->setCurrentIndex(PickEntry(*c, Q(Read(SettingsFile(), keys::kOgm)), -1));
}

void MainWindow::FillMailboxList() {
  auto* c = Control<QComboBox>(103);
  if (!c) return;
  c->clear();
  for (const std::string& name : ListMailboxes()) c->addItem(Q(name));
  c->setCurrentIndex(PickEntry(*c, Q(Read(SettingsFile(), keys::kMbx)), c->count() > 0 ? 0 : -1));
}

void MainWindow::FillMessageList() {
  auto* list = Control<QTreeWidget>(105);
  if (!list) return;
  list->clear();
  // With no mailbox selected the search pattern would begin with " ICM", so the list is simply
  // left empty.
  if (MailboxText().isEmpty()) return;
  std::vector<std::string> files;
  for (const fs::FindEntry& e : fs::FindFiles(TheFolders().mailboxes + S(MailboxText()) + " ICM*.ini"))
    if (!e.isDirectory) files.push_back(TheFolders().mailboxes + e.name);
  // Rows go to the top: oldest first, so the newest ends on top.
  std::sort(files.begin(), files.end());
  // While this is set, AddMessageRow skips UpdateControls, which walks the whole list. One call at
  // the end replaces one for every row.
  filling_ = true;
  for (const std::string& f : files) AddMessageRow(f);
  filling_ = false;
  UpdateControls();
}

QString MainWindow::RowTextOf(const std::string& iniPath) const {
  // For the mailbox "Sales", "/m/Sales ICM000012.ini" becomes "SALES ICM000012", and cutting the
  // prefix "SALES ICM" leaves the row text "000012". Upper case on both sides makes the comparison
  // blind to case. A file of another mailbox gives an empty text, which callers take as "not in
  // this list".
  const QString prefix = (MailboxText() + QStringLiteral(" ICM")).toUpper();
  std::string base = iniPath.substr(iniPath.find_last_of('/') + 1);
  if (const auto dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  const QString name = Q(base).toUpper();
  if (MailboxText().isEmpty() || !name.startsWith(prefix)) return {};
  return name.mid(prefix.size());
}

QTreeWidgetItem* MainWindow::FindRow(const QString& text) const {
  auto* list = Control<QTreeWidget>(105);
  // An empty text finds no row, so callers can pass on the result of RowTextOf without checking it
  // first.
  if (!list || text.isEmpty()) return nullptr;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == text) return list->topLevelItem(i);
  return nullptr;
}

std::string MainWindow::MessageStemOf(const QString& rowText) const {
  // The reverse of RowTextOf: with "Sales" selected, row "000012" gives the path ending in "Sales
  // ICM000012". It has no extension; callers add ".wav" for the sound or ".ini" for the
  // properties. It depends on the mailbox selected now, so it must be called before that changes.
  return TheFolders().mailboxes + S(MailboxText()) + " ICM" + S(rowText);
}

void MainWindow::SetRowIcon(QTreeWidgetItem* row, bool read) {
  // Refreshes from the folder watch set the same picture again and again: skip them.
  const QVariant state = row->data(0, Qt::UserRole);
  // The state is kept in the row's user data. A new row has none, so its first call always sets a
  // picture.
  if (state.isValid() && state.toBool() == read) return;
  row->setData(0, Qt::UserRole, read);
  row->setIcon(0, PalettePicture(read ? "MessageRead" : "MessageUnread"));
}

QTreeWidgetItem* MainWindow::NewMessageRow(const std::string& iniPath, const QString& text) {
  auto* row = new QTreeWidgetItem;
  row->setText(0, text);
  SetRowCells(row, iniPath);
  return row;
}

void MainWindow::SetRowCells(QTreeWidgetItem* row, const std::string& iniPath) {
  row->setText(1, Q(Read(iniPath, keys::msg::kDate)));
  row->setText(2, Q(Read(iniPath, keys::msg::kTime)));
  row->setText(3, Q(Read(iniPath, keys::msg::kCid)));
  row->setText(4, Q(Read(iniPath, keys::msg::kCallerName)));
  SetRowIcon(row, Read(iniPath, keys::msg::kRead));
}

void MainWindow::AddMessageRow(const std::string& iniPath) {
  auto* list = Control<QTreeWidget>(105);
  const QString text = RowTextOf(iniPath);
  if (!list || text.isEmpty()) return;
  // The folder watch may have listed the new message first.
  if (QTreeWidgetItem* row = FindRow(text)) {
    SetRowCells(row, iniPath);
    return;
  }
  // Inserted at the top without comparing, which relies on callers adding the newest message last.
  // FollowMessageFiles looks for the right place instead.
  list->insertTopLevelItem(0, NewMessageRow(iniPath, text));
  if (!filling_) UpdateControls();
}

void MainWindow::RefreshMessageRow(const std::string& iniPath) {
  if (QTreeWidgetItem* row = FindRow(RowTextOf(iniPath))) SetRowIcon(row, Read(iniPath, keys::msg::kRead));
}

void MainWindow::RemoveMessageRow(const std::string& iniPath) {
  // Deleting the item also takes it out of the list. If the file is not listed, FindRow gives
  // null, and deleting null does nothing.
  delete FindRow(RowTextOf(iniPath));
  UpdateControls();
}

void MainWindow::RefreshOgmList() {
  FillOgmList();
  // Called on every refresh because the data folders may have changed. When they have not, the
  // existing watches are kept.
  WatchFolders();
}

void MainWindow::RefreshMailboxList() {
  FillMailboxList();
  FillMessageList();
  WatchFolders();
}

void MainWindow::WatchFolders() {
  Loop* loop = Loop::Current();
  // Without a loop there is nothing to deliver the reports, and without a window there are no
  // lists to update.
  if (!loop || !Window()) return;
  const std::string& mailboxes = TheFolders().mailboxes;
  if (!mailboxWatch_ || mailboxWatch_->Folder() != mailboxes) {
    // A recording's audio grows many times a second: only the properties and the
    // mailbox files change a list.
    mailboxWatch_ = std::make_unique<fs::FolderWatcher>(
        *loop, mailboxes,
        [](const std::string& name) { return fs::EndsWithNoCase(name, ".ini") || fs::EndsWithNoCase(name, ".mbx"); },
        [this] { FollowMailboxFolder(); });
  }
  const std::string& ogms = TheFolders().ogms;
  if (!ogmWatch_ || ogmWatch_->Folder() != ogms) {
    // The callbacks use this window, so a watcher must not outlive its controls; OnDestroy drops
    // both. Replacing the pointer ends the watch on the old folder.
    ogmWatch_ = std::make_unique<fs::FolderWatcher>(
        *loop, ogms, [](const std::string& name) { return fs::EndsWithNoCase(name, ".ini"); },
        [this] { FollowOgmFolder(); });
  }
}

void MainWindow::FollowOgmFolder() {
  if (auto* c = Control<QComboBox>(101)) FollowNames(*c, AnsweringOgmNames(), Q(Read(SettingsFile(), keys::kOgm)), -1);
}

void MainWindow::FollowMailboxFolder() {
  auto* c = Control<QComboBox>(103);
  if (!c) return;
  QStringList names;
  for (const std::string& name : ListMailboxes()) names << Q(name);
  // Remembered before FollowNames, which may select another mailbox. Comparing the two afterwards
  // decides between a complete refill and the row-by-row update.
  const QString listed = MailboxText();
  FollowNames(*c, names, Q(Read(SettingsFile(), keys::kMbx)), names.isEmpty() ? -1 : 0);
  // The listed mailbox went (or the first one came): list the one now selected.
  if (MailboxText() != listed) FillMessageList();
  else FollowMessageFiles();
}

void MainWindow::FollowMessageFiles() {
  auto* list = Control<QTreeWidget>(105);
  if (!list) return;
  // Brings the list in line with the folder without clearing it, so selection and scroll position
  // survive. Rows without a file are deleted, rows with one are refreshed and their entry is taken
  // out of this map, and what remains in the map at the end is new.
  std::map<QString, std::string> files;  // row text -> properties file
  if (!MailboxText().isEmpty()) {
    for (const fs::FindEntry& e : fs::FindFiles(TheFolders().mailboxes + S(MailboxText()) + " ICM*.ini")) {
      if (e.isDirectory) continue;
      const std::string path = TheFolders().mailboxes + e.name;
      if (const QString text = RowTextOf(path); !text.isEmpty()) files.emplace(text, path);
    }
  }
  bool changed = false;
  // Counted down because deleting a row shifts the ones below it; those have already been visited.
  for (int i = list->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    const auto file = files.find(row->text(0));
    if (file == files.end()) {
      delete row;
      changed = true;
      continue;
    }
    SetRowCells(row, file->second);  // read, or its caller's name, set elsewhere
    files.erase(file);
  }
  // Newest on top: a new message goes above the first older one.
  for (const auto& [text, path] : files) {
    // With rows 000005 and 000002 and the new 000003, the search passes 000005 and stops at
    // 000002, so the row goes in at index 1. This holds as long as the list is already sorted
    // downwards.
    int at = 0;
    while (at < list->topLevelItemCount() && list->topLevelItem(at)->text(0) > text) ++at;
    list->insertTopLevelItem(at, NewMessageRow(path, text));
    changed = true;
  }
  if (changed) UpdateControls();
}

void MainWindow::Refill() {
  FillMailboxList();
  FillMessageList();
  UpdateControls();
}

QList<QTreeWidgetItem*> MainWindow::SelectedRows() const {
  QList<QTreeWidgetItem*> rows;
  auto* list = Control<QTreeWidget>(105);
  if (!list) return rows;
  // Walks the list instead of asking the widget for its selection, so the result runs from top to
  // bottom. Callers rely on this when they take the front entry as the topmost selected message.
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) rows.push_back(list->topLevelItem(i));
  return rows;
}

// ---- View. ----

void MainWindow::ShowStatusText(const std::string& text) {
  if (auto* l = Control<QLabel>(109)) l->setText(Q(text));
}

void MainWindow::ShowCallerId(const std::string& text) {
  // Any earlier notice goes first, so there is at most one popup. An empty text therefore means
  // "just close it".
  CloseNotice();
  if (text.empty()) return;
  // Wayland lets no program place its windows: the desktop's notifications instead.
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && NotifyDesktop(text)) return;
  auto* p = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  p->setObjectName(QStringLiteral("CallerIdPopup"));
  // The popup must not take the keyboard away from the program the owner is working in when a call
  // arrives.
  p->setAttribute(Qt::WA_ShowWithoutActivating);
  p->setAccessibleName(QStringLiteral("Caller ID"));
  auto* lay = new QVBoxLayout(p);
  auto* label = new QLabel(Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), p);
  label->setObjectName(QStringLiteral("id101"));
  // The text comes from the caller's side. Left to itself, a label would interpret anything that
  // looks like markup.
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * 1.3);
  f.setBold(true);
  label->setFont(f);
  lay->addWidget(label);
  p->setStyleSheet(QStringLiteral("QWidget#CallerIdPopup { border: 2px solid palette(highlight); }"));
  p->adjustSize();
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    // Placed 16 pixels in from the lower right corner of the area left free by panels. With a
    // right edge of 1919 and a popup 300 wide, x is 1919 - 300 - 16 = 1603. The size is only final
    // after adjustSize, so that has to come first.
    p->move(a.right() - p->width() - 16, a.bottom() - p->height() - 16);
  }
  p->show();
  popup_ = p;
}

void MainWindow::CloseNotice() {
  if (popup_) {
    popup_->hide();
    // Deletion waits for the event loop, in case the popup is still handling an event of its own.
    // popup_ is cleared at once, so a new notice can be shown meanwhile.
    popup_->deleteLater();
    popup_ = nullptr;
  }
}

void MainWindow::RefreshTray() {
  const std::string ini = SettingsFile();
  const bool on = Read(ini, keys::kStateOn);
  const bool fresh = Read(ini, keys::kStateNewMessages);
  // Off wins over new messages: the new-message picture appears only while the program is switched
  // on.
  trayPicture_ = !on ? QStringLiteral("TrayOff") : fresh ? QStringLiteral("TrayNewMessages") : QStringLiteral("TrayOn");
  if (tray_) {
    tray_->setIcon(PalettePicture(trayPicture_.toLatin1().constData(), QSize(16, 16)));
    // Tried on every refresh and not just at the start, so a desktop whose tray appears late still
    // gets the icon.
    if (!tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
  }
}

void MainWindow::ShowWindow() {
  BringToFront(Window(), false);
}

void MainWindow::BringWindowForward() { BringToFront(Window(), true); }

void MainWindow::HideWindow() { PutAway(); }

void MainWindow::PutAway() {
  QDialog* w = Window();
  if (!w) return;
  // Without a tray a hidden window could not be brought back.
  if (tray_ && QSystemTrayIcon::isSystemTrayAvailable()) {
    w->hide();
  } else {
    w->show();
    w->showMinimized();
  }
}

// ---- Switch and state. ----

void MainWindow::RefreshSwitch() {
  // The stored setting decides, not the button. The switch button toggles itself on a click, and
  // SetCheck below puts it back in step with the file.
  const bool on = Read(SettingsFile(), keys::kStateOn);
  SetCheck(102, on);
  if (auto* b = Control<QToolButton>(102)) {
    b->setIcon(PalettePicture(on ? "MainSwitchOn" : "MainSwitchOff", QSize(40, 24)));
    b->setAccessibleDescription(on ? QStringLiteral("on") : QStringLiteral("off"));
  }
  CheckItems(kOn, on);
  CheckItems(kOff, !on);
  RefreshTray();
}

void MainWindow::SetOn(bool on) {
  // Written first, because RefreshSwitch reads the state back from the file to update the button,
  // the menu items and the tray.
  Write(SettingsFile(), keys::kStateOn, on);
  RefreshSwitch();
}

void MainWindow::ClearNewMessages() {
  Write(SettingsFile(), keys::kStateNewMessages, false);
  RefreshTray();
}

void MainWindow::UpdateControls() {
  // The three buttons only change their picture and can still be clicked; the methods behind them
  // return when no row is selected. The menu items are really disabled.
  const bool any = !SelectedRows().isEmpty();
  if (auto* b = Control<QToolButton>(106)) b->setIcon(PalettePicture(any ? "MainPlay" : "MainPlayOff"));
  if (auto* b = Control<QToolButton>(107)) b->setIcon(PalettePicture(any ? "MainEmail" : "MainEmailOff"));
  if (auto* b = Control<QToolButton>(108)) b->setIcon(PalettePicture(any ? "MainDelete" : "MainDeleteOff"));
  for (int id : {kPlay, kPlayAdvanced, kSaveAs, kPlaySlow, kPlayFast, kPrevious, kNext, kEmail, kDeleteButton,
                 kDeleteMessages})
    EnableItems(id, any);
}

// ---- Player. ----

bool MainWindow::IsPlaying() const { return playing_; }

void MainWindow::Playing(std::uint32_t) {
  // Set by the player's report and not by the code that starts playback, so the button and the
  // menu items follow what the player actually does. Finished is the counterpart.
  playing_ = true;
  SetCheck(106, true);
  for (int id : {kStopOgm, kStop, kRewind, kForward}) EnableItems(id, true);
}

void MainWindow::Finished(std::uint32_t) {
  playing_ = false;
  SetCheck(106, false);
  EnableItems(kStopOgm, false);
  EnableItems(kStop, false);
}

// Keeps the last reported time, which Skip uses as its starting point. PlayMessage sets it to 0,
// so a skip before the first report counts from the beginning.
void MainWindow::Position(std::uint32_t, std::int32_t time) { positionTime_ = time; }

void MainWindow::Skip(std::int32_t delta) {
  const std::int32_t rate = player_rate_;
  // The rate is 0 when the last source could not be opened; there is then nothing to convert the
  // time with or to move in.
  if (rate <= 0) return;
  // A position of 3 with a step of -5 gives -2, which is raised to 0, so rewinding near the start
  // goes to the start. The time is then converted to frames at the rate of the source.
  const std::int32_t to = std::max<std::int32_t>(0, positionTime_ + delta);
  player_.Seek(EngineTimeToFrames(to, rate));
}

void MainWindow::PlayMessage(int mode) {
  ClearNewMessages();
  StopPlayer();
  // Only the topmost selected message is played, however many are selected. The read mark below
  // applies to that one alone.
  const QList<QTreeWidgetItem*> rows = SelectedRows();
  if (rows.isEmpty()) return;
  const std::string stem = MessageStemOf(rows.front()->text(0));
  const std::string ini = SettingsFile();
  const int device = Read(ini, keys::kPlayDevice);
  mixer::SetPlayLevels(device, 0, Read(ini, keys::kPlayVolume));
  SourceRef source = OpenAudioReader(stem + ".wav");
  // Mode 0 plays the file as it is, mode 1 (slow) wraps it in the time filter with 0.5 and mode 2
  // (fast) with 1.2. An invalid source is never wrapped, so the check below still sees the
  // failure.
  if (source && source->IsValid() && mode != 0)
    source = MakeRef<LTimeScaleFilter>(source, mode == 1 ? 0.5 : 1.2, 1.0, 0);
  player_.deviceId = static_cast<std::int8_t>(device);
  // Taken from the source that will be played, after any wrapping, and set before Play, so that
  // Skip already has the right rate when the player's first report arrives.
  player_rate_ = source && source->IsValid() ? source->sampleRate : 0;
  positionTime_ = 0;
  if (!source || !source->IsValid() || !player_.Play(source, 0)) {
    log::Info("mainwindow", "cannot play " + stem + ".wav: " +
                                (player_.LastError().empty() ? std::string("not a readable sound file") : player_.LastError()));
    ui::MessageBox(kPlayFailText, "Play Device Fail", ui::Buttons::Ok, ui::Icon::Exclamation);
    return;
  }
  // Only a message that has really started to play counts as read. The early return above leaves a
  // message that could not be opened marked as unread.
  if (!Read(stem + ".ini", keys::msg::kRead)) {
    Write(stem + ".ini", keys::msg::kRead, true);
    RefreshMessageRow(stem + ".ini");
  }
  // The play button and the page keys repeat this mode, so someone listening slowly keeps that
  // speed from message to message.
  lastPlayMode_ = mode;
}

void MainWindow::PlayOgm() {
  StopPlayer();
  auto* c = Control<QComboBox>(101);
  if (!c || c->currentText().isEmpty()) return;
  const std::string ini = SettingsFile();
  const int device = Read(ini, keys::kPlayDevice);
  mixer::SetPlayLevels(device, 0, Read(ini, keys::kPlayVolume));
  SourceRef source = OpenPlayableFile(TheFolders().ogms + S(c->currentText()) + ".wav");
  player_.deviceId = static_cast<std::int8_t>(device);
  // Playback shares one player with the messages, so the rate must follow the OGM here as well, or
  // Skip would convert times with the rate of the message heard before.
  player_rate_ = source && source->IsValid() ? source->sampleRate : 0;
  if (source && source->IsValid()) (void)player_.Play(source, 0);
}

void MainWindow::OpenOgmList(int initialAction) {
  StopPlayer();
  auto* c = Control<QComboBox>(101);
  std::string current = c ? S(c->currentText()) : std::string();
  if (current.empty()) current = Read(SettingsFile(), keys::kOgm);
  OgmListDlg dlg(current, initialAction, StandardOgmDialogs(Window()));
  dlg.Run(Window());
  // The dialog runs its own loop, in which the program may have been asked to end, so the window
  // has to be checked again before its controls are used.
  if (!Window()) return;
  // Stored before FillOgmList, which selects the entry by this setting. In the other order the
  // drop-down would show the old choice.
  if (current != Read(SettingsFile(), keys::kOgm)) Write(SettingsFile(), keys::kOgm, current);
  FillOgmList();
}

void MainWindow::PlayAdvanced() {
  ClearNewMessages();
  StopPlayer();
  auto* list = Control<QTreeWidget>(105);
  if (!list) return;
  // Plays the first selected row and then follows the dialog's answer. Result 2 moves the
  // selection up one row, 3 moves it down one, and any other result ends the command. From row 2,
  // an answer of 3 selects row 3 and sets i to 3, so that row plays next.
  for (int i = 0; i < list->topLevelItemCount();) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    if (!row->isSelected()) {
      ++i;
      continue;
    }
    const std::string stem = MessageStemOf(row->text(0));
    if (!Read(stem + ".ini", keys::msg::kRead)) {
      Write(stem + ".ini", keys::msg::kRead, true);
      SetRowIcon(row, true);
    }
    PlaySettings s;
    FillPlaySettings(s);
    s.title = S(row->text(0));
    s.file = stem + ".wav";
    // The flags offer the previous and next buttons only where such a row exists: the top row has
    // no previous one, the bottom row no next one. The list may change while the dialog is open,
    // so both limits are tested again below.
    if (i > 0) s.flags |= PlaySettings::kPreviousTrack;
    if (i + 1 < list->topLevelItemCount()) s.flags |= PlaySettings::kNextTrack;
    const int result = RunPlayDialog(Window(), s);
    // The window can go away while the dialog's loop runs. Then list and row point to deleted
    // objects, so nothing below may touch them.
    if (!Window() || list != Control<QTreeWidget>(105)) return;
    if (result == 2 && i > 0) {
      row->setSelected(false);
      list->topLevelItem(i - 1)->setSelected(true);
      // The newly selected row lies above, so the search starts again from the top and walks down
      // to it.
      i = 0;
    } else if (result == 3 && i + 1 < list->topLevelItemCount()) {
      row->setSelected(false);
      list->topLevelItem(i + 1)->setSelected(true);
      ++i;
    } else {
      return;
    }
  }
}

void MainWindow::MoveSelection(int step) {
  auto* list = Control<QTreeWidget>(105);
  const QList<QTreeWidgetItem*> rows = SelectedRows();
  if (!list || rows.isEmpty()) return;
  // The step counts from the topmost selected row. Moving past either end does nothing, so the
  // selection does not wrap around.
  const int to = list->indexOfTopLevelItem(rows.front()) + step;
  if (to < 0 || to >= list->topLevelItemCount()) return;
  // Moves only the focus, so that the arrow keys go on from the new row. The selection is changed
  // separately in the next two lines and ends up as this one row.
  list->setCurrentItem(list->topLevelItem(to), 0, QItemSelectionModel::NoUpdate);
  list->clearSelection();
  list->topLevelItem(to)->setSelected(true);
  // Reading on while a message plays continues with the new one at the same speed; without
  // playback only the selection moves.
  if (IsPlaying()) PlayMessage(lastPlayMode_);
}

// ---- Message actions. ----

void MainWindow::SaveMessages() {
  ClearNewMessages();
  for (QTreeWidgetItem* row : SelectedRows()) {
    const std::string ini = SettingsFile();
    std::string folder = Read(ini, keys::kSaveAsPath);
    // The setting holds the full path of the last saved file. "/home/a/x.wav" is cut to
    // "/home/a/", and a value without a slash gives no folder.
    if (const auto slash = folder.find_last_of('/'); slash != std::string::npos) folder.resize(slash + 1);
    else folder.clear();
    ui::FileDialogRequest r;
    r.kind = ui::FileDialogRequest::Kind::Save;
    r.title = "Save Message As...";
    r.folder = folder;
    r.fileName = S(row->text(0)) + ".wav";
    r.filter = FileFilter("Wav Files", {"wav"});
    r.defaultSuffix = "wav";
    const std::string to = ui::ChooseFile(r);
    // Each selected message gets its own file dialog. Cancelling one ends the whole series, and
    // the files saved before it stay.
    if (to.empty()) return;
    if (!fs::CopyFile(MessageStemOf(row->text(0)) + ".wav", to, false)) {
      ui::MessageBox("The message could not be saved as " + to + ".", "Save Message As...", ui::Buttons::Ok,
                     ui::Icon::Exclamation);
      return;
    }
    // Stored only after a successful copy. The next message in the loop reads it again and so
    // starts in the same folder.
    Write(ini, keys::kSaveAsPath, to);
  }
}

void MainWindow::DeleteMessages() {
  ClearNewMessages();
  const QList<QTreeWidgetItem*> rows = SelectedRows();
  if (rows.isEmpty()) return;
  // The player may have one of these files open, so it stops before they are deleted.
  StopPlayer();
  // rows is a separate list of pointers, so deleting items from the widget does not upset this
  // loop. The stem has to be taken from the row before the row goes.
  for (QTreeWidgetItem* row : rows) {
    const std::string stem = MessageStemOf(row->text(0));
    fs::DeleteFile(stem + ".wav");
    fs::DeleteFile(stem + ".ini");
    delete row;
  }
  UpdateControls();
}

void MainWindow::EmailMessages() {
  ClearNewMessages();
  // The paths are collected before any dialog opens. The folder watch can delete rows while a
  // dialog's loop runs, but these strings stay valid.
  QStringList stems;
  for (QTreeWidgetItem* row : SelectedRows()) stems.push_back(Q(MessageStemOf(row->text(0))));
  if (stems.isEmpty()) return;
  std::vector<std::string> s;
  for (const QString& q : stems) s.push_back(S(q));
  SendMessagesByEmail(Window(), s);
}

// ---- Mailboxes. ----

namespace {
MailboxDialogs MainMailboxDialogs(QWidget* owner) {
  MailboxDialogs d;
  // Wraps the window's dialogs as callbacks, so that the mailbox functions need no knowledge of
  // Qt. nullopt means that the owner cancelled, which differs from an empty name confirmed with
  // OK. owner must stay alive while they are used.
  d.editName = [owner](std::string_view title, std::string_view text) -> std::optional<std::string> {
    std::string t(text);
    LTextEditDlg dlg(std::string(title), t);
    if (dlg.Run(owner) != 1) return std::nullopt;
    return t;
  };
  d.editProperties = [owner](const std::string& path) { return RunMailboxProperties(owner, path) == 1; };
  return d;
}
}  // namespace

void MainWindow::NewMailbox() {
  if (CreateMailbox(MainMailboxDialogs(Window()))) Refill();
}

void MainWindow::RenameMailbox() {
  StopPlayer();
  if (MailboxText().isEmpty()) return;
  // The prefix is needed: inside this class the plain name would find the member function and not
  // the free one that does the work. The lists are refilled only if something was really renamed.
  if (tav::RenameMailbox(S(MailboxText()), MainMailboxDialogs(Window()))) Refill();
}

void MainWindow::DeleteMailbox() {
  if (MailboxText().isEmpty()) return;
  StopPlayer();
  if (tav::DeleteMailbox(S(MailboxText()))) Refill();
}

void MainWindow::MailboxProperties() {
  if (MailboxText().isEmpty()) return;
  const std::string path = MailboxFilePath(S(MailboxText()));
  RunMailboxProperties(Window(), path);
  FlushFile(path);
}

// ---- Notes, help, About. ----

void MainWindow::OpenNotes() {
  const std::string path = ivr::NotesFile();
  if (!fs::Exists(path)) {
    // The first use creates the file with one line, so that the editor has something to open. If
    // it cannot be created, the opening is tried all the same.
    if (std::FILE* f = fs::OpenFile(path, "wb")) {
      std::fputs("IVR Program Notes", f);
      std::fclose(f);
    }
  }
  ivr::OpenNotesFile(path);
}

void MainWindow::PrintNotes() {
  const std::string path = ivr::NotesFile();
  if (!fs::Exists(path)) return;
  shell::PrintDocument(path, [](const shell::Outcome& printed) {
    if (!printed.ok) ui::MessageBox(printed.message, "Print", ui::Buttons::Ok, ui::Icon::Exclamation);
  });
}

void MainWindow::ShowSplash() { splash_.Show(Window()); }

void MainWindow::ShowHelpTopic(int topic) { help::OpenTopic(topic); }

void MainWindow::OnHelp() { help::OpenTopic(help::kContents); }

void MainWindow::RunSettings() {
  StopPlayer();
  // Declared before registrations, which refers to it, so it is destroyed after it. Both live
  // until the settings sheet has closed.
  const std::unique_ptr<service::Systemd> systemd = service::MakeRealSystemd();
  service::Registrations registrations(*systemd, service::DefaultPlaces(), service::ProgramPath());
  // Entries name this start's data folder unless it is the one found anyway.
  if (!IsDefaultDataFolder(TheFolders().data)) registrations.SetDataFolder(TheFolders().data);
  RunSettingsSheet(Window(), &registrations);
  // Line changes act at once, so a Cancel may have left some: the lines follow them.
  if (Read(SettingsFile(), keys::kStateRestart) && host_.rebuildLines) host_.rebuildLines();
}

void MainWindow::About() {
  QDialog box(Window());
  // The box lives on the stack and exec returns only when it is closed, so its child widgets are
  // cleaned up together with it.
  box.setObjectName(QStringLiteral("AboutDlg"));
  box.setWindowTitle(QStringLiteral("About Tavlorn"));
  auto* lay = new QVBoxLayout(&box);
  auto* top = new QHBoxLayout;
  auto* pic = new QLabel(&box);
  pic->setPixmap(PalettePicture("TrayOn", QSize(48, 48)).pixmap(48, 48));
  top->addWidget(pic);
  // "TAV v 2.09" is the product's version, as the status line shows it; the build's
  // own number follows for support.
  auto* text = new QLabel(
      QStringLiteral("<b>Tavlorn</b><br>TAV v %1<br>Telephone answering and voice response<br><small>Build %2</small>")
          .arg(QLatin1String(kProductVersion), Q(VersionText()).toHtmlEscaped()),
      &box);
  text->setObjectName(QStringLiteral("aboutText"));
  // The label's text is HTML, so a screen reader gets a plain sentence instead. The build text is
  // escaped only in the HTML version.
  text->setAccessibleName(
      QStringLiteral("Tavlorn %1, TAV v %1, build %2").arg(QLatin1String(kProductVersion), Q(VersionText())));
  top->addWidget(text, 1);
  lay->addLayout(top);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  lay->addWidget(buttons);
  box.exec();
}

// ---- Commands. ----

bool MainWindow::OnCancel() {
  const ui::Answer a = ui::MessageBox("Do you want Tavlorn to continue to operate in the background?", "Confirm Stop",
                                      ui::Buttons::YesNoCancel, ui::Icon::Question);
  // Yes puts the window away and the program goes on answering, No ends it through the host, and
  // Cancel changes nothing.
  if (a == ui::Answer::Yes) PutAway();
  else if (a == ui::Answer::No && host_.quit) host_.quit();
  // The window goes with the program's shutdown, never here.
  return false;
}

void MainWindow::OnDestroy() {
  // The watchers and the player can call back into the window, so they are ended here while it is
  // being taken down and not later with the object.
  mailboxWatch_.reset();
  ogmWatch_.reset();
  splash_.Close();
  player_.Stop();
  CloseNotice();
}

void MainWindow::OnCommand(int id, int code) {
  // All commands end here, whichever way they were given. Most cases only pass on to a method; an
  // id without a case is ignored.
  switch (id) {
    case kOgmCombo:
      // A drop-down can send other notifications too; only a changed selection is stored. For
      // mailboxes, the message list is then rebuilt, since it belongs to the selected one.
      if (code == kSelChange) {
        if (auto* c = Control<QComboBox>(101)) Write(SettingsFile(), keys::kOgm, S(c->currentText()));
      }
      return;
    case kMailboxCombo:
      if (code == kSelChange) {
        Write(SettingsFile(), keys::kMbx, S(MailboxText()));
        FillMessageList();
      }
      return;
    // Reverses the stored state instead of trusting the button, which has already toggled itself.
    case kSwitch: SetOn(!Read(SettingsFile(), keys::kStateOn)); return;
    case kOn: SetOn(true); return;
    case kOff: SetOn(false); return;
    case kPlayButton:
      // The button's own toggle is undone: the player's reports set it.
      SetCheck(106, IsPlaying());
      if (!IsPlaying()) PlayMessage(lastPlayMode_);
      else StopPlayer();
      return;
    case kPlay: PlayMessage(0); return;
    case kPlaySlow: PlayMessage(1); return;
    case kPlayFast: PlayMessage(2); return;
    case kPlayAdvanced: PlayAdvanced(); return;
    case kRewind: Skip(-kSkipTime); return;
    case kForward: Skip(kSkipTime); return;
    case kStop:
    case kStopOgm: StopPlayer(); return;
    case kPrevious: MoveSelection(-1); return;
    case kNext: MoveSelection(1); return;
    case kPlayOgm: PlayOgm(); return;
    case kEmail: EmailMessages(); return;
    case kSaveAs: SaveMessages(); return;
    case kDeleteButton:
    case kDeleteMessages: DeleteMessages(); return;
    case kNewMailbox: NewMailbox(); return;
    case kRenameMailbox: RenameMailbox(); return;
    case kDeleteMailbox: DeleteMailbox(); return;
    case kMailboxProperties: MailboxProperties(); return;
    case kNewProgram:
      if (host_.programHost) ivr::NewProgramCommand(*host_.programHost);
      return;
    case kLoadProgram: {
      ui::FileDialogRequest r;
      r.title = "Load IVR Program File";
      r.filter = FileFilter("IVR Program Files", {"ivr"}) + ";;" + std::string(kAllFilesFilter);
      r.folder = Read(SettingsFile(), keys::kIvrFileDir);
      // Else the folder of the program last saved or loaded.
      if (r.folder.empty()) {
        const std::string last = Read(SettingsFile(), keys::kIvrFile);
        // "/home/a/x.ivr" gives "/home/a/". With an empty setting, npos + 1 wraps to 0 and the
        // folder stays empty.
        r.folder = last.substr(0, last.find_last_of('/') + 1);
      }
      r.defaultSuffix = "ivr";
      const std::string path = ui::ChooseFile(r);
      if (!path.empty() && host_.load) host_.load(path, false);
      return;
    }
    case kSaveProgram:
      ivr::SaveProgramCommand([this](const std::string& choices) { return RunSaveIvrDialogs(Window(), choices); });
      return;
    case kNotesOpen: OpenNotes(); return;
    case kNotesPrint: PrintNotes(); return;
    case kCloseToTray: PutAway(); return;
    case kExit: PostClose(); return;
    case kOpen: BringWindowForward(); return;
    case kHelp: OnHelp(); return;
    case kAbout: About(); return;
    case kSimulator:
      if (host_.sessions) {
        StopPlayer();
        LCallSimDlg sim;
        sim.Run(Window(), *host_.sessions);
      }
      return;
    case kSettings: RunSettings(); return;
    case kCallLogs: {
      LCallLogDlg logs;
      logs.Run(Window());
      return;
    }
    case kNewOgm: OpenOgmList(OgmListDlg::kActionNew); return;
    case kRenameOgm: OpenOgmList(OgmListDlg::kActionRename); return;
    case kDeleteOgm: OpenOgmList(OgmListDlg::kActionDelete); return;
    case kOgmProperties: OpenOgmList(OgmListDlg::kActionProperties); return;
    case kOgmList: OpenOgmList(OgmListDlg::kNone); return;
    case kRemoteDownload: {
      RemoteDownloadDlg remote;
      // The worker timer is started only after the dialog ended with OK; a cancelled dialog leaves
      // the timers as they are.
      if (remote.Run(Window()) == 1 && host_.armWorker) host_.armWorker(kRemoteCheckMs);
      return;
    }
    default: return;
  }
}

bool MainWindow::PreTranslateMessage(QObject* target, QEvent* event) {
  // Sees key presses before the control that has the focus. Returning true keeps the key from that
  // control, false lets it through.
  if (event->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(event);
  // Alt+letter belongs to the menu bar (Alt+F is the File menu, not "off").
  if (k->modifiers() & Qt::AltModifier) return false;
  const bool ctrl = k->modifiers() & Qt::ControlModifier;
  const bool shift = k->modifiers() & Qt::ShiftModifier;
  // A held key would open dialog after dialog or flip the switch to and fro.
  const bool repeat = k->isAutoRepeat();
  const auto run = [&](int id) {
    // A repeated press runs nothing but still counts as handled, so a held key does not reach the
    // control either.
    if (!repeat) HandleCommand(id, kClicked);
    return true;
  };
  switch (k->key()) {
    case Qt::Key_O: return run(kOn);
    case Qt::Key_F: return run(kOff);
    case Qt::Key_S: return run(kEmail);
    case Qt::Key_W: return run(kSaveAs);
    case Qt::Key_Delete:
      // The message is deleted only with Ctrl held, as the menu shows. The key is swallowed in
      // both cases.
      if (ctrl) run(kDeleteMessages);
      return true;
    case Qt::Key_Escape: StopPlayer(); return true;
    // The message list's own page keys would move the selection on by a page after
    // the command moved it by one (to the last row of a short list).
    case Qt::Key_PageUp: HandleCommand(kPrevious, kClicked); return ControlId(target) == kMessageList;
    case Qt::Key_PageDown: HandleCommand(kNext, kClicked); return ControlId(target) == kMessageList;
    case Qt::Key_Left:
    case Qt::Key_Right:
      // The arrow keys skip only during playback. Otherwise they go on to the focused control,
      // where they have their usual use.
      if (!IsPlaying()) return false;
      HandleCommand(k->key() == Qt::Key_Left ? kRewind : kForward, kClicked);
      return true;
    case Qt::Key_F9:
      if (repeat) return true;
      // Playback stops before any of the three variants starts. The test order gives Ctrl
      // precedence over Shift when both are held.
      StopPlayer();
      if (ctrl) HandleCommand(kPlayOgm, kClicked);
      else if (shift) HandleCommand(kPlayAdvanced, kClicked);
      else HandleCommand(kPlay, kClicked);
      return true;
    case Qt::Key_F11: return run(kPlaySlow);
    case Qt::Key_F12: return run(kPlayFast);
    case Qt::Key_F1: return run(kHelp);
    default: return false;
  }
}

}  // namespace tav
