#include "ui/audio/ButtonPlayer.h"

#include <cstdint>

#include "platform/log/Log.h"
#include "platform/mixer/Mixer.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui/audio/AudioDialogs.h"

namespace tav {

ButtonPlayer::Start ButtonPlayer::Play(const std::string& wav, const char* logModule) {
  const std::string ini = SettingsFile();
  const int device = Read(ini, keys::kPlayDevice);
  SourceRef s = OpenPlayableFile(wav);
  if (!s || !s->IsValid()) return Start::NoAudio;
  mixer::SetPlayLevels(device, 0, Read(ini, keys::kPlayVolume));
  player.deviceId = static_cast<std::int8_t>(device);
  if (!player.Play(s, 0)) {
    log::Info(logModule, "cannot play " + wav + ": " + player.LastError());
    return Start::DeviceFailed;
  }
  return Start::Started;
}

ButtonPlayer::Start ButtonPlayer::Toggle(const std::string& wav, const char* logModule) {
  if (IsPlaying()) {
    Stop();
    return Start::Stopped;
  }
  return Play(wav, logModule);
}

}  // namespace tav
