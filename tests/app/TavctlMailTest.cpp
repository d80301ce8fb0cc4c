// tavctl notify and mail test as scripts use them, against a scripted SMTP peer on
// 127.0.0.1; the output lines are a documented contract.
#include "support/mailbox/ScriptedSmtpServer.h"
#include "support/mailbox/PeerServer.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "support/audio/WavBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tav {
namespace {

using test::ProgramResult;
using test::ScriptedSmtpServer;
using test::TempFolder;

class TavctlMailTest : public ::testing::Test {
 protected:
  // Only MailBoxes is made here; a test that reads Logs has to create that folder itself.
  void SetUp() override { std::filesystem::create_directories(dir.path() + "data/MailBoxes"); }

  ProgramResult Tavctl(std::vector<std::string> args) {
    args.insert(args.begin(), {TAVCTL_PATH, "--data", Data()});
    return test::RunProgram(std::move(args), dir.path());
  }
  std::string Data() const { return dir.path() + "data/"; }
  std::string Boxes() const { return Data() + "MailBoxes/"; }
  // Replaces the whole settings.ini with one [email] section, so nothing from an earlier call
  // survives. Each key in the argument must bring its own line end.
  void Settings(const std::string& emailKeys) {
    test::WriteBytes(Data() + "settings.ini", "[email]\r\n" + emailKeys);
  }
  // Keys for plain SMTP delivery to a local port. The text ends with a line break, so a test can
  // append further keys directly.
  std::string Smtp(int port) {
    return "usemapi=false\r\nmailhost=127.0.0.1\r\nsmtpport=" + std::to_string(port) +
           "\r\nfromemail=tav@example.com\r\n";
  }

  TempFolder dir;
};

TEST_F(TavctlMailTest, NotifyPrintsOneLinePerMessage) {
  ScriptedSmtpServer smtp;
  Settings(Smtp(smtp.port()));
  test::WriteBytes(Boxes() + "Sales.mbx",
                   "[mbx]\r\nsendemail=true\r\nemailaddress=bob@example.com\r\nsendemailaudio=false\r\n"
                   "unsentmessages=true\r\n");
  // Two marks make a message due: unsentmessages=true in the mailbox and sentemail=false in the
  // message's own ini.
  for (const char* n : {"000001", "000002"})
    test::WriteBytes(Boxes() + "Sales ICM" + n + ".ini", "[message]\r\ncid=42\r\nsentemail=false\r\n");
  // Without a sentemail key the message does not count as due, so the run below reports two mails
  // and not three.
  test::WriteBytes(Boxes() + "Sales ICM000003.ini", "[message]\r\ncid=42\r\n");

  ProgramResult r = Tavctl({"notify"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "email " + Boxes() + "Sales ICM000001.ini sent\n" + "email " + Boxes() +
                       "Sales ICM000002.ini sent\n");
  // Counted at the server, so the "sent" lines are checked against what really arrived.
  EXPECT_EQ(smtp.delivered(), 2);

  // Nothing flagged any more: nothing to do.
  r = Tavctl({"notify"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  // A failure: the reason follows, and the status is 1.
  Settings(Smtp(test::FreePort()));
  // The mailbox has to be flagged again, because a run that sends everything resets unsentmessages
  // to false.
  test::WriteBytes(Boxes() + "Sales.mbx",
                   "[mbx]\r\nsendemail=true\r\nemailaddress=bob@example.com\r\nunsentmessages=true\r\n");
  test::WriteBytes(Boxes() + "Sales ICM000004.ini", "[message]\r\nsentemail=false\r\n");
  r = Tavctl({"notify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "email " + Boxes() + "Sales ICM000004.ini failed Unable to connect to mail host server\n");

  EXPECT_EQ(Tavctl({"notify", "extra"}).status, 2);
}

// The mail server is down when the message is recorded and comes back later: the
// message stays due, is tried again and arrives, with headers a reader accepts.
TEST_F(TavctlMailTest, AMailThatFailedGoesOutWhenTheServerIsBack) {
  if (!std::filesystem::exists("/usr/lib/python3/dist-packages/aiosmtpd")) GTEST_SKIP() << "no aiosmtpd";
  // Chosen once and kept: the first run finds nobody on this port, and the server started later
  // must listen on the same one that settings.ini names.
  const int port = test::FreePort();
  Settings(Smtp(port));
  // Must exist before the logs are read back, since directory_iterator throws on a missing folder.
  std::filesystem::create_directories(Data() + "Logs");
  test::WriteBytes(Boxes() + "Sales.mbx",
                   "[mbx]\r\nsendemail=true\r\nemailaddress=bob@example.com\r\nunsentmessages=true\r\n");
  test::WriteBytes(Boxes() + "Sales ICM000001.ini", "[message]\r\ncid=42\r\nsentemail=false\r\n");
  // The mailbox has no sendemailaudio=false here, so this recording is expected as the audio/wav
  // part of the mail.
  test::WritePcm16Wav(Boxes() + "Sales ICM000001.wav", std::vector<std::int16_t>(8000, 0x1010));

  ProgramResult r = Tavctl({"notify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "email " + Boxes() + "Sales ICM000001.ini failed Unable to connect to mail host server\n");
  // Still due, and the mailbox is flagged for the next run.
  EXPECT_NE(test::ReadBytes(Boxes() + "Sales ICM000001.ini").find("sentemail=false"), std::string::npos);
  EXPECT_NE(test::ReadBytes(Boxes() + "Sales.mbx").find("unsentmessages=true"), std::string::npos);

  const std::string maildir = dir.path() + "maildir";
  // Started only now, between the two runs, so the same settings fail first and succeed
  // afterwards.
  test::PeerServer smtp(test::SmtpServerArgs(port, maildir), port);
  ASSERT_TRUE(smtp.up());
  r = Tavctl({"notify"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "email " + Boxes() + "Sales ICM000001.ini sent\n");
  EXPECT_NE(test::ReadBytes(Boxes() + "Sales.mbx").find("unsentmessages=false"), std::string::npos);
  // Both runs are in the call log.
  std::string logs;
  // All log files are joined, so the checks depend neither on their names nor on the order in
  // which the folder lists them.
  for (const auto& e : std::filesystem::directory_iterator(Data() + "Logs")) logs += test::ReadBytes(e.path());
  EXPECT_NE(logs.find("[Email Failed] Sales ICM000001: Unable to connect to mail host server"), std::string::npos)
      << logs;
  EXPECT_NE(logs.find("[Email Sent] Sales ICM000001"), std::string::npos) << logs;

  std::vector<std::filesystem::path> mails;
  // In a Maildir, freshly delivered mails lie in "new", one file each.
  for (const auto& e : std::filesystem::directory_iterator(maildir + "/new")) mails.push_back(e.path());
  // Stops the test before mails[0] is used on an empty list, and also shows that the retry
  // delivered one copy only.
  ASSERT_EQ(mails.size(), 1u);
  // A separate Python script parses the mail, so the headers and parts are judged by other code
  // than the code that wrote them.
  const ProgramResult parsed =
      test::RunProgram({"/usr/bin/python3", CHECK_MAIL_SCRIPT, mails[0].string()}, dir.path());
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.out,
            "date-has-zone True\n"
            "message-id True\n"
            "part text/plain - text True\n"
            "part audio/wav Sales ICM000001.wav riff True\n");
}

TEST_F(TavctlMailTest, MailTestPrintsEachStep) {
  ScriptedSmtpServer smtp;
  // The password is there only to be searched for: the last two checks require that it shows up in
  // neither output stream. The subject placeholder is filled with "Test", giving "Test for Test".
  Settings(Smtp(smtp.port()) + "smtpuser=\r\nsmtppass=hunter2\r\nsubject=Test for %mailboxname%\r\n");
  test::WriteBytes(Data() + "Email Template.txt", "Caller: %callername%\r\n");
  ProgramResult r = Tavctl({"mail", "test", "--to", "bob@example.com"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "via smtp 127.0.0.1 port " + std::to_string(smtp.port()) +
                " security none\n"
                "status: Sending Email\n"
                "status: Opening socket\n"
                "status: Resolving mail host name\n"
                "status: Connecting to mail host\n"
                "status: SMTP handshake with mail host\n"
                "status: Sending Message Text\n"
                "status: Saying goodbye to mail host\n"
                "status: Closing the internet socket\n"
                "sent\n");
  // Must hold before Messages()[0] is read below.
  ASSERT_EQ(smtp.Messages().size(), 1u);
  EXPECT_NE(smtp.Messages()[0].find("Subject: Test for Test\r\n"), std::string::npos);
  EXPECT_NE(smtp.Messages()[0].find("Caller: Test Message\r\n"), std::string::npos);
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
}

TEST_F(TavctlMailTest, MailTestFailures) {
  // The server refuses the recipient.
  ScriptedSmtpServer smtp({{}, {{"RCPT", "550 no such user\r\n"}}});
  Settings(Smtp(smtp.port()));
  // Also covers the --to=value form; the other tests pass the address as a separate argument.
  ProgramResult r = Tavctl({"mail", "test", "--to=nobody@example.com"});
  EXPECT_EQ(r.status, 1);
  // Only the tail is compared. The socket is closed even after the refusal, and "failed" is the
  // last line.
  EXPECT_TRUE(r.out.ends_with("status: SMTP handshake with mail host\n"
                              "error: Mail host server error (RCPT TO not accepted)\n"
                              "status: Closing the internet socket\n"
                              "failed\n"))
      << r.out;

  // The default hand-off to a mail program that is not there.
  Settings("sendmail=" + dir.path() + "no-sendmail\r\n");
  r = Tavctl({"mail", "test", "--to", "bob@example.com"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "via sendmail " + dir.path() +
                       "no-sendmail\n"
                       "status: Handing the mail to the mail program\n"
                       "error: No mail program at \"" +
                       dir.path() + "no-sendmail\" (set [email] sendmail, or usemapi=false)\nfailed\n");

  // Bad arguments and settings.
  EXPECT_EQ(Tavctl({"mail", "test"}).status, 2);
  EXPECT_EQ(Tavctl({"mail", "test", "--from", "x"}).status, 2);
  // SMTP is chosen but no mailhost is given. This counts as a bad setup with status 2, and the
  // reason goes to stderr, not into the step lines.
  Settings("usemapi=false\r\n");
  r = Tavctl({"mail", "test", "--to", "bob@example.com"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no mail host"), std::string::npos);
}

}  // namespace
}  // namespace tav
