/*
 * Sends one mail in stages: check both addresses, resolve the host, try its addresses until one
 * connects, then hold the SMTP dialogue. SmtpConnection moves the bytes and does the waiting,
 * while Dialogue judges each reply code and stops at the first unexpected one. The message body
 * comes from WriteMimeMessage, which writes through a small adapter into the same connection. Job,
 * observer and connection are held by reference, so they must outlive the dialogue.
 */
#include "mailbox/SmtpClient.h"

#include "mailbox/MimeBase64.h"
#include "mailbox/MimeMessage.h"
#include "mailbox/SmtpConnection.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace tav {
namespace {

namespace err = smtp_errors;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// The buffer starts zeroed and gethostname gets one byte less than its size, so even a name cut
// short ends in a zero byte.
std::string LocalHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    // An empty HELO argument is refused by most servers.
    return "localhost";
  }
  return name;
}

// An address goes inside <...> on a command line: nothing may end the line or the
// brackets early.
bool IsSafeAddress(std::string_view a) {
  // The zero byte is searched for separately because a plain string literal used as the search set
  // ends at its first zero.
  return a.find_first_of("\r\n<>") == std::string_view::npos && a.find('\0') == std::string_view::npos;
}
// The explicit length 3 keeps the zero byte in the search set. A zero inside a user name or
// password would shift the fields of the PLAIN token, which are separated by zeros.
bool IsSafeCredential(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// The AUTH methods an EHLO reply offers ("250-AUTH PLAIN LOGIN", "250-AUTH=LOGIN").
struct AuthOffer {
  bool plain = false;
  bool login = false;
};
// Scans each reply line for an AUTH entry and collects its words. "250-AUTH=LOGIN" leaves "=LOGIN"
// after the first 8 characters, the '=' becomes a space, and the word LOGIN sets login. Several
// AUTH lines add up.
AuthOffer FindAuth(const SmtpReply& ehlo) {
  AuthOffer offer;
  for (const std::string& line : ehlo.lines) {
    // Code and separator take 4 characters and AUTH 4 more, so the size test also keeps substr(8)
    // in range.
    if (line.size() < 8 || strncasecmp(line.c_str() + 4, "AUTH", 4) != 0) continue;
    std::string rest = line.substr(8);
    for (char& c : rest)
      if (c == '=') c = ' ';
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && rest[i] == ' ') ++i;
      std::size_t j = i;
      while (j < rest.size() && rest[j] != ' ') ++j;
      // Trailing spaces give an empty word here, which matches neither method.
      const std::string word = rest.substr(i, j - i);
      if (strcasecmp(word.c_str(), "PLAIN") == 0) offer.plain = true;
      if (strcasecmp(word.c_str(), "LOGIN") == 0) offer.login = true;
      i = j;
    }
  }
  return offer;
}

// One mail's conversation on a connection that is already open, and already under TLS when the job
// asks for implicit TLS.
class Dialogue {
 public:
  Dialogue(const MailJob& job, MailObserver& obs, SmtpConnection& conn)
      : job_(job), obs_(obs), conn_(conn) {}

  bool Run() {
    if (obs_.ShouldStop()) return false;
    obs_.Progress(0.15);
    obs_.Status("SMTP handshake with mail host", 1);
    // ReadReply gives 0 on a timeout, a stop or a lost connection, so those end here just like a
    // wrong code.
    if (conn_.ReadReply() != 220) return Fail(err::kGreeting);
    if (!Hello()) return false;
    if (!Command("MAIL FROM:<" + job_.from + ">\r\n", 250)) return Fail(err::kFrom);
    const int rcpt = Command("RCPT TO:<" + job_.to + ">\r\n");
    // 251 also accepts the recipient: the server will forward the mail.
    if (rcpt != 250 && rcpt != 251) return Fail(err::kRcpt);
    bool result = false;
    // Before DATA the mail can still be dropped cleanly: a stop seen here skips the message but
    // still says QUIT, and the result stays false.
    if (!obs_.ShouldStop()) {
      if (!Command("DATA\r\n", 354)) return Fail(err::kData);
      if (!SendMessage()) return Fail(err::kSend);
      // The leading line break ends the last body line, so that the dot stands alone on its line
      // as the protocol requires.
      if (!Command("\r\n.\r\n", 250)) return Fail(err::kTerminator);
      result = true;
    }
    obs_.Progress(0.90);
    obs_.Status("Saying goodbye to mail host", 1);
    // The answer to QUIT is read but not judged, since the 250 after the terminator has already
    // settled the result.
    if (conn_.Send("QUIT\r\n")) conn_.ReadReply();
    return result;
  }

 private:
  // A mail the caller stopped (the worker ending, Cancel in the box) fails without
  // an error of its own: the wait it ended is not the server's fault.
  bool Fail(std::string_view text) {
    if (!obs_.ShouldStop()) obs_.Error(text);
    return false;
  }

  // Sends line and returns the reply code (0 when the send failed).
  int Command(std::string_view line, SmtpReply* reply = nullptr) {
    // 0 equals none of the expected codes, so callers need no separate test for a failed send.
    if (!conn_.Send(line)) return 0;
    return conn_.ReadReply(reply);
  }
  // The explicit nullptr selects the overload above; passing an int would call this one again.
  bool Command(std::string_view line, int expected) { return Command(line, nullptr) == expected; }

  // Introduces the client and, where set, secures the connection and logs in, so that MAIL FROM
  // can follow. The plain transport uses HELO and returns before any login.
  bool Hello() {
    const std::string host = LocalHostName();
    if (job_.smtp.IsPlain()) {
      if (!Command("HELO " + host + "\r\n", 250)) return Fail(err::kHelo);
      return true;
    }
    SmtpReply ehlo;
    if (Command("EHLO " + host + "\r\n", &ehlo) != 250) return Fail(err::kHelo);
    if (job_.smtp.security == SmtpSecurity::StartTls) {
      if (!Command("STARTTLS\r\n", 220)) return Fail(err::kStartTls);
      if (!conn_.StartTls(job_.mailHost, job_.smtp.caFile)) return Fail(err::kTls);
      // What the server offered before the handshake may have been tampered with.
      if (Command("EHLO " + host + "\r\n", &ehlo) != 250) return Fail(err::kHelo);
    }
    // ehlo holds the latest reply, which after STARTTLS is the one read under TLS. An empty user
    // means no login, whatever the server offers.
    if (!job_.smtp.user.empty()) return Login(FindAuth(ehlo));
    return true;
  }

  // Prefers PLAIN, which needs one exchange, over LOGIN, which needs three: 334 asks for the user,
  // 334 for the password, and 235 confirms.
  bool Login(const AuthOffer& offer) {
    const std::string& user = job_.smtp.user;
    const std::string& pass = job_.smtp.password;
    if (!IsSafeCredential(user) || !IsSafeCredential(pass)) return Fail(err::kAuth);
    if (offer.plain) {
      // The token is zero, user, zero, password, the empty first field being the authorization
      // identity. User "ann" with password "pw" makes 7 bytes, or 12 Base64 characters. The zeros
      // are built by count because the literal "\0" would convert to an empty string.
      const std::string token = Base64Encode(std::string(1, '\0') + user + std::string(1, '\0') + pass);
      if (!Command("AUTH PLAIN " + token + "\r\n", 235)) return Fail(err::kAuth);
      return true;
    }
    if (offer.login) {
      if (!Command("AUTH LOGIN\r\n", 334)) return Fail(err::kAuth);
      if (!Command(Base64Encode(user) + "\r\n", 334)) return Fail(err::kAuth);
      if (!Command(Base64Encode(pass) + "\r\n", 235)) return Fail(err::kAuth);
      return true;
    }
    return Fail(err::kAuthMethod);
  }

  bool SendMessage() {
    class ToServer final : public MimeOutput {
     public:
      ToServer(SmtpConnection& conn, MailObserver& obs) : conn_(conn), obs_(obs) {}
      bool Write(std::string_view bytes) override { return conn_.Send(bytes); }
      void Step(double fraction, std::string_view status) override {
        obs_.Progress(fraction);
        // An empty status moves the progress and leaves the last text standing.
        if (!status.empty()) obs_.Status(status, 1);
      }

     private:
      SmtpConnection& conn_;
      MailObserver& obs_;
    } out(conn_, obs_);
    MimeOptions options;
    // Body lines starting with a dot must be doubled, or a line holding a single dot would end the
    // message early.
    options.dotStuff = true;
    return WriteMimeMessage(job_, options, out);
  }

  const MailJob& job_;
  MailObserver& obs_;
  SmtpConnection& conn_;
};

}  // namespace

// Runs the stages in order and reports progress from 0 to 0.95. The address check comes before any
// network work, so a bad address costs no connection.
bool SendSmtpMail(const MailJob& job, MailObserver& observer, const SmtpTiming& timing) {
  observer.Status("Sending Email", 0);
  observer.Progress(0);
  if (observer.ShouldStop()) return false;
  if (!IsSafeAddress(job.from) || !IsSafeAddress(job.to)) {
    observer.Error(err::kAddress);
    return false;
  }
  observer.Status("Opening socket", 1);
  SmtpConnection conn(observer, timing);

  observer.Progress(0.05);
  observer.Status("Resolving mail host name", 1);
  addrinfo hints{};
  // Asks for both IPv4 and IPv6 addresses.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A port outside 1 to 65535 falls back to 25: 587 is kept, while 0 and 70000 become 25.
  const std::string port = std::to_string(job.smtp.port > 0 && job.smtp.port < 65536 ? job.smtp.port : 25);
  if (job.mailHost.empty() || getaddrinfo(job.mailHost.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    observer.Error(err::kResolve);
    return false;
  }
  // Frees the whole list on return; the loop below walks pointers into it.
  std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);

  bool result = false;
  if (!observer.ShouldStop()) {
    observer.Progress(0.10);
    observer.Status("Connecting to mail host", 1);
    // Each address in turn: "localhost" may name ::1 first while the server listens
    // on 127.0.0.1 only.
    bool opened = false, connected = false;
    // Open closes the socket of the previous attempt, so a failed address leaves nothing behind
    // for the next one.
    for (const addrinfo* a = addresses.get(); a && !connected && !observer.ShouldStop(); a = a->ai_next) {
      if (!conn.Open(*a)) continue;
      // Stays true across later addresses: once one socket could be made, a failure is reported as
      // one of connecting.
      opened = true;
      connected = conn.Connect(*a);
    }
    if (!opened) {
      observer.Error(err::kSocket);
    } else if (!connected) {
      if (!observer.ShouldStop()) observer.Error(err::kConnect);
    } else if (job.smtp.security == SmtpSecurity::Tls && !conn.StartTls(job.mailHost, job.smtp.caFile)) {
      observer.Error(err::kTls);
    } else {
      // Reached with a connected socket; for implicit TLS the handshake is already done, so even
      // the greeting is read encrypted.
      result = Dialogue(job, observer, conn).Run();
    }
  }
  observer.Progress(0.95);
  observer.Status("Closing the internet socket", 1);
  conn.Close();
  return result;
}

// The task returns 1 for a sent mail and 0 otherwise, so any other result of RunProgress counts as
// not sent.
bool SendSmtpMailWithProgress(const MailJob& job, const SmtpTiming& timing) {
  return ui::Current().RunProgress("Email", "", [&](ui::Progress& progress) {
           ProgressMailObserver observer(progress);
           return SendSmtpMail(job, observer, timing) ? 1 : 0;
         }) == 1;
}

}  // namespace tav
