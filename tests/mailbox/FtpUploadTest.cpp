// FTP upload, the index page and the remote clean-up against pyftpdlib on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "mailbox/FtpFind.h"
#include "mailbox/FtpSession.h"
#include "support/mailbox/MailboxTestData.h"
#include "support/mailbox/PeerServer.h"
#include "mailbox/WebIndex.h"
#include "store/Folders.h"
#include "store/Settings.h"

namespace tav {
namespace {

using test::MailboxData;

// Everything the index page holds before its first message row. It is compared byte for byte, so a
// change to the page's markup has to be made here as well.
constexpr std::string_view kPageHead =
    "<html><head><title>TAV Voice Mail Box</title><META HTTP-EQUIV=\"Content-Type\" "
    "CONTENT=\"text/html; charset=iso-8859-1\"></head><body><h3>TAV Voice Mail Box</h3><hr>"
    "<center><table border=0 cellspacing=0><tr><td><table border=0 cellspacing=0 width=550>"
    "<tr bgcolor=#bbddbb><td>DATE</td><td>TIME</td><td>CID</td><td>NAME</td><td>PLAY</td></tr>";

// Each test gets its own pyftpdlib over a local folder, so results are checked by reading that
// folder directly and not through the session under test.
class FtpUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = data_.data() + "ftproot/";
    fs::CreateDirectories(root_ + "web");
    port_ = test::FreePort();
    server_.emplace(test::FtpServerArgs(port_, root_, "ann", "pw"), port_);
    ASSERT_TRUE(server_->up()) << "pyftpdlib did not start";
  }

  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  // A path on the local disk, in the folder the server shows as "web".
  std::string Remote(const std::string& name) const { return root_ + "web/" + name; }

  std::string AddMessage(const std::string& mailbox, std::uint32_t n, const std::string& caller) {
    const std::string ini = data_.AddMessage(mailbox, n, "", "false");
    SetString(ini, "message", "date", "12/31/04");
    // The last digit of n becomes the seconds, so 7 gives 14:05:07 and 12 gives 14:05:02; the text
    // stays two digits wide.
    SetString(ini, "message", "time", "14:05:0" + std::to_string(n % 10));
    SetString(ini, "message", "callername", caller);
    return ini;
  }

  MailboxData data_;
  std::string root_;
  int port_ = 0;
  // Optional because the port is known only in SetUp. Declared after data_, so it is destroyed
  // before the data whose folder it serves.
  std::optional<test::PeerServer> server_;
};

TEST_F(FtpUploadTest, PublishUploadsTheMessageAndTheIndexAndRemovesStaleRecordings) {
  // Both modes share one server folder, so the second round starts with the files of the first and
  // must overwrite them correctly.
  for (const bool passive : {false, true}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    // The markup characters in the name check that the page escapes them.
    const std::string ini = AddMessage("Front Desk", 7, "<Ann & Co>");
    AddMessage("Front Desk", 8, "Bob");  // listed although not uploaded yet
    // Gives sales_icm000001.wav a living message, so the clean-up must spare it; the greeting
    // written next does the same for front_desk_ogm.wav.
    data_.AddMessage("Sales", 1, "", "");
    test::WriteBytes(data_.folder() + "Front Desk OGM.wav", test::PcmWav(8000, 10));
    // The first name has no message behind it. The second differs from a valid web name only in
    // case, which is enough to make it stale.
    const std::vector<std::string> stale = {"old_icm000001.wav", "Sales_ICM000001.wav"};
    // A message of another mailbox, a greeting, a file that is no recording, and the upload itself
    // must all survive.
    const std::vector<std::string> kept = {"sales_icm000001.wav", "front_desk_ogm.wav", "notes.txt",
                                           "front_desk_icm000007.wav"};
    for (const std::string& name : stale) test::WriteBytes(Remote(name), "stale");
    for (const std::string& name : kept) test::WriteBytes(Remote(name), "old");

    FtpSession session;
    session.SetPassive(passive);
    ASSERT_TRUE(session.Connect(Server(), "ann", "pw")) << session.LastError();
    // Publishing works in the session's current folder, so this has to come first.
    ASSERT_TRUE(session.SetDirectory("web")) << session.LastError();
    ASSERT_TRUE(PublishMessage(session, "Front Desk", ini, {})) << session.LastError();
    session.Close();

    // The file held "old" before, so equal bytes prove that the upload replaced it.
    EXPECT_EQ(test::ReadBytes(Remote("front_desk_icm000007.wav")), test::ReadBytes(MessageAudioPath(ini)));
    // Exact names here: the server's folder holds names that differ only in case.
    for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(Remote(name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(Remote(name))) << name;
    // The page: every message of the mailbox, caller names shown as text.
    const std::string page = test::ReadBytes(Remote("front_desk.html"));
    const std::string rows =
        "<tr><td>12/31/04</td><td>14:05:07</td><td>5557</td><td>&lt;Ann &amp; Co&gt;</td>"
        "<td><a href=\"front_desk_icm000007.wav\">Click to Play</a></td></tr>"
        "<tr><td>12/31/04</td><td>14:05:08</td><td>5558</td><td>Bob</td>"
        "<td><a href=\"front_desk_icm000008.wav\">Click to Play</a></td></tr>";
    EXPECT_EQ(page.substr(0, kPageHead.size() + rows.size()), std::string(kPageHead) + rows);
    // These 18 characters follow the second row at once, so no further row, such as one for the
    // Sales message, was added.
    EXPECT_EQ(page.substr(kPageHead.size() + rows.size(), 18), "</table></td></tr>");
    EXPECT_TRUE(page.ends_with("</body></html>"));
  }
}

TEST_F(FtpUploadTest, SessionOperations) {
  test::WriteBytes(root_ + "web/a.wav", "AAAA");
  // Lies outside "web" as the target for the names below that try to leave the folder.
  test::WriteBytes(root_ + "top.txt", "top");
  FtpSession session;
  EXPECT_FALSE(session.Put(data_.data() + "x", "x.wav"));  // not connected
  ASSERT_TRUE(session.Connect(Server(), "ann", "pw")) << session.LastError();
  // A refused folder change must leave the session usable, as the next call shows.
  EXPECT_FALSE(session.SetDirectory("missing"));
  ASSERT_TRUE(session.SetDirectory("web"));

  EXPECT_TRUE(session.Get("a.wav", data_.data() + "got.wav"));
  EXPECT_EQ(test::ReadBytes(data_.data() + "got.wav"), "AAAA");
  EXPECT_FALSE(session.Get("missing.wav", data_.data() + "none.wav"));
  // 550 is the FTP reply for a file that is not available.
  EXPECT_NE(session.LastError().find("550"), std::string::npos) << session.LastError();
  // A failed download must not leave an empty or partial local file.
  EXPECT_FALSE(fs::Exists(data_.data() + "none.wav"));
  EXPECT_NE(session.RemoteFileTime("a.wav"), 0u);
  // Zero means that no date could be had.
  EXPECT_EQ(session.RemoteFileTime("missing.wav"), 0u);

  // Names that would leave the folder or add a command are refused.
  for (const char* bad : {"../top.txt", "a.wav\r\nDELE top.txt", "..", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(session.Delete(bad));
    EXPECT_FALSE(session.Get(bad, data_.data() + "bad"));
  }
  // Seen from "web", "../top.txt" is exactly this file, so a delete that got through would show
  // here.
  EXPECT_TRUE(fs::Exists(root_ + "top.txt"));

  FtpFind find;
  // The pattern is in capitals and the file is not: matching ignores case.
  ASSERT_TRUE(find.First(session, "*.WAV"));
  EXPECT_EQ(find.Name(), "a.wav");
  EXPECT_FALSE(find.Next());
  EXPECT_TRUE(session.Delete("a.wav"));
  EXPECT_FALSE(fs::Exists(root_ + "web/a.wav"));
  // With the only match deleted, a search reports failure at once.
  EXPECT_FALSE(find.First(session, "*.wav"));

  // From the root again, then a failed upload of a file that is not there.
  ASSERT_TRUE(session.SetDirectory("/"));
  // This file exists only in the root, so getting it proves that "/" left "web".
  EXPECT_TRUE(session.Get("top.txt", data_.data() + "top.txt"));
  EXPECT_FALSE(session.Put(data_.data() + "missing.wav", "m.wav"));

  // A stopping worker ends an operation (the stop test is polled while curl works).
  FtpSession stopped;
  // Already true before the connect, so the very first operation is cut short.
  stopped.SetStopTest([] { return true; });
  EXPECT_FALSE(stopped.Connect(Server(), "ann", "pw"));
  EXPECT_NE(stopped.LastError().find("aborted"), std::string::npos) << stopped.LastError();

  // A wrong password fails (pyftpdlib answers after about 3 s).
  FtpSession wrong;
  EXPECT_FALSE(wrong.Connect(Server(), "ann", "nope"));
  // The password must not leak into the error text, which may end up in a report.
  EXPECT_EQ(wrong.LastError().find("nope"), std::string::npos);
  // A failed login leaves the session unconnected, so later calls are refused.
  EXPECT_FALSE(wrong.Put(data_.data() + "got.wav", "x.wav"));
}

TEST(WebName, Names) {
  // Letters become lower case and blanks become underscores; the two helpers for messages and
  // pages then add ".wav" or ".html", while WebName adds nothing.
  EXPECT_EQ(MessageWebName("Front Desk ICM000007"), "front_desk_icm000007.wav");
  EXPECT_EQ(IndexPageWebName("Front Desk"), "front_desk.html");
  EXPECT_EQ(WebName("Sales ICM000012"), "sales_icm000012");
}

}  // namespace
}  // namespace tav
