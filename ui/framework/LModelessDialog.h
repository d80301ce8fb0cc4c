// A dialog that runs beside the program instead of blocking it: OK and Cancel destroy
// its window (when OnOK or OnCancel agrees) instead of ending a modal run, and
// PreTranslateMessage sees the input events of the window and its children first.
//
// RunModeless shows the dialog, blocks its owner (window modality) and runs a nested
// loop until the window is gone; telephony and timers keep running inside it. A quit
// request destroys the window, which ends the loop (see NestedLoops.h).
//
// GUI thread only.
#pragma once

#include "ui/framework/LDialog.h"

#include <memory>

class QEventLoop;

namespace tav {

class LModelessDialog : public LDialog {
 public:
  LModelessDialog();
  ~LModelessDialog() override;

  // Input events (keys, mouse, wheel) aimed at the window or one of its controls,
  // offered before the control sees them; true when consumed. A key event is offered
  // once, at the control that has the focus, not again as it travels to the parents.
  virtual bool PreTranslateMessage(QObject* /*target*/, QEvent* /*event*/) { return false; }

  // False when the dialog already has a window or it cannot be created; otherwise
  // runs it to its end and returns true.
  bool RunModeless(QWidget* owner, const DialogTemplate& form);
  // Creates and shows the window without waiting (the main window, and tests).
  bool Create(QWidget* owner, const DialogTemplate& form);

 private:
  class Filter;
  std::unique_ptr<Filter> filter_;
  QEventLoop* running_ = nullptr;
  friend class Filter;
};

}  // namespace tav
