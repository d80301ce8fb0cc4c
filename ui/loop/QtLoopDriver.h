// Runs the program's RealLoop inside Qt's event loop, so that timers, posted tasks, fd
// watches, telephony and engine reports behave exactly as headless while Qt owns the
// thread. The loop's epoll descriptor is watched by a QSocketNotifier and its next
// timer is a single-shot QTimer; both call RealLoop::DriveOnce. Every nested Qt loop
// (a modal dialog, a modeless dialog's loop, a progress box's IsCancelled) serves
// them too, so calls go on while a dialog is open.
//
// Why this and not a Loop backend written on Qt: the same tested RealLoop (timer
// order, Invoke, Shutdown, thread rules) runs headless and on the desktop, and no
// component can tell the two apart.
//
// Loop thread (the GUI thread) only; create after the QApplication, destroy before it.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/loop/RealLoop.h"

namespace tav {

class QtLoopDriver final : public QObject {
  Q_OBJECT
 public:
  explicit QtLoopDriver(RealLoop& loop, QObject* parent = nullptr);
  ~QtLoopDriver() override;

  RealLoop& Loop() { return loop_; }
  // How often the loop was driven (for tests).
  long Turns() const { return turns_; }

 private:
  void Drive();

  RealLoop& loop_;
  QSocketNotifier notifier_;
  QTimer timer_;
  long turns_ = 0;
};

}  // namespace tav
