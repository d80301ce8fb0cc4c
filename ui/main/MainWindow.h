// The main window: the answer OGM, the on/off switch, the mailboxes and the messages
// of the selected one, the menu bar with every editor and tool, the keyboard hook and
// the tray icon. It is the application object's view (TavlornView); what it does
// that is not drawing (lines, timers, program loads) goes through MainWindowHost.
//
// Commands have the ids of the menu (QActions named "idN") and of the controls, so
// tests and the accessibility tree find them by number.
//
// GUI thread only (the loop thread: our loop runs inside Qt's).
#pragma once

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSize>
#include <QSystemTrayIcon>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "app/TavlornView.h"
#include "audio/engine/LPlayerNotify.h"
#include "audio/engine/LSoundPlayer.h"
#include "platform/fs/FolderWatcher.h"
#include "ui/framework/LModelessDialog.h"
#include "ui/framework/LSplashScreen.h"



class QTreeWidgetItem;
class QWidget;

namespace tav {

class SessionFactory;
namespace ivr {
class ProgramHost;
}

struct MainWindowHost {
  // The end of the program (the close question's No, Exit after it).
  std::function<void()> quit;
  // LoadProgram through the application (it waits for a long task to end).
  std::function<void(const std::string& path, bool silent)> load;
  // The IVR program procedures' host (lists, lines).
  ivr::ProgramHost* programHost = nullptr;
  // Where the call test simulator gets its call's session.
  SessionFactory* sessions = nullptr;
  // The settings changed in a way that needs new lines.
  std::function<void()> rebuildLines;
  // Timer 4: the notice pop-up closes after ms.
  std::function<void(std::int64_t ms)> armNotice;
  // Timer 6: the notification worker (and with it the remote update check) starts after ms.
  std::function<void(std::int64_t ms)> armWorker;
};

class MainWindow final : public LModelessDialog, public TavlornView, private LPlayerNotify {
 public:
  // Command ids of the menu and the controls.
  enum Command {
    kNewOgm = 2001, kNewMailbox = 3001, kNewProgram = 1030, kLoadProgram = 1010, kRemoteDownload = 1019,
    kSaveProgram = 1020, kRenameOgm = 2002, kRenameMailbox = 3002, kDeleteOgm = 2003, kDeleteMailbox = 3003,
    kDeleteButton = 108, kSettings = 1001, kOgmProperties = 2009, kMailboxProperties = 3009,
    kSimulator = 1004, kCallLogs = 1003, kNotesOpen = 1005, kNotesPrint = 1006, kCloseToTray = 1008,
    kExit = 1009, kOpen = 1007, kOn = 2010, kOff = 2011, kSwitch = 102, kPlayOgm = 2005, kStopOgm = 2006,
    kOgmList = 2004, kPlay = 4001, kPlaySlow = 4005, kPlayFast = 4006, kPlayAdvanced = 4003,
    kRewind = 4007, kForward = 4008, kStop = 4002, kPrevious = 4009, kNext = 4010, kEmail = 107,
    kSaveAs = 4004, kDeleteMessages = 4099, kPlayButton = 106, kOgmCombo = 101, kMailboxCombo = 103,
    kMessageList = 105, kHelp = 9, kAbout = 903
  };
  // Rewind and fast forward, in the audio time unit of 1/10000 s.
  static constexpr std::int32_t kSkipTime = 16000;
  // After "Direct Remote Download" closes with OK, the check it made due runs this soon.
  static constexpr std::int64_t kRemoteCheckMs = 500;

  MainWindow();
  ~MainWindow() override;

  void SetHost(MainWindowHost host) { host_ = std::move(host); }
  // Creates the window and the tray icon; shown unless hidden is true.
  bool Open(bool hidden);

  // TavlornView.
  void ShowStatusText(const std::string& text) override;
  void AddMessageRow(const std::string& iniPath) override;
  void RefreshMessageRow(const std::string& iniPath) override;
  void RemoveMessageRow(const std::string& iniPath) override;
  void RefreshOgmList() override;
  void RefreshMailboxList() override;
  void ShowCallerId(const std::string& text) override;
  void CloseNotice() override;
  void RefreshTray() override;
  void ShowWindow() override;
  void BringWindowForward() override;
  void HideWindow() override;
  void ShowHelpTopic(int topic) override;
  void ShowSplash() override;

  // LDialog.
  void OnInitDialog() override;
  void OnCommand(int id, int code) override;
  void UpdateControls() override;
  bool OnCancel() override;
  bool OnOK() override { return false; }
  void OnHelp() override;
  void OnDestroy() override;
  bool PreTranslateMessage(QObject* target, QEvent* event) override;

  // Plays the first selected message in mode 0 normal, 1 slow, 2 fast.
  void PlayMessage(int mode);
  bool IsPlaying() const;
  LSoundPlayer& Player() { return player_; }
  // The tray picture's name ("TrayOn", "TrayNewMessages", "TrayOff") and the tray.
  QString TrayPictureName() const { return trayPicture_; }
  QSystemTrayIcon* Tray() const { return tray_; }
  QMenu* TrayMenu() const { return trayMenu_; }
  QWidget* CallerIdPopup() const { return popup_; }
  // The window is hidden, or minimised where there is no system tray.
  void PutAway();

 private:
  void Playing(std::uint32_t cookie) override;
  void Finished(std::uint32_t cookie) override;
  void Position(std::uint32_t cookie, std::int32_t time) override;

  void BuildMenus();
  void FillOgmList();
  void FillMailboxList();
  void FillMessageList();
  // What another process (tavctl, a second copy) changed in the folders: the lists
  // follow it, keeping the selection, the current mailbox and OGM, and the player.
  void WatchFolders();
  void FollowOgmFolder();
  void FollowMailboxFolder();
  void FollowMessageFiles();
  QTreeWidgetItem* NewMessageRow(const std::string& iniPath, const QString& text);
  void SetRowCells(QTreeWidgetItem* row, const std::string& iniPath);
  QString MailboxText() const;
  // The row text of a message file of the selected mailbox, or empty.
  QString RowTextOf(const std::string& iniPath) const;
  QTreeWidgetItem* FindRow(const QString& text) const;
  std::string MessageStemOf(const QString& rowText) const;
  QList<QTreeWidgetItem*> SelectedRows() const;
  void SetRowIcon(QTreeWidgetItem* row, bool read);
  void ClearNewMessages();
  void RefreshSwitch();
  void SetOn(bool on);
  void StopPlayer() { player_.Stop(); }
  void PlayOgm();
  // The OGM list with an initial action (OgmListDlg::InitialAction).
  void OpenOgmList(int initialAction);
  void PlayAdvanced();
  void EmailMessages();
  void SaveMessages();
  void DeleteMessages();
  void MoveSelection(int step);
  void Skip(std::int32_t delta);
  void NewMailbox();
  void RenameMailbox();
  void DeleteMailbox();
  void MailboxProperties();
  void OpenNotes();
  void PrintNotes();
  void About();
  // The settings sheet, with the system's autostart and service registrations.
  void RunSettings();
  void ShowContextMenu(QWidget* control, const QPoint& global);
  QMenu* Popup(const char* name) const;
  void EnableItems(int id, bool on);
  void CheckItems(int id, bool on);
  void Refill();

  MainWindowHost host_;
  LSplashScreen splash_;
  LSoundPlayer player_;
  int lastPlayMode_ = 0;
  std::int32_t positionTime_ = 0;
  std::int32_t player_rate_ = 0;  // sample rate of the playing source
  bool playing_ = false;
  bool filling_ = false;
  QPointer<QSystemTrayIcon> tray_;
  QPointer<QMenu> trayMenu_;
  QPointer<QWidget> popup_;
  QString trayPicture_;
  QMenu* menuOgm_ = nullptr;
  QMenu* menuMailbox_ = nullptr;
  QMenu* menuMessage_ = nullptr;
  std::unique_ptr<QObject> sessionEnd_;  // watches the application for a quit request
  std::unique_ptr<fs::FolderWatcher> mailboxWatch_;
  std::unique_ptr<fs::FolderWatcher> ogmWatch_;
};

// The form of the main window (controls and menu bar, built in code: a dialog form
// has no menu bar).
const DialogTemplate& MainWindowForm();
// A picture of :/ui/pictures/NAME.svg with its ink (#1f2933) in the palette's text
// colour, so it reads on light and dark desktops.
QIcon PalettePicture(const char* name, QSize size = QSize());

}  // namespace tav
