#include "ui/audio/AudioImport.h"

#include "audio/process/ConvertAudio.h"
#include "audio/tts/TempBeside.h"
#include "audio/wav/WavFiles.h"
#include "engine/AlcQueue.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/ui/Ui.h"
#include "ui/audio/AudioDialogs.h"

namespace tav {

const char* ToString(AudioImport result) {
  switch (result) {
    case AudioImport::Done: return "done";
    case AudioImport::Unreadable: return "unreadable";
    case AudioImport::Cancelled: return "cancelled";
    case AudioImport::Failed: return "failed";
  }
  return "?";
}

AudioImport ImportAudioFile(const std::string& from, const std::string& target) {
  SourceRef source = OpenPlayableFile(from);
  if (!source || !source->IsValid()) {
    log::Info("audio", "cannot read " + from + " as WAV or MP3 audio");
    return AudioImport::Unreadable;
  }
  const std::string partial = tts_detail::TempBeside(target);
  if (partial.empty()) {
    log::Info("audio", "cannot create a file beside " + target);
    return AudioImport::Failed;
  }
  bool cancelled = false;
  bool ok = false;
  {
    SinkRef sink = OpenWavWriter(partial, 8000, 0, 16, 1, WavWriteMode::kWhole);
    ok = sink && sink->IsValid() &&
         ui::Current().RunProgress("Process Audio File", "Process Audio", [&](ui::Progress& p) {
           const bool done = ConvertAudio(p, source, sink);
           cancelled = !done && p.IsCancelled();
           return done ? 1 : 0;
         }) == 1;
    ok = ok && sink->IsValid();
  }  // the writer is closed: the file is complete
  source.reset();
  if (ok && !fs::MoveFile(partial, target)) {
    log::Info("audio", "cannot rename " + partial + " to " + target);
    ok = false;
  }
  if (!ok) {
    fs::DeleteFile(partial);
    return cancelled ? AudioImport::Cancelled : AudioImport::Failed;
  }
  QueueLevelProcessing(target);
  return AudioImport::Done;
}

}  // namespace tav
