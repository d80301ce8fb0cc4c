// The progress box in which a long task runs on the main thread: a derived class's
// Task() does the work and calls IsCancelled() often, which processes every pending
// event (input, paint, the main loop's timers, telephony, engine reports), so the
// program stays responsive and calls go on while the task runs.
//
// Template "LProgressDialog": an icon, text lines 100 and 101, the bar 102, the text
// 103 and Cancel. Cancel (or Esc, or the window's close button) destroys the window,
// which is what IsCancelled then reports; so does a quit request.
//
// GUI thread only; one task at a time per object.
#pragma once

#include <QPointer>
#include <QString>

#include <string>
#include <string_view>

class QDialog;
class QEvent;
class QWidget;

namespace tav {

class LProgressDialog {
 public:
  // Title up to 47 characters, text up to 79.
  LProgressDialog(std::string_view title, std::string_view text);
  virtual ~LProgressDialog();
  LProgressDialog(const LProgressDialog&) = delete;
  LProgressDialog& operator=(const LProgressDialog&) = delete;

  virtual int Task() = 0;
  // The dialog's other events; true when consumed.
  virtual bool MessageHook(QEvent* /*event*/) { return false; }

  // The result of Task, or 0 (already running, no window, cancelled at once).
  int Run(QWidget* owner);
  bool IsCancelled();
  // Line 0 or 1; others, and calls without a window, do nothing.
  void SetText(std::string_view text, int line);
  // The bar (0..100) moves to fraction x 100, truncated.
  void SetProgress(double fraction);
  QDialog* Window() const { return window_.data(); }
  bool IsRunning() const { return running_; }

 private:
  class ProgressWindow;
  friend class ProgressWindow;
  void Cancel();

  std::string title_;
  std::string text_;
  QPointer<QDialog> window_;
  bool running_ = false;
};

}  // namespace tav
