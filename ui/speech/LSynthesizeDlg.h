// RunSynthesizeSpeech(owner, targetWav, title, &text): the "Synthesize Speech" dialog; speaks typed text into targetWav (8000 Hz mono 16-bit PCM), true when it was (re)written.
//
// The voices are those of `tavctl voices`, in the same order; the one chosen is kept
// in [settings] preferredspeaker. The target is replaced only by a complete file: a
// Cancel in the progress box or a failure leaves the old audio, and the dialog stays
// open with the text so nothing typed is lost.
//
// GUI thread only.
#pragma once

#include <string>

#include "ui/framework/LDialog.h"

class QWidget;

namespace tav {

class LSynthesizeDlg final : public LDialog {
 public:
  enum { kText = 101, kVoices = 102 };

  LSynthesizeDlg(std::string targetWav, std::string title, std::string text);
  // 1 after a synthesis that wrote the target, 2 after Cancel.
  int Run(QWidget* owner);

  void OnInitDialog() override;
  bool OnOK() override;

  // After Run returned 1: the text spoken (cut to kMaxSpeechTextChars) and the voice.
  const std::string& Text() const { return text_; }
  int Voice() const { return voice_; }

 private:
  std::string target_, title_, text_;
  int voice_ = 0;
};

// Returns true when targetWav was (re)written. text, when given, is the starting
// text and receives the text spoken. Without any voice installed, the "Engine Not
// Available" box instead of the dialog.
bool RunSynthesizeSpeech(QWidget* owner, const std::string& targetWav, const std::string& title = {},
                         std::string* text = nullptr);

const DialogTemplate& SynthesizeDialogForm();

}  // namespace tav
