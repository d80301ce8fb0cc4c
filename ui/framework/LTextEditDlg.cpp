/*
 * Implements two modal text dialogs, one that edits a caller's string in a single line and one
 * that edits a whole file. Both fill their edit in OnInitDialog and store the result in OnOK, but
 * only if the text was changed. The file dialog reads the file before its window exists and can
 * refuse to close when writing fails.
 */
#include "ui/framework/LTextEditDlg.h"

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "platform/thread/WholeFile.h"
#include "platform/ui/Ui.h"
#include "store/Paths.h"
#include "ui_LTextEditDlg.h"
#include "ui_LTextFileDlg.h"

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

int LTextFileDlg::Run(QWidget* owner) {
  QFile file(QString::fromStdString(path_));
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) return 0;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return 0;
  // text_ and crlf_ have to be ready before DoModal, because OnInitDialog runs inside it and shows
  // text_. The bytes a CR LF b appear as a LF b, and OnOK puts the CR back.
  text_ = QString::fromUtf8(bytes);
  crlf_ = text_.contains(QLatin1String("\r\n"));
  if (crlf_) text_.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return DoModal(owner, TAV_DIALOG_TEMPLATE(LTextFileDlg));
}

void LTextFileDlg::OnInitDialog() {
  Window()->setWindowTitle(QString::fromStdString(caption_));
  if (auto* edit = Control<QPlainTextEdit>(100)) {
    edit->setPlainText(text_);
    // OnOK and OnCancel read this flag to decide whether there is anything to save, so filling the
    // edit must not count as a change.
    edit->document()->setModified(false);
    edit->setFocus();
  }
}

bool LTextFileDlg::OnOK() {
  auto* edit = Control<QPlainTextEdit>(100);
  if (!edit || !edit->document()->isModified()) return true;
  QString text = edit->toPlainText();
  if (crlf_) text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
  if (WriteWholeFile(path_, text.toStdString())) return true;
  ui::MessageBox("Cannot save " + path_ + ": the file cannot be written.", caption_, ui::Buttons::Ok,
                 ui::Icon::Exclamation);
  return false;
}

bool LTextFileDlg::OnCancel() {
  auto* edit = Control<QPlainTextEdit>(100);
  if (!edit || !edit->document()->isModified()) return true;
  const ui::Answer a = ui::MessageBox("Do you want to save the changes to " + path_ + "?", caption_,
                                      ui::Buttons::YesNoCancel, ui::Icon::Question);
  // Yes closes the window only when the write succeeds, and the dialog still ends with 2. No
  // closes without writing; any other answer keeps the window open.
  if (a == ui::Answer::Yes) return OnOK();
  return a == ui::Answer::No;
}

}  // namespace tav
