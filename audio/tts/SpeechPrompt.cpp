/*
 * Produces a prompt file in two stages: speech goes into a temporary WAV at the engine's rate,
 * then is converted into a second temporary file beside the target and renamed onto it. One
 * overload runs inside a given progress box, the other opens a box around it. Each early exit
 * deletes the temporary files made so far.
 */
#include "audio/tts/SpeechPrompt.h"

#include <string>

#include "audio/process/ConvertAudio.h"
#include "audio/stream/AudioStream.h"
#include "audio/tts/TempBeside.h"
#include "audio/wav/AudioLog.h"
#include "audio/wav/WavFiles.h"
#include "platform/fs/Fs.h"

namespace tav {

SpeechResult SynthesizePrompt(ui::Progress& progress, std::string_view text, int voiceIndex,
                              std::string_view path) {
  // The engine's own rate first, in the temporary folder; then the import.
  const std::string spoken = fs::TempFileName("tavspeech");
  if (spoken.empty()) {
    LogAudio("speech: cannot create a temporary file");
    return SpeechResult::Failed;
  }
  SpeechResult result = SynthesizeSpeechFile(progress, text, voiceIndex, spoken);
  if (result != SpeechResult::Ok) {
    fs::DeleteFile(spoken);
    // Passed on unchanged, so NoVoice and Cancelled stay distinct from Failed.
    return result;
  }

  // Converted beside the target, then renamed onto it, as SynthesizeSpeechFile does.
  const std::string converted = tts_detail::TempBeside(path);
  if (converted.empty()) {
    fs::DeleteFile(spoken);
    LogAudio("speech: cannot create a file beside " + std::string(path));
    return SpeechResult::Failed;
  }
  bool ok = false;
  {
    SourceRef source = OpenAudioReader(spoken);
    SinkRef sink = OpenWavWriter(converted, kPromptSampleRate, 0, 16, 1, WavWriteMode::kWhole);
    ok = source && sink && sink->IsValid() && ConvertAudio(progress, source, sink);
    // The sink can become invalid while converting, so it is asked again before the result counts.
    if (ok && !sink->IsValid()) ok = false;
  }  // handles released: the converted file is complete
  fs::DeleteFile(spoken);
  if (!ok) {
    fs::DeleteFile(converted);
    // The conversion gives only success or failure; the progress box tells whether a Cancel was
    // behind it.
    return progress.IsCancelled() ? SpeechResult::Cancelled : SpeechResult::Failed;
  }
  if (!fs::MoveFile(converted, path)) {
    LogAudio("speech: cannot rename " + converted + " to " + std::string(path));
    fs::DeleteFile(converted);
    return SpeechResult::Failed;
  }
  return SpeechResult::Ok;
}

SpeechResult SynthesizePrompt(std::string_view text, int voiceIndex, std::string_view path) {
  if (VoiceCount() == 0) {
    ShowNoSpeechEngineMessage();
    return SpeechResult::NoVoice;
  }
  // Carries the full result out of the callback, whose own return value is just 1 or 0. It stays
  // Failed if the callback never runs.
  SpeechResult result = SpeechResult::Failed;
  ui::Current().RunProgress(kSynthesizeProgressTitle, "Synthesizing Voice", [&](ui::Progress& p) {
    result = SynthesizePrompt(p, text, voiceIndex, path);
    return result == SpeechResult::Ok ? 1 : 0;
  });
  return result;
}

}  // namespace tav
