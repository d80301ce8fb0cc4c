// A sip line through the TAPI functions, as the line device uses them: SIPp calls in,
// the app sees OFFERING and RINGING, answers, gets the call's wave ids, monitors keys
// and sees the far end's BYE as a clean disconnect before dropping the call.
#include <gtest/gtest.h>

#include "platform/loop/RealLoop.h"
#include "platform/sip/SipProvider.h"
#include "support/sip/SipTestSupport.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/Tapi.h"
#include "platform/wave/WaveTypes.h"
#include "support/TempFolder.h"

namespace tav::sip {
namespace {

using namespace tav::tapi;

// The callback's third argument, the instance value passed to lineOpen, is not kept. The rest is
// stored so that checks can look back at messages that have already gone by.
struct Message {
  DWORD device, msg;
  DWORD_PTR p1, p2, p3;
};

TEST(SipTapi, IncomingCallThroughTheTapiFunctions) {
  // The ports 5070, 5090 and 6000 are fixed, so the test needs a network of its own where no other
  // program can hold them.
  if (!test::EnterOwnNetwork()) GTEST_SKIP() << "needs root for a network namespace";
  tav::test::TempFolder folder;
  test::UseTestConfig(folder);
  RealLoop loop;
  // The loop is a local, so the current-loop pointer has to be cleared again before the test
  // returns.
  Loop::SetCurrent(&loop);
  RegisterSipProvider();
  DeviceSettings d;
  d.index = 0;
  d.section = "device0";
  d.provider = "sip";
  d.values = {{"provider", "sip"}, {"name", "Front Desk"}, {"listenport", "5070"},
              {"identity", "sip:tav@127.0.0.1:5070"}, {"resolvconf", folder / "resolv.conf"}};
  UseDevices(std::vector<DeviceSettings>{d});

  std::vector<Message> got;
  HLINEAPP app = 0;
  DWORD count = 0;
  // The callback writes to got by reference, so got must outlive the application handle.
  // lineShutdown near the end ends that use.
  ASSERT_EQ(lineInitialize(&app, &loop, [&](DWORD dev, DWORD msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    got.push_back({dev, msg, p1, p2, p3});
  }, "test", &count), 0);
  ASSERT_EQ(count, 1u);
  DWORD version = 0;
  LINEEXTENSIONID ext{};
  ASSERT_EQ(lineNegotiateAPIVersion(app, 0, 0x10004, 0x10004, &version, &ext), 0);
  HLINE line = 0;
  ASSERT_EQ(lineOpen(app, 0, &line, version, 0, 1, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_UNKNOWN, nullptr), 0);
  ASSERT_EQ(lineSetStatusMessages(line, LINEDEVSTATE_RINGING, 0), 0);

  test::Peer sipp;
  ASSERT_TRUE(sipp.Start({"sipp", "-sf", std::string(TAV_SIP_SCENARIOS) + "/uac_info.xml", "127.0.0.1:5070", "-i",
                          "127.0.0.1", "-p", "5090", "-mi", "127.0.0.1", "-mp", "6000", "-m", "1", "-nostdin",
                          "-timeout", "20s", "-timeout_error"},
                         folder / "sipp.out", folder.path()));
  // Returns the first match in arrival order, as a pointer into got. A message that arrives later
  // may make the vector reallocate, so a result must be used before the loop runs again.
  auto find = [&](DWORD msg, DWORD p1) -> const Message* {
    for (const Message& m : got)
      if (m.msg == msg && m.p1 == p1) return &m;
    return nullptr;
  };
  ASSERT_TRUE(test::RunUntil(loop, [&] { return find(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING) != nullptr; }, 10000))
      << sipp.Log();
  // The loop is not run again here, so OFFERING must already have come by the time RINGING is
  // seen.
  const Message* offering = find(LINE_CALLSTATE, LINECALLSTATE_OFFERING);
  ASSERT_NE(offering, nullptr);
  EXPECT_EQ(offering->p3, LINECALLPRIVILEGE_OWNER);
  // The handle is copied out because offering may dangle once lineAnswer's messages are appended
  // to got.
  const HCALL call = offering->device;
  EXPECT_EQ(find(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING)->p3, 0u);  // ring count 0

  const LONG answer = lineAnswer(call, nullptr, 0);
  // A positive result is a request number, not success. The outcome comes later as a LINE_REPLY
  // with that number in p1 and 0 in p2.
  ASSERT_GT(answer, 0);
  ASSERT_TRUE(test::RunUntil(loop, [&] { return find(LINE_CALLSTATE, LINECALLSTATE_CONNECTED) != nullptr; }, 5000));
  ASSERT_NE(find(LINE_REPLY, static_cast<DWORD>(answer)), nullptr);
  EXPECT_EQ(find(LINE_REPLY, static_cast<DWORD>(answer))->p2, 0u);
  ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);
  alignas(VARSTRING) char buffer[64] = {};
  auto* id = reinterpret_cast<VARSTRING*>(buffer);
  // The caller must state the buffer's size before the call, since lineGetID has no other way to
  // know how much it may fill.
  id->dwTotalSize = sizeof buffer;
  ASSERT_EQ(lineGetID(line, 0, call, LINECALLSELECT_CALL, id, "wave/out"), 0);
  DWORD wave = 0;
  ASSERT_TRUE(VarStringDword(id, &wave));
  // The wave id is the low byte read as a signed number, so a byte of 0xfe would mean -2.
  EXPECT_TRUE(IsLineMediaId(static_cast<std::int8_t>(wave & 0xff)));

  ASSERT_TRUE(test::RunUntil(loop, [&] { return find(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED) != nullptr; }, 10000));
  // Digits are gathered after the disconnect, in arrival order, so this checks their order as well
  // as their number.
  std::string digits;
  for (const Message& m : got)
    if (m.msg == LINE_MONITORDIGITS) digits += static_cast<char>(m.p1 & 0xff);
  EXPECT_EQ(digits, "57");
  EXPECT_EQ(find(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED)->p2, LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE);
  // The far end's BYE leaves the call DISCONNECTED. It takes the drop to bring it to IDLE, after
  // which the handle, the line and the application are released in that order.
  const LONG drop = lineDrop(call, nullptr, 0);
  ASSERT_GT(drop, 0);
  ASSERT_TRUE(test::RunUntil(loop, [&] { return find(LINE_CALLSTATE, LINECALLSTATE_IDLE) != nullptr; }, 3000));
  EXPECT_EQ(lineDeallocateCall(call), 0);
  EXPECT_EQ(lineClose(line), 0);
  EXPECT_EQ(lineShutdown(app), 0);
  test::RunUntil(loop, [&] { return !sipp.Running(); }, 5000);
  EXPECT_EQ(sipp.Poll(), 0) << sipp.Log();
  // Both settings outlive the test body, so they are undone here to keep a later test from using
  // these devices or a destroyed loop.
  UseDevices(std::nullopt);
  Loop::SetCurrent(nullptr);
}

}  // namespace
}  // namespace tav::sip
