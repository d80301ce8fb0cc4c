// The wave format chooser: the formats this system can write from 16-bit PCM (plain
// PCM, and every compressed format a codec encodes), grouped by format, with the
// current choice selected even when it is not one of them. ChooseWaveFormat shows it
// again after the "Format Not Available" box until the owner picks a format that can
// be written or cancels.
//
// GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/acm/AcmFormats.h"
#include "ui/framework/LDialog.h"

class QWidget;

namespace tav {

class LWaveFormatDlg final : public LDialog {
 public:
  static constexpr int kFormat = 101, kAttributes = 102, kSize = 103;

  // channels 0 offers every count, otherwise only formats with that count.
  LWaveFormatDlg(acm::WaveFormat current, int channels);
  // 1 after OK (Chosen() is the pick), 2 after Cancel.
  int Run(QWidget* owner);
  const acm::WaveFormat& Chosen() const { return chosen_; }

  void OnInitDialog() override;
  void OnCommand(int id, int code) override;
  bool OnOK() override;

 private:
  void FillAttributes(const acm::WaveFormat* select);
  void ShowSize();
  const acm::FormatChoice* Selected() const;

  std::vector<acm::FormatChoice> choices_;
  std::vector<std::string> tags_;  // the format names in list order
  std::vector<int> shown_;         // choices_ index of each attribute entry
  acm::WaveFormat chosen_;
};

// Whether messages can be written in format: PCM of 8, 16 or 32 bits by the WAV
// writer, anything else when a converter from 16-bit PCM exists.
bool FormatCanBeWritten(const acm::WaveFormat& format);

// The chooser titled "Select Wave File Format" on format; true with format set when
// the owner picked one that can be written, false (format untouched) after Cancel.
bool ChooseWaveFormat(QWidget* owner, acm::WaveFormat& format, int channels);

// The message compression format: the chooser on the .wff file (PCM 8 kHz 8-bit mono
// when there is none), which is rewritten at once when the owner picks a format.
bool ChooseMessageFormat(QWidget* owner, const std::string& wffPath);

}  // namespace tav
