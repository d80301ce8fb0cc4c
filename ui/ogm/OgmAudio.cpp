#include "ui/ogm/OgmAudio.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QString>

#include <cstdint>

#include "engine/AlcQueue.h"
#include "platform/fs/Fs.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui/audio/AudioDialogs.h"
#include "ui/framework/FileDialogs.h"
#include "ui/ogm/OgmPages.h"
#include "ui/speech/LSynthesizeDlg.h"

namespace tav {

std::string OgmAudioPath(const std::string& name) { return TheFolders().ogms + name + ".wav"; }

}  // namespace tav

// ---- The Message page's audio commands. ----

namespace tav {

void OgmMessagePage::PlayMessage() {
  if (!player_) return;
  // A file that cannot be opened plays nothing.
  const ButtonPlayer::Start r = player_->Toggle(OgmAudioPath(name_), "ogm");
  if (r != ButtonPlayer::Start::Started) SetCheck(kPlay, false);
  if (r == ButtonPlayer::Start::DeviceFailed)
    ui::MessageBox("Unable to start playback, please check you have selected the correct play device using Settings.",
                   "Sound Card Error", ui::Buttons::Ok, ui::Icon::Exclamation);
}

bool OgmMessagePage::Import(const std::string& from, const char* title) {
  const AudioImport r = ImportAudioFile(from, OgmAudioPath(name_));
  if (r == AudioImport::Unreadable)
    ui::MessageBox("The file " + from + " could not be read as WAV or MP3 audio. The OGM's audio is unchanged.",
                   title, ui::Buttons::Ok, ui::Icon::Exclamation);
  else if (r == AudioImport::Failed)
    ui::MessageBox("The OGM's audio could not be written to " + OgmAudioPath(name_) + ". It is unchanged.", title,
                   ui::Buttons::Ok, ui::Icon::Exclamation);
  return r == AudioImport::Done;
}

bool OgmMessagePage::ChangeAudio(int item) {
  if (player_) player_->Stop();
  const std::string target = OgmAudioPath(name_);
  bool changed = false;
  if (item == kRecordAudio) {
    RecordSettings s;
    FillRecordSettings(s);
    s.flags = 17;  // AutoTrim, title read-only
    s.rate = 8000;
    s.channels = 1;
    s.title = name_;
    // Only a recording with frames is imported.
    RecordToScratch(Window(), s, [&](const std::string& wav) { changed = Import(wav, "Record"); });
  } else if (item == kLoadAudio) {
    ui::FileDialogRequest r;
    r.title = "Load New OGM";
    r.filter = FileFilter("Wav or Mp3 Files", {"wav", "mp3"});
    r.folder = Read(SettingsFile(), keys::kWavImportDir);
    const std::string path = ui::ChooseFile(r);
    if (path.empty()) return false;
    Write(SettingsFile(), keys::kWavImportDir, path.substr(0, path.find_last_of('/') + 1));
    changed = Import(path, "Load New OGM");
  } else if (item == kSynthesizeAudio) {
    auto* notes = Control<QPlainTextEdit>(kNotes);
    std::string text = notes ? notes->toPlainText().toStdString() : std::string();
    if (!RunSynthesizeSpeech(Window(), target, name_, &text)) return false;
    QueueLevelProcessing(target);
    changed = true;
    // The text spoken becomes the notes; they are written with the page's OK.
    if (notes && QString::fromStdString(text) != notes->toPlainText()) {
      notes->setPlainText(QString::fromStdString(text).left(kMaxNotes));
      notes->document()->setModified(true);
    }
  } else if (item == kClearAudio) {
    if (ui::MessageBox("Are you sure you want to clear the audio of this OGM?", "Confirm Clear", ui::Buttons::YesNo,
                       ui::Icon::Exclamation) != ui::Answer::Yes)
      return false;
    changed = fs::Exists(target) && fs::DeleteFile(target);
  }
  if (changed) {
    Write(SettingsFile(), keys::kIvrModified, true);
    FlushFile(SettingsFile());
  }
  return changed;
}

}  // namespace tav
