// What the application object asks of its window: everything of the main window
// that is drawing (lists, status line, tray icon, pop-ups). The Qt window implements
// it; without a display the program runs with NullView, which shows nothing.
//
// Loop thread only. The view is not owned by the application object.
#pragma once

#include <string>

namespace tav {

class TavlornView {
 public:
  virtual ~TavlornView() = default;

  // Timer 1: the status line's text.
  virtual void ShowStatusText(const std::string& /*text*/) {}
  // A message row: added when its recording starts, its read state refreshed, removed
  // when the message is deleted (by a caller, the worker or the old-message cleaning).
  virtual void AddMessageRow(const std::string& /*iniPath*/) {}
  virtual void RefreshMessageRow(const std::string& /*iniPath*/) {}
  virtual void RemoveMessageRow(const std::string& /*iniPath*/) {}
  // The OGM list and the mailbox list read again (an IVR program was loaded).
  virtual void RefreshOgmList() {}
  virtual void RefreshMailboxList() {}
  // The caller-ID pop-up ("line name\r\nnumber\r\nname"); closed by CloseNotice.
  virtual void ShowCallerId(const std::string& /*text*/) {}
  // Timer 4: close the notice pop-up if one is open.
  virtual void CloseNotice() {}
  // A new message is stored: refresh the tray icon.
  virtual void RefreshTray() {}
  // Show (restored, in front) or hide the window.
  virtual void ShowWindow() {}
  virtual void HideWindow() {}
  // The owner asked for the window (a second start): show it and bring it in front
  // even where the desktop keeps other programs from taking the focus.
  virtual void BringWindowForward() { ShowWindow(); }
  // A page of the owner's manual ("/install" shows the one for a new installation).
  virtual void ShowHelpTopic(int /*topic*/) {}
  // The splash window again (a second start of the program was reported).
  virtual void ShowSplash() {}
};

class NullView final : public TavlornView {};

}  // namespace tav
