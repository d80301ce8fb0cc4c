// The audio dialogs as callers use them: fill the settings from settings.ini, run the
// dialog on a file, and the settings are written back when it returns.
//
//   RecordSettings s;
//   FillRecordSettings(s);
//   s.flags = 17; s.rate = 8000; s.channels = 1; s.title = ...;
//   RecordToScratch(owner, s, [&](const std::string& wav) { Import(wav); });
#pragma once

#include <functional>
#include <string>

#include "ui/audio/LRecordDlg.h"
#include "ui/framework/DialogTemplate.h"

class QWidget;

namespace tav {

// Flags 1 (title read-only), empty title, [player] device and volume.
void FillPlaySettings(PlaySettings& settings);
// 1, 2 (previous track) or 3 (next track); [player] device and volume are written.
int RunPlayDialog(QWidget* owner, PlaySettings& settings);
// FillPlaySettings, then flags from [recorder] autotrim and vor, the [recorder] rate,
// channels, device and input channel, [player] volume (the record volume) and
// threshold.
void FillRecordSettings(RecordSettings& settings);
// 1, or 2 after Record Next; the settings are written in a fixed order (see the .cpp).
int RunRecordDialog(QWidget* owner, RecordSettings& settings);
// Records into a fresh private scratch file (never one left from an earlier run),
// hands it to import only when it holds at least one frame (closing without
// speaking, a recorder that did not start or AutoTrim finding nothing would
// otherwise silence what is imported), then deletes it. Returns the dialog's result.
int RecordToScratch(QWidget* owner, RecordSettings& settings,
                    const std::function<void(const std::string& wavPath)>& import);

const DialogTemplate& PlayDialogForm();
const DialogTemplate& RecordDialogForm();

// The file play dialog of RunPlayDialog.
class LFilePlayDlg final : public LPlayDlg {
 public:
  static constexpr std::int64_t kAutoCloseMs = 1200;
  explicit LFilePlayDlg(PlaySettings& settings);
  ~LFilePlayDlg() override;

  void StopAudio() override { player_.Stop(); }
  SourceRef GetSource() override;
  void OnInitDialog() override;
  void OnCommand(int id, int code) override;
  bool PreTranslateMessage(QObject* target, QEvent* event) override;
  void Finished(std::uint32_t cookie) override;
  void Playing(std::uint32_t cookie) override;
  bool AutoCloseArmed() const { return closeTimer_.IsActive(); }

  int result = 1;

 private:
  Timer closeTimer_;
};

// The file record dialog of RunRecordDialog.
class LFileRecordDlg final : public LRecordDlg {
 public:
  using LRecordDlg::LRecordDlg;
  void StopAudio() override {
    Recorder().Stop();
    player_.Stop();
  }
  SourceRef GetSource() override;
};

// The file's audio (WAV, else MP3), or empty.
SourceRef OpenPlayableFile(const std::string& path);

}  // namespace tav
