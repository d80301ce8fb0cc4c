// tavctl mailbox unlock: lifts the lockout of a mailbox's remote access.
#include "app/Tavctl.h"

#include <string>

#include "engine/AccessLock.h"
#include "engine/logic/DataPaths.h"
#include "mailbox/MessageFiles.h"
#include "store/Folders.h"

namespace tav::tavctl {

int RunMailboxUnlock(const Args& args) {
  if (args.size() != 1) return Fail("usage: tavctl mailbox unlock NAME");
  const std::string& name = args[0];
  if (name.empty() || !engine::IsPlainName(name)) return Fail("bad mailbox name '" + name + "'");
  if (!UnlockAccess(MailboxFilePath(TheFolders().mailboxes, name))) return Fail("no mailbox '" + name + "'");
  PrintLine("unlocked " + name);
  return kExitOk;
}

}  // namespace tav::tavctl
