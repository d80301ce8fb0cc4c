// The window of an LDialog: a QDialog whose accept, reject, close and help requests
// become the dialog object's commands, so that OnOK and OnCancel decide whether it
// closes. Internal to the framework.
#pragma once

#include <QDialog>

namespace tav {

class LDialog;

class LDialogWindow final : public QDialog {
  Q_OBJECT
 public:
  LDialogWindow(LDialog& dialog, QWidget* parent);
  ~LDialogWindow() override;

  void accept() override;
  void reject() override;
  // Ends a modal run with result.
  void Finish(int result) { QDialog::done(result); }
  // The object is gone or let go of the window.
  void Detach() { dialog_ = nullptr; }
  LDialog* Dialog() const { return dialog_; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  LDialog* dialog_;
};

}  // namespace tav
