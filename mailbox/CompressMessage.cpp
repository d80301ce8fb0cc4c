#include "mailbox/CompressMessage.h"

#include "audio/process/ConvertAudio.h"
#include "audio/stream/Factories.h"
#include "audio/wav/MessageFormat.h"
#include "audio/wav/WavFiles.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"

namespace tav {
namespace {

// The conversion's progress box is the stop test: nothing is shown.
class StopProgress final : public ui::Progress {
 public:
  explicit StopProgress(const std::function<bool()>& shouldStop) : shouldStop_(shouldStop) {}
  void SetText(std::string_view, int) override {}
  void SetProgress(double) override {}
  bool IsCancelled() override { return shouldStop_ && shouldStop_(); }

 private:
  const std::function<bool()>& shouldStop_;
};

// 1 dB below peak (10^(-1/20) = 0.891).
std::int32_t HeadroomLimit(std::int32_t peak) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(peak) * 891 / 1000);
}

bool ConvertInPlace(const std::string& wavPath, const std::function<bool()>& shouldStop) {
  const std::string temp = fs::TempFileName("tmp");
  if (temp.empty()) return false;
  bool ok = false;
  {
    SourceRef source = OpenAudioReader(wavPath);
    if (source && source->IsValid()) {
      SinkRef sink = OpenFormatWriter(temp, ReadMessageFormat(MessageFormatPath(SettingsFile())));
      // 8-bit PCM holds only half of a recording's range: the conversion's limiter
      // brings loud parts down to the format's full scale, and every sample left right
      // at full scale is a clipped one to a player or a mail filter. Limited 1 dB short
      // of it, the attachment never clips.
      if (sink && sink->IsValid()) LimiterFactory(HeadroomLimit(sink->peak)).ApplyInPlace(source);
      StopProgress progress(shouldStop);
      ok = ConvertAudio(progress, source, sink) && sink->IsValid();
    }
    // The sink's last reference goes here, which finishes the file.
  }
  // The move replaces the audio in one step (or copies it whole first across file
  // systems), so a failure never leaves the message without its audio.
  if (ok) ok = fs::MoveFile(temp, wavPath);
  if (!ok) fs::DeleteFile(temp);
  return ok;
}

}  // namespace

bool CompressMessage(const std::string& iniPath, const std::function<bool()>& shouldStop) {
  if (Read(iniPath, keys::msg::kCompressed)) return true;
  Write(iniPath, keys::msg::kCompressed, true);
  const bool ok = ConvertInPlace(MessageAudioPath(iniPath), shouldStop);
  if (!ok && (!shouldStop || shouldStop())) Write(iniPath, keys::msg::kCompressed, false);
  return ok;
}

}  // namespace tav
