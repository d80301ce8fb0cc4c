// "Setting": one settings entry for a saved program (section, preset to "settings",
// item and value). OK refuses names that a load would skip, so an entry the owner
// added is never lost silently on the receiving side.
//
// GUI thread only.
#pragma once

#include <string>

#include "ui/framework/LDialog.h"

namespace tav {

class IvrSettingDlg final : public LDialog {
 public:
  enum { kSection = 101, kItem = 102, kValue = 103 };

  // 1 after OK (the texts are then in section, item and value), 2 after Cancel.
  int Run(QWidget* owner);
  void OnInitDialog() override;
  bool OnOK() override;

  std::string section = "settings";
  std::string item;
  std::string value;
};

}  // namespace tav
