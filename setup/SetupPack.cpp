// tav-setup-pack: builds the installation file at build time.
//   tav-setup-pack OUT PROGRAM DEFAULT_DATA MP3_FOLDER HELP_ARCHIVE STAGE
// DEFAULT_DATA is the spoken default data (app/data), MP3_FOLDER holds "0.mp3".."47.mp3",
// HELP_ARCHIVE the packed help ("-" for none), STAGE a scratch folder for the written
// default files (templates, mailbox, OGM properties, record tone).
#include <cstdio>
#include <string>
#include <vector>

#include "app/data/DefaultData.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "setup/Payload.h"
#include "store/Folders.h"
#include "store/Paths.h"

int main(int argc, char** argv) {
  using namespace tav;
  log::SetProgramName("tav-setup-pack");
  if (argc != 7) {
    log::Error("", "usage: tav-setup-pack OUT PROGRAM DEFAULT_DATA MP3_FOLDER HELP_ARCHIVE STAGE");
    return 2;
  }
  const std::string out = argv[1], program = argv[2], payload = WithTrailingSlash(argv[3]);
  const std::string mp3 = WithTrailingSlash(argv[4]), help = argv[5], stage = WithTrailingSlash(argv[6]);
  Folders f;
  f.data = stage;
  f.prompts = stage + "System Prompts/";
  f.mailboxes = stage + "MailBoxes/";
  f.ogms = stage + "OGMs/";
  f.logs = stage + "Logs/";
  const defaultdata::InstallReport r = defaultdata::Install(f, payload);
  if (!r.ok) {
    log::Error("", "cannot write the default data into " + stage);
    return 1;
  }
  std::vector<std::string> files(setup::kFileCount);
  if (help != "-" && fs::FileSize(help) > 0) files[1] = help;
  for (std::size_t i = 4; i < setup::kFirstPrompt; ++i) {
    files[i] = stage + setup::EntryPath(i);
    if (!fs::IsFile(files[i])) {
      log::Error("", "missing default file " + files[i]);
      return 1;
    }
  }
  for (std::size_t d = 0; d < setup::kPromptCount; ++d) {
    const std::string p = mp3 + std::to_string(d) + ".mp3";
    if (!fs::IsFile(p)) {
      log::Error("", "missing prompt " + p);
      return 1;
    }
    files[setup::kFirstPrompt + d] = p;
  }
  std::string why;
  if (!setup::WriteContainer(out, program, files, why)) {
    log::Error("", why);
    return 1;
  }
  return 0;
}
