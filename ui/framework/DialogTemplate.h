// A dialog template: a Qt Designer form compiled in (uic), named after the template.
// Its controls are named "id" + their number ("id101"), so code and tests find a
// control by the number the dialog's description gives it.
//
//   #include "ui_LTextEditDlg.h"
//   const DialogTemplate kTemplate = TAV_DIALOG_TEMPLATE(LTextEditDlg);
#pragma once

class QDialog;

namespace tav {

struct DialogTemplate {
  const char* name = nullptr;
  void (*setup)(QDialog* window) = nullptr;
};

}  // namespace tav

#define TAV_DIALOG_TEMPLATE(Name)                                 \
  ::tav::DialogTemplate {                                         \
    #Name, [](QDialog* window) {                                  \
      ::Ui::Name form;                                            \
      form.setupUi(window);                                       \
    }                                                             \
  }
