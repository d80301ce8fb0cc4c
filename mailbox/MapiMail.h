// The mail hand-off to the system's own mail client (the name is that of the mail
// interface this hand-off stands in for; there is no MAPI here). That client is
// its mail submission program: a sendmail-compatible program (msmtp, postfix, exim
// ...), named by [email] sendmail (a path, or a bare name looked up in PATH). It is
// "available" when that names an executable file. The message is the one the SMTP
// client sends (MimeMessage.h), piped to "PROGRAM -t -oi", which takes the recipients
// from the headers and sends the mail with its own account and settings.
//
// Blocks the calling thread until the program has ended; any thread (the worker's,
// or the loop thread for the main window's manual send). Nothing is shared between
// calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/Keys.h"

namespace tav {

namespace keys {
inline constexpr TextKey kEmailSendmail{kEmail, "sendmail", "/usr/sbin/sendmail"};
}  // namespace keys

struct SendmailTiming {
  int tickMs = 50;
  // The program must take the message and end within this time; it is then killed.
  int timeoutMs = 120000;
};

// The recipient as the mail program must see it, or nothing when it cannot take it.
// Addresses without ':' are plain addresses; "SMTP:" followed by an address (any
// case) is that address; any other "TYPE:..." names an address type a mail
// submission program cannot deliver to.
std::optional<std::string> HandOffRecipient(std::string_view to);

// True when the mail program named in [email] sendmail of SettingsFile() exists.
bool IsMailClientAvailable();

// Sends the mail with at most one attachment through the mail program. True exactly
// when the program took the message and ended with status 0. shouldStop (may be
// empty) is polled while the program runs; a stop kills it and gives false. The
// sender is left to the program's account (no From line of our own).
bool SendMapiMail(const std::string& to, const std::string& subject, const std::string& body,
                  const std::optional<std::string>& attachment,
                  const std::function<bool()>& shouldStop = {},
                  const SendmailTiming& timing = {});

}  // namespace tav
