// tavctl ivr list / load / save and tavctl update: IVR program files and the remote
// update check, with the same code the program runs.
#include "app/Tavctl.h"

#include "ivrfile/IvrProgram.h"
#include "ivrfile/ListIvrProgram.h"
#include "ivrfile/RemoteUpdate.h"
#include "ivrfile/SaveIvrProgram.h"
#include "mailbox/FtpSession.h"
#include "platform/fs/Fs.h"
#include "platform/ui/Ui.h"

namespace tav::tavctl {

// Success is decided by ListIvrProgram's bool alone: the callback prints lines as they come, so a
// listing that fails part way may already have printed some before the "error" line.
int RunIvrList(const Args& args) {
  if (args.size() != 1) return Fail("usage: tavctl ivr list FILE");
  // A program file is not a data-folder file: taken from the current folder.
  const std::string path = CurrentPath(args[0]);
  if (path.empty()) return kExitError;
  std::string error;
  if (ivr::ListIvrProgram(path, [](const std::string& line) { PrintLine(line); }, error)) return kExitOk;
  PrintLine("error " + error);
  return 1;
}

int RunIvrLoad(const Args& args) {
  bool silent = false;
  std::string file;
  for (const std::string& a : args) {
    if (a == "--silent") silent = true;
    else if (file.empty() && !a.starts_with("--")) file = a;
    else return Fail("usage: tavctl ivr load FILE [--silent]");
  }
  if (file.empty()) return Fail("usage: tavctl ivr load FILE [--silent]");
  const std::string path = CurrentPath(file);
  if (path.empty()) return kExitError;
  // Every outcome other than Loaded becomes exit code 1, and this function prints nothing to tell
  // them apart.
  return ivr::LoadProgram(path, silent) == ivr::LoadOutcome::Loaded ? kExitOk : 1;
}

int RunIvrSave(const Args& args) {
  if (args.size() != 2 || args[0] != "--choices") return Fail("usage: tavctl ivr save --choices FILE");
  // The choices file is resolved with DataPath, unlike the program files of list and load, which
  // go through CurrentPath.
  const std::string choices = DataPath(args[1]);
  if (choices.empty()) return kExitError;
  if (!fs::IsFile(choices)) return Fail("cannot read " + choices);
  // The bool of SaveIvrProgram travels through RunProgress as 1 or 0. Only 1 counts as saved, so
  // any other value it returns ends in exit code 1.
  const int ok = ui::Current().RunProgress("Save File", "", [&choices](ui::Progress& p) {
    return ivr::SaveIvrProgram(p, choices) ? 1 : 0;
  });
  return ok == 1 ? kExitOk : 1;
}

int RunUpdate(const Args& args) {
  if (!args.empty()) return Fail("usage: tavctl update");
  FtpSession session;
  // The first callback answers false each time. The second loads the path it is given silently, as
  // "ivr load --silent" does, and answers true only for Loaded.
  const ivr::UpdateResult r = ivr::RemoteUpdateCheck(
      session, [] { return false; },
      [](const std::string& path) { return ivr::LoadProgram(path, true) == ivr::LoadOutcome::Loaded; });
  session.Close();
  switch (r.kind) {
    case ivr::UpdateResult::Kind::None: PrintLine("update none"); return kExitOk;
    case ivr::UpdateResult::Kind::Unchanged: PrintLine("update unchanged"); return kExitOk;
    case ivr::UpdateResult::Kind::Loaded: PrintLine("update loaded " + r.file); return kExitOk;
    // Failed leaves the switch for the failure lines below; the other kinds, including no update
    // and an unchanged file, return success.
    case ivr::UpdateResult::Kind::Failed: break;
  }
  PrintLine("update failed " + r.reason);
  return 1;
}

}  // namespace tav::tavctl
