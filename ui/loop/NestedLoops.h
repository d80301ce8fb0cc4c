// The nested loops of the desktop program (modal dialogs, modeless dialogs run with
// RunModeless, progress boxes) and the quit request that must wait for them.
//
// A quit request (SIGTERM, the close question, --stop, the installer's close message)
// may arrive while a dialog's loop is running deep inside a task of the main loop.
// The application's shutdown must not run there: the code that opened the dialog is
// still on the stack and would find its lines and players gone. So the request is
// held: every open nested loop is asked to end (a dialog ends as if cancelled, a
// progress box reports cancelled), new ones end at once, and when the last one has
// unwound the shutdown runs from the top-level loop, in its usual order.
//
// GUI thread only.
#pragma once

#include <functional>

namespace tav::nested {

// One running nested loop; endNow makes it end soon (called at most once).
class Scope {
 public:
  explicit Scope(std::function<void()> endNow);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  friend void RequestQuit();
  std::function<void()> endNow_;
  bool ended_ = false;
};

// How many nested loops are running now.
int Depth();

// What runs once the stack has unwound after a quit request (the application's
// shutdown, then the end of Qt's loop). Set by the program; replaced each time.
void SetShutdown(std::function<void()> shutdown);
// Asks for the program's end: at once (posted to the top-level loop) when no nested
// loop runs, else after the last one has ended. Later requests do nothing.
void RequestQuit();
bool QuitRequested();
// Forgets a request and the shutdown (tests).
void Reset();

}  // namespace tav::nested
