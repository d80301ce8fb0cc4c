// The sip provider's lines against SIPp, each test in a network namespace of its own:
// SIP INFO keys, a registrar's digest challenge (and a wrong password refused), the
// REFER of a blind transfer, an outgoing call answered by SIPp, all lines busy and
// callers that allowfrom refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>

#include <spandsp.h>

#include "platform/loop/RealLoop.h"
#include "platform/sip/SipLine.h"
#include "platform/sip/SipProvider.h"
#include "platform/sip/SofiaRoot.h"
#include "support/sip/SipSippFixture.h"
#include "support/TempFolder.h"

namespace tav::sip {
namespace {

using namespace tav::tapi;
using sip::test::EventLog;
using sip::test::Peer;

// One incoming call from ring to deallocation. The caller's display name and user part become name
// and number, and the flags say that both are present.
TEST_F(SipProviderSipp, InfoKeysAndCallerId) {
  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_info.xml", {"127.0.0.1:5070"}));
  // SIPp exits with 0 only if its scenario ran through as written, so this also checks the line's
  // side of the signalling.
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_DISCONNECTED); }, 3000));
  EXPECT_EQ(ev.caller.number, "4711");
  EXPECT_EQ(ev.caller.name, "Info Caller");
  EXPECT_EQ(ev.caller.flags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
  EXPECT_EQ(ev.digits, "57");
  EXPECT_TRUE(ev.HasState(LINECALLSTATE_CONNECTED));
  // The far end's BYE is a clean hang-up: no tone came before it.
  EXPECT_EQ(ev.ModeOf(LINECALLSTATE_DISCONNECTED), LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE);
  // The far end's hang-up leaves the call in DISCONNECTED. It takes Drop to reach IDLE and
  // Deallocate to make the line free for another call.
  EXPECT_EQ(line->Drop(2, ev.lastCall), 0);
  EXPECT_TRUE(ev.HasState(LINECALLSTATE_IDLE));
  line->Deallocate(ev.lastCall);
  EXPECT_TRUE(line->IsIdle());
  // The stack ran from its own fd, not from a polling timer.
  EXPECT_TRUE(line->account().root().WatchingFd());
}

// The same scenario as over UDP, so the same keys must come out; t1 makes SIPp use a single TCP
// connection.
TEST_F(SipProviderSipp, CallOverTcp) {
  SipLine* line = MakeLine({{"transport", "tcp"}});
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_info.xml", {"127.0.0.1:5070", "-t", "t1"}));
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  EXPECT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_DISCONNECTED); }, 3000));
  EXPECT_EQ(ev.digits, "57");
}

// An outgoing call with signalling and media both on ::1. The brackets around the address in the
// URIs keep its colons apart from the one before the port.
TEST_F(SipProviderSipp, CallOverIpv6) {
  SipLine* line = MakeLine({{"listenaddress", "::1"}, {"identity", "sip:tav@[::1]:5070"}});
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  Peer sipp;
  ASSERT_TRUE(sipp.Start({"sipp", "-sf", std::string(TAV_SIP_SCENARIOS) + "/uas_answer.xml", "-i", "::1", "-p", "5090",
                          "-mi", "::1", "-mp", "6000", "-m", "1", "-nostdin", "-timeout", "20s", "-timeout_error"},
                         folder / "sipp.out", folder.path()));
  // SIPp must have bound its port before the INVITE is sent.
  test::RunFor(loop, 200);
  // 3 is the request number and 5 the call's own number, chosen by the caller; Drop below names
  // the call by that 5.
  ASSERT_EQ(line->MakeCall(3, 5, "sip:v6@[::1]:5090"), 0);
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_CONNECTED); }, 10000)) << sipp.Log();
  EXPECT_TRUE(test::RunUntil(loop, [&] { return ev.digits == "1"; }, 5000)) << ev.digits;
  EXPECT_EQ(line->Drop(4, 5), 0);
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
}

TEST_F(SipProviderSipp, BlindTransferSendsReferAndEndsOnNotify) {
  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_refer.xml", {"127.0.0.1:5070"}));
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_CONNECTED); }, 10000)) << sipp.Log();
  // The return value says only that the request was accepted. Its outcome arrives later as a reply
  // carrying the same number 7, checked below as the pair 7 and 0.
  ASSERT_EQ(line->BlindTransfer(7, ev.lastCall, "200"), 0);
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  // No Drop is made here: after a completed transfer the line goes to IDLE on its own.
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_IDLE); }, 3000));
  ASSERT_FALSE(ev.replies.empty());
  EXPECT_EQ(ev.replies.back(), (std::pair<DWORD, LONG>{7, 0}));
  // The target is number@domain of the account.
  EXPECT_NE(tav::test::ReadBytes(folder / "sipp.log").find("refer-to sip:200@127.0.0.1:5070"), std::string::npos)
      << tav::test::ReadBytes(folder / "sipp.log");
}

// Nobody answers in this test, as neither log has an onRing handler, so both lines stay ringing
// until their callers cancel.
TEST_F(SipProviderSipp, CallsGoToTheFirstIdleLineThenBusyAndCancelEndsThem) {
  SipLine* first = MakeLine({}, 0);
  SipLine* second = MakeLine({}, 1);
  EventLog ev0, ev1;
  ASSERT_EQ(first->Open(&ev0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  ASSERT_EQ(second->Open(&ev1, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  Peer ringing;
  // Two calls in total, both allowed at once, at ten a second: the second INVITE comes about 100
  // ms after the first, while the first line is still ringing, and so has to go to the other line.
  ASSERT_TRUE(StartSipp(ringing, "uac_cancel.xml", {"127.0.0.1:5070", "-m", "2", "-l", "2", "-r", "10"}));
  // Both lines must be taken before the third caller starts, or it could be given the second line
  // and not the busy answer.
  ASSERT_TRUE(test::RunUntil(loop, [&] { return !ev0.rings.empty() && !ev1.rings.empty(); }, 5000)) << ringing.Log();
  // Both lines ring; a third caller is told the lines are busy.
  Peer third;
  // This SIPp runs beside the one that is still ringing, so it gets ports and log files of its
  // own.
  ASSERT_TRUE(third.Start({"sipp", "-sf", std::string(TAV_SIP_SCENARIOS) + "/uac_refused.xml", "127.0.0.1:5070",
                           "-i", "127.0.0.1", "-p", "5092", "-mi", "127.0.0.1", "-mp", "6100", "-m", "1",
                           "-nostdin", "-timeout", "10s", "-timeout_error", "-trace_logs", "-log_file",
                           folder / "third.log"},
                          folder / "third.out", folder.path()));
  EXPECT_EQ(WaitSipp(third), 0) << third.Log();
  EXPECT_NE(tav::test::ReadBytes(folder / "third.log").find("refused 486"), std::string::npos);
  // The callers give up: each line reports DISCONNECTED and then IDLE by itself.
  EXPECT_EQ(WaitSipp(ringing), 0) << ringing.Log();
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev0.HasState(LINECALLSTATE_IDLE) && ev1.HasState(LINECALLSTATE_IDLE); }, 3000));
  EXPECT_TRUE(ev0.HasState(LINECALLSTATE_DISCONNECTED));
  EXPECT_FALSE(ev0.HasState(LINECALLSTATE_CONNECTED));
  // The calls are already IDLE, so they can be deallocated without a Drop.
  first->Deallocate(ev0.lastCall);
  second->Deallocate(ev1.lastCall);
  EXPECT_TRUE(first->IsIdle());
  EXPECT_TRUE(second->IsIdle());
}

TEST_F(SipProviderSipp, AllowFromRefusesOtherCallers) {
  SipLine* line = MakeLine({{"allowfrom", "10.0.0.0/8, 192.0.2.7"}});
  EventLog ev;
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_refused.xml", {"127.0.0.1:5070"}));
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  EXPECT_NE(tav::test::ReadBytes(folder / "sipp.log").find("refused 403"), std::string::npos);
  // The refusal happens below the application: the open line is told nothing of the call.
  EXPECT_TRUE(ev.lines.empty());
}

// A caller whose keys and fax calling tone are only in its audio (no telephone-event
// offered): the line hears them with the in-band detectors.
TEST_F(SipProviderSipp, InbandKeysAndFaxToneInTheCallersAudio) {
  std::vector<std::int16_t> audio(4000, 0);  // 0.5 s of silence
  dtmf_tx_state_t* dtmf = dtmf_tx_init(nullptr);
  // The length -1 makes spandsp take the string up to its terminating zero.
  dtmf_tx_put(dtmf, "1#", -1);
  std::vector<std::int16_t> keys(4000);
  // The 4000 samples are only an upper bound. dtmf_tx returns how many the two keys really took,
  // and the resize cuts off the rest so that no stray silence is counted as signal.
  keys.resize(static_cast<std::size_t>(dtmf_tx(dtmf, keys.data(), static_cast<int>(keys.size()))));
  dtmf_tx_free(dtmf);
  audio.insert(audio.end(), keys.begin(), keys.end());
  // One second of silence separates the keys from the fax tone.
  audio.insert(audio.end(), 8000, 0);
  modem_connect_tones_tx_state_t* cng = modem_connect_tones_tx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG);
  // The calling tone is half a second of 1100 Hz followed by a 3 s pause, so these 4 s cover more
  // than one full cycle of 3.5 s.
  std::vector<std::int16_t> fax(8000 * 4);
  modem_connect_tones_tx(cng, fax.data(), static_cast<int>(fax.size()));
  modem_connect_tones_tx_free(cng);
  audio.insert(audio.end(), fax.begin(), fax.end());
  test::WriteWav(folder / "linear.wav", audio);
  ASSERT_EQ(std::system(("sox '" + folder / "linear.wav" + "' -e u-law '" + folder / "caller.wav" + "'").c_str()), 0);

  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_stream.xml", {"127.0.0.1:5070"}));
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  EXPECT_EQ(ev.digits, "1#");
  // The whole stretch of calling tone must give a single report.
  EXPECT_EQ(ev.faxTones, 1);
}

// 64 callers at once on the 64 lines of one account: every call is answered, every
// key arrives on its own line, every line hears its caller's 5 s, every hang-up ends.
TEST_F(SipProviderSipp, SixtyFourCallsAtOnce) {
  constexpr int kCalls = 64;
  test::WriteWav(folder / "linear.wav", test::Sine(700, 5000));
  ASSERT_EQ(std::system(("sox '" + folder / "linear.wav" + "' -e u-law '" + folder / "message.wav" + "'").c_str()), 0);
  std::vector<SipLine*> all;
  std::vector<std::unique_ptr<EventLog>> logs;
  // One counter for each line, sized before the callbacks take references to it; it must not be
  // resized while the lines live.
  std::vector<std::size_t> loud(kCalls, 0);
  for (int i = 0; i < kCalls; ++i) {
    all.push_back(MakeLine({}, i));
    // Open and the ring handler keep the log's address. Each log is allocated separately so that
    // it stays put when the vector grows.
    logs.push_back(std::make_unique<EventLog>());
    EventLog* ev = logs.back().get();
    SipLine* line = all.back();
    ev->onRing = [ev, line](DWORD ring) {
      if (ring == 0) line->Answer(1, ev->lastCall);
    };
    // The empty first callback gives the line nothing to play. The second counts samples beyond
    // 2000 either way, which measures how much of the caller's message arrived without storing 64
    // recordings. The index i is copied, as the loop variable changes.
    line->SetTestAudio({}, [&loud, i](std::span<const std::int16_t> in) {
      for (std::int16_t s : in) loud[static_cast<std::size_t>(i)] += (s > 2000 || s < -2000) ? 1 : 0;
    });
    ASSERT_EQ(line->Open(ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  }
  Peer sipp;
  // 64 calls in all, 64 at a time and 64 started each second, so all of them are set up within
  // about one second and are then up together.
  ASSERT_TRUE(StartSipp(sipp, "uac_load.xml", {"127.0.0.1:5070", "-m", "64", "-l", "64", "-r", "64",
                                                "-timeout", "40s"}));
  EXPECT_EQ(WaitSipp(sipp, 40000), 0) << sipp.Log();
  // SIPp may exit before the line has handled the last BYE. The result is not checked here,
  // because the loop below names the line that fell short.
  test::RunUntil(loop, [&] {
    for (auto& ev : logs)
      if (!ev->HasState(LINECALLSTATE_DISCONNECTED)) return false;
    return true;
  }, 5000);
  for (int i = 0; i < kCalls; ++i) {
    const EventLog& ev = *logs[static_cast<std::size_t>(i)];
    EXPECT_TRUE(ev.HasState(LINECALLSTATE_CONNECTED)) << i;
    EXPECT_TRUE(ev.HasState(LINECALLSTATE_DISCONNECTED)) << i;
    // Exactly one key is expected: a second one would mean a repeated event or a key from a
    // neighbouring call.
    EXPECT_EQ(ev.digits, "1") << i;
    // A 700 Hz sine at 8000 is above 2000 for most samples: about 4.5 s of the 5 s.
    EXPECT_GT(loud[static_cast<std::size_t>(i)], 8000u * 4) << i;
  }
}

// Garbage and malformed requests on the SIP port are dropped or answered with an
// error; the line still takes the next real call.
TEST_F(SipProviderSipp, HostileSipPacketsAreDropped) {
  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  test::RunFor(loop, 100);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5070);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // In order: bytes that are no SIP at all, an INVITE without any header field, an INVITE with
  // control characters in From and a Content-Length far beyond its cut-off body, and an INFO with
  // a key that belongs to no call.
  std::vector<std::string> packets = {
      std::string(1400, '\xff'),
      "INVITE sip:line@127.0.0.1 SIP/2.0\r\n\r\n",
      "INVITE sip:line@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK1\r\n"
      "From: <sip:\x01\x02@127.0.0.1>;tag=1\r\nTo: <sip:line@127.0.0.1>\r\nCall-ID: h1\r\nCSeq: 1 INVITE\r\n"
      "Content-Type: application/sdp\r\nContent-Length: 99999\r\n\r\nv=0\r\nm=audio x",
      "INFO sip:line@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK2\r\n"
      "From: <sip:a@127.0.0.1>;tag=2\r\nTo: <sip:line@127.0.0.1>\r\nCall-ID: h2\r\nCSeq: 1 INFO\r\n"
      "Content-Type: application/dtmf-relay\r\nContent-Length: 8\r\n\r\nSignal=5",
  };
  std::string huge = "OPTIONS sip:line@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK3\r\nX: ";
  // The 60000 bytes of one header value keep the message below the 65507 a UDP datagram over IPv4
  // can carry, so it still goes out in one piece.
  huge += std::string(60000, 'a') + "\r\n\r\n";
  packets.push_back(huge);
  for (const std::string& p : packets)
    ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  // The datagrams wait in the socket until the loop runs; this lets the stack work through them
  // before the real call.
  test::RunFor(loop, 300);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_info.xml", {"127.0.0.1:5070"}));
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  EXPECT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_DISCONNECTED); }, 3000));
  // An exact match: had the stray INFO's Signal=5 been taken for a key of the line, there would be
  // another 5 in front.
  EXPECT_EQ(ev.digits, "57");
}

// The hand-off is a REFER to the configured target, so the scenario is the same one the blind
// transfer uses.
TEST_F(SipProviderSipp, FaxHandOffRefersToTheFaxTarget) {
  SipLine* line = MakeLine({{"faxtarget", "sip:fax@127.0.0.1:5090"}});
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_refer.xml", {"127.0.0.1:5070"}));
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_CONNECTED); }, 10000)) << sipp.Log();
  // Only the fax mode has a target. The failed attempt must leave the call as it was, since the
  // next line hands it off.
  EXPECT_EQ(line->Handoff(ev.lastCall, LINEMEDIAMODE_UNKNOWN), LINEERR_TARGETNOTFOUND);
  ASSERT_EQ(line->Handoff(ev.lastCall, LINEMEDIAMODE_G3FAX), 0);
  // The call is given up at once; the stack finishes it (BYE after the NOTIFY).
  line->Deallocate(ev.lastCall);
  // The line counts as idle at once, although SIPp has still to finish its side of the call.
  EXPECT_TRUE(line->IsIdle());
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  EXPECT_NE(tav::test::ReadBytes(folder / "sipp.log").find("refer-to sip:fax@127.0.0.1:5090"), std::string::npos);
}

TEST_F(SipProviderSipp, FaxHandOffWithoutTargetIsRefused) {
  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(OpenAnsweringFirstRing(line, ev), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_info.xml", {"127.0.0.1:5070"}));
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_CONNECTED); }, 10000)) << sipp.Log();
  // Without faxtarget there is nowhere to refer the call to. The error does not end the call,
  // which the tone below relies on.
  EXPECT_EQ(line->Handoff(ev.lastCall, LINEMEDIAMODE_G3FAX), LINEERR_TARGETNOTFOUND);
  // A beep and keys still go out on the call.
  EXPECT_EQ(line->GenerateTone(ev.lastCall, LINETONEMODE_BEEP, 40), 0);
  EXPECT_EQ(line->GenerateTone(ev.lastCall, LINETONEMODE_BUSY, 40), LINEERR_INVALTONEMODE);
  // GenerateTone returns before the tone is done and the end is reported later. The count is 1
  // because the refused busy tone reports nothing.
  EXPECT_TRUE(test::RunUntil(loop, [&] { return ev.generated == 1; }, 2000));
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
}

// With a registrar and no allowfrom, only the registrar's address may call in.
TEST_F(SipProviderSipp, WithARegistrarOnlyItMayCallIn) {
  struct Case {
    const char* registrar;
    bool allowed;
  } cases[] = {{"sip:127.0.0.2:5099", false}, {"sip:127.0.0.1:5099", true}};
  for (const Case& c : cases) {
    // The line of the previous round has to go first, so that the new account with its other
    // registrar can take the same port.
    lines.clear();
    SipLine* line = MakeLine({{"registrar", c.registrar}});
    EventLog ev;
    ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
    test::RunFor(loop, 300);  // the registrar's address is looked up
    Peer sipp;
    // An allowed caller rings and then cancels, as nothing here answers; a refused one expects the
    // error response.
    ASSERT_TRUE(StartSipp(sipp, c.allowed ? "uac_cancel.xml" : "uac_refused.xml", {"127.0.0.1:5070"}));
    EXPECT_EQ(WaitSipp(sipp), 0) << c.registrar << sipp.Log();
    EXPECT_EQ(ev.rings.empty(), !c.allowed) << c.registrar;
    // The line holds a pointer to ev, which ends with this round, so it is closed first.
    line->Close();
  }
}

// Each round registers with one password and looks for the resulting state in three places: the
// account, the observer and the state file. The password itself must turn up neither in the log
// nor in the file.
TEST_F(SipProviderSipp, RegistersWithDigestAndAWrongPasswordIsRefused) {
  struct Case {
    const char* password;
    const char* state;
  } cases[] = {{"secret", "registered"}, {"not-the-secret", "failed: 403 Forbidden"}};
  for (const Case& c : cases) {
    CaptureStderr log(folder / "stderr.txt");
    // The program writes what it is told here into its call log.
    std::vector<std::string> told;
    // The observer is set before the line exists, so that no change of state is missed.
    SetRegistrationObserver([&](const std::string& account, const std::string& state) {
      told.push_back(account + " " + state);
    });
    {
      SipLine* line = MakeLine({{"registrar", "sip:127.0.0.1:5090"}, {"authuser", "alice"}, {"password", c.password}});
      Peer sipp;
      ASSERT_TRUE(StartSipp(sipp, "uas_register.xml"));
      test::RunFor(loop, 200);  // SIPp listening
      EventLog ev;
      ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
      EXPECT_TRUE(test::RunUntil(loop, [&] { return line->account().RegistrationState() == c.state; }, 10000))
          << line->account().RegistrationState() << "\n" << sipp.Log();
      EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
      line->Close();
      lines.clear();
    }
    // The observer refers to told, which ends with this round, so it is removed here.
    SetRegistrationObserver({});
    // The list is searched, not compared as a whole, because other states may be reported around
    // the expected one. The first line's account is called account0.
    EXPECT_NE(std::find(told.begin(), told.end(), std::string("account0 ") + c.state), told.end())
        << (told.empty() ? "" : told.back());
    // Ends the capture and hands back what was written to stderr since the round began.
    const std::string logged = log.Restore();
    EXPECT_EQ(logged.find(c.password), std::string::npos) << logged;
    // tavctl reads the state from here; the password is not in it either.
    const std::string state = tav::test::ReadBytes(folder / "tavlorn/sipstate.ini");
    // Finding pid= proves that the file was there and had content; without it the next check would
    // pass on an empty file as well.
    EXPECT_NE(state.find("pid="), std::string::npos) << state;
    EXPECT_EQ(state.find(c.password), std::string::npos);
  }
}

TEST_F(SipProviderSipp, OutgoingCallAnsweredByTheFarEnd) {
  // The identity's domain is only a name in the request; the outbound proxy is what sends the call
  // to SIPp on loopback.
  SipLine* line = MakeLine({{"identity", "sip:tav@example.test"}, {"outboundproxy", "sip:127.0.0.1:5090"}});
  EventLog ev;
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  Peer sipp;
  ASSERT_TRUE(StartSipp(sipp, "uas_answer.xml"));
  test::RunFor(loop, 200);
  ASSERT_EQ(line->MakeCall(3, 41, "1,2 3#"), 0);
  ASSERT_TRUE(test::RunUntil(loop, [&] { return ev.HasState(LINECALLSTATE_CONNECTED); }, 10000)) << sipp.Log();
  // The log keeps the states the call has passed through, so these can be checked after it is
  // connected.
  EXPECT_TRUE(ev.HasState(LINECALLSTATE_DIALING));
  EXPECT_TRUE(ev.HasState(LINECALLSTATE_RINGBACK));
  EXPECT_EQ(ev.replies.front(), (std::pair<DWORD, LONG>{3, 0}));
  // SIPp presses 1 with RFC 4733 events.
  EXPECT_TRUE(test::RunUntil(loop, [&] { return ev.digits == "1"; }, 5000)) << ev.digits;
  EXPECT_GT(line->MediaCounters().received, 0u);
  EXPECT_EQ(line->Drop(4, 41), 0);
  EXPECT_EQ(WaitSipp(sipp), 0) << sipp.Log();
  // Dial marks are dropped and '#' is escaped in the number@domain target.
  EXPECT_NE(tav::test::ReadBytes(folder / "sipp.log").find("invite sip:123%23@example.test"), std::string::npos)
      << tav::test::ReadBytes(folder / "sipp.log");
}

// The failure may show as BUSY or as DISCONNECTED, and both are accepted; what matters is that the
// call never connects and can be cleared away afterwards.
TEST_F(SipProviderSipp, OutgoingCallThatFailsReportsBusy) {
  SipLine* line = MakeLine();
  EventLog ev;
  ASSERT_EQ(line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE), 0);
  // Nobody listens at 5091: the stack gives up with an error response of its own.
  ASSERT_EQ(line->MakeCall(3, 9, "sip:123@127.0.0.1:5091;transport=tcp"), 0);
  // The 40 s leave room for the 32 s after which an unanswered SIP request times out by default.
  ASSERT_TRUE(test::RunUntil(loop, [&] {
    return ev.HasState(LINECALLSTATE_DISCONNECTED) || ev.HasState(LINECALLSTATE_BUSY);
  }, 40000));
  EXPECT_FALSE(ev.HasState(LINECALLSTATE_CONNECTED));
  EXPECT_EQ(line->Drop(4, 9), 0);
  line->Deallocate(9);
  EXPECT_TRUE(line->IsIdle());
  // Nothing that could end the header field is dialled.
  EXPECT_EQ(line->MakeCall(5, 10, "sip:x@y>;evil"), LINEERR_INVALADDRESS);
  // Without a single digit there is nothing to dial, so this is refused at once, before any call
  // exists.
  EXPECT_EQ(line->MakeCall(5, 10, ",,!"), LINEERR_INVALADDRESS);
}

}  // namespace
}  // namespace tav::sip
