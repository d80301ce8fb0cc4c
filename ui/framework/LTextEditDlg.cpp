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
  // Compared with what was shown, not by the edit's modified flag: text set through
  // the accessibility interface (voice control, screen readers) does not set it.
  // An untouched text is kept whole, even beyond the limit.
  if (edit && edit->text() != QString::fromStdString(text_)) text_ = CutText(edit->text().toStdString(), kMaxChars);
  return true;
}

}  // namespace tav
