/*
 * Runs the modal dialog that speaks typed text into a wave file. RunSynthesizeSpeech is the entry:
 * it turns away a system without voices, starts the dialog and copies the spoken text back to its
 * caller. OnInitDialog fills the controls, and OnOK does the synthesis itself while the dialog is
 * still open. Text and voice become results only after a successful synthesis, so an unsuccessful
 * try changes neither them nor the stored preference.
 */
#include "ui/speech/LSynthesizeDlg.h"

#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>

#include <algorithm>

#include "audio/tts/SpeechPrompt.h"
#include "audio/tts/SpeechSynthesis.h"
#include "platform/log/Log.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui_LSynthesizeDlg.h"

namespace tav {

const DialogTemplate& SynthesizeDialogForm() {
  // Built on the first call and kept from then on, so the returned reference stays valid.
  static const DialogTemplate form = TAV_DIALOG_TEMPLATE(LSynthesizeDlg);
  return form;
}

LSynthesizeDlg::LSynthesizeDlg(std::string targetWav, std::string title, std::string text)
    : target_(std::move(targetWav)), title_(std::move(title)), text_(std::move(text)) {}

int LSynthesizeDlg::Run(QWidget* owner) { return DoModal(owner, SynthesizeDialogForm()); }

void LSynthesizeDlg::OnInitDialog() {
  if (!title_.empty()) Window()->setWindowTitle(QString::fromStdString("Synthesize Speech - " + title_));
  if (auto* edit = Control<QPlainTextEdit>(kText)) {
    edit->setPlainText(QString::fromStdString(text_));
    edit->selectAll();
    edit->setFocus();
  }
  if (auto* list = Control<QListWidget>(kVoices)) {
    const int n = VoiceCount();
    for (int i = 0; i < n; ++i) list->addItem(QString::fromStdString(VoiceName(i)));
    // A voice removed since it was chosen: the last one, as synthesis would take.
    // None chosen yet: the default voice, not whatever language sorts first.
    const std::string file = SettingsFile();
    const bool chosen = !GetString(file, "settings", keys::kPreferredSpeaker.key, "").empty();
    // The row is the voice number. With 3 voices a stored 7 gives row 2; the inner max keeps the
    // upper bound from falling below 0 when the list is empty.
    const int preferred =
        std::clamp(chosen ? Read(file, keys::kPreferredSpeaker) : DefaultVoice(), 0, std::max(n - 1, 0));
    if (n > 0) list->setCurrentRow(preferred);
  }
}

bool LSynthesizeDlg::OnOK() {
  auto* edit = Control<QPlainTextEdit>(kText);
  auto* list = Control<QListWidget>(kVoices);
  QString typed = edit ? edit->toPlainText() : QString();
  // The limit counts UTF-16 units, not bytes, so the cut comes before the conversion to UTF-8.
  if (typed.size() > static_cast<qsizetype>(kMaxSpeechTextChars)) {
    typed.truncate(static_cast<qsizetype>(kMaxSpeechTextChars));
    // Never half a surrogate pair.
    if (!typed.isEmpty() && typed.back().isHighSurrogate()) typed.chop(1);
  }
  const std::string text = typed.toStdString();
  const int voice = list && list->currentRow() >= 0 ? list->currentRow() : 0;
  const SpeechResult result = SynthesizePrompt(text, voice, target_);
  if (result == SpeechResult::Ok) {
    text_ = text;
    voice_ = voice;
    // Stored only after success: a voice that failed does not become the preselected one.
    Write(SettingsFile(), keys::kPreferredSpeaker, voice);
    return true;
  }
  // A cancel is logged as well, but only a real failure brings up the box.
  log::Info("speech", std::string("synthesis into ") + target_ + ": " + ToString(result));
  if (result == SpeechResult::Failed)
    ui::MessageBox("The speech could not be synthesized into " + target_ + ".", "Synthesize Speech",
                   ui::Buttons::Ok, ui::Icon::Exclamation);
  // Cancelled or failed: the text stays for another try or the dialog's Cancel.
  return false;
}

bool RunSynthesizeSpeech(QWidget* owner, const std::string& targetWav, const std::string& title,
                         std::string* text) {
  if (VoiceCount() == 0) {
    ShowNoSpeechEngineMessage();
    return false;
  }
  LSynthesizeDlg dlg(targetWav, title, text ? *text : std::string());
  // Without a successful synthesis the caller's text is left as it was, even if the user edited
  // it.
  if (dlg.Run(owner) != 1) return false;
  if (text) *text = dlg.Text();
  return true;
}

}  // namespace tav
