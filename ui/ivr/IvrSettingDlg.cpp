#include "ui/ivr/IvrSettingDlg.h"

#include <QLineEdit>

#include "ivrfile/IvrFormat.h"
#include "ivrfile/LoadIvrProgram.h"
#include "platform/ui/Ui.h"
#include "ui_IvrSettingDlg.h"

namespace tav {

int IvrSettingDlg::Run(QWidget* owner) { return DoModal(owner, TAV_DIALOG_TEMPLATE(IvrSettingDlg)); }

void IvrSettingDlg::OnInitDialog() {
  Control<QLineEdit>(kSection)->setText(QString::fromStdString(section));
  Control<QLineEdit>(kItem)->setText(QString::fromStdString(item));
  Control<QLineEdit>(kValue)->setText(QString::fromStdString(value));
  Control<QLineEdit>(kItem)->setFocus();
}

bool IvrSettingDlg::OnOK() {
  const auto text = [this](int id) { return Control<QLineEdit>(id)->text().trimmed().toStdString(); };
  const std::string s = text(kSection), i = text(kItem);
  if (!ivr::IsLoadableSetting(s, i)) {
    ui::MessageBox("Please enter a section and an item: a section may not hold '[' or ']', and an item may not "
                   "hold '=' or begin with '[' or ';'.",
                   "Setting", ui::Buttons::Ok, ui::Icon::Exclamation);
    Control<QLineEdit>(ivr::IsLoadableSetting(s, "x") ? kItem : kSection)->setFocus();
    return false;
  }
  // The value is stored as typed: blanks at its ends may matter to the setting.
  const std::string v = Control<QLineEdit>(kValue)->text().toStdString();
  // The file holds each text in at most 255 bytes, and letters beyond ASCII take more
  // than one.
  if (s.size() > ivr::kMaxShortString || i.size() > ivr::kMaxShortString || v.size() > ivr::kMaxShortString) {
    ui::MessageBox("The section, the item and the value can each hold at most 255 bytes.", "Setting",
                   ui::Buttons::Ok, ui::Icon::Exclamation);
    return false;
  }
  section = s;
  item = i;
  value = v;
  return true;
}

}  // namespace tav
