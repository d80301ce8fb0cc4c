// The "Settings" property sheet and its pages. Each page reads settings.ini when its
// tab is first shown and writes back only on the sheet's OK; a page never shown
// writes nothing, and Cancel writes nothing.
//
// GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "ui/framework/LDialog.h"

class QWidget;

namespace tav {

namespace service {
class Registrations;
}

// "Answer after N rings", the window and the audio adjustments of everything played
// to callers, and how the program starts with the system. Without registrations the
// two start checks are shown disabled and left alone.
class LSettingsGeneralPage : public LDialog {
 public:
  static constexpr int kHelpTopic = 103;
  explicit LSettingsGeneralPage(service::Registrations* registrations) : registrations_(registrations) {}
  void OnInitDialog() override;
  void UpdateControls() override;
  bool OnOK() override;
  void OnHelp() override;

 private:
  service::Registrations* registrations_;
};

// Transfer dial strings, recording limits, old-message cleaning, the limits on
// guessing mailbox access codes, and the format messages are sent in.
class LSettingsTransferPage : public LDialog {
 public:
  static constexpr int kHelpTopic = 106;
  static constexpr int kMessageFormat = 110;
  void OnInitDialog() override;
  bool OnOK() override;
  void OnCommand(int id, int code) override;
  void OnHelp() override;
};

// The maximum record time as the page shows it: a sign (blank when not negative),
// then hours, minutes and seconds rounded to the nearest second.
std::string FormatRecordTime(std::int32_t timeUnits10k);
// A number field read as the unsigned numbers of the window system: anything but
// digits (with blanks around) is 0; too large saturates.
int ReadUnsigned(const QString& text);

// Runs the sheet on settings.ini, starting on the page titled startPage (the first
// when there is none); 1 after OK, 2 after Cancel.
int RunSettingsSheet(QWidget* owner, service::Registrations* registrations, const QString& startPage = {});

}  // namespace tav
