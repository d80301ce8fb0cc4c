// The program's text dialogs. The one-line text dialog (template "LTextEditDlg":
// edit 100, OK, Cancel), for the new and rename commands: the caption and the text
// are given; after OK the text holds what the owner typed (only when the edit was
// changed); Cancel leaves it.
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

// The program's own text window: a text file (the notes) read, edited and written
// back on OK, for when no desktop program opens it. Cancel (Esc, the close button)
// with changes asks whether to save them; a save that fails says so and keeps the
// window open, so no edit is lost.
class LTextFileDlg final : public LDialog {
 public:
  // Larger files are not shown: a cut text saved back would lose the rest.
  static constexpr qint64 kMaxBytes = 1 << 20;

  LTextFileDlg(std::string caption, std::string path) : caption_(std::move(caption)), path_(std::move(path)) {}
  // 1 after OK, 2 after Cancel; 0 without a window when the file cannot be read.
  int Run(QWidget* owner);

  void OnInitDialog() override;
  bool OnOK() override;
  bool OnCancel() override;

 private:
  std::string caption_;
  std::string path_;
  QString text_;
  bool crlf_ = false;  // the file's lines end in CR LF, and keep doing so
};

}  // namespace tav
