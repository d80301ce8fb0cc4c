// The main window as the program's start-up sees it, without Qt in the header: made
// before the application object (which takes it as its view), opened once the
// application exists.
//
// Main thread only; destroy before the desktop session.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tav {

class MainWindow;
class TavlornApp;
class TavlornView;

class DesktopMainWindow {
 public:
  DesktopMainWindow();
  ~DesktopMainWindow();
  TavlornView& View();
  // Creates the window and its tray icon for app; hidden for the session's and the
  // service's starts. quit ends the program (the close question's No).
  void Open(TavlornApp& app, std::function<void()> quit, bool hidden);
  // A line for the status line (until the status timer's next text).
  void ShowStatus(const std::string& text);

 private:
  std::shared_ptr<void> soundCard_;  // the sound card's backend, kept registered
  std::unique_ptr<MainWindow> window_;
  std::string pendingStatus_;
};

}  // namespace tav
