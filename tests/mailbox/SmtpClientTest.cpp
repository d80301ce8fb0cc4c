// The SMTP client against aiosmtpd (plain, STARTTLS, implicit TLS, login) and against
// a scripted peer for replies and timing a real server does not give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/mailbox/MailboxTestData.h"
#include "support/mailbox/PeerServer.h"
#include "support/mailbox/ScriptedSmtpServer.h"
#include "mailbox/SmtpClient.h"
#include "mailbox/Template.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Settings.h"

namespace tav {
namespace {

using test::MailboxData;
using test::ScriptedSmtpServer;
namespace err = smtp_errors;

// Keeps what the client reports so that tests can compare whole sequences, and can ask the client
// to stop after a chosen number of polls.
class RecordingObserver final : public MailObserver {
 public:
  bool ShouldStop() override {
    ++stopCalls;
    // The count is raised before the comparison, so stopAfter 0 stops at the first call and 10 at
    // the eleventh.
    return stopAfter >= 0 && stopCalls > stopAfter;
  }
  void Status(std::string_view text, int line) override {
    // The line number goes in front of the text, so one string such as "1:Opening socket" checks
    // both.
    statuses.push_back(std::to_string(line) + ":" + std::string(text));
  }
  void Progress(double fraction) override { progress.push_back(fraction); }
  void Error(std::string_view text) override { errors.emplace_back(text); }

  int stopAfter = -1;  // ShouldStop is true from call stopAfter + 1 on; -1 never
  int stopCalls = 0;
  std::vector<std::string> statuses;
  std::vector<double> progress;
  std::vector<std::string> errors;
};

// Holds the out directory, where the peer leaves what it received, and the peer process itself.
// Tests that need a real server call StartPeer and read the files back; the others use a scripted
// server and leave the peer empty.
class SmtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = data_.data() + "out/";
    fs::CreateDirectories(out_);
  }

  // smtp_peer.py on a free port; extra: its TLS and login options.
  bool StartPeer(std::vector<std::string> extra = {}) {
    // A new port for each start, so a peer started later in the same test does not depend on the
    // earlier port being released.
    port_ = test::FreePort();
    std::vector<std::string> args = {"/usr/bin/python3", SMTP_PEER_PATH, "--port",
                                     std::to_string(port_), "--out", out_};
    args.insert(args.end(), extra.begin(), extra.end());
    // emplace destroys a peer that is still held before it builds the new one.
    peer_.emplace(args, port_);
    return peer_->up();
  }

  // A self-signed certificate for name (a DNS name) and 127.0.0.1.
  void MakeCertificate(const std::string& stem, const std::string& name) {
    // Writes stem.key and stem.pem. As the certificate is self-signed, the same .pem file serves
    // both as the server's certificate and as the CA file a client needs to accept it.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -keyout '" +
                            data_.data() + stem + ".key' -out '" + data_.data() + stem +
                            ".pem' -subj '/CN=" + name + "' -addext 'subjectAltName=DNS:" +
                            name + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // A minimal valid job without attachment, login or explicit security; tests change the fields
  // they are about.
  MailJob Job(const std::string& host, int port) {
    MailJob job;
    job.to = "bob@example.com";
    job.from = "tav@example.com";
    job.subject = "New message";
    job.body = "Hello\r\n";
    job.mailHost = host;
    job.smtp.port = port;
    return job;
  }

  // Files are numbered from 1: 1.eml is the first mail as received and 1.env its envelope.
  std::string Received(int n, const std::string& ext = ".eml") {
    return test::ReadBytes(out_ + std::to_string(n) + ext);
  }

  MailboxData data_;
  std::string out_;
  int port_ = 0;
  std::optional<test::PeerServer> peer_;
};

// Compares the received mail with the expected text byte for byte, apart from the two headers that
// vary. The body has lines that start with a dot, so equality also proves that dots doubled for
// the transfer are single again on arrival.
TEST_F(SmtpClientTest, AiosmtpdReceivesTheNotificationExactly) {
  ASSERT_TRUE(StartPeer()) << "aiosmtpd did not start";
  const std::string ini = data_.AddMessage("Sales", 1, "false", "");
  // These values feed the %time% and %cid% placeholders of the template below.
  SetString(ini, "message", "time", "10:15:00");
  SetString(ini, "message", "cid", "42");
  const std::string wav = MessageAudioPath(ini);
  const Notification note =
      ComposeNotification(ini, "Call from %cid% at %time%\r\n.hidden line\r\n.\r\nend\r\n");
  MailJob job = Job("127.0.0.1", port_);
  job.subject = note.subject;
  job.body = note.body;
  job.attachments = {wav};

  RecordingObserver observer;
  ASSERT_TRUE(SendSmtpMail(job, observer)) << (observer.errors.empty() ? "" : observer.errors[0]);
  EXPECT_TRUE(observer.errors.empty());
  // The envelope file has the sender on the first line and the recipient on the second.
  EXPECT_EQ(Received(1, ".env"), "tav@example.com\nbob@example.com\n");

  // The expected text relies on the boundary being the same for each mail, so a change of it in
  // the client must be made here too.
  const std::string b = "gc0p4Jq0M2Yt08jU534c0";
  const std::string head =
      "MIME-Version: 1.0\r\nFrom: tav@example.com\r\nTo: bob@example.com\r\nSubject: " +
      note.subject + "\r\nX-Mailer: Tavlorn\r\n" +
      "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b +
      "\r\nContent-Type: text/plain\r\n\r\n" + note.body + "\r\n--" + b +
      "\r\nContent-Type: audio/wav; name=\"Sales ICM000001.wav\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"Sales ICM000001.wav\"\r\n\r\n";
  // The terminator's CR LF "." CR LF leaves one empty line after the closing boundary.
  const std::string tail = "\r\n--" + b + "--\r\n\r\n";
  // Date and Message-ID change with every mail: checked, then left out of the comparison.
  std::string mail = Received(1);
  for (const char* name : {"\r\nDate: ", "\r\nMessage-ID: <"}) {
    const std::size_t at = mail.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    // The search starts at at + 2 to pass the line break before the header and find the one that
    // ends it. Erasing up to there leaves one break: CR LF Date: x CR LF To becomes CR LF To. This
    // works as long as the header is a single line.
    mail.erase(at, mail.find("\r\n", at + 2) - at);
  }
  // Must hold before the attachment is cut out, since the lengths of head and tail are subtracted
  // from the size of the mail.
  ASSERT_TRUE(mail.starts_with(head)) << mail.substr(0, 900);
  ASSERT_TRUE(mail.ends_with(tail));
  EXPECT_TRUE(note.body.starts_with("Call from 42 at 10:15:00\r\n.hidden line\r\n.\r\nend\r\n"));

  // The attachment: lines of 76, and coreutils decodes it to the WAV byte for byte.
  const std::string base64 = mail.substr(head.size(), mail.size() - head.size() - tail.size());
  // Walks line by line, and at stays on the start of a line. A full line of 76 characters carries
  // 57 bytes; the last one may be shorter, so the length is checked only when more text follows.
  for (std::size_t at = 0; at + 2 < base64.size();) {
    const std::size_t eol = base64.find("\r\n", at);
    ASSERT_NE(eol, std::string::npos);
    if (eol + 2 < base64.size()) {
      ASSERT_EQ(eol - at, 76u) << "line at " << at;
    }
    at = eol + 2;
  }
  test::WriteBytes(data_.data() + "att.b64", base64);
  // The carriage returns are removed first because base64 -d rejects characters outside its
  // alphabet.
  const std::string decode = "tr -d '\\r' < '" + data_.data() + "att.b64' | base64 -d > '" +
                             data_.data() + "att.wav'";
  ASSERT_EQ(std::system(decode.c_str()), 0);
  EXPECT_EQ(test::ReadBytes(data_.data() + "att.wav"), test::ReadBytes(wav));

  const std::vector<std::string> statuses = {
      "0:Sending Email",
      "1:Opening socket",
      "1:Resolving mail host name",
      "1:Connecting to mail host",
      "1:SMTP handshake with mail host",
      "1:Sending Message Text",
      "1:Sending Message Attachment(s)",
      "1:Saying goodbye to mail host",
      "1:Closing the internet socket"};
  EXPECT_EQ(observer.statuses, statuses);
  // Progress may repeat a value but must not go back. It starts at 0 and the last value reported
  // is 0.95, not 1.
  ASSERT_GE(observer.progress.size(), 8u);
  EXPECT_EQ(observer.progress.front(), 0.0);
  EXPECT_EQ(observer.progress.back(), 0.95);
  for (std::size_t i = 1; i < observer.progress.size(); ++i)
    EXPECT_LE(observer.progress[i - 1], observer.progress[i]);
  // The attachment's own steps lie between 0.30 and 0.90.
  EXPECT_TRUE(std::any_of(observer.progress.begin(), observer.progress.end(),
                          [](double f) { return f > 0.30 && f < 0.90; }));
}

// Each case changes the reply to one step of the dialogue and leaves the rest of the script alone,
// so the reported error must belong to that step. For RCPT, 251 counts as success just as 250
// does.
TEST_F(SmtpClientTest, RepliesDecideTheResult) {
  struct Case {
    const char* verb;
    const char* reply;
    std::string_view error;  // empty: sent
  };
  const Case cases[] = {
      {"RCPT", "251 user not local; will forward\r\n", {}},
      {"RCPT", "550 no such user\r\n", err::kRcpt},
      {"GREETING", "554 go away\r\n", err::kGreeting},
      {"HELO", "502 no\r\n", err::kHelo},
      {"MAIL", "553 bad sender\r\n", err::kFrom},
      {"DATA", "451 later\r\n", err::kData},
      {"END", "554 rejected\r\n", err::kTerminator},
      // A reply of several lines is read whole.
      {"GREETING", "220-first\r\n220-second\r\n220 ready\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.reply);
    ScriptedSmtpServer server({{}, {{c.verb, c.reply}}});
    RecordingObserver observer;
    const bool sent = SendSmtpMail(Job("127.0.0.1", server.port()), observer);
    EXPECT_EQ(sent, c.error.empty());
    // A failure must report exactly one error, and a success none.
    EXPECT_EQ(observer.errors, c.error.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{std::string(c.error)});
    // A failed check ends the dialogue at once, without QUIT.
    const std::vector<std::string> commands = server.Commands();
    // After a refused greeting the client has sent nothing, so the list may be empty and back()
    // needs the guard.
    EXPECT_EQ(!commands.empty() && commands.back() == "QUIT", c.error.empty());
    if (c.error.empty()) {
      // HELO, MAIL, RCPT, DATA and QUIT: the lines of the message itself are not counted as
      // commands.
      ASSERT_EQ(commands.size(), 5u);
      EXPECT_TRUE(commands[0].starts_with("HELO "));
      EXPECT_EQ(commands[1], "MAIL FROM:<tav@example.com>");
      EXPECT_EQ(commands[2], "RCPT TO:<bob@example.com>");
      EXPECT_EQ(commands[3], "DATA");
    }
  }
}

TEST_F(SmtpClientTest, ServerThatNeverGreetsFailsAfterTheWait) {
  ScriptedSmtpServer server({{1}, {}});
  RecordingObserver observer;
  // Shrinks the wait to 60 idle ticks of 1 ms, so the time-out is reached quickly.
  SmtpTiming timing;
  timing.tickMs = 1;
  timing.maxIdleTicks = 60;
  EXPECT_FALSE(SendSmtpMail(Job("127.0.0.1", server.port()), observer, timing));
  EXPECT_EQ(observer.errors, std::vector<std::string>{std::string(err::kGreeting)});
  // Every tick of the wait asked whether to stop.
  EXPECT_GE(observer.stopCalls, 60);
  // The upper bound leaves room for the few polls outside the wait, but would catch a wait that
  // runs for twice the ticks.
  EXPECT_LT(observer.stopCalls, 80);
  // The client has to hear the greeting before it speaks, so HELO must not have been sent.
  EXPECT_TRUE(server.Commands().empty());
}

TEST_F(SmtpClientTest, StopEndsTheWait) {
  ScriptedSmtpServer server({{1}, {}});
  RecordingObserver observer;
  observer.stopAfter = 10;
  EXPECT_FALSE(SendSmtpMail(Job("127.0.0.1", server.port()), observer));
  // Stopped on the 11th poll, about half a second in at the default 50 ms tick; a
  // stopped mail shows no error.
  EXPECT_GE(observer.stopCalls, 11);
  // Allows up to two more polls while the client unwinds, but no further waiting.
  EXPECT_LE(observer.stopCalls, 13);
  EXPECT_TRUE(observer.errors.empty());
  // Stopped before the mail: nothing is sent at all.
  RecordingObserver stopped;
  stopped.stopAfter = 0;
  EXPECT_FALSE(SendSmtpMail(Job("127.0.0.1", server.port()), stopped));
  // The one connection belongs to the first mail; the second was stopped before it reached the
  // server.
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(SmtpClientTest, NoServer) {
  struct Case {
    std::string host;
    int port;
    std::string_view error;
  };
  // An empty host fails at name resolution, so its port is never used. The second row resolves,
  // but no server was started on its port, so the failure moves to the connect step.
  const Case cases[] = {
      {"", 25, err::kResolve},
      {"127.0.0.1", test::FreePort(), err::kConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    RecordingObserver observer;
    EXPECT_FALSE(SendSmtpMail(Job(c.host, c.port), observer));
    EXPECT_EQ(observer.errors, std::vector<std::string>{std::string(c.error)});
  }
}

// Runs the client against a peer that requires a login, with varied encryption, credentials and
// certificates. The error tells at which stage a mail was refused, and the out directory confirms
// that nothing was delivered in that case.
TEST_F(SmtpClientTest, SecureConnectionsAndLogin) {
  MakeCertificate("local", "localhost");
  MakeCertificate("other", "other.example");
  const std::string cert = data_.data() + "local.pem";
  struct Case {
    const char* what;
    std::vector<std::string> peer;  // options of smtp_peer.py
    SmtpSecurity security;
    std::string user, password, caFile;
    std::string_view error;  // empty: delivered
  };
  // The order matters, because the variants below replace values by position: 1 is the security
  // mode, 3 the certificate and 5 the key.
  const std::vector<std::string> starttls = {"--security", "starttls", "--cert", cert, "--key",
                                             data_.data() + "local.key", "--user", "ann",
                                             "--password", "s3cret pass"};
  std::vector<std::string> tls = starttls;
  tls[1] = "tls";
  std::vector<std::string> loginOnly = starttls;
  // With PLAIN withdrawn by the server, the client has to fall back to AUTH LOGIN.
  loginOnly.insert(loginOnly.end(), {"--exclude", "PLAIN"});
  std::vector<std::string> otherName = starttls;
  otherName[3] = data_.data() + "other.pem";
  otherName[5] = data_.data() + "other.key";
  // Failures show up at different stages. Without credentials the client skips the login and is
  // refused at MAIL. The certificate for another name is accepted as a CA, so the host name alone
  // makes it fail. Without encryption the server offers no usable login, which gives the method
  // error, not the wrong password error.
  const Case cases[] = {
      {"STARTTLS and AUTH PLAIN", starttls, SmtpSecurity::StartTls, "ann", "s3cret pass", cert, {}},
      {"STARTTLS and AUTH LOGIN", loginOnly, SmtpSecurity::StartTls, "ann", "s3cret pass", cert, {}},
      {"implicit TLS", tls, SmtpSecurity::Tls, "ann", "s3cret pass", cert, {}},
      {"wrong password", starttls, SmtpSecurity::StartTls, "ann", "wrong", cert, err::kAuth},
      {"server wants a login", starttls, SmtpSecurity::StartTls, "", "", cert, err::kFrom},
      {"self-signed certificate not trusted", starttls, SmtpSecurity::StartTls, "ann", "s3cret pass", "",
       err::kTls},
      {"certificate for another name", otherName, SmtpSecurity::StartTls, "ann", "s3cret pass",
       data_.data() + "other.pem", err::kTls},
      {"server wants STARTTLS", starttls, SmtpSecurity::None, "ann", "s3cret pass", "", err::kAuthMethod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each new peer numbers from 1 again, so a file left by the case before would pass for a
    // delivery.
    fs::DeleteFile(out_ + "1.eml");
    ASSERT_TRUE(StartPeer(c.peer)) << "aiosmtpd did not start";
    // Connects by name, unlike the other tests, because the certificate is checked against the
    // host given here.
    MailJob job = Job("localhost", port_);
    job.smtp.security = c.security;
    job.smtp.user = c.user;
    job.smtp.password = c.password;
    job.smtp.caFile = c.caFile;
    RecordingObserver observer;
    const bool sent = SendSmtpMail(job, observer);
    EXPECT_EQ(sent, c.error.empty());
    EXPECT_EQ(observer.errors, c.error.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{std::string(c.error)});
    EXPECT_EQ(fs::Exists(out_ + "1.eml"), sent);
    if (sent) {
      // The extra empty line comes from the terminator, as in the exact comparison above.
      EXPECT_TRUE(Received(1).ends_with("Hello\r\n\r\n"));
    }
    peer_.reset();
  }
}

TEST_F(SmtpClientTest, MainWindowProgressBoxAndErrorBox) {
  ui::ScriptedUi ui;
  // The fixture installs no UI, so this test registers its own. It is a local object and has to be
  // unregistered before the test returns.
  ui::SetCurrent(&ui);
  ScriptedSmtpServer refusing({{}, {{"RCPT", "550 no such user\r\n"}}});
  EXPECT_FALSE(SendSmtpMailWithProgress(Job("127.0.0.1", refusing.port())));
  ASSERT_EQ(ui.Progresses().size(), 1u);
  EXPECT_EQ(ui.Progresses()[0].title, "Email");
  const std::vector<std::string>& lines = ui.Progresses()[0].lines;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0:Sending Email");
  // The socket is closed and reported even after a refused recipient, so this is the last line on
  // failure too.
  EXPECT_EQ(lines.back(), "1:Closing the internet socket");
  // The observer's error text ends up in exactly one box, shown by the function itself and not by
  // the caller.
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].text, err::kRcpt);
  EXPECT_EQ(ui.Shown()[0].title, "Error");
  EXPECT_EQ(ui.Shown()[0].icon, ui::Icon::Exclamation);

  // Cancel while the server keeps silent: no error box.
  ui.Clear();
  ScriptedSmtpServer silent({{1}, {}});
  // The silent server gives no reply to end the wait, so the cancel does. It is treated as the
  // user's choice and not reported as an error.
  ui.CancelProgressAfter(8);
  EXPECT_FALSE(SendSmtpMailWithProgress(Job("127.0.0.1", silent.port())));
  EXPECT_TRUE(ui.Shown().empty());
  ui::SetCurrent(nullptr);
}

}  // namespace
}  // namespace tav
