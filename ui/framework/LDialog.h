// The base of every dialog and property page. A dialog object lives longer than its
// window: the caller constructs it, it gets its window when the dialog is created
// (OnInitDialog, then UpdateControls), loses it when the window is destroyed
// (OnDestroy, then Window() is null), and the caller destroys it afterwards.
//
// Two-state buttons report a command whenever the owner changes them and are set by
// the program with SetCheck.
// Commands: OK (id 1: a button "id1" or a button box's accept, Enter on the default
// button) asks OnOK and ends the dialog with 1 when it agrees; Cancel (id 2: "id2",
// the button box's reject, Esc, the window's close button) asks OnCancel and ends it
// with 2; Help (id 9, F1) calls OnHelp; every other control named "idN" calls
// OnCommand(N, code) and then UpdateControls. Codes: buttons 0 (clicked), 0x10/0x11
// (press-and-hold pressed/released), combo boxes 1 (selection changed by the owner),
// edits and LDBEdit 0x300 (changed by the owner), LWaveWindow its notifications.
// Scroll bars go to OnScroll. Notifications that the controls post (LDBEdit, the
// waveform view) are queued, as posted window messages are.
//
// GUI thread only. Every helper that touches controls checks that the window exists.
#pragma once

#include <QPointer>
#include <QString>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ui/framework/DialogTemplate.h"

class QAbstractButton;
class QComboBox;
class QDialog;
class QEvent;
class QObject;
class QWidget;

namespace tav {

class LDialogWindow;

class LDialog {
 public:
  static constexpr int kIdOk = 1, kIdCancel = 2, kIdHelp = 9;
  static constexpr int kClicked = 0, kSelChange = 1, kEditChange = 0x300;
  static constexpr int kHoldPressed = 0x10, kHoldReleased = 0x11;
  // Scroll requests of OnScroll, as the platform names them.
  enum ScrollRequest { kLineLeft = 0, kLineRight = 1, kPageLeft = 2, kPageRight = 3,
                       kThumbPosition = 4, kThumbTrack = 5, kLeft = 6, kRight = 7, kEndScroll = 8 };

  LDialog() = default;
  virtual ~LDialog();
  LDialog(const LDialog&) = delete;
  LDialog& operator=(const LDialog&) = delete;

  virtual void OnInitDialog() {}
  virtual bool OnOK() { return true; }
  virtual bool OnCancel() { return true; }
  // Dialogs with help open their topic of the manual.
  virtual void OnHelp() {}
  virtual void UpdateControls() {}
  virtual void OnCommand(int /*id*/, int /*code*/) {}
  virtual void OnDestroy() {}
  virtual void OnScroll(int /*id*/, int /*request*/, int /*position*/) {}
  // Events of the dialog window itself that the framework does not handle (timers
  // are loop timers, so this is mostly show and resize); true when consumed.
  virtual bool WindowEvent(QEvent* /*event*/) { return false; }

  // Runs the dialog modally; 1 after OK, 2 after Cancel, -1 when the window cannot be
  // created (the object already has one).
  int DoModal(QWidget* owner, const DialogTemplate& form);

  QDialog* Window() const;
  QWidget* Item(int id) const;
  template <class T>
  T* Control(int id) const;

  // Utility operations.
  void EnableControl(int id, bool on);
  void ShowControl(int id, bool on);
  // A two-state button's state, set without reporting a command.
  void SetCheck(int id, bool on);
  bool IsChecked(int id) const;
  void EnableMenuItem(int id, bool on);
  void CheckMenuItem(int id, bool on);
  // Small icons (resource names under :/ui/pictures/) that the list's rows use by index.
  void SetListIcons(int listId, std::initializer_list<const char*> iconNames);
  // Columns that fill the list's width: each gets the remaining width x its share /
  // the remaining shares.
  void SetColumnsByShare(int listId, const std::vector<QString>& names, const std::vector<int>& percent);
  // Columns of the given widths; the last gets what remains.
  void SetColumnsByWidth(int listId, const std::vector<QString>& names, const std::vector<int>& widths);
  // The wave-out devices (at most 127), selection selected.
  void FillPlayDeviceList(int comboId, int selection);
  // The wave-in devices, then the inputs of the selected one with inputChannel + 1.
  void FillRecordDeviceList(int comboId, int inputComboId, int device, int inputChannel);
  // The inputs of the device selected in deviceComboId ("System Record Mixer" first),
  // keeping the input combo's selection (0 when it had none).
  void FillInputList(int deviceComboId, int inputComboId);
  // Left-button press sends OnCommand(id, kHoldPressed), release kHoldReleased,
  // before the button's own handling.
  void MakePressAndHold(int id);
  // A picture from :/ui/pictures/NAME.svg on the button; the previous one goes.
  void SetButtonPicture(int id, const char* pictureName);
  // The tooltip of a control; picture buttons also take it as their accessible name.
  void SetTooltip(int id, const QString& text);
  void ChangeTooltip(int id, const QString& text) { SetTooltip(id, text); }

  // Queues OnCommand-style handling of (id, code), as a posted WM_COMMAND.
  void PostCommand(int id, int code);
  // Queues a close request, as a posted WM_CLOSE (Cancel: OnCancel decides).
  void PostClose() { PostCommand(kIdCancel, kClicked); }

  // The framework's entry points, for windows and sheets.
  void HandleCommand(int id, int code);
  bool IsModeless() const { return modeless_; }

 protected:
  friend class LDialogWindow;
  friend class LPropertySheet;

  // Creates the window from the form under owner (not shown), connects its controls,
  // then OnInitDialog and UpdateControls. False when a window exists already.
  bool CreateWindow(QWidget* owner, const DialogTemplate& form, bool modeless, bool page = false);
  // Ends the dialog with result (modal) or destroys its window (modeless).
  void EndDialog(int result);
  // OnDestroy, then the window goes (deleted later) and Window() is null.
  void DestroyWindow();
  void ConnectControls();
  bool isPage_ = false;

 private:
  QPointer<LDialogWindow> window_;
  bool modeless_ = false;
  bool destroying_ = false;
};

template <class T>
T* LDialog::Control(int id) const {
  return dynamic_cast<T*>(Item(id));
}

// A control's id from its object name ("id101" -> 101), or -1.
int ControlId(const QObject* control);

}  // namespace tav
