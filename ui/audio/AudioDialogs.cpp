/*
 * Runs the play and record dialogs for callers that have only a settings struct and a file path. A
 * Fill function loads the struct from the settings file, the caller adjusts it, and the matching
 * Run function shows the dialog and stores what the user left in it. The dialog works directly on
 * the caller's struct, so the values written back are the ones in it after closing. Audio is
 * opened anew for each GetSource call through OpenPlayableFile. RecordToScratch wraps the record
 * run in a temporary file that exists only until the import callback returns.
 */
#include "ui/audio/AudioDialogs.h"

#include <QKeyEvent>

#include <cstdlib>
#include <unistd.h>

#include "audio/engine/EngineTime.h"
#include "audio/mp3/LMp3Reader.h"
#include "audio/wav/WavFiles.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/profile/Profile.h"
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

// Tries the WAV reader first and the MP3 reader only if that gives nothing. An empty path or a
// file neither reader takes gives an empty SourceRef, which callers must test before use.
SourceRef OpenPlayableFile(const std::string& path) {
  if (path.empty()) return {};
  SourceRef source = OpenAudioReader(path);
  if (!source) source = OpenMp3Reader(path);
  return source;
}

// ---- Play. ----

LFilePlayDlg::LFilePlayDlg(PlaySettings& settings)
    : LPlayDlg(settings), closeTimer_(*Loop::Current(), [this] {
        // Stopping on the first tick makes one start close the dialog at most once. The idle check
        // keeps the dialog open if playing has begun again in the meantime.
        closeTimer_.Stop();
        if (IsIdle()) PostClose();
      }) {
  SourceRef source = GetSource();
  if (source && source->IsValid()) length_ = EngineFramesToTime(source->GetLength(), source->sampleRate);
}

LFilePlayDlg::~LFilePlayDlg() { closeTimer_.Stop(); }

SourceRef LFilePlayDlg::GetSource() { return OpenPlayableFile(settings_.file); }

// The base class sets the standard tooltips first, so the track wording has to be applied after
// it. Play must come before ReloadView: ReloadView leaves position_ at the end of the audio, and
// Play starts from position_.
void LFilePlayDlg::OnInitDialog() {
  LPlayDlg::OnInitDialog();
  if (settings_.flags & PlaySettings::kPreviousTrack)
    SetTooltip(114, QStringLiteral("Go to Start / Previous Track (Home/PgUp)"));
  if (settings_.flags & PlaySettings::kNextTrack) SetTooltip(117, QStringLiteral("Next Track (PgDn)"));
  position_ = 0;
  Play();
  ReloadView();
}

// Arms the delayed close, 1.2 s after playing ends. A finish during a rewind is left out, because
// a rewind runs toward the start and does not mean the audio has been heard to its end.
void LFilePlayDlg::Finished(std::uint32_t cookie) {
  LPlayDlg::Finished(cookie);
  if ((settings_.flags & PlaySettings::kAutoClose) && !rewinding_) closeTimer_.Start(kAutoCloseMs);
}

// Cancels a pending close, so that audio started again within the 1.2 s is not cut off.
void LFilePlayDlg::Playing(std::uint32_t cookie) {
  closeTimer_.Stop();
  LPlayDlg::Playing(cookie);
}

void LFilePlayDlg::OnCommand(int id, int code) {
  // Times are in 1/10000 s, so 10000 is one second. At 9999 the button leaves with result 2 for
  // the previous track; from 10000 on it falls through to the base class, which goes to the start.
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
      // Unlike button 114, PgUp does not look at the position: it goes to the previous track from
      // anywhere in the audio.
      if (settings_.flags & bit) {
        result = key == Qt::Key_PageUp ? 2 : 3;
        PostClose();
      }
      return true;
    }
  }
  return LPlayDlg::PreTranslateMessage(target, event);
}

// Overwrites flags and title, so a caller must set its own after this call, not before.
void FillPlaySettings(PlaySettings& s) {
  const std::string ini = SettingsFile();
  s.flags = PlaySettings::kTitleReadOnly;
  s.title.clear();
  // A player that has never been set plays where the rest of the program plays.
  const bool stored = profile::Find(ini, keys::kPlayerDevice.section, keys::kPlayerDevice.key).has_value();
  s.playDevice = static_cast<std::int8_t>(stored ? Read(ini, keys::kPlayerDevice) : Read(ini, keys::kPlayDevice));
  s.playVolume = static_cast<std::int8_t>(Read(ini, keys::kPlayerVolume));
}

namespace {
// Once kPlayerDevice is in the settings file, FillPlaySettings no longer falls back to
// kPlayDevice.
void WritePlaySettings(const std::string& ini, const PlaySettings& s) {
  Write(ini, keys::kPlayerDevice, s.playDevice);
  Write(ini, keys::kPlayerVolume, s.playVolume);
}
}  // namespace

int RunPlayDialog(QWidget* owner, PlaySettings& settings) {
  LFilePlayDlg dialog(settings);
  dialog.RunModeless(owner, PlayDialogForm());
  WritePlaySettings(SettingsFile(), settings);
  return dialog.result;
}

// ---- Record. ----

SourceRef LFileRecordDlg::GetSource() { return OpenPlayableFile(settings_.file); }

void FillRecordSettings(RecordSettings& s) {
  FillPlaySettings(s);
  const std::string ini = SettingsFile();
  // Drops the read-only title flag that FillPlaySettings set. The bits also mean something else
  // here: 0x10 is kAutoTrim rather than kAutoClose, and 0x20 is kVoiceActivated rather than
  // kPreviousTrack.
  s.flags = 0;
  if (Read(ini, keys::kRecorderAutoTrim)) s.flags |= PlaySettings::kAutoTrim;
  if (Read(ini, keys::kRecorderVor)) s.flags |= PlaySettings::kVoiceActivated;
  s.file.clear();
  s.rate = static_cast<std::uint32_t>(Read(ini, keys::kRecorderSampleRate));
  s.channels = static_cast<std::uint8_t>(Read(ini, keys::kRecorderChannels));
  s.recordDevice = static_cast<std::int8_t>(Read(ini, keys::kRecorderDevice));
  s.inputChannel = static_cast<std::int8_t>(Read(ini, keys::kRecorderInputChannel));
  // The same key also filled playVolume, so both volumes start out equal.
  s.recordVolume = static_cast<std::int8_t>(Read(ini, keys::kPlayerVolume));
  s.threshold = static_cast<std::int8_t>(Read(ini, keys::kPlayerThreshold));
}

int RunRecordDialog(QWidget* owner, RecordSettings& settings) {
  LFileRecordDlg dialog(settings);
  dialog.RunModeless(owner, RecordDialogForm());
  const std::string ini = SettingsFile();
  WritePlaySettings(ini, settings);
  // The comparison turns the bit into true or false; without it the value passed would be 16 for
  // kAutoTrim.
  Write(ini, keys::kRecorderAutoTrim, (settings.flags & PlaySettings::kAutoTrim) != 0);
  Write(ini, keys::kRecorderVor, (settings.flags & PlaySettings::kVoiceActivated) != 0);
  Write(ini, keys::kRecorderSampleRate, static_cast<int>(settings.rate));
  Write(ini, keys::kRecorderChannels, settings.channels);
  Write(ini, keys::kRecorderDevice, settings.recordDevice);
  Write(ini, keys::kRecorderInputChannel, settings.inputChannel);
  // The record volume last, so that it is the value stored.
  Write(ini, keys::kPlayerVolume, settings.recordVolume);
  Write(ini, keys::kPlayerThreshold, settings.threshold);
  return dialog.result;
}

int RecordToScratch(QWidget* owner, RecordSettings& settings,
                    const std::function<void(const std::string& wavPath)>& import) {
  std::string pattern = fs::TempFolder() + "tavlorn-record-XXXXXX.wav";
  // mkstemps replaces the six X's in place, so pattern then holds the real path; 4 is the length
  // of ".wav", which stays at the end. The file is created here and closed again, because the
  // dialog works by path.
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) {
    log::Info("ui", "cannot create a scratch file for recording in " + fs::TempFolder());
    // The same value as an ordinary close, so the caller sees no track or next-recording request;
    // the dialog is never shown.
    return 1;
  }
  ::close(fd);
  settings.file = pattern;
  const int result = RunRecordDialog(owner, settings);
  SourceRef recorded = OpenAudioReader(pattern);
  const bool hasAudio = recorded && recorded->IsValid() && recorded->GetLength() >= 1;
  // Lets go of this reader before the callback opens the file and before it is deleted.
  recorded.reset();
  if (hasAudio && import) import(pattern);
  // The file goes as soon as import returns, so import must have finished with it by then.
  // settings.file still holds the deleted path.
  fs::DeleteFile(pattern);
  return result;
}

}  // namespace tav
