// platform/ui on Qt: message boxes with the caller's text, title, icon, buttons and
// default button; progress boxes (LProgressDialog) for RunProgress; the file dialogs;
// the text window (LTextFileDlg).
// The desktop program sets it with ui::SetCurrent once the QApplication exists.
//
// Boxes are owned by the active window (else the given owner). GUI thread only.
#pragma once

#include "platform/ui/Ui.h"

class QWidget;

namespace tav {

class QtUi final : public ui::Ui {
 public:
  explicit QtUi(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }

  ui::Answer MessageBox(const ui::MessageBoxRequest& request) override;
  int RunProgress(std::string_view title, std::string_view text,
                  const std::function<int(ui::Progress&)>& task) override;
  std::string ChooseFile(const ui::FileDialogRequest& request) override;
  bool EditTextFile(const std::string& path, std::string_view title) override;

 private:
  QWidget* Owner() const;
  QWidget* owner_;
  bool running_ = false;
};

}  // namespace tav
