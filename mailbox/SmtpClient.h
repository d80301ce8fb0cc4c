// The built-in SMTP client: one connection per mail, the classic dialogue (HELO, MAIL
// FROM, RCPT TO, DATA, QUIT) or, with the transport settings of SmtpMailJob.h, EHLO
// with STARTTLS or implicit TLS and AUTH PLAIN/LOGIN.
//
// Status texts and progress go to the observer; a failure calls Error with its fixed
// text and SendSmtpMail returns false. A check that fails after the greeting returns
// at once without QUIT. Every wait (connect, each reply, each send) polls the
// observer every tick and gives up after maxIdleTicks ticks without a byte moving.
//
// Blocks the calling thread for the whole exchange; any thread (the worker's, or the
// loop thread inside a progress task). Nothing is shared between calls.
#pragma once

#include "mailbox/SmtpMailJob.h"
#include "mailbox/SmtpObserver.h"

namespace tav {

struct SmtpTiming {
  int tickMs = 50;
  int maxIdleTicks = 400;  // 20 s without a byte
};

// True when the server accepted the message (250 after the data terminator).
bool SendSmtpMail(const MailJob& job, MailObserver& observer, const SmtpTiming& timing = {});

// The main window's way: runs SendSmtpMail in a ui progress box titled "Email", with
// errors shown in message boxes. Loop thread only.
bool SendSmtpMailWithProgress(const MailJob& job, const SmtpTiming& timing = {});

// The error texts (the observer receives exactly these).
namespace smtp_errors {
inline constexpr std::string_view kSockets = "Unable to open windows sockets";
inline constexpr std::string_view kSocket = "Unable to open an internet socket";
inline constexpr std::string_view kResolve = "Unable to resolve mail host name";
inline constexpr std::string_view kConnect = "Unable to connect to mail host server";
inline constexpr std::string_view kGreeting = "Mail host server not responding";
inline constexpr std::string_view kHelo = "Mail host server error (HELO not accepted)";
inline constexpr std::string_view kFrom = "Mail host server error (FROM not accepted)";
inline constexpr std::string_view kRcpt = "Mail host server error (RCPT TO not accepted)";
inline constexpr std::string_view kData = "Mail host server error (DATA not accepted)";
inline constexpr std::string_view kTerminator =
    "Mail host server error (data terminator not accepted)";
// Beyond the classic dialogue.
inline constexpr std::string_view kStartTls = "Mail host server error (STARTTLS not accepted)";
inline constexpr std::string_view kTls = "Unable to make a secure connection to mail host server";
inline constexpr std::string_view kAuth = "Mail host server error (login not accepted)";
inline constexpr std::string_view kAuthMethod =
    "Mail host server offers no supported login method (PLAIN or LOGIN)";
inline constexpr std::string_view kAddress = "Invalid email address";
inline constexpr std::string_view kSend = "Unable to send to mail host server";
}  // namespace smtp_errors

}  // namespace tav
