// tavctl mailbox set: the keys of the Mailbox Properties dialog an owner without a
// window needs most (remote access, its access code, the e-mail address).
#include "app/Tavctl.h"

#include "mailbox/MailboxKeys.h"
#include "mailbox/MailboxStore.h"
#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"
#include "store/Settings.h"

#include <optional>

namespace tav::tavctl {
namespace {

constexpr std::string_view kUsage =
    "usage: tavctl mailbox set MAILBOX [--access-code CODE] [--remote-access on|off] [--email ADDRESS]";

}  // namespace

// Works in three stages: read all options, check them against the mailbox as it would be
// afterwards, then write. Keep each refusal ahead of the first Write, so that a refused command
// leaves the mailbox file as it was.
int RunMailboxSet(const Args& args) {
  std::string mailboxName;
  // An option not given differs from one given empty: "--email=" holds an empty string, which
  // clears the address and switches sending off.
  std::optional<std::string> code, email;
  std::optional<bool> remote;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (!name.starts_with("--")) {
      if (!mailboxName.empty()) return Fail(kUsage);
      mailboxName = name;
      continue;
    }
    // Splits at the first '=', so the value may hold more of them: "--email=a=b" gives "a=b".
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name != "--access-code" && name != "--remote-access" && name != "--email") {
      return Fail("unknown option '" + name + "' (see tavctl --help)");
    }
    if (!value) {
      if (i + 1 >= args.size()) return Fail(name + " needs a value");
      // The next argument is the value whatever it looks like, even when it starts with "--".
      value = args[++i];
    }
    if (name == "--access-code") {
      code = *value;
    } else if (name == "--email") {
      email = *value;
    } else if (*value == "on" || *value == "off") {
      remote = *value == "on";
    } else {
      return Fail("--remote-access needs on or off");
    }
  }
  if (mailboxName.empty() || (!code && !email && !remote)) return Fail(kUsage);

  std::string mailbox;
  for (const std::string& m : ListMailboxes(TheFolders().mailboxes)) {
    // Takes the name as ListMailboxes spells it, not as typed, because the file path is built from
    // it.
    if (fs::CompareNames(m, mailboxName) == 0) mailbox = m;
  }
  if (mailbox.empty()) return Fail("no mailbox '" + mailboxName + "' (tavctl messages lists them)");
  const std::string mbx = MailboxFilePath(TheFolders().mailboxes, mailbox);

  if (code) {
    if (code->empty()) {
      return Fail("an empty access code is refused: anyone could then enter the mailbox with #");
    }
    // The caller types the code on the keypad; '#' ends the entry.
    if (code->find_first_not_of("0123456789*") != std::string::npos) {
      return Fail("the access code may hold only the keys 0-9 and *");
    }
  }
  // Options not given are filled in from the file, so the check covers the combined result:
  // "--remote-access on" alone passes when a code is already stored, and fails when none is.
  const bool remoteAfter = remote.value_or(Read(mbx, keys::mbx::kRemoteAccess));
  const std::string codeAfter = code.value_or(Read(mbx, keys::mbx::kAccessCode));
  if (remoteAfter && codeAfter.empty()) {
    return Fail("mailbox " + mailbox + " has no access code: give --access-code CODE "
                "(without one anyone could enter it with #)");
  }
  // An address with a line break or angle brackets would add headers of its own.
  if (email && email->find_first_of("\r\n<>") != std::string::npos) {
    return Fail("the e-mail address holds a line break or an angle bracket, which an address cannot have");
  }

  bool ok = true;
  // Write stands to the left of &&, so each one runs even after an earlier failure, while ok
  // remembers that failure.
  if (code) ok = Write(mbx, keys::mbx::kAccessCode, *code) && ok;
  if (remote) ok = Write(mbx, keys::mbx::kRemoteAccess, *remote) && ok;
  if (email) {
    ok = Write(mbx, keys::mbx::kEmailAddress, *email) && ok;
    // Sending follows the address: a non-empty one switches it on, an empty one off.
    ok = Write(mbx, keys::mbx::kSendEmail, !email->empty()) && ok;
  }
  FlushFile(mbx);
  return ok ? kExitOk : Fail("cannot write " + mbx);
}

}  // namespace tav::tavctl
