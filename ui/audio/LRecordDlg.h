// The "Record Control" dialog (template "LRecordDlg"): the play dialog's controls plus
// the record device (100), the record source (101: "System Record Mixer", which
// leaves the mixer alone, then the mixer's inputs), the record volume (102, shown
// while a source is chosen) or the button that opens the system's record mixer (119,
// shown instead, and only when a mixer program is installed; else a note, 118, says
// that the system sets the level), "Advanced Record
// Options..." (109) and Record (110, F8). It records from the moment it opens.
//
// While recording, 114 is Restart (F6), 116 Re-Take (F7: the last take again) and
// 117 Record Next (F5, result 2). Choosing an input applies it to the mixer at once. Stopping shows the recording's outline.
// GUI thread only.
#pragma once

#include "audio/engine/LRecorderNotify.h"
#include "audio/engine/LSoundRecorder.h"
#include "ui/audio/LPlayDlg.h"

namespace tav {

class LRecordDlg : public LPlayDlg, public LRecorderNotify {
 public:
  static constexpr std::int32_t kVoiceSilenceLimit = 50000;      // 5 s
  static constexpr std::int32_t kNoSilenceLimit = 216000000;     // 6 hours: never

  explicit LRecordDlg(RecordSettings& settings);
  ~LRecordDlg() override;

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnDestroy() override;
  bool PreTranslateMessage(QObject* target, QEvent* event) override;

  // LRecorderNotify.
  void Sound(std::uint32_t cookie) override;
  void Waiting(std::uint32_t cookie) override;
  void Stopped(std::uint32_t cookie) override;
  void Position(std::uint32_t cookie, std::int32_t time) override;
  void Levels(const LevelRecord& levels, std::uint32_t cookie) override;
  using LPlayDlg::Levels;
  using LPlayDlg::Position;

  void Record();
  void StartRecording(std::int64_t frame);
  bool IsRecording() const { return recorder_.status != LSoundRecorder::kIdle; }
  LSoundRecorder& Recorder() { return recorder_; }
  std::int64_t TakeStart() const { return takeStart_; }
  // 1, or 2 after Record Next.
  int result = 1;

 protected:
  RecordSettings& record_;

 private:
  void ShowSourceControls();
  void RecordLook(bool recording);

  LSoundRecorder recorder_;
  std::int64_t takeStart_ = 0;
};

}  // namespace tav
