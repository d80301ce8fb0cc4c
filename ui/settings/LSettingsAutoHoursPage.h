// The AutoHours page: office hours for weekdays, Saturday and Sunday, and how calls
// are answered between and outside them ([autohours]; the call engine applies them).
//
// GUI thread only.
#pragma once

#include <QStringList>

#include <string>

#include "ui/framework/LDialog.h"

class QComboBox;

namespace tav {

class LSettingsAutoHoursPage : public LDialog {
 public:
  static constexpr int kHelpTopic = 105;
  static constexpr int kEnabled = 101, kDuringOgm = 117, kAfterOgm = 122;
  void OnInitDialog() override;
  void UpdateControls() override;
  bool OnOK() override;
  void OnHelp() override;
};

const DialogTemplate& AutoHoursPageForm();

// The entry named want, else the first that begins with it (without regard to case):
// "Default Answering Message" must not pick "Default Answering Message AU" because
// the folder happened to list that one first. none when neither is there.
int PickEntry(const QComboBox& c, const QString& want, int none);

// The names of the OGMs that answer calls (`answer` true), in folder order.
QStringList AnsweringOgmNames();

// The OGMs that answer calls (`answer` true), with the entry named stored selected,
// else the first that begins with it (letter case aside). A stored name that no OGM
// has any more stays as the last entry, so an untouched page writes it back as it
// was instead of an empty name.
void FillAnswerOgmList(QComboBox* combo, const std::string& stored);

}  // namespace tav
