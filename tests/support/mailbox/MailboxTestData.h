// A data folder for mailbox tests: settings.ini, MailBoxes/ and helpers to make
// mailboxes and messages as the recorder leaves them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mailbox/MailboxKeys.h"
#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "support/TempFolder.h"
#include "support/audio/WavBytes.h"

namespace tav::test {

// A 16-bit mono PCM WAV of `frames` samples of a square wave.
inline std::string PcmWav(std::uint32_t rate, std::uint32_t frames) {
  std::vector<std::int16_t> pcm(frames);
  for (std::uint32_t i = 0; i < frames; ++i) pcm[i] = (i / 10) % 2 ? 8000 : -8000;
  return Pcm16WavBytes(pcm, rate);
}

class MailboxData {
 public:
  MailboxData() {
    UseDataFolder(dir_.path());
    fs::CreateDirectories(TheFolders().mailboxes);
  }
  const std::string& data() const { return dir_.path(); }
  const std::string& folder() const { return TheFolders().mailboxes; }

  std::string AddMailbox(const std::string& name) {
    const std::string mbx = MailboxFilePath(folder(), name);
    Write(mbx, keys::mbx::kMsgNo, 0);
    return mbx;
  }
  // A message as the recorder leaves it; sentEmail / sentFtp: "" leaves the key out.
  std::string AddMessage(const std::string& mailbox, std::uint32_t number,
                         const std::string& sentEmail, const std::string& sentFtp,
                         bool withAudio = true) {
    const std::string ini = MessageIniPath(folder(), mailbox, number);
    SetString(ini, keys::kMessageSection, "mailboxname", mailbox);
    SetString(ini, keys::kMessageSection, "cid", "555" + std::to_string(number));
    SetString(ini, keys::kMessageSection, "read", "false");
    if (!sentEmail.empty()) SetString(ini, keys::kMessageSection, "sentemail", sentEmail);
    if (!sentFtp.empty()) SetString(ini, keys::kMessageSection, "sentftp", sentFtp);
    if (withAudio) WriteBytes(MessageWavPath(folder(), mailbox, number), PcmWav(8000, 8000));
    return ini;
  }

 private:
  TempFolder dir_;
};

}  // namespace tav::test
