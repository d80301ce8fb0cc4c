// The notification worker over real peers: a scripted SMTP server (for holds and
// stops), pyftpdlib, and a sendmail stand-in.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "mailbox/FtpSession.h"
#include "support/mailbox/MailboxTestData.h"
#include "mailbox/MapiMail.h"
#include "mailbox/NotificationDispatcher.h"
#include "support/mailbox/PeerServer.h"
#include "support/mailbox/ScriptedSmtpServer.h"
#include "mailbox/SmtpMailJob.h"
#include "platform/loop/VirtualLoop.h"
#include "store/Folders.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace tav {
namespace {

using test::MailboxData;
using test::ScriptedSmtpServer;

// What the worker did, in order, from any thread.
class Events {
 public:
  void Add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  // Returns a copy made under the lock, so a test can compare the list while the worker may still
  // be adding to it.
  std::vector<std::string> Get() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Mutable because the const Get has to lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Cuts a path down to the bare file name, so an expected event can be written as "email Sales
// ICM000000 sent" with no folder or extension in it.
std::string Name(const std::string& path) { return SplitPath(path).name; }

// The fixture is its own DispatcherNotify, so removals land in the same event list as sends and
// their order can be compared. Only a test that calls SetNotify gets them.
class DispatcherTest : public ::testing::Test, public DispatcherNotify {
 protected:
  void SetUp() override {
    const std::string settings = SettingsFile();
    // Selects the SMTP path; MailProgramWhenChosen turns this round. The SMTP port is left open
    // here because each test has its own server, or none.
    Write(settings, keys::kEmailUseMapi, false);
    Write(settings, keys::kEmailMailHost, "127.0.0.1");
    Write(settings, keys::kEmailFromEmail, "tav@example.com");
    // %cid% becomes the caller's number: message 1 of a mailbox is mailed as "Message from 5551".
    test::WriteBytes(data_.data() + "Email Template.txt", "Message from %cid%\r\n");
    // One line per attempted send, with the reason added only on failure, as in "email Sales
    // ICM000001 failed stopped".
    dispatcher_.SetReport([this](const DispatchOutcome& o) {
      events_.Add(std::string(o.kind == DispatchOutcome::Kind::Email ? "email " : "ftp ") +
                  Name(o.iniPath) + (o.sent ? " sent" : " failed " + o.reason));
    });
    // Stands in for the real update check, so the event list shows whether and when a run reached
    // that step without any server being asked.
    dispatcher_.SetRemoteUpdateHook([this](FtpSession&, const NotificationDispatcher::StopTest&) {
      events_.Add("remote update");
    });
  }

  // The suffix turns up only if the ini still exists at the time of the call. An expected "removed
  // Sales ICM000000" therefore also checks that the file was deleted before the notification.
  void OnMessageRemoved(const std::string& iniPath) override {
    events_.Add("removed " + Name(iniPath) + (fs::Exists(iniPath) ? " (still there)" : ""));
  }

  void UseSmtpPort(int port) { Write(SettingsFile(), keys::kEmailSmtpPort, port); }

  // A mailbox with new messages, as the recorder leaves it.
  std::string Mailbox(const std::string& name, bool email, bool ftp) {
    const std::string mbx = data_.AddMailbox(name);
    Write(mbx, keys::mbx::kSendEmail, email);
    Write(mbx, keys::mbx::kEmailAddress, "owner@example.com");
    Write(mbx, keys::mbx::kSendFtp, ftp);
    // Runs after the first visit only flagged mailboxes, so a test for an unflagged one has to
    // clear this again.
    Write(mbx, keys::mbx::kUnsentMessages, true);
    return mbx;
  }
  // "false" in a sent flag means the message is still to be sent that way. An empty value means it
  // was never meant to be, and Flag then reads "missing".
  std::string Message(const std::string& mailbox, std::uint32_t n, bool email, bool ftp) {
    return data_.AddMessage(mailbox, n, email ? "false" : "", ftp ? "false" : "");
  }
  static std::string Flag(const std::string& ini, std::string_view key) {
    return GetString(ini, "message", key, "missing");
  }

  bool WaitUntilIdle(VirtualLoop* loop = nullptr) {
    // With a loop given, the wait has to run it: the worker holds until each removal has been
    // handled there, so merely polling the thread state would never see it finish.
    if (loop) return loop->RunUntilReal([&] { return !dispatcher_.IsThreadRunning(); }, 20000);
    return ScriptedSmtpServer::WaitFor([&] { return !dispatcher_.IsThreadRunning(); }, 20000);
  }

  MailboxData data_;
  Events events_;
  // Declared last and so destroyed first, while the event list its callbacks write to still
  // exists.
  NotificationDispatcher dispatcher_;
};

TEST_F(DispatcherTest, EmailPassBeforeFtpPassWithEveryFlag) {
  ScriptedSmtpServer smtp;
  UseSmtpPort(smtp.port());
  const std::string root = data_.data() + "ftproot/";
  fs::CreateDirectories(root + "web");
  const int ftpPort = test::FreePort();
  test::PeerServer ftp(test::FtpServerArgs(ftpPort, root, "ann", "pw"), ftpPort);
  ASSERT_TRUE(ftp.up()) << "pyftpdlib did not start";

  const std::string mbx = Mailbox("Front Desk", true, true);
  Write(mbx, keys::mbx::kFtpServer, "127.0.0.1:" + std::to_string(ftpPort));
  Write(mbx, keys::mbx::kFtpUser, "ann");
  Write(mbx, keys::mbx::kFtpPass, "pw");
  Write(mbx, keys::mbx::kFtpDir, "web");
  const std::string m1 = Message("Front Desk", 1, true, true);
  const std::string m2 = Message("Front Desk", 2, true, true);
  const std::string m3 = Message("Front Desk", 3, false, false);  // nothing due
  const std::string noAudioMbx = Mailbox("No Audio", true, false);
  // Sends the text alone, which is why the third mail is checked for having no multipart body.
  Write(noAudioMbx, keys::mbx::kSendEmailAudio, false);
  const std::string m4 = Message("No Audio", 1, true, false);
  // A mailbox the recorder has not flagged is not visited.
  const std::string quietMbx = Mailbox("Quiet", true, false);
  Write(quietMbx, keys::mbx::kUnsentMessages, false);
  const std::string m5 = Message("Quiet", 1, true, false);

  // Runs the pass on the test's own thread, so everything can be checked as soon as it returns.
  // The stop test never asks for an end.
  dispatcher_.RunPass([] { return false; });

  // Within a mailbox all mails go out before the first upload, and a mailbox is finished before
  // the next begins. The update check comes last. Message 3 and the Quiet mailbox leave no event.
  EXPECT_EQ(events_.Get(), (std::vector<std::string>{
                               "email Front Desk ICM000001 sent", "email Front Desk ICM000002 sent",
                               "ftp Front Desk ICM000001 sent", "ftp Front Desk ICM000002 sent",
                               "email No Audio ICM000001 sent", "remote update"}));
  for (const std::string& ini : {m1, m2}) {
    EXPECT_EQ(Flag(ini, "sentemail"), "true");
    EXPECT_EQ(Flag(ini, "sentftp"), "true");
    EXPECT_EQ(Flag(ini, "compressed"), "true");
  }
  EXPECT_EQ(Flag(m3, "sentemail"), "missing");
  EXPECT_EQ(Flag(m3, "sentftp"), "missing");
  EXPECT_EQ(Flag(m4, "sentemail"), "true");
  // Still due, because its mailbox was not flagged and so was not looked into.
  EXPECT_EQ(Flag(m5, "sentemail"), "false");
  // Cleared because nothing in the mailbox is left to send.
  EXPECT_EQ(Read(mbx, keys::mbx::kUnsentMessages), false);
  EXPECT_EQ(Read(quietMbx, keys::mbx::kUnsentMessages), false);

  const std::vector<std::string> mails = smtp.Messages();
  // Two mails from Front Desk and one from No Audio, in sending order, so index 2 below is the one
  // without a recording.
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_NE(mails[0].find("filename=\"Front Desk ICM000001.wav\""), std::string::npos);
  EXPECT_NE(mails[0].find("Message from 5551\r\n"), std::string::npos);
  EXPECT_EQ(mails[2].find("multipart"), std::string::npos);
  EXPECT_TRUE(fs::IsFile(root + "web/front_desk_icm000001.wav"));
  EXPECT_TRUE(fs::IsFile(root + "web/front_desk_icm000002.wav"));
  // The page lists the whole mailbox, so message 3 has a row although it was not due for upload.
  EXPECT_NE(test::ReadBytes(root + "web/front_desk.html").find("front_desk_icm000003.wav"),
            std::string::npos);
}

TEST_F(DispatcherTest, FailuresLeaveTheMessageDue) {
  UseSmtpPort(test::FreePort());  // nothing listens
  const std::string mbx = Mailbox("Sales", true, true);
  // With delete after sending switched on, a failed send must still keep both files; the IsFile
  // checks below cover that.
  Write(mbx, keys::mbx::kSendEmailDelete, true);
  Write(mbx, keys::mbx::kFtpServer, "127.0.0.1:" + std::to_string(test::FreePort()));
  const std::string ini = Message("Sales", 0, true, true);
  // Without the attachment a failed send leaves the message due as well.
  const std::string plainMbx = Mailbox("Support", true, false);
  Write(plainMbx, keys::mbx::kSendEmailAudio, false);
  const std::string plain = Message("Support", 0, true, false);

  // The result tells the caller that messages are left over, not that the pass itself went wrong.
  EXPECT_TRUE(dispatcher_.RunPass([] { return false; })) << "something is still due";

  const std::vector<std::string> events = events_.Get();
  // A failed mail neither holds back the upload of the same message nor the mails of the next
  // mailbox, so all three attempts are reported.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "email Sales ICM000000 failed Unable to connect to mail host server");
  // Only the start is compared, since the rest is the text of the connection error.
  EXPECT_TRUE(events[1].starts_with("ftp Sales ICM000000 failed connect: ")) << events[1];
  EXPECT_EQ(events[2], "email Support ICM000000 failed Unable to connect to mail host server");
  EXPECT_EQ(Flag(ini, "sentemail"), "false");
  EXPECT_EQ(Flag(ini, "sentftp"), "false");
  EXPECT_EQ(Flag(plain, "sentemail"), "false");
  EXPECT_TRUE(fs::IsFile(ini));
  EXPECT_TRUE(fs::IsFile(MessageAudioPath(ini)));
  // Flagged again, so the next run tries once more.
  EXPECT_EQ(Read(mbx, keys::mbx::kUnsentMessages), true);
  EXPECT_EQ(Read(plainMbx, keys::mbx::kUnsentMessages), true);
}

// A message an earlier run left due, in a mailbox whose flag was cleared then (as
// older versions left it): the first run of the program finds it, later runs look only
// where a mailbox is flagged, and each run says whether anything is still due.
TEST_F(DispatcherTest, TheFirstRunSendsWhatIsPendingEverywhere) {
  ScriptedSmtpServer smtp;
  UseSmtpPort(smtp.port());
  const std::string mbx = Mailbox("Sales", true, false);
  Write(mbx, keys::mbx::kSendEmailAudio, false);
  // The message below is due while its mailbox says nothing is, so only a search of every mailbox
  // can find it.
  Write(mbx, keys::mbx::kUnsentMessages, false);
  const std::string ini = Message("Sales", 0, true, false);
  std::vector<bool> done;
  std::mutex doneLock;
  // The callback may come from the worker thread, hence the lock. It refers to locals of this
  // test, so no run may outlast the test body.
  dispatcher_.SetRunDone([&](bool pending) {
    std::lock_guard lock(doneLock);
    done.push_back(pending);
  });
  dispatcher_.Start();
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(Flag(ini, "sentemail"), "true");
  EXPECT_EQ(smtp.delivered(), 1);

  const std::string later = Message("Sales", 1, true, false);  // unflagged mailbox
  // Second run of the same dispatcher: it goes by the mailbox flag alone and passes over the new
  // message.
  dispatcher_.Start();
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(Flag(later, "sentemail"), "false") << "only the first run looks everywhere";
  // With the server's port swapped for one where nothing listens and the mailbox flagged, the
  // third run finds the message but cannot send it.
  UseSmtpPort(test::FreePort());
  Write(mbx, keys::mbx::kUnsentMessages, true);
  dispatcher_.Start();
  ASSERT_TRUE(WaitUntilIdle());
  std::lock_guard lock(doneLock);
  // Run one sent its message: false. Run two also says false although a message is due, because it
  // did not look into the unflagged mailbox. Run three tried that message and failed: true.
  EXPECT_EQ(done, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(Read(mbx, keys::mbx::kUnsentMessages), true);
}

TEST_F(DispatcherTest, DeleteAfterSendingWaitsForTheMainWindow) {
  ScriptedSmtpServer smtp;
  UseSmtpPort(smtp.port());
  const std::string mbx = Mailbox("Sales", true, false);
  Write(mbx, keys::mbx::kSendEmailDelete, true);
  const std::string m0 = Message("Sales", 0, true, false);
  const std::string m1 = Message("Sales", 1, true, false);

  VirtualLoop loop;
  // Removals are now delivered on this loop instead of being left out, so the loop must be run
  // while the worker is active.
  dispatcher_.SetNotify(this, &loop);
  dispatcher_.Start();
  ASSERT_TRUE(WaitUntilIdle(&loop));
  // The loop is a local and goes away before the dispatcher does, so the dispatcher has to let go
  // of it first.
  dispatcher_.SetNotify(nullptr, nullptr);

  // Each removal is handled on the loop before the worker goes on.
  EXPECT_EQ(events_.Get(), (std::vector<std::string>{"email Sales ICM000000 sent", "removed Sales ICM000000",
                                                     "email Sales ICM000001 sent", "removed Sales ICM000001",
                                                     "remote update"}));
  EXPECT_FALSE(fs::Exists(m0));
  EXPECT_FALSE(fs::Exists(MessageAudioPath(m0)));
  EXPECT_FALSE(fs::Exists(m1));
  EXPECT_EQ(smtp.delivered(), 2);
}

TEST_F(DispatcherTest, StopDuringTheSecondOfThreeMessages) {
  ScriptedSmtpServer smtp({{2}, {}});  // the second mail's server never greets
  UseSmtpPort(smtp.port());
  const std::string mbx = Mailbox("Sales", true, false);
  const std::string m[3] = {Message("Sales", 0, true, false), Message("Sales", 1, true, false),
                            Message("Sales", 2, true, false)};

  dispatcher_.Start();
  // Once the second connection is open, the first mail is done and the second is under way, so the
  // stop is sure to fall in the middle of a send.
  ASSERT_TRUE(ScriptedSmtpServer::WaitFor([&] { return smtp.connections() == 2; }));
  // The events are read straight afterwards, so this relies on Stop returning only when the worker
  // has ended.
  EXPECT_TRUE(dispatcher_.Stop());

  // An interrupted send is reported as a failure with the reason "stopped". The third message is
  // not tried, and a stopped run skips the update check.
  EXPECT_EQ(events_.Get(), (std::vector<std::string>{"email Sales ICM000000 sent",
                                                     "email Sales ICM000001 failed stopped"}));
  EXPECT_EQ(Flag(m[0], "sentemail"), "true");
  EXPECT_EQ(Flag(m[1], "sentemail"), "false");
  EXPECT_EQ(Flag(m[2], "sentemail"), "false");
  // Two messages are still due, so the mailbox has to be flagged for the next run.
  EXPECT_EQ(Read(mbx, keys::mbx::kUnsentMessages), true);
  EXPECT_EQ(smtp.connections(), 2);
}

TEST_F(DispatcherTest, MessageDeletedDuringItsSendStaysDeleted) {
  // Here it is the first connection that is held, so the worker is stuck in its only send.
  ScriptedSmtpServer smtp({{1}, {}});
  UseSmtpPort(smtp.port());
  const std::string mbx = Mailbox("Sales", true, false);
  const std::string ini = Message("Sales", 0, true, false);

  dispatcher_.Start();
  ASSERT_TRUE(ScriptedSmtpServer::WaitFor([&] { return smtp.connections() == 1; }));
  // The owner deletes it from the main window while the server keeps the worker waiting.
  ASSERT_TRUE(DeleteMessageFiles(ini));
  EXPECT_TRUE(dispatcher_.Stop());

  EXPECT_EQ(events_.Get(), (std::vector<std::string>{"email Sales ICM000000 failed stopped"}));
  // Would fail if the worker wrote a flag back after the broken send and so created the ini anew.
  EXPECT_FALSE(fs::Exists(ini));
  // The interrupted send alone keeps the flag set, even though the message behind it is gone.
  EXPECT_EQ(Read(mbx, keys::mbx::kUnsentMessages), true);
}

TEST_F(DispatcherTest, SecondStartWhileRunningStartsNothing) {
  ScriptedSmtpServer smtp({{1}, {}});
  UseSmtpPort(smtp.port());
  const std::string mbx = Mailbox("Sales", true, false);
  Message("Sales", 0, true, false);

  dispatcher_.Start();
  // The held connection guarantees that the worker is still busy when the second Start comes.
  ASSERT_TRUE(ScriptedSmtpServer::WaitFor([&] { return smtp.connections() == 1; }));
  // A new message arrives meanwhile; its start request is absorbed by this run.
  Write(mbx, keys::mbx::kUnsentMessages, true);
  dispatcher_.Start();
  EXPECT_TRUE(dispatcher_.IsThreadRunning());
  // Lets the held server go on, so the first send can finish.
  smtp.Release();
  ASSERT_TRUE(WaitUntilIdle());
  // One mail and one update check: the second Start neither began a run beside the first nor
  // queued one after it.
  EXPECT_EQ(events_.Get(), (std::vector<std::string>{"email Sales ICM000000 sent", "remote update"}));
  EXPECT_EQ(smtp.connections(), 1);
  // The flag set during the run waits for the next one.
  EXPECT_EQ(Read(mbx, keys::mbx::kUnsentMessages), true);
}

TEST_F(DispatcherTest, MailProgramWhenChosen) {
  // Overrides the choice made in SetUp. No SMTP server is started, so the mail can only arrive
  // through the script.
  Write(SettingsFile(), keys::kEmailUseMapi, true);
  const std::string script = data_.data() + "sendmail";
  const std::string got = data_.data() + "handed.txt";
  test::WriteBytes(script, "#!/bin/sh\n[ \"$1 $2\" = \"-t -oi\" ] || exit 3\ncat > '" + got + "'\n");
  ::chmod(script.c_str(), 0700);
  Write(SettingsFile(), keys::kEmailSendmail, script);
  Mailbox("Sales", true, false);
  const std::string ini = Message("Sales", 0, true, false);

  dispatcher_.RunPass([] { return false; });

  EXPECT_EQ(Flag(ini, "sentemail"), "true");
  const std::string mail = test::ReadBytes(got);
  // The address is followed directly by a bare newline: mail handed to the program has no carriage
  // returns there, unlike the text sent over SMTP.
  EXPECT_NE(mail.find("\nTo: owner@example.com\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("filename=\"Sales ICM000000.wav\""), std::string::npos);
}

}  // namespace
}  // namespace tav
