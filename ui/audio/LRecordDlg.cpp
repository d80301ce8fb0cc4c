/*
 * Turns the dialog's buttons, its function keys and its opening into takes. Record and the restart
 * commands meet in StartRecording, which stops what is running, opens a WAV writer at a frame and
 * starts the recorder on it. The recorder reports back through the LRecorderNotify methods, which
 * switch the look of the shared buttons, move the position and feed the meter. Device, input and
 * volume choices go straight into record_, the caller's settings. Commands and keys not handled
 * here go on to LPlayDlg.
 */
#include "ui/audio/LRecordDlg.h"

#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>

#include "audio/engine/EngineTime.h"
#include "audio/wav/WavFiles.h"
#include "platform/mixer/Mixer.h"
#include "ui/audio/LRecordAdvancedDlg.h"
#include "ui/audio/MixerProgram.h"
#include "ui/controls/LDBDisplay.h"
#include "ui/controls/LDBEdit.h"

namespace tav {

LRecordDlg::LRecordDlg(RecordSettings& settings) : LPlayDlg(settings), record_(settings), recorder_(Loop::Current()) {}

// The callback is removed before Stop, so stopping cannot call back into a dialog being destroyed.
// OnDestroy does the same; this covers a dialog deleted without it.
LRecordDlg::~LRecordDlg() {
  recorder_.notify = nullptr;
  recorder_.Stop();
}

void LRecordDlg::ShowSourceControls() {
  // A source chosen: its volume; the mixer left alone: the mixer program, if any.
  const bool source = record_.inputChannel >= 0;
  ShowControl(102, source);
  const bool program = !MixerProgram().empty();
  ShowControl(119, !source && program);
  ShowControl(118, !source && !program);
}

void LRecordDlg::OnInitDialog() {
  LPlayDlg::OnInitDialog();
  if (auto* volume = Control<LDBEdit>(102)) volume->SetValue(record_.recordVolume);
  SetButtonPicture(110, "RecordBitmap");
  SetTooltip(110, QStringLiteral("Record (F8)"));
  SetTooltip(100, QStringLiteral("Record Device"));
  SetTooltip(101, QStringLiteral("Record Input Channel"));
  SetTooltip(102, QStringLiteral("Record Volume"));
  FillRecordDeviceList(100, 101, record_.recordDevice, record_.inputChannel);
  ShowSourceControls();
  recorder_.deviceId = record_.recordDevice;
  // The notify target is set before Record below, so the reports of the first take reach the
  // dialog. The mixer too is set first, so that take starts with the chosen input and volume.
  recorder_.notify = this;
  recorder_.cookie = 0;
  mixer::SelectRecordSource(record_.recordDevice, record_.inputChannel, record_.recordVolume);
  Record();
}

void LRecordDlg::UpdateControls() {
  LPlayDlg::UpdateControls();
  SetCheck(110, IsRecording());
  SetCheck(113, !IsRecording() && IsIdle());
}

// Does nothing while a take runs. Otherwise the take begins at the current position: engine time
// has 10000 units a second, so 50000 at 44100 Hz is frame 220500.
void LRecordDlg::Record() {
  if (!IsRecording()) StartRecording(EngineTimeToFrames(position_, static_cast<std::int32_t>(record_.rate)));
}

void LRecordDlg::StartRecording(std::int64_t frame) {
  // Playback, the old take and the builder stop before the writer opens record_.file for the new
  // one.
  player_.Stop();
  recorder_.Stop();
  builder_.StopBuilding();
  rate_ = static_cast<std::int32_t>(record_.rate);
  // Without AutoTrim everything is kept from the first moment: the recorder starts in
  // sound, and at the silence level nothing counts as silence (a threshold of 0 dB
  // would wait for a shout and cut a normal voice from the end).
  const bool trim = (record_.flags & PlaySettings::kAutoTrim) != 0;
  const int threshold = trim ? record_.threshold : -127;
  const int flags = trim ? 0 : LSoundRecorder::kStartInSound;
  // The voice flag is read even with AutoTrim off; the -127 threshold then keeps the 5 s limit
  // from being reached, as nothing counts as silence.
  const std::int32_t silenceLimit = (record_.flags & PlaySettings::kVoiceActivated) ? kVoiceSilenceLimit : kNoSilenceLimit;
  SinkRef sink = OpenWavWriter(record_.file, rate_, frame, 16, record_.channels);
  recorder_.deviceId = record_.recordDevice;
  if (!recorder_.Start(sink, flags, silenceLimit, threshold, 0)) ReloadView();
  // Kept even when Start fails, so Re-Take goes back to the same frame.
  takeStart_ = frame;
  position_ = EngineFramesToTime(frame, rate_);
  UpdateControls();
}

// Called from the recorder's reports. The labels must match the branches in OnCommand, which ask
// IsRecording() themselves.
void LRecordDlg::RecordLook(bool recording) {
  SetButtonPicture(116, recording ? "RetakeBitmap" : "ForwardBitmap");
  SetTooltip(114, recording ? QStringLiteral("Restart (F6)") : QStringLiteral("Go to Start (Home)"));
  SetTooltip(115, QStringLiteral("Rewind (<-)"));
  SetTooltip(116, recording ? QStringLiteral("Re-Take (F7)") : QStringLiteral("Forward (->)"));
  SetTooltip(117, recording ? QStringLiteral("Record Next (F5)") : QStringLiteral("Go to End (End)"));
  UpdateControls();
}

void LRecordDlg::Sound(std::uint32_t) { RecordLook(true); }
void LRecordDlg::Waiting(std::uint32_t) { RecordLook(true); }
void LRecordDlg::Stopped(std::uint32_t) {
  RecordLook(false);
  ReloadView();
}
void LRecordDlg::Position(std::uint32_t, std::int32_t time) {
  SetPosition(time);
  // The take ends where the recorder stands, so the length follows the position.
  length_ = time;
}
void LRecordDlg::Levels(const LevelRecord& levels, std::uint32_t) {
  if (auto* meter = Control<LDBDisplay>(104)) meter->SetLevels(levels);
}

void LRecordDlg::OnCommand(int id, int code) {
  switch (id) {
    case 100:
      if (auto* combo = Control<QComboBox>(100)) {
        record_.recordDevice = static_cast<std::int8_t>(combo->currentIndex());
        recorder_.deviceId = record_.recordDevice;
        FillInputList(100, 101);
      }
      return;
    case 101:
      if (auto* combo = Control<QComboBox>(101)) {
        // Row 0 leaves the mixer alone and becomes -1; row 1 becomes input 0.
        record_.inputChannel = static_cast<std::int8_t>(combo->currentIndex() - 1);
        ShowSourceControls();
        // The owner picked an input to record from: it applies now, not at the next
        // change of the volume.
        mixer::SelectRecordSource(record_.recordDevice, record_.inputChannel, record_.recordVolume);
      }
      return;
    case 102:
      if (code == kEditChange)
        if (auto* volume = Control<LDBEdit>(102)) {
          record_.recordVolume = static_cast<std::int8_t>(volume->Value());
          mixer::SelectRecordSource(record_.recordDevice, record_.inputChannel, record_.recordVolume);
        }
      return;
    case 109: {
      LRecordAdvancedDlg advanced(record_);
      advanced.DoModal(Window(), LRecordAdvancedDlg::Form());
      return;
    }
    case 110: Record(); return;
    case 114:
      if (IsRecording()) StartRecording(0);
      else GoToStart();
      return;
    case 117:
      if (IsRecording()) {
        result = 2;
        PostClose();
      } else {
        GoToEnd();
      }
      return;
    case 116:
      // While recording the button shows Re-Take, and does what it shows (as F7).
      if (IsRecording()) {
        // Other codes of the button end here too, so the base does not take them for Forward
        // during a take.
        if (code == kHoldPressed) StartRecording(takeStart_);
        return;
      }
      LPlayDlg::OnCommand(id, code);
      return;
    case 119: RunRecordMixer(); return;
    default: LPlayDlg::OnCommand(id, code);
  }
}

// True swallows the key. F5, F6 and F7 act whether or not a take runs, unlike buttons 114, 116 and
// 117, whose meaning depends on IsRecording().
bool LRecordDlg::PreTranslateMessage(QObject* target, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_F5: result = 2; PostClose(); return true;
      case Qt::Key_F6: StartRecording(0); return true;
      case Qt::Key_F7: StartRecording(takeStart_); return true;
      case Qt::Key_F8: Record(); return true;
      default: break;
    }
  }
  return LPlayDlg::PreTranslateMessage(target, event);
}

void LRecordDlg::OnDestroy() {
  recorder_.notify = nullptr;
  recorder_.Stop();
  LPlayDlg::OnDestroy();
}

}  // namespace tav
