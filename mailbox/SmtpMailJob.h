// One e-mail to send, and the SMTP transport settings of [email] in settings.ini.
//
// The classic keys (mailhost, fromemail) give plain unauthenticated SMTP on port 25
// with HELO, byte for byte the old dialogue. Today's servers mostly want more, so
// [email] also holds:
//   smtpport     int   25      server port
//   smtpsecurity text  "none"  "none", "starttls" (EHLO, STARTTLS, EHLO) or "tls"
//                              (implicit TLS from the first byte)
//   smtpuser     text  ""      with a user: EHLO and AUTH PLAIN (or LOGIN)
//   smtppass     text  ""      never logged or shown
//   smtpcafile   text  ""      a PEM file of certificates trusted in addition to the
//                              system's store (a private or test server)
// Certificates are always verified against the host name.
#pragma once

#include "store/Keys.h"

#include <string>
#include <string_view>
#include <vector>

namespace tav {

namespace keys {
inline constexpr IntKey kEmailSmtpPort{kEmail, "smtpport", 25};
inline constexpr TextKey kEmailSmtpSecurity{kEmail, "smtpsecurity", "none"};
inline constexpr TextKey kEmailSmtpUser{kEmail, "smtpuser", ""};
inline constexpr TextKey kEmailSmtpPass{kEmail, "smtppass", ""};
inline constexpr TextKey kEmailSmtpCaFile{kEmail, "smtpcafile", ""};
}  // namespace keys

enum class SmtpSecurity { None, StartTls, Tls };
// "starttls" and "tls" in any case; anything else is None.
SmtpSecurity ParseSmtpSecurity(std::string_view text);
std::string_view ToString(SmtpSecurity security);

struct SmtpOptions {
  int port = 25;
  SmtpSecurity security = SmtpSecurity::None;
  std::string user;
  std::string password;  // never logged or shown
  std::string caFile;    // extra trusted certificates (PEM), may be empty

  // True when the dialogue is the classic one (HELO, no TLS, no AUTH).
  bool IsPlain() const { return security == SmtpSecurity::None && user.empty(); }
};

struct MailJob {
  std::string to;
  std::string from;
  std::string subject;  // sent as is (line breaks become blanks)
  std::string body;     // plain text; CR LF line ends (bare LF or CR are sent as CR LF)
  std::vector<std::string> attachments;  // file paths, may be empty
  std::string mailHost;
  SmtpOptions smtp;
};

// The transport keys of [email] in settingsFile.
SmtpOptions ReadSmtpOptions(const std::string& settingsFile);
// A job with from, mail host and transport from settingsFile ([email] fromemail,
// mailhost and the keys above), to and the texts as given.
MailJob MakeMailJob(const std::string& settingsFile, std::string to, std::string subject,
                    std::string body, std::vector<std::string> attachments);

}  // namespace tav
