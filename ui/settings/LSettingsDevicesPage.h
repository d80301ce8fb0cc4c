// The settings sheet's Devices page: the telephone lines (which act at once: adding,
// removing or changing one writes its section and asks for the lines to be rebuilt,
// whichever button closes the sheet), the play and call-announce sound devices with
// their levels, and what a fax call does. The sound and fax choices are written only
// on the sheet's OK.
//
// GUI thread only.
#pragma once

#include <functional>

#include "ui/framework/LDialog.h"

class QWidget;

namespace tav {

class LSettingsDevicesPage : public LDialog {
 public:
  static constexpr int kHelpTopic = 104;
  static constexpr int kLineList = 101, kAdd = 102, kRemove = 103, kProperties = 104, kPlayDevice = 105,
                       kPlayVolume = 106, kAnnounceDevice = 107, kAnnounceVolume = 108, kFaxHandoff = 109,
                       kFaxDial = 110, kFaxDialString = 111, kEndOfCallTone = 112;
  // Longest device name shown after a line's name.
  static constexpr int kDeviceNameChars = 42;

  // The end-of-call tone dialog, which writes its mode at once (the lines follow it
  // like a line change); true after OK. Without one the button is disabled.
  std::function<bool(QWidget* owner)> editEndOfCallTone;

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  bool OnOK() override;
  void OnHelp() override;

 private:
  void FillLineList(int selectRow);
  // The selected entry's section number, or -1.
  int SelectedLine() const;
  void AddLine();
  void RemoveLine();
  void EditLine();
};

}  // namespace tav
