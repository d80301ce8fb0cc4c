// Message waiting against SIPp, each test in a network namespace of its own: a phone
// that subscribes to the Default mailbox and sees its lamp follow the messages left
// and read, refreshes, unsubscribes and hears nothing more; a subscription that runs
// out; a phone named in mwinotify; a subscriber outside allowfrom. The NOTIFYs are read
// from SIPp's message trace and their bodies parsed, not compared as text.
#include <gtest/gtest.h>

#include <chrono>


#include "platform/sip/MessageWaiting.h"
#include "support/sip/SipSippFixture.h"

namespace tav::sip {
namespace {

using test::Notify;
using test::NotifiesIn;

class SipMwi : public SipProviderSipp {
 protected:
  void SetUp() override {
    SipProviderSipp::SetUp();
    if (IsSkipped()) return;
    mailboxes = folder / "MailBoxes/";
    std::filesystem::create_directories(mailboxes);
    std::ofstream(mailboxes + "Default.mbx") << "[mbx]\r\nsendemail=false\r\n";
    SetMailboxFolder(mailboxes);
  }
  void TearDown() override {
    SipProviderSipp::TearDown();
    SetMailboxFolder("");
  }
  void WriteMessage(int number, bool read) {
    char name[64];
    std::snprintf(name, sizeof name, "Default ICM%06d.ini", number);
    std::ofstream(mailboxes + name) << "[message]\r\nmailboxname=Default\r\nread=" << (read ? "true" : "false") << "\r\n";
  }
  std::vector<Notify> Notifies() { return NotifiesIn(tav::test::ReadBytes(folder / "msg.log")); }
  // Waits for the nth NOTIFY; returns it (empty when it did not come in time).
  Notify WaitNotify(std::size_t n, int ms = 2500) {
    std::vector<Notify> all;
    test::RunUntil(loop, [&] { return (all = Notifies()).size() >= n; }, ms);
    return all.size() >= n ? all[n - 1] : Notify{};
  }

  std::string mailboxes;
};

TEST_F(SipMwi, TheLampFollowsTheMailboxUntilThePhoneUnsubscribes) {
  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_subscribe.xml",
                        {"127.0.0.1:5070", "-trace_msg", "-message_file", folder / "msg.log", "-timeout", "30s"}));
  Notify n = WaitNotify(1);
  EXPECT_EQ(n.body["messages-waiting"], "no");
  EXPECT_EQ(n.body["voice-message"], "0/0");
  EXPECT_EQ(n.body["message-account"], "sip:Default@127.0.0.1:5070");
  EXPECT_EQ(n.subscriptionState.rfind("active", 0), 0u) << n.subscriptionState;

  struct Step {
    int number;
    bool read;
    bool remove;
    const char* waiting;
    const char* counts;
  } steps[] = {{0, false, false, "yes", "1/0"}, {0, true, false, "no", "0/1"}, {0, false, true, "no", "0/0"}};
  std::size_t count = 1;
  auto last = std::chrono::steady_clock::now();
  for (const Step& st : steps) {
    if (st.remove) std::filesystem::remove(mailboxes + "Default ICM000000.ini");
    else WriteMessage(st.number, st.read);
    // Within 2 s of the change (later ones also wait out the 1 s spacing).
    n = WaitNotify(++count, 2000);
    // Each change follows the last NOTIFY at once, so the 1 s spacing shows.
    const auto now = std::chrono::steady_clock::now();
    EXPECT_GE(now - last, std::chrono::milliseconds(800)) << count;
    last = now;
    EXPECT_EQ(n.body["messages-waiting"], st.waiting) << count;
    EXPECT_EQ(n.body["voice-message"], st.counts) << count;
  }
  // The refresh is answered with the state, the unsubscribe with a terminated NOTIFY.
  n = WaitNotify(5, 5000);
  EXPECT_EQ(n.body["voice-message"], "0/0");
  n = WaitNotify(6, 5000);
  EXPECT_EQ(n.subscriptionState.rfind("terminated", 0), 0u) << n.subscriptionState;
  // Nothing follows: SIPp fails on a NOTIFY during its last 3 s.
  WriteMessage(1, false);
  EXPECT_EQ(WaitSipp(sipp, 10000), 0) << sipp.Log();
  EXPECT_EQ(Notifies().size(), 6u);
}

// A subscription ends with a terminated NOTIFY when it runs out, and when the
// account stops (its last line closes).
TEST_F(SipMwi, ASubscriptionEndsWhenItRunsOutOrWeStop) {
  WriteMessage(0, false);
  for (const bool runsOut : {true, false}) {
    lines.clear();
    SipLine* line = MakeLine();
    EventLog ev;
    ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
    std::filesystem::remove(folder / "msg.log");
    Peer sipp;
    ASSERT_TRUE(StartSipp(sipp, "uac_subscribe_ends.xml", {"127.0.0.1:5070", "-trace_msg", "-message_file",
                                                           folder / "msg.log", "-key", "expires", runsOut ? "2" : "60"}));
    Notify n = WaitNotify(1);
    EXPECT_EQ(n.body["messages-waiting"], "yes");
    EXPECT_EQ(n.body["voice-message"], "1/0");
    if (!runsOut) line->Close();
    n = WaitNotify(2, 6000);
    EXPECT_EQ(n.subscriptionState.rfind("terminated", 0), 0u) << runsOut << " " << n.subscriptionState;
    EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  }
}

TEST_F(SipMwi, APhoneNamedInMwiNotifyIsToldOfChanges) {
  std::ofstream(mailboxes + "Default.mbx") << "[mbx]\r\nmwinotify=sip:phone@127.0.0.1:5090\r\n";
  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uas_mwi.xml", {"-trace_msg", "-message_file", folder / "msg.log", "-m", "2"}));
  test::RunFor(loop, 300);
  WriteMessage(0, false);
  Notify n = WaitNotify(1);
  EXPECT_EQ(n.body["messages-waiting"], "yes");
  EXPECT_EQ(n.body["voice-message"], "1/0");
  WriteMessage(0, true);
  n = WaitNotify(2, 3000);
  EXPECT_EQ(n.body["messages-waiting"], "no");
  EXPECT_EQ(n.body["voice-message"], "0/1");
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
}

TEST_F(SipMwi, SubscribersOutsideAllowFromOrBesideTheRegistrarAreRefused) {
  SipLine* line = MakeLine({{"allowfrom", "10.0.0.0/8"}});
  EventLog ev;
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  test::RunFor(loop, 100);
  EXPECT_EQ(Status(Request("SUBSCRIBE", "sub1", "Event: message-summary\r\nExpires: 60\r\n")), 403);
  // Behind a registrar, a phone is heard only through it, allowfrom or not.
  lines.clear();
  line = MakeLine({{"allowfrom", "127.0.0.1"}, {"registrar", "sip:127.0.0.2:5099"}});
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  test::RunFor(loop, 300);
  EXPECT_EQ(Status(Request("SUBSCRIBE", "sub4", "Event: message-summary\r\nExpires: 60\r\n")), 403);
  lines.clear();
  line = MakeLine();
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  test::RunFor(loop, 100);
  // An event we do not serve, and a mailbox that does not exist.
  EXPECT_EQ(Status(Request("SUBSCRIBE", "sub2", "Event: presence\r\nExpires: 60\r\n")), 489);
  EXPECT_EQ(Status(Request("SUBSCRIBE", "sub3", "Event: message-summary\r\nExpires: 60\r\n")), 404);
}

}  // namespace
}  // namespace tav::sip

namespace tav::sip {
namespace {

// The counts themselves, without a network: read and unread messages of each mailbox;
// a message still being recorded (its properties marked recording) is not counted yet.
TEST(MessageWaitingCounts, ReadUnreadAndStillRecording) {
  tav::test::TempFolder folder;
  std::ofstream(folder / "Sales Desk.mbx") << "[mbx]\r\nmwinotify=sip:phone@127.0.0.1\r\n";
  std::ofstream(folder / "Sales Desk ICM000001.ini") << "[message]\r\nread=true\r\n";
  std::ofstream(folder / "Sales Desk ICM000002.ini") << "[message]\r\nread=false\r\n";
  std::ofstream(folder / "Sales Desk ICM000003.ini") << "[message]\r\nrecording=true\r\n";
  std::ofstream(folder / "Sales Desk ICM00004.ini") << "[message]\r\n";  // not a message name
  const std::vector<MailboxSummary> all = ReadMailboxSummaries(folder.path());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].user, "SalesDesk");
  EXPECT_EQ(all[0].notifyUri, "sip:phone@127.0.0.1");
  EXPECT_EQ(all[0].newMessages, 1);
  EXPECT_EQ(all[0].oldMessages, 1);
}

}  // namespace
}  // namespace tav::sip
