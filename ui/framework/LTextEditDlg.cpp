/*
 * Edits a string owned by the caller through a reference, which must stay valid until Run returns.
 */
#include "ui/framework/LTextEditDlg.h"

#include <QDialog>
#include <QLineEdit>

#include "store/Paths.h"
#include "ui_LTextEditDlg.h"

namespace tav {

int LTextEditDlg::Run(QWidget* owner) { return DoModal(owner, TAV_DIALOG_TEMPLATE(LTextEditDlg)); }

void LTextEditDlg::OnInitDialog() {
  Window()->setWindowTitle(QString::fromStdString(caption_));
  if (auto* edit = Control<QLineEdit>(100)) {
    edit->setText(QString::fromStdString(text_));
    edit->setModified(false);
    edit->selectAll();
    edit->setFocus();
  }
}

bool LTextEditDlg::OnOK() {
  auto* edit = Control<QLineEdit>(100);
  // Untouched text is not written back, so a longer original is not cut to kMaxChars just by
  // pressing OK.
  if (edit && edit->isModified()) text_ = CutText(edit->text().toStdString(), kMaxChars);
  return true;
}

}  // namespace tav
