// `tavctl [--data DIR] mail test --to ADDRESS`: sends a test notification with the
// current [email] settings, the way the notification worker would: through the mail
// program when `usemapi` is true (the default), else through the built-in SMTP client
// (mailhost, fromemail and the transport keys of SmtpMailJob.h). Subject and body
// come from the `subject` setting and "Email Template.txt", filled with sample values
// of a message (mailbox "Test", caller "Test Message", the current date and time).
//
// Output (stdout), one line each, in this order:
//   via smtp HOST port PORT security none|starttls|tls[ login USER]
//   via sendmail PROGRAM
//   status: TEXT          every status text as it comes
//   error: TEXT           the error text, on failure
//   sent | failed         last
// The password is never printed.
//
// Folders must be set (UseDataFolder or ResolveFolders) first. Blocks the caller.
#pragma once

#include <ostream>
#include <string_view>

namespace tav {

// 0 when the mail was accepted, 1 when sending failed, 2 for a missing address or
// mail host (with a line on err).
int RunMailTest(std::string_view to, std::ostream& out, std::ostream& err);

}  // namespace tav
