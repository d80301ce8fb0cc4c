// The call test simulator: a modal dialog that is at the same time a telephone line,
// so the call engine runs over it as over a real line. The caller's voice comes from
// a record device, the system is heard on a play device, the keypad stands for the
// caller's touch-tone keys and one button connects and hangs up.
//
// GUI thread only (the loop thread).
#pragma once

#include <cstdint>

#include "audio/engine/LPlayerNotify.h"
#include "audio/engine/LRecorderNotify.h"
#include "audio/engine/LSoundPlayer.h"
#include "audio/engine/LSoundRecorder.h"
#include "telephony/LPhoneLine.h"
#include "ui/framework/LDialog.h"

namespace tav {

class SessionFactory;

class LCallSimDlg final : public LDialog, public LPhoneLine {
 public:
  enum { kKeyFirst = 101, kKeyZero = 110, kKeyStar = 111, kKeyHash = 112, kConnect = 113, kRecordList = 114,
         kPlayList = 115, kRecordVolume = 116, kPlayVolume = 117 };
  static constexpr int kRings = 50;
  static constexpr int kRecorderSilenceCap10k = 60000;
  static constexpr std::uint32_t kSilenceGraceMs = 5000;

  LCallSimDlg();
  ~LCallSimDlg() override;
  // Runs the dialog with a new session of line 0 from sessions as its answer handler.
  int Run(QWidget* owner, SessionFactory& sessions);
  bool Connected() const { return connected_; }
  // The recorder's silence limit and the line's allowance (ms) of the last recording.
  int RecorderSilenceLimit() const { return recorderLimit_; }
  std::uint32_t SilenceAllowanceMs() const { return allowanceMs_; }

  // LDialog.
  void OnInitDialog() override;
  bool OnOK() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnDestroy() override;
  void OnHelp() override;

  // LPhoneLine.
  void GenerateDigits(std::string_view) override {}
  void BlindTransfer(std::string_view) override { HangUp(); }
  void HangUp() override;
  void PlayFile(SourceRef source) override;
  void RecordFile(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) override;
  void Listen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) override;
  void Stop() override;
  bool IsRecording() const override;

  void PlaceCall();

 private:
  enum RecordState : std::uint8_t { kNone = 0, kRecording = 1, kListening = 2 };
  void StartRecorder(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb, int maxTime10k, RecordState state);
  int Selection(int listId) const;
  std::uint32_t NowMs() const;

  // The engines' reports.
  void OnPlayerFinished();
  void OnPlayerLevels(const LevelRecord& levels);
  void OnRecorderStopped();
  void OnRecorderPosition(std::int32_t time);
  void OnRecorderLevels(const LevelRecord& levels);
  struct PlayerReports final : LPlayerNotify {
    LCallSimDlg* d = nullptr;
    void Finished(std::uint32_t) override { d->OnPlayerFinished(); }
    void Position(std::uint32_t, std::int32_t time) override { d->RaisePlayProgress(static_cast<std::uint32_t>(time)); }
    void Levels(const LevelRecord& l, std::uint32_t) override { d->OnPlayerLevels(l); }
  };
  struct RecorderReports final : LRecorderNotify {
    LCallSimDlg* d = nullptr;
    void Stopped(std::uint32_t) override { d->OnRecorderStopped(); }
    void Position(std::uint32_t, std::int32_t time) override { d->OnRecorderPosition(time); }
    void Levels(const LevelRecord& l, std::uint32_t) override { d->OnRecorderLevels(l); }
  };
  PlayerReports playerReports_;
  RecorderReports recorderReports_;
  LSoundRecorder recorder_;
  LSoundPlayer player_;
  bool connected_ = false;
  bool playing_ = false;
  RecordState recordState_ = kNone;
  std::uint32_t lastSoundTick_ = 0;
  std::uint32_t allowanceMs_ = 0;
  int recorderLimit_ = 0;
};

}  // namespace tav
