// The attacks that once got through an account, each in a network namespace of its own:
// REFER from a stranger (it crashed the stack), junk TCP connections left half-open
// until descriptors ran out, an allowfrom of typing errors that let everyone in,
// requests other than INVITE from outside allowfrom, an offer without a codec we speak,
// and a caller's own P-Asserted-Identity.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>

#include "support/sip/SipSippFixture.h"
#include "platform/sip/SofiaRoot.h"

namespace tav::sip {
namespace {

int OpenFiles() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n - 1;  // the directory's own descriptor
}


using SipHardening = SipProviderSipp;

// Two REFERs outside any call took the program down; a REFER is a stranger asking us
// to place a call, so it is refused, and the line takes the next call. The other
// requests outside a call get their answers and leave nothing behind either.
TEST_F(SipHardening, OutOfDialogReferIsRefusedAndTheLineLives) {
  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  test::RunFor(loop, 100);
  for (const char* id : {"refer1", "refer2"}) {
    const std::string r = Request("REFER", id, "Refer-To: <sip:premium@203.0.113.9>\r\n");
    EXPECT_TRUE(Status(r) == 405 || Status(r) == 403) << r;
    if (Status(r) == 405) {
      EXPECT_NE(r.find("\nAllow:"), std::string::npos) << r;
      EXPECT_EQ(r.find("REFER", r.find("\nAllow:")), std::string::npos) << r;
    }
  }
  struct Case {
    const char* method;
    const char* extra;
    int status;
  } cases[] = {
      {"OPTIONS", "", 200},
      {"INFO", "", 481},
      {"NOTIFY", "Event: message-summary\r\nSubscription-State: active\r\n", 481},
      {"SUBSCRIBE", "Event: message-summary\r\n", 489},  // no mailboxes in this program
      {"MESSAGE", "", 405},
      {"PUBLISH", "Event: presence\r\n", 405},
      {"BYE", "", 481},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string r = Request(c.method, "ood" + std::to_string(++n), c.extra);
    EXPECT_EQ(Status(r), c.status) << c.method << "\n" << r;
  }
  // The stack's timers for those requests run out while we wait.
  test::RunFor(loop, 2000);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_info.xml", {"127.0.0.1:5070"}));
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  EXPECT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_DISCONNECTED); }, 3000));
  EXPECT_EQ(ev.digits, "57");
}

// allowfrom covers every request, and one that holds only typing errors keeps
// everyone out (it once let everyone in), saying so once with the bad entries.
TEST_F(SipHardening, AllowFromAppliesToEveryRequestAndFailsClosed) {
  struct Case {
    const char* allowfrom;
    int options;  // what OPTIONS from 127.0.0.1 gets
    bool call;    // whether a call from 127.0.0.1 rings
  } cases[] = {
      {"", 200, true},
      {"127.0.0.0/8", 200, true},
      {"10.0.0.0/8", 403, false},
      {"999.1.1.1, 127.0.0.1/33", 403, false},
  };
  for (const Case& c : cases) {
    lines.clear();
    CaptureStderr log(folder / "stderr.txt");
    SipLine* line = MakeLine({{"allowfrom", c.allowfrom}});
    EventLog ev;
    ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
    test::RunFor(loop, 100);
    EXPECT_EQ(Status(Request("OPTIONS", std::string("opt") + std::to_string(c.options))), c.options) << c.allowfrom;
    Peer sipp;
    ASSERT_TRUE(StartSipp(sipp, c.call ? "uac_cancel.xml" : "uac_refused.xml", {"127.0.0.1:5070"}));
    EXPECT_EQ(WaitSipp(sipp), 0) << c.allowfrom << sipp.Log();
    EXPECT_EQ(!ev.rings.empty(), c.call) << c.allowfrom;
    line->Close();
    const std::string logged = log.Restore();
    if (std::string(c.allowfrom).find("999") != std::string::npos) {
      const auto at = logged.find("allowfrom holds no valid address or network ('999.1.1.1', '127.0.0.1/33')");
      EXPECT_NE(at, std::string::npos) << logged;
      EXPECT_EQ(logged.find("allowfrom holds", at + 1), std::string::npos) << logged;
    }
  }
}

// 300 connections that each send a header block the stack cannot parse and hang up
// stayed in CLOSE-WAIT for good and used up the descriptors; now they are closed,
// a peer cannot hold more than a few idle connections, and calls still come in.
TEST_F(SipHardening, JunkTcpConnectionsAreClosed) {
  // On one address, and on all of them (where accepted sockets carry the address).
  for (const char* listen : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(listen);
    lines.clear();
    SipLine* line = MakeLine({{"transport", "tcp"}, {"listenaddress", listen}, {"mediaaddress", "127.0.0.1"}});
    EventLog ev;
    ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
    test::RunFor(loop, 200);
    const int before = OpenFiles();
    const std::string junk[] = {
        "INVITE sip:x SIP/2.0\r\nVia: \x01\x02 junk\r\nContent-Length: -5\r\n\r\n",
        "garbage garbage\r\n\r\n",
        std::string("\0\xff\xfe\r\n\r\n", 7),
        "OPTIONS sip:line@127.0.0.1:5070 SIP/2.0\r\nVia SIP/2.0/TCP 127.0.0.1\r\nCSeq: x\r\n\r\n",
        "INVITE sip:line@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bKj\r\n"
        "Content-Length: 99999\r\n\r\nv=0\r\n",
        "OPTIONS sip:line@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5999\r\n",
    };
    for (int i = 0; i < 300; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to = Local(5070);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << i;
      const std::string& j = junk[static_cast<std::size_t>(i) % std::size(junk)];
      ::send(fd, j.data(), j.size(), MSG_NOSIGNAL);
      ::close(fd);
      if (i % 50 == 0) test::RunFor(loop, 10);
    }
    EXPECT_TRUE(test::RunUntil(loop, [&] { return OpenFiles() <= before + 2; }, 10000))
        << before << " then " << OpenFiles();

    // Quiet connections held open by one peer: only a few stay.
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
      idle.push_back(::socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in to = Local(5070);
      ASSERT_EQ(::connect(idle.back(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    test::RunFor(loop, 2500);
    int open = 0;
    for (int fd : idle) {
      pollfd p{fd, POLLIN, 0};
      char b;
      open += !(::poll(&p, 1, 0) == 1 && ::recv(fd, &b, 1, MSG_DONTWAIT) <= 0);
    }
    EXPECT_EQ(open, SipAccount::kTcpPerPeer);
    for (int fd : idle) ::close(fd);

    Peer sipp;
    ASSERT_TRUE(StartSipp(sipp, "uac_info.xml", {"127.0.0.1:5070", "-t", "t1"}));
    EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
    EXPECT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_DISCONNECTED); }, 3000));
    EXPECT_EQ(ev.digits, "57");
    line->Close();
  }
}

// An offer of codecs we do not speak was answered 200 with no media: a call of
// silence. It gets 488 and no line rings.
TEST_F(SipHardening, OfferWithoutAKnownCodecGets488) {
  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_nocodec.xml", {"127.0.0.1:5070"}));
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  EXPECT_TRUE(ev.lines.empty());
}

// P-Asserted-Identity is the network's word only when the network sent it: from our
// outbound proxy it names the caller, from anyone else From does.
TEST_F(SipHardening, AssertedIdentityIsBelievedOnlyFromTheProxy) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;
    bool believed;
  } cases[] = {
      {{{"allowfrom", "127.0.0.1"}}, false},
      {{{"outboundproxy", "sip:127.0.0.1:5099"}}, true},
  };
  for (const Case& c : cases) {
    lines.clear();
    SipLine* line = MakeLine(c.keys);
    EventLog ev;
    ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
    test::RunFor(loop, 300);  // the proxy's address is looked up
    Peer sipp;
    ASSERT_TRUE(StartSipp(sipp, "uac_asserted.xml", {"127.0.0.1:5070"}));
    EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
    ASSERT_FALSE(ev.rings.empty());
    EXPECT_EQ(ev.caller.number == "5551234", c.believed) << ev.caller.number;
    EXPECT_EQ(ev.caller.name == "Asserted Name", c.believed) << ev.caller.name;
    line->Close();
  }
}

}  // namespace
}  // namespace tav::sip
