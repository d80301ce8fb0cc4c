#include "ui/audio/AudioDialogs.h"

#include <QKeyEvent>

#include <cstdlib>
#include <unistd.h>

#include "audio/engine/EngineTime.h"
#include "audio/mp3/LMp3Reader.h"
#include "audio/wav/WavFiles.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui_LPlayDlg.h"
#include "ui_LRecordDlg.h"

namespace tav {

const DialogTemplate& PlayDialogForm() {
  static const DialogTemplate form = TAV_DIALOG_TEMPLATE(LPlayDlg);
  return form;
}

const DialogTemplate& RecordDialogForm() {
  static const DialogTemplate form = TAV_DIALOG_TEMPLATE(LRecordDlg);
  return form;
}

SourceRef OpenPlayableFile(const std::string& path) {
  if (path.empty()) return {};
  SourceRef source = OpenAudioReader(path);
  if (!source) source = OpenMp3Reader(path);
  return source;
}

// ---- Play. ----

LFilePlayDlg::LFilePlayDlg(PlaySettings& settings)
    : LPlayDlg(settings), closeTimer_(*Loop::Current(), [this] {
        closeTimer_.Stop();
        if (IsIdle()) PostClose();
      }) {
  SourceRef source = GetSource();
  if (source && source->IsValid()) length_ = EngineFramesToTime(source->GetLength(), source->sampleRate);
}

LFilePlayDlg::~LFilePlayDlg() { closeTimer_.Stop(); }

SourceRef LFilePlayDlg::GetSource() { return OpenPlayableFile(settings_.file); }

void LFilePlayDlg::OnInitDialog() {
  LPlayDlg::OnInitDialog();
  if (settings_.flags & PlaySettings::kPreviousTrack)
    SetTooltip(114, QStringLiteral("Go to Start / Previous Track (Home/PgUp)"));
  if (settings_.flags & PlaySettings::kNextTrack) SetTooltip(117, QStringLiteral("Next Track (PgDn)"));
  position_ = 0;
  Play();
  ReloadView();
}

void LFilePlayDlg::Finished(std::uint32_t cookie) {
  LPlayDlg::Finished(cookie);
  if ((settings_.flags & PlaySettings::kAutoClose) && !rewinding_) closeTimer_.Start(kAutoCloseMs);
}

void LFilePlayDlg::Playing(std::uint32_t cookie) {
  closeTimer_.Stop();
  LPlayDlg::Playing(cookie);
}

void LFilePlayDlg::OnCommand(int id, int code) {
  if (id == 114 && (settings_.flags & PlaySettings::kPreviousTrack) && position_ < 10000) {
    result = 2;
    PostClose();
    return;
  }
  if (id == 117 && (settings_.flags & PlaySettings::kNextTrack)) {
    result = 3;
    PostClose();
    return;
  }
  LPlayDlg::OnCommand(id, code);
}

bool LFilePlayDlg::PreTranslateMessage(QObject* target, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
      // Consumed whether or not the dialog offers tracks.
      const std::uint16_t bit = key == Qt::Key_PageUp ? PlaySettings::kPreviousTrack : PlaySettings::kNextTrack;
      if (settings_.flags & bit) {
        result = key == Qt::Key_PageUp ? 2 : 3;
        PostClose();
      }
      return true;
    }
  }
  return LPlayDlg::PreTranslateMessage(target, event);
}

void FillPlaySettings(PlaySettings& s) {
  const std::string ini = SettingsFile();
  s.flags = PlaySettings::kTitleReadOnly;
  s.title.clear();
  s.playDevice = static_cast<std::int8_t>(GetInt(ini, keys::kPlayer, "device", 0));
  s.playVolume = static_cast<std::int8_t>(GetDb(ini, keys::kPlayer, "volume", 0));
}

int RunPlayDialog(QWidget* owner, PlaySettings& settings) {
  LFilePlayDlg dialog(settings);
  dialog.RunModeless(owner, PlayDialogForm());
  const std::string ini = SettingsFile();
  SetInt(ini, keys::kPlayer, "device", settings.playDevice);
  SetDb(ini, keys::kPlayer, "volume", settings.playVolume);
  return dialog.result;
}

// ---- Record. ----

SourceRef LFileRecordDlg::GetSource() { return OpenPlayableFile(settings_.file); }

void FillRecordSettings(RecordSettings& s) {
  FillPlaySettings(s);
  const std::string ini = SettingsFile();
  s.flags = 0;
  if (GetBool(ini, keys::kRecorder, "autotrim", true)) s.flags |= PlaySettings::kAutoTrim;
  if (GetBool(ini, keys::kRecorder, "vor", false)) s.flags |= PlaySettings::kVoiceActivated;
  s.file.clear();
  s.rate = static_cast<std::uint32_t>(GetInt(ini, keys::kRecorder, "samplerate", 44100));
  s.channels = static_cast<std::uint8_t>(GetInt(ini, keys::kRecorder, "channels", 2));
  s.recordDevice = static_cast<std::int8_t>(GetInt(ini, keys::kRecorder, "device", 0));
  s.inputChannel = static_cast<std::int8_t>(GetInt(ini, keys::kRecorder, "inputchannel", -1));
  s.recordVolume = static_cast<std::int8_t>(GetDb(ini, keys::kPlayer, "volume", 0));
  s.threshold = static_cast<std::int8_t>(GetDb(ini, keys::kPlayer, "threshold", -24));
}

int RunRecordDialog(QWidget* owner, RecordSettings& settings) {
  LFileRecordDlg dialog(settings);
  dialog.RunModeless(owner, RecordDialogForm());
  const std::string ini = SettingsFile();
  SetInt(ini, keys::kPlayer, "device", settings.playDevice);
  SetDb(ini, keys::kPlayer, "volume", settings.playVolume);
  SetBool(ini, keys::kRecorder, "autotrim", (settings.flags & PlaySettings::kAutoTrim) != 0);
  SetBool(ini, keys::kRecorder, "vor", (settings.flags & PlaySettings::kVoiceActivated) != 0);
  SetInt(ini, keys::kRecorder, "samplerate", static_cast<int>(settings.rate));
  SetInt(ini, keys::kRecorder, "channels", settings.channels);
  SetInt(ini, keys::kRecorder, "device", settings.recordDevice);
  SetInt(ini, keys::kRecorder, "inputchannel", settings.inputChannel);
  // The record volume last, so that it is the value stored.
  SetDb(ini, keys::kPlayer, "volume", settings.recordVolume);
  SetDb(ini, keys::kPlayer, "threshold", settings.threshold);
  return dialog.result;
}

int RecordToScratch(QWidget* owner, RecordSettings& settings,
                    const std::function<void(const std::string& wavPath)>& import) {
  std::string pattern = fs::TempFolder() + "tavlorn-record-XXXXXX.wav";
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) {
    log::Info("ui", "cannot create a scratch file for recording in " + fs::TempFolder());
    return 1;
  }
  ::close(fd);
  settings.file = pattern;
  const int result = RunRecordDialog(owner, settings);
  SourceRef recorded = OpenAudioReader(pattern);
  const bool hasAudio = recorded && recorded->IsValid() && recorded->GetLength() >= 1;
  recorded.reset();
  if (hasAudio && import) import(pattern);
  fs::DeleteFile(pattern);
  return result;
}

}  // namespace tav
