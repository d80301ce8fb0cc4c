// The desktop program's side of tavlorn: Qt's event loop runs the main thread with the
// program's RealLoop inside it (QtLoopDriver), message boxes and progress boxes are
// Qt's, and a quit request waits for open dialogs to unwind before the application's
// shutdown runs. This header has no Qt in it, so the program's start-up can use it.
//
// Main thread only. Create after the loop, before the application object starts.
#pragma once

#include <functional>
#include <memory>

namespace tav {

class RealLoop;

class DesktopSession {
 public:
  // Opens the display. A display that is named but cannot be opened ends the
  // program, as Qt does; --headless runs without one.
  static std::unique_ptr<DesktopSession> Open(int& argc, char** argv, RealLoop& loop);
  ~DesktopSession();

  // Runs Qt's loop until the shutdown has run.
  void Run();
  // SIGTERM, --stop, the close question, the installer's close message: shutdown runs
  // once no dialog loop is open (at once when none is), then Run returns.
  void RequestQuit(std::function<void()> shutdown);

 private:
  struct Impl;
  explicit DesktopSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav
