// The notification e-mail as it goes over the wire: headers (MIME-Version, From, To,
// Subject, X-Mailer), then a plain text body or a multipart/mixed message with each
// attachment in Base64 lines of 76 characters. Shared by the SMTP client (which
// dot-stuffs it after DATA) and the mail hand-off to the system's sendmail (which
// does not).
//
// Line ends are CR LF throughout; bare LF or CR in the body become CR LF. Header
// values lose their line breaks so a caller's name cannot add header lines.
// Any thread; the output object is used on the calling thread only.
#pragma once

#include "mailbox/SmtpMailJob.h"

#include <cstdint>
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// Receives the message in pieces, in order.
class MimeOutput {
 public:
  virtual ~MimeOutput() = default;
  // false stops the message at once (WriteMimeMessage then returns false).
  virtual bool Write(std::string_view bytes) = 0;
  // Progress of the whole mail (0.20 text, 0.30 to 0.90 attachments); status is the
  // step's text, or empty for a progress move only.
  virtual void Step(double fraction, std::string_view status) {
    (void)fraction;
    (void)status;
  }
};

struct MimeOptions {
  // SMTP: a line starting with '.' gets a second one (also the very first line, which
  // follows the blank line after the headers).
  bool dotStuff = true;
  // The Date and Message-ID headers; empty: now, and a new unique id.
  std::string date;
  std::string messageId;
};

// "Fri, 18 Dec 2026 23:10:24 +0100": the RFC 5322 form of a time (seconds since 1970
// UTC) in the computer's time zone, with English names whatever the locale.
std::string MailDate(std::int64_t utcSeconds);
// "<20261218231024.5f3a9c0e1b2d4c67@example.com>": unique per call; the domain is the
// From address's, or "tavlorn.localdomain" when it has none.
std::string NewMessageId(std::string_view from);
// The attachment's type by its name: "audio/wav" for .wav, "audio/mpeg" for .mp3,
// else "application/octet-stream".
std::string_view AttachmentType(std::string_view fileName);

// "gc0p4Jq0M2Yt08jU534c" + i for the first i in 0..99 not found in body (99 if all are).
std::string ChooseBoundary(std::string_view body);
// body with line ends made CR LF, and dot-stuffed when asked.
std::string PrepareBody(std::string_view body, bool dotStuff);
// The X-Mailer header value.
std::string_view MailerName();

// Writes the whole message (without the SMTP terminator). An attachment that cannot
// be opened is sent empty. False when out.Write refused a piece.
bool WriteMimeMessage(const MailJob& job, const MimeOptions& options, MimeOutput& out);

// The message in one text (for the sendmail pipe and tests).
std::string BuildMimeMessage(const MailJob& job, const MimeOptions& options);

}  // namespace tav
