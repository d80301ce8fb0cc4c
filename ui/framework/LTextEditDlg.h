// The one-line text dialog (template "LTextEditDlg": edit 100, OK, Cancel), for the
// new and rename commands: the caption and the text are given; after OK the text
// holds what the owner typed (only when the edit was changed); Cancel leaves it.
#pragma once

#include <string>

#include "ui/framework/LDialog.h"

namespace tav {

class LTextEditDlg final : public LDialog {
 public:
  static constexpr std::size_t kMaxChars = 259;

  LTextEditDlg(std::string caption, std::string& text) : caption_(std::move(caption)), text_(text) {}
  // 1 after OK, 2 after Cancel.
  int Run(QWidget* owner);

  void OnInitDialog() override;
  bool OnOK() override;

 private:
  std::string caption_;
  std::string& text_;
};

}  // namespace tav
