// The mail hand-off through a real mail submission program: msmtp as "sendmail",
// delivering to aiosmtpd on 127.0.0.1.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "support/mailbox/MailboxTestData.h"
#include "mailbox/MapiMail.h"
#include "support/mailbox/PeerServer.h"
#include "store/Folders.h"
#include "store/Settings.h"

namespace tav {
namespace {

// Delivered mails appear as files in the maildir's new directory. With the error_code overload a
// directory that does not exist yet gives an empty result instead of an exception, so this can be
// called before the first delivery. Directory order is unspecified, so an index is meaningful only
// when a single mail is expected.
std::vector<std::string> Mails(const std::string& maildir) {
  std::vector<std::string> mails;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(maildir + "new", ec)) {
    mails.push_back(test::ReadBytes(e.path().string()));
  }
  return mails;
}

// A wrapper script named as the mail program; mode 700.
std::string WriteScript(const std::string& path, const std::string& text) {
  test::WriteBytes(path, "#!/bin/sh\n" + text + "\n");
  ::chmod(path.c_str(), 0700);
  // Returning the path lets a caller write the script and store it as the setting in one
  // expression.
  return path;
}

// Each test gets its own SMTP server, maildir and mail program. SetUp starts the server first and
// then points the sendmail setting at a wrapper for that port. If the server does not come up, the
// fatal assertion ends SetUp and GoogleTest skips the test body.
class MapiMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    maildir_ = data_.data() + "maildir/";
    smtpPort_ = test::FreePort();
    // The port and directory are known only here, so the server is held in an optional and built
    // late.
    server_.emplace(test::SmtpServerArgs(smtpPort_, maildir_), smtpPort_);
    ASSERT_TRUE(server_->up()) << "aiosmtpd did not start";
    UseMailProgram(smtpPort_);
  }

  // msmtp with a private config (mode 600, as msmtp insists) behind a wrapper.
  void UseMailProgram(int port) {
    const std::string conf = data_.data() + "msmtprc";
    test::WriteBytes(conf, "account local\nhost 127.0.0.1\nport " + std::to_string(port) +
                               "\nauth off\ntls off\nfrom tavlorn@localhost\naccount default : local\n");
    ::chmod(conf.c_str(), 0600);
    // The wrapper adds the private config and hands the caller's arguments on unchanged through
    // "$@". With exec, msmtp replaces the shell, so its exit status is what the caller sees.
    const std::string wrapper =
        WriteScript(data_.data() + "sendmail", "exec /usr/bin/msmtp -C '" + conf + "' \"$@\"");
    Write(SettingsFile(), keys::kEmailSendmail, wrapper);
  }

  // Delivery may finish after the mail program has returned, so this polls 200 times at 20 ms,
  // about 4 seconds at most, and returns early once enough mails are there.
  bool WaitForMails(std::size_t n) {
    for (int i = 0; i < 200 && Mails(maildir_).size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Mails(maildir_).size() >= n;
  }

  test::MailboxData data_;
  std::string maildir_;
  int smtpPort_ = 0;
  std::optional<test::PeerServer> server_;
};

// Follows one mail from the hand-off to the maildir. The recipient is checked in X-RcptTo, which
// aiosmtpd fills from the envelope, so this also shows that the SMTP: prefix was removed. Text
// after the lone dot must still be in the delivered file.
TEST_F(MapiMailTest, DeliversTheMimeMessageWithItsAttachment) {
  const std::string ini = data_.AddMessage("Sales", 1, "false", "");
  const std::string wav = data_.folder() + "Sales ICM000001.wav";
  // A line holding only a dot must not end the message early.
  ASSERT_TRUE(SendMapiMail("SMTP:bob@example.com", "New message", "First line\r\n.\r\nAfter the dot\r\n",
                           wav));
  ASSERT_TRUE(WaitForMails(1));
  const std::string mail = Mails(maildir_)[0];
  EXPECT_NE(mail.find("X-RcptTo: bob@example.com"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: New message"), std::string::npos);
  EXPECT_NE(mail.find("After the dot"), std::string::npos);
  EXPECT_NE(mail.find("Sales ICM000001.wav"), std::string::npos);
  EXPECT_NE(mail.find("Content-Transfer-Encoding: base64"), std::string::npos);
  // The sender comes from the mail program's account.
  EXPECT_NE(mail.find("tavlorn@localhost"), std::string::npos);
}

// Without an attachment the mail must stay a simple one, so the multipart type has to be absent.
TEST_F(MapiMailTest, PlainAddressAndNoAttachment) {
  ASSERT_TRUE(SendMapiMail("carol@example.com", "Hello", "Body\r\n", std::nullopt));
  ASSERT_TRUE(WaitForMails(1));
  const std::string mail = Mails(maildir_)[0];
  EXPECT_NE(mail.find("X-RcptTo: carol@example.com"), std::string::npos);
  EXPECT_EQ(mail.find("multipart/mixed"), std::string::npos);
}

TEST_F(MapiMailTest, BareProgramNameIsLookedUpInPath) {
  const std::string bin = data_.data() + "bin/";
  fs::CreateDirectories(bin);
  const std::string conf = data_.data() + "msmtprc";  // written by SetUp
  WriteScript(bin + "tav-test-sendmail", "exec /usr/bin/msmtp -C '" + conf + "' \"$@\"");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  Write(SettingsFile(), keys::kEmailSendmail, "tav-test-sendmail");
  EXPECT_TRUE(IsMailClientAvailable());
  EXPECT_TRUE(SendMapiMail("carol@example.com", "Hello", "Body\r\n", std::nullopt));
  ::setenv("PATH", oldPath.c_str(), 1);
  // With the old PATH back, the same setting no longer resolves. This shows that the lookup runs
  // afresh on each call and that the first result came from the added directory.
  EXPECT_FALSE(IsMailClientAvailable());
  EXPECT_TRUE(WaitForMails(1));
}

// Covers failures before the program starts, such as a missing program or an unusable address, and
// one reported by the program itself. All must return false and leave the maildir empty.
TEST_F(MapiMailTest, FailuresSendNothing) {
  struct Case {
    const char* what;
    std::string program;  // "" keeps the working one
    std::string to;
  };
  const std::string closed = data_.data() + "closed";
  {
    // msmtp that cannot reach its server exits with an error status.
    const std::string conf = data_.data() + "closedrc";
    // FreePort supplies a port on which no server was started, so msmtp's connection is refused.
    test::WriteBytes(conf, "account default\nhost 127.0.0.1\nport " +
                               std::to_string(test::FreePort()) +
                               "\nauth off\ntls off\nfrom x@localhost\n");
    ::chmod(conf.c_str(), 0600);
    WriteScript(closed, "exec /usr/bin/msmtp -C '" + conf + "' \"$@\"");
  }
  const Case cases[] = {
      {"no mail program", data_.data() + "missing", "bob@example.com"},
      {"setting emptied", "-", "bob@example.com"},
      {"address type other than SMTP", "", "EX:/o=Org/cn=bob"},
      {"empty address", "", ""},
      {"program fails", closed, "bob@example.com"},
  };
  // Read before the loop, because the loop overwrites this setting on each pass.
  const std::string working = Read(SettingsFile(), keys::kEmailSendmail);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty program field keeps the working wrapper, so those rows fail because of the address
    // alone. A dash stores an empty setting.
    Write(SettingsFile(), keys::kEmailSendmail,
          c.program.empty() ? working : (c.program == "-" ? "" : c.program));
    EXPECT_FALSE(SendMapiMail(c.to, "s", "b", std::nullopt));
  }
  // Gives a mail sent by mistake time to arrive; without the pause the empty check could pass too
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Mails(maildir_).empty());
}

TEST_F(MapiMailTest, StopEndsAProgramThatHangs) {
  // With exec, sleep takes the place of the shell, so ending the started process ends the sleep
  // too.
  Write(SettingsFile(), keys::kEmailSendmail, WriteScript(data_.data() + "hang", "exec sleep 30"));
  const auto start = std::chrono::steady_clock::now();
  // Turns true after 200 ms. The 5 second limit below is far under the 30 second sleep, so passing
  // it means the program was ended, not waited for.
  auto stop = [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200); };
  EXPECT_FALSE(SendMapiMail("bob@example.com", "s", "b", std::nullopt, stop));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Without a stop the time-out ends it.
  SendmailTiming timing;
  timing.timeoutMs = 300;
  EXPECT_FALSE(SendMapiMail("bob@example.com", "s", "b", std::nullopt, {}, timing));
}

// The prefix is optional and matched without case. Another address type, or a prefix with nothing
// behind it, gives no recipient.
TEST(HandOffRecipient, SmtpPrefixRule) {
  EXPECT_EQ(HandOffRecipient("bob@example.com"), "bob@example.com");
  EXPECT_EQ(HandOffRecipient("SMTP:bob@example.com"), "bob@example.com");
  EXPECT_EQ(HandOffRecipient("smtp:bob@example.com"), "bob@example.com");
  EXPECT_EQ(HandOffRecipient("FAX:12345"), std::nullopt);
  EXPECT_EQ(HandOffRecipient("SMTP:"), std::nullopt);
}

}  // namespace
}  // namespace tav
