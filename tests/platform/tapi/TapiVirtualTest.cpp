// The TAPI functions end to end on virtual lines, in virtual time: what an
// application sees of incoming and outgoing calls and of each failure path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/Tapi.h"
#include "platform/tapi/virtual/VirtualLine.h"
#include "platform/wave/WaveRegistry.h"

namespace tav::tapi {
namespace {

constexpr DWORD_PTR kInstance = 0x5150;

// The callback's arguments plus the loop's time when the message was delivered. tick is not part
// of the TAPI message; tests use it to check when things happen.
struct Msg {
  DWORD hDevice, msg;
  DWORD_PTR instance, p1, p2, p3;
  std::int64_t tick;
};

// Settings for one virtual device. The index also names the section, so Virtual(1) is device1, and
// values carries the options a test wants to change.
DeviceSettings Virtual(int index, std::vector<std::pair<std::string, std::string>> values = {}) {
  DeviceSettings d;
  d.index = index;
  d.section = "device" + std::to_string(index);
  d.provider = "virtual";
  d.values = std::move(values);
  return d;
}

// Holds one application on a loop whose clock the test moves by hand. TAPI calls queue their
// messages; Take delivers those that are due without moving time, and AdvanceMs moves time and
// runs what falls due on the way. Tests therefore call Start first, then Open, and after that
// alternate between acting, advancing and taking.
class TapiVirtualTest : public ::testing::Test {
 protected:
  // The callback keeps a pointer to the fixture, which holds until TearDown shuts the application
  // down. A failed ASSERT in here ends just this helper, and the test body carries on.
  void Start(std::vector<DeviceSettings> devices) {
    UseDevices(std::move(devices));
    ASSERT_EQ(lineInitialize(&app, &loop, [this](DWORD h, DWORD m, DWORD_PTR i, DWORD_PTR a, DWORD_PTR b,
                                                  DWORD_PTR c) { msgs.push_back({h, m, i, a, b, c, loop.TickMs()}); },
                             "test", &numDevs),
              0);
  }
  // The application goes before its devices. The last run of the loop lets queued work finish
  // while msgs and the other members still exist.
  void TearDown() override {
    if (app) lineShutdown(app);
    UseDevices(std::nullopt);
    loop.RunUntilIdle();
  }

  // Asks for ring messages as well, which the tests count on when they expect LINE_LINEDEVSTATE.
  // The default asks for two media modes at once, so it does not suit a device with
  // refusecombinedmodes. A failed open is recorded and the handle is returned anyway.
  HLINE Open(DWORD device, DWORD privileges = LINECALLPRIVILEGE_OWNER,
             DWORD modes = LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_UNKNOWN) {
    HLINE line = 0;
    EXPECT_EQ(lineOpen(app, device, &line, TAPI_VERSION_1_4, 0, kInstance, privileges, modes, nullptr), 0);
    EXPECT_EQ(lineSetStatusMessages(line, LINEDEVSTATE_RINGING, 0), 0);
    return line;
  }

  // Messages that came since the last call, with the instance checked.
  std::vector<Msg> Take() {
    // Runs the loop first, because messages from the TAPI call just made are still queued. The
    // swap then empties msgs, so no message is returned twice.
    loop.RunUntilIdle();
    std::vector<Msg> out;
    out.swap(msgs);
    for (const Msg& m : out) EXPECT_EQ(m.instance, kInstance);
    return out;
  }

  // Returns the result carried by the reply to this request. It takes all waiting messages, so
  // others that came along, such as CONNECTED, are thrown away; a test that wants to see them must
  // use Take itself. The 1 returned when no reply came is neither success (0) nor a TAPI error,
  // which is negative.
  LONG WaitReply(LONG request) {
    EXPECT_GT(request, 0);
    for (const Msg& m : Take()) {
      if (m.msg == LINE_REPLY && m.p1 == static_cast<DWORD_PTR>(request)) return static_cast<LONG>(m.p2);
    }
    ADD_FAILURE() << "no LINE_REPLY for " << request;
    return 1;
  }

  // Declared first and so destroyed last, after the message list.
  VirtualLoop loop;
  HLINEAPP app = 0;
  DWORD numDevs = 0;
  std::vector<Msg> msgs;
};

TEST_F(TapiVirtualTest, IncomingCallFromOfferingToIdle) {
  Start({Virtual(0, {{"name", "Front Desk"}})});
  ASSERT_EQ(numDevs, 1u);
  DWORD version = 0;
  EXPECT_EQ(lineNegotiateAPIVersion(app, 0, TAPI_VERSION_1_4, TAPI_VERSION_1_4, &version, nullptr), 0);
  EXPECT_EQ(version, TAPI_VERSION_1_4);
  alignas(8) char capsBuf[1264] = {};
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(capsBuf);
  // The size must be filled in before the call. The line's name is placed behind the fixed part of
  // the structure, in the same buffer, and found through its offset.
  caps->dwTotalSize = sizeof capsBuf;
  ASSERT_EQ(lineGetDevCaps(app, 0, TAPI_VERSION_1_4, 0, caps), 0);
  EXPECT_EQ(FieldText(caps, caps->dwLineNameSize, caps->dwLineNameOffset), "Front Desk");
  EXPECT_TRUE(caps->dwMediaModes & LINEMEDIAMODE_AUTOMATEDVOICE);

  const HLINE line = Open(0);
  VirtualLine* vl = VirtualLineOf(0);
  ASSERT_TRUE(vl);
  IncomingCall in;
  in.caller = CallerNumber("5551234", "Bob");
  // The script's clock starts at the answer: the 5 comes after 1 s, the # after 1.5 s and the
  // hang-up after 3.5 s.
  in.script.Wait(1).Key('5').Wait(0.5).Key('#').Wait(2).HangUp();
  auto rec = vl->Ring(in);
  ASSERT_TRUE(rec);

  auto m = Take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].msg, LINE_CALLSTATE);
  EXPECT_EQ(m[0].p1, LINECALLSTATE_OFFERING);
  EXPECT_EQ(m[0].p3, LINECALLPRIVILEGE_OWNER);
  // A LINE_CALLSTATE message carries the call's handle in hDevice, while the ring message after it
  // carries the line's. This is how the application learns the new call's handle.
  const HCALL call = m[0].hDevice;
  EXPECT_EQ(m[1].msg, LINE_LINEDEVSTATE);
  EXPECT_EQ(m[1].hDevice, line);
  EXPECT_EQ(m[1].p1, LINEDEVSTATE_RINGING);
  EXPECT_EQ(m[1].p3, 0u);
  // Rings come every 6 s with a count in p3 that starts at 0, so 12 s bring count 1 at 6000 and
  // count 2 at 12000.
  loop.AdvanceMs(12000);
  m = Take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].tick, 6000);
  EXPECT_EQ(m[0].p3, 1u);
  EXPECT_EQ(m[1].tick, 12000);
  EXPECT_EQ(m[1].p3, 2u);

  alignas(8) char infoBuf[1320] = {};
  auto* info = reinterpret_cast<LINECALLINFO*>(infoBuf);
  info->dwTotalSize = sizeof infoBuf;
  ASSERT_EQ(lineGetCallInfo(call, info), 0);
  EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
  EXPECT_EQ(FieldText(info, info->dwCallerIDSize, info->dwCallerIDOffset), "5551234");
  EXPECT_EQ(FieldText(info, info->dwCallerIDNameSize, info->dwCallerIDNameOffset), "Bob");

  const LONG answer = lineAnswer(call, nullptr, 0);
  ASSERT_GT(answer, 0);
  m = Take();  // nothing arrives from inside a call: only now
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].msg, LINE_REPLY);
  EXPECT_EQ(m[0].p1, static_cast<DWORD_PTR>(answer));
  EXPECT_EQ(m[0].p2, 0u);
  EXPECT_EQ(m[1].msg, LINE_CALLSTATE);
  EXPECT_EQ(m[1].p1, LINECALLSTATE_CONNECTED);
  // The later checks are relative to this moment, because the script began to run here and not at
  // the offer.
  const std::int64_t connected = loop.TickMs();
  ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);

  alignas(8) char idBuf[64] = {};
  auto* id = reinterpret_cast<VARSTRING*>(idBuf);
  id->dwTotalSize = sizeof idBuf;
  DWORD waveOut = 0, waveIn = 0;
  // The line handle may be 0, because LINECALLSELECT_CALL selects by the call handle.
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, id, "wave/out"), 0);
  ASSERT_TRUE(VarStringDword(id, &waveOut));
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, id, "wave/in"), 0);
  ASSERT_TRUE(VarStringDword(id, &waveIn));
  EXPECT_TRUE(IsLineMediaId(static_cast<std::int8_t>(waveOut & 0xFF)));
  // One id serves both directions of the call's audio.
  EXPECT_EQ(waveIn, waveOut);

  loop.AdvanceMs(1000);
  m = Take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].msg, LINE_MONITORDIGITS);
  EXPECT_EQ(m[0].p1 & 0xFF, static_cast<DWORD_PTR>('5'));
  EXPECT_EQ(m[0].p2, LINEDIGITMODE_DTMF);
  EXPECT_EQ(m[0].tick, connected + 1000);

  ASSERT_EQ(lineGenerateDigits(call, LINEDIGITMODE_DTMF, "12#", 0), 0);
  // With duration 0 a digit and its gap take 200 ms, so three digits started at 1000 are done at
  // 1600, after the script's own # at 1500. The advance ends exactly there.
  loop.AdvanceMs(600);
  m = Take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].msg, LINE_MONITORDIGITS);
  EXPECT_EQ(m[0].p1 & 0xFF, static_cast<DWORD_PTR>('#'));
  EXPECT_EQ(m[1].msg, LINE_GENERATE);  // 3 digits of 100 ms with their gaps
  EXPECT_EQ(m[1].p1, LINEGENERATETERM_DONE);
  EXPECT_EQ(m[1].tick, connected + 1600);
  EXPECT_EQ(rec->generatedDigits, "12#");

  // Goes to 3600 ms after the connection, just past the hang-up at 1 + 0.5 + 2 = 3.5 s.
  loop.AdvanceMs(2000);
  m = Take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].p1, LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(m[0].p2, LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE);
  EXPECT_EQ(m[0].tick, connected + 3500);

  const LONG drop = lineDrop(call, nullptr, 0);
  m = Take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].msg, LINE_REPLY);
  EXPECT_EQ(m[0].p1, static_cast<DWORD_PTR>(drop));
  EXPECT_EQ(m[1].p1, LINECALLSTATE_IDLE);
  EXPECT_EQ(lineDeallocateCall(call), 0);
  // Once deallocated, the handle is refused even for a query.
  EXPECT_EQ(lineGetCallInfo(call, info), LINEERR_INVALCALLHANDLE);
  EXPECT_TRUE(rec->ended);
  // The rings at 0, 6000 and 12000; the answer came before a fourth.
  EXPECT_EQ(rec->rings, 3);
  EXPECT_EQ(lineClose(line), 0);
}

TEST_F(TapiVirtualTest, CallAudioGoesBothWaysAtTheCallsPace) {
  Start({Virtual(0)});
  Open(0);
  std::vector<std::int16_t> ramp(8000);
  // Sample i holds i + 1, so a recorded value tells its exact place in the caller's speech, and 0
  // can mean nothing but silence.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i + 1);
  IncomingCall in;
  // SayPcm starts the speech and the script goes on at once. The 5 s wait therefore runs from the
  // start of the speech, and the hang-up comes at 1 + 5 = 6 s, not at 7 s.
  in.script.Wait(1).SayPcm(ramp).Wait(5).HangUp();
  auto rec = VirtualLineOf(0)->Ring(in);
  HCALL call = 0;
  for (const Msg& m : Take()) {
    if (m.msg == LINE_CALLSTATE) call = m.hDevice;
  }
  ASSERT_EQ(WaitReply(lineAnswer(call, nullptr, 0)), 0);
  alignas(8) char idBuf[64] = {};
  auto* id = reinterpret_cast<VARSTRING*>(idBuf);
  id->dwTotalSize = sizeof idBuf;
  DWORD wave = 0;
  ASSERT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, id, "wave/out"), 0);
  ASSERT_TRUE(VarStringDword(id, &wave));
  // The id is a signed byte, so it is widened through int8_t to keep its sign.
  const int waveId = static_cast<std::int8_t>(wave & 0xFF);

  std::string error;
  auto out = WaveRegistry::OpenOutput(waveId, WaveFormat{}, 0, loop, error);
  ASSERT_TRUE(out) << error;
  std::vector<WaveBuffer*> recorded;
  auto inDev = WaveRegistry::OpenInput(waveId, WaveFormat{}, 0, [&](WaveBuffer& b) { recorded.push_back(&b); },
                                       loop, error);
  ASSERT_TRUE(inDev) << error;

  // Lets the call grow half a second old before any buffer is queued, to show that its audio runs
  // on without the application.
  loop.AdvanceMs(500);
  std::vector<std::int16_t> tone(4000, 1000), ins(3 * 4000);
  WaveBuffer play;
  play.data = tone.data();
  // 4000 samples of 16 bits are 8000 bytes and last 500 ms. The three input buffers have the same
  // size and lie one after another in ins.
  play.bytes = 8000;
  WaveBuffer rb[3];
  out->Prepare(play);
  out->Write(play);
  for (int i = 0; i < 3; ++i) {
    rb[i].data = ins.data() + i * 4000;
    rb[i].bytes = 8000;
    inDev->Prepare(rb[i]);
    inDev->AddBuffer(rb[i]);
  }
  inDev->Start();
  // A buffer is finished when its last sample has been played: not after 499 ms, but 1 ms later.
  loop.AdvanceMs(499);
  EXPECT_FALSE(play.IsDone());
  loop.AdvanceMs(1);
  EXPECT_TRUE(play.IsDone());
  // The caller heard half a second of nothing, then the buffer.
  ASSERT_EQ(rec->heard.size(), 8000u);
  // heard covers the call from the answer on, including the silence before the buffer, while
  // played holds just what the application wrote.
  EXPECT_EQ(rec->heard[3999], 0);
  EXPECT_EQ(rec->heard[4000], 1000);
  EXPECT_EQ(rec->played, tone);

  // The call is now 2 s old. Recording began at 0.5 s, so the three half-second buffers end
  // exactly here.
  loop.AdvanceMs(1000);
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(ins[3999], 0);       // 0.5 s to 1 s: silence
  // Index 4000 is half a second into the recording, which is 1 s into the call. The last index,
  // 11999, then holds the end of the ramp, 8000.
  EXPECT_EQ(ins[4000], 1);       // the caller starts talking 1 s in
  EXPECT_EQ(ins[11999], 8000);

  // After the far end hangs up the device goes on at the call's pace until the line
  // lets the call go; then it finishes buffers at once.
  loop.AdvanceMs(4000);
  // The call has reached 6 s, the moment of the scripted hang-up.
  EXPECT_EQ(Take().back().p1, LINECALLSTATE_DISCONNECTED);
  out->Write(play);
  // Half of the buffer's 500 ms, so it is still playing when the call is let go, and the release
  // itself must finish it.
  loop.AdvanceMs(250);
  EXPECT_FALSE(play.IsDone());
  lineDrop(call, nullptr, 0);
  lineDeallocateCall(call);
  EXPECT_TRUE(play.IsDone());
  out->Write(play);
  EXPECT_TRUE(play.IsDone());
  // The devices were handed buffers that are declared after them and would be destroyed first, so
  // the devices are closed by hand.
  inDev.reset();
  out.reset();
}

TEST_F(TapiVirtualTest, ScriptFromTheOfferRunsWhileTheLineRings) {
  Start({Virtual(0), Virtual(1)});
  Open(0);
  Open(1);
  // Line 0: a caller who gives up 10 s after the first ring, between two rings.
  IncomingCall quitter;
  // Counts the script's time from the offer, so it runs whether or not the line answers.
  quitter.scriptFromOffer = true;
  quitter.script.Wait(10).HangUp();
  auto r0 = VirtualLineOf(0)->Ring(quitter);
  // Line 1: talks from 2 s on, presses 1 at 20 s; the line answers at 6 s.
  std::vector<std::int16_t> talk(80000);
  // The remainder keeps the values from 1 to 30000, inside the 16-bit range and never 0, so speech
  // cannot be mistaken for silence.
  for (std::size_t i = 0; i < talk.size(); ++i) talk[i] = static_cast<std::int16_t>(i % 30000 + 1);
  IncomingCall talker;
  talker.scriptFromOffer = true;
  // The speech does not hold up the script, so the 1 is pressed at 2 + 18 = 20 s. The 9 is pressed
  // at once, 6 s before the answer.
  talker.script.Key('9').Wait(2).SayPcm(talk).Wait(18).Key('1');
  auto r1 = VirtualLineOf(1)->Ring(talker);
  HCALL c0 = 0, c1 = 0;
  for (const Msg& m : Take()) {
    if (m.msg == LINE_CALLSTATE) (c0 ? c1 : c0) = m.hDevice;
  }
  loop.AdvanceMs(6000);
  ASSERT_EQ(WaitReply(lineAnswer(c1, nullptr, 0)), 0);
  ASSERT_EQ(lineMonitorDigits(c1, LINEDIGITMODE_DTMF), 0);
  alignas(8) char idBuf[64] = {};
  auto* id = reinterpret_cast<VARSTRING*>(idBuf);
  id->dwTotalSize = sizeof idBuf;
  DWORD wave = 0;
  ASSERT_EQ(lineGetID(0, 0, c1, LINECALLSELECT_CALL, id, "wave/in"), 0);
  ASSERT_TRUE(VarStringDword(id, &wave));
  std::string error;
  int delivered = 0;
  auto inDev = WaveRegistry::OpenInput(static_cast<std::int8_t>(wave & 0xFF), WaveFormat{}, 0,
                                       [&](WaveBuffer&) { ++delivered; }, loop, error);
  ASSERT_TRUE(inDev) << error;
  std::vector<std::int16_t> heard(800);
  WaveBuffer b;
  b.data = heard.data();
  // 800 samples, or 100 ms of audio.
  b.bytes = 1600;
  inDev->Prepare(b);
  inDev->AddBuffer(b);
  inDev->Start();

  // Brings the clock to 10 s, the moment the first caller gives up.
  loop.AdvanceMs(4000);
  std::vector<std::pair<DWORD, std::int64_t>> ends;
  for (const Msg& m : Take()) {
    if (m.msg == LINE_CALLSTATE && m.hDevice == c0) ends.emplace_back(static_cast<DWORD>(m.p1), m.tick);
  }
  // A call that was never answered goes on to IDLE by itself at the same tick, without a lineDrop.
  EXPECT_EQ(ends, (std::vector<std::pair<DWORD, std::int64_t>>{{LINECALLSTATE_DISCONNECTED, 10000},
                                                               {LINECALLSTATE_IDLE, 10000}}));
  EXPECT_EQ(r0->rings, 2);  // at 0 and 6 s
  ASSERT_EQ(delivered, 1);
  // The speech began at 2 s and the answer came at 6 s, so 4 * 8000 = 32000 samples had passed and
  // the first one heard has the value 2001.
  EXPECT_EQ(heard[0], 32000 % 30000 + 1);  // 4 s of the talk had gone by unheard at the answer

  // Brings the clock to 20 s, when the 1 is pressed.
  loop.AdvanceMs(10000);
  std::vector<std::int64_t> keys;
  for (const Msg& m : Take()) {
    if (m.msg == LINE_MONITORDIGITS) keys.push_back(m.tick);
  }
  EXPECT_EQ(keys, std::vector<std::int64_t>{20000});  // the 9 came before the answer
  EXPECT_EQ(r1->rings, 2);  // the second ring came with the answer at 6 s
  inDev.reset();
}

TEST_F(TapiVirtualTest, CallerIdArrivingAfterTheFirstRing) {
  Start({Virtual(0)});
  Open(0);
  IncomingCall in;
  // Forty digits, which must come back uncut from lineGetCallInfo.
  in.caller = CallerNumber(std::string(40, '7'), "Carol");
  // Rings are counted from 0, so 1 means that the caller ID arrives with the second ring, at 6 s.
  in.callerIdAtRing = 1;
  VirtualLineOf(0)->Ring(in);
  auto m = Take();
  ASSERT_EQ(m.size(), 2u);
  const HCALL call = m[0].hDevice;
  alignas(8) char infoBuf[1320] = {};
  auto* info = reinterpret_cast<LINECALLINFO*>(infoBuf);
  info->dwTotalSize = sizeof infoBuf;
  ASSERT_EQ(lineGetCallInfo(call, info), 0);
  EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_UNKNOWN);
  loop.AdvanceMs(6000);
  m = Take();
  ASSERT_EQ(m.size(), 2u);
  // The caller ID message comes before the ring message, so an application that looks at the ring
  // can already read the number.
  EXPECT_EQ(m[0].msg, LINE_CALLINFO);
  EXPECT_EQ(m[0].p1, LINECALLINFOSTATE_CALLERID);
  EXPECT_EQ(m[1].msg, LINE_LINEDEVSTATE);
  ASSERT_EQ(lineGetCallInfo(call, info), 0);
  EXPECT_EQ(FieldText(info, info->dwCallerIDSize, info->dwCallerIDOffset), std::string(40, '7'));
}

TEST_F(TapiVirtualTest, ServiceReportsMayTrailATone) {
  Start({Virtual(0), Virtual(1)});
  const HLINE l0 = Open(0);
  const HLINE l1 = Open(1);
  (void)l0, (void)l1;
  IncomingCall a;
  // The tone does not hold up the script either: it sounds for 3 s, the wait runs beside it, and
  // the disconnect is reported at 3 s.
  a.script.Busy(3000).Wait(3).ServiceDisconnect();
  IncomingCall b;
  b.script.Wait(1).ServiceBusy();
  VirtualLineOf(0)->Ring(a);
  VirtualLineOf(1)->Ring(b);
  std::vector<HCALL> calls;
  for (const Msg& m : Take()) {
    if (m.msg == LINE_CALLSTATE) calls.push_back(m.hDevice);
  }
  ASSERT_EQ(calls.size(), 2u);
  for (HCALL c : calls) EXPECT_EQ(WaitReply(lineAnswer(c, nullptr, 0)), 0);
  loop.AdvanceMs(3000);
  std::vector<std::pair<DWORD_PTR, DWORD_PTR>> ends;
  for (const Msg& m : Take()) {
    if (m.msg == LINE_CALLSTATE) ends.emplace_back(m.p1, m.p2);
  }
  ASSERT_EQ(ends.size(), 2u);
  using End = std::pair<DWORD_PTR, DWORD_PTR>;
  // Messages come in order of time, so the busy report of the second line at 1 s precedes the
  // first line's disconnect at 3 s.
  EXPECT_EQ(ends[0], End(LINECALLSTATE_BUSY, LINEBUSYMODE_UNKNOWN));
  EXPECT_EQ(ends[1], End(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL));
}

TEST_F(TapiVirtualTest, MonitorOpenTakesOwnershipThroughTheNewCallsList) {
  Start({Virtual(0)});
  // A monitor takes no part in handling calls, so this line is opened with no media mode.
  const HLINE line = Open(0, LINECALLPRIVILEGE_MONITOR, 0);
  IncomingCall in;
  in.caller = CallerWithheld("Alice");
  VirtualLineOf(0)->Ring(in);
  auto m = Take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].p3, LINECALLPRIVILEGE_MONITOR);
  // Room for the list's header and exactly one call handle.
  alignas(8) char listBuf[sizeof(LINECALLLIST) + sizeof(HCALL)] = {};
  auto* list = reinterpret_cast<LINECALLLIST*>(listBuf);
  list->dwTotalSize = sizeof listBuf;
  ASSERT_EQ(lineGetNewCalls(line, 0, LINECALLSELECT_LINE, list), 0);
  ASSERT_EQ(list->dwCallsNumEntries, 1u);
  HCALL call = 0;
  // The offset counts bytes from the start of the structure. The handle is copied out so that its
  // alignment in the buffer does not matter.
  std::memcpy(&call, listBuf + list->dwCallsOffset, sizeof call);
  EXPECT_EQ(call, m[0].hDevice);
  // The refusal is the direct result of the call and no LINE_REPLY follows. Once the privilege is
  // raised, the same call is accepted.
  EXPECT_EQ(lineAnswer(call, nullptr, 0), LINEERR_NOTOWNER);
  ASSERT_EQ(lineSetCallPrivilege(call, LINECALLPRIVILEGE_OWNER), 0);
  EXPECT_EQ(WaitReply(lineAnswer(call, nullptr, 0)), 0);
  alignas(8) char infoBuf[1320] = {};
  auto* info = reinterpret_cast<LINECALLINFO*>(infoBuf);
  info->dwTotalSize = sizeof infoBuf;
  ASSERT_EQ(lineGetCallInfo(call, info), 0);
  // A withheld number is marked as blocked and has size 0, while the name is still passed on.
  EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_BLOCKED | LINECALLPARTYID_NAME);
  EXPECT_EQ(info->dwCallerIDSize, 0u);
}

TEST_F(TapiVirtualTest, StructuresTooSmallReportTheNeededSize) {
  Start({Virtual(0, {{"name", std::string(2000, 'L')}})});
  alignas(8) char capsBuf[1264] = {};
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(capsBuf);
  caps->dwTotalSize = sizeof capsBuf;
  ASSERT_EQ(lineGetDevCaps(app, 0, TAPI_VERSION_1_4, 0, caps), 0);
  // A name that does not fit is no error: the call succeeds, leaves the name's size at 0 and gives
  // the full size in dwNeededSize for a second try.
  EXPECT_GT(caps->dwNeededSize, caps->dwTotalSize);
  EXPECT_EQ(caps->dwLineNameSize, 0u);
  // Rounded up to whole 8-byte words, so that the buffer is large enough and aligned for the
  // structure. A need of 3001 bytes would give 376 words, or 3008 bytes.
  std::vector<std::uint64_t> big((caps->dwNeededSize + 7) / 8);
  auto* caps2 = reinterpret_cast<LINEDEVCAPS*>(big.data());
  caps2->dwTotalSize = caps->dwNeededSize;
  ASSERT_EQ(lineGetDevCaps(app, 0, TAPI_VERSION_1_4, 0, caps2), 0);
  EXPECT_EQ(FieldText(caps2, caps2->dwLineNameSize, caps2->dwLineNameOffset).size(), 2000u);
  LINEDEVCAPS tiny{};
  // Eight bytes cannot hold even the structure's fixed part, so here the call does fail.
  tiny.dwTotalSize = 8;
  EXPECT_EQ(lineGetDevCaps(app, 0, TAPI_VERSION_1_4, 0, &tiny), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(lineGetDevCaps(app, 1, TAPI_VERSION_1_4, 0, caps), LINEERR_BADDEVICEID);
  DWORD version = 0;
  // The range asked for lies wholly above version 1.4 (0x10004), so no common version exists.
  EXPECT_EQ(lineNegotiateAPIVersion(app, 0, 0x20000, 0x30000, &version, nullptr),
            LINEERR_INCOMPATIBLEAPIVERSION);
}

TEST_F(TapiVirtualTest, FailureInjection) {
  // Each device is set up to fail in its own way, and the parts below use them one after another.
  Start({Virtual(0, {{"refusecombinedmodes", "true"}}),
         Virtual(1, {{"transfer", "refuse"}, {"waveout", "fail"}}),
         Virtual(2, {{"transfer", "refuselater"}}),
         Virtual(3, {{"handoff", "accept"}, {"wavein", "fail"}})});
  HLINE line = 0;
  // The combined media modes are refused; one alone is taken.
  EXPECT_EQ(lineOpen(app, 0, &line, TAPI_VERSION_1_4, 0, kInstance, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_UNKNOWN, nullptr),
            LINEERR_INVALMEDIAMODE);
  EXPECT_EQ(lineOpen(app, 0, &line, TAPI_VERSION_1_4, 0, kInstance, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_AUTOMATEDVOICE, nullptr),
            0);
  // A second open of a device that already has an owner is refused, although the application is
  // the same.
  EXPECT_EQ(lineOpen(app, 0, &line, TAPI_VERSION_1_4, 0, kInstance, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_AUTOMATEDVOICE, nullptr),
            LINEERR_ALLOCATED);
  for (DWORD d = 1; d <= 3; ++d) Open(d);

  // Rings the device, takes the new call's handle from its OFFERING message and answers it.
  // Returns the handle with the call's record. Messages that were waiting from other lines are
  // lost in the process.
  auto answered = [&](DWORD device) {
    auto rec = VirtualLineOf(device)->Ring(IncomingCall{});
    HCALL call = 0;
    for (const Msg& m : Take()) {
      if (m.msg == LINE_CALLSTATE) call = m.hDevice;
    }
    EXPECT_EQ(WaitReply(lineAnswer(call, nullptr, 0)), 0);
    return std::make_pair(call, rec);
  };
  // Returns the call's wave id for "wave/in" or "wave/out" as a signed number, the form in which
  // WaveRegistry takes it.
  auto waveId = [&](HCALL call, const char* cls) {
    alignas(8) char idBuf[64] = {};
    auto* id = reinterpret_cast<VARSTRING*>(idBuf);
    id->dwTotalSize = sizeof idBuf;
    DWORD v = 0;
    EXPECT_EQ(lineGetID(0, 0, call, LINECALLSELECT_CALL, id, cls), 0);
    EXPECT_TRUE(VarStringDword(id, &v));
    return static_cast<int>(static_cast<std::int8_t>(v & 0xFF));
  };

  // Device 1: the transfer is refused at once, and its wave-out cannot open.
  auto [c1, r1] = answered(1);
  EXPECT_EQ(lineBlindTransfer(c1, "200", 0), LINEERR_OPERATIONFAILED);
  std::string error;
  EXPECT_FALSE(WaveRegistry::OpenOutput(waveId(c1, "wave/out"), WaveFormat{}, 0, loop, error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos);
  // Just wave-out is broken: the input of the same call opens, and is closed again at the end of
  // the statement.
  EXPECT_TRUE(WaveRegistry::OpenInput(waveId(c1, "wave/in"), WaveFormat{}, 0, nullptr, loop, error));
  // This device has no handoff setting, so no program is found to take the call. Device 3 shows
  // the other case.
  EXPECT_EQ(lineHandoff(c1, nullptr, LINEMEDIAMODE_G3FAX), LINEERR_TARGETNOTFOUND);
  EXPECT_EQ(r1->transferredTo, "");

  // Device 2: the service says no a second later; the call stays up.
  auto [c2, r2] = answered(2);
  const LONG t2 = lineBlindTransfer(c2, "201", 0);
  ASSERT_GT(t2, 0);
  // The request was accepted, but no reply may come before the service has decided, one second
  // later.
  EXPECT_TRUE(Take().empty());
  loop.AdvanceMs(1000);
  auto m = Take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].msg, LINE_REPLY);
  EXPECT_EQ(static_cast<LONG>(m[0].p2), LINEERR_OPERATIONFAILED);
  EXPECT_FALSE(r2->ended);

  // Device 3: another program takes the fax call; wave-in cannot open.
  auto [c3, r3] = answered(3);
  EXPECT_FALSE(WaveRegistry::OpenInput(waveId(c3, "wave/in"), WaveFormat{}, 0, nullptr, loop, error));
  EXPECT_EQ(lineSetMediaMode(c3, LINEMEDIAMODE_G3FAX), 0);
  EXPECT_EQ(lineHandoff(c3, nullptr, LINEMEDIAMODE_G3FAX), 0);
  EXPECT_TRUE(r3->handedOff);
  // In TAPI the sole owner may not deallocate a call that is not idle, so ownership is given up
  // first.
  EXPECT_EQ(lineSetCallPrivilege(c3, LINECALLPRIVILEGE_MONITOR), 0);
  EXPECT_EQ(lineDeallocateCall(c3), 0);
  EXPECT_TRUE(VirtualLineOf(3)->Ring(IncomingCall{}));  // the line is free again
  Take();

  // Accepted transfer on a default line: the call leaves.
  VirtualLineOf(2)->Config().transfer = VirtualLineConfig::Transfer::kAccept;
  // The setting was changed while the call was up, after its first transfer had been refused. The
  // same call can now be transferred.
  const LONG t2b = lineBlindTransfer(c2, "202", 0);
  m = Take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].p1, static_cast<DWORD_PTR>(t2b));
  EXPECT_EQ(m[0].p2, 0u);
  // The call goes to IDLE straight after the reply, with no lineDrop from the application.
  EXPECT_EQ(m[1].p1, LINECALLSTATE_IDLE);
  EXPECT_EQ(r2->transferredTo, "202");
}

TEST_F(TapiVirtualTest, OutgoingCalls) {
  Start({Virtual(0)});
  const HLINE line = Open(0);
  VirtualLine* vl = VirtualLineOf(0);
  OutgoingCall busy;
  busy.result = OutgoingCall::Result::kBusy;
  busy.answerAfterMs = 1000;
  OutgoingCall silent;
  silent.result = OutgoingCall::Result::kNoAnswer;
  OutgoingCall fail;
  fail.result = OutgoingCall::Result::kFail;
  // Queued results are used in order, one for each lineMakeCall, so the dials below must keep this
  // sequence.
  vl->QueueOutgoing({});  // answered after 2 s
  vl->QueueOutgoing(busy);
  vl->QueueOutgoing(silent);
  vl->QueueOutgoing(fail);

  auto dial = [&](const char* number) {
    HCALL call = 0;
    const LONG r = lineMakeCall(line, &call, number, 0, nullptr);
    EXPECT_GT(r, 0);
    return std::make_pair(call, r);
  };
  // Advances and turns the messages into plain numbers: a call state stands for itself, anything
  // else is 0x10000 plus its p2. A successful reply is therefore 0x10000, which no call state in
  // use here equals.
  auto states = [&](std::int64_t ms) {
    loop.AdvanceMs(ms);
    std::vector<DWORD_PTR> out;
    for (const Msg& m : Take()) out.push_back(m.msg == LINE_CALLSTATE ? m.p1 : 0x10000 + m.p2);
    return out;
  };

  auto [a, ra] = dial("5550001");
  (void)ra;
  // No time passes, yet the reply and the first three states arrive, with the reply ahead of the
  // states.
  EXPECT_EQ(states(0), (std::vector<DWORD_PTR>{0x10000, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                               LINECALLSTATE_RINGBACK}));
  EXPECT_EQ(states(2000), std::vector<DWORD_PTR>{LINECALLSTATE_CONNECTED});
  EXPECT_EQ(vl->Current()->dialled, "5550001");
  HCALL second = 0;
  // The line carries one call at a time, so a second dial fails at once while the first is
  // connected.
  EXPECT_EQ(lineMakeCall(line, &second, "1", 0, nullptr), LINEERR_CALLUNAVAIL);
  lineDrop(a, nullptr, 0);
  EXPECT_EQ(states(0), (std::vector<DWORD_PTR>{0x10000, LINECALLSTATE_IDLE}));
  lineDeallocateCall(a);

  auto [b, rb] = dial("5550002");
  (void)rb;
  // The second is the busy call's answerAfterMs, so its BUSY falls into the same batch as the
  // reply.
  EXPECT_EQ(states(1000), (std::vector<DWORD_PTR>{0x10000, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                                  LINECALLSTATE_BUSY}));
  lineDrop(b, nullptr, 0);
  lineDeallocateCall(b);
  Take();

  auto [c, rc] = dial("5550003");
  (void)rc;
  // An unanswered call rings for exactly 60 s: at 59999 ms it is still in RINGBACK and the next
  // millisecond ends it.
  EXPECT_EQ(states(59999).back(), LINECALLSTATE_RINGBACK);
  EXPECT_EQ(states(1), std::vector<DWORD_PTR>{LINECALLSTATE_DISCONNECTED});
  lineDrop(c, nullptr, 0);
  lineDeallocateCall(c);
  Take();

  auto [d, rd] = dial("5550004");
  // The failure arrives as the reply alone, with no call state. The cast to DWORD keeps the
  // negative error code from being sign-extended in the wider DWORD_PTR.
  EXPECT_EQ(states(0), std::vector<DWORD_PTR>{0x10000 + static_cast<DWORD>(LINEERR_OPERATIONFAILED)});
  EXPECT_EQ(lineDrop(d, nullptr, 0), LINEERR_INVALCALLHANDLE);  // the handle died with the dial
  (void)rd;
}

TEST_F(TapiVirtualTest, CallerWhoGivesUpAndFaxAndClosedLines) {
  Start({Virtual(0, {{"ringinterval", "4"}})});
  HLINE line = Open(0);
  IncomingCall in;
  // With a 4 s interval the two rings come at 0 and 4000, and the caller gives up at 8000, when a
  // third would have been due.
  in.maxRings = 2;
  VirtualLineOf(0)->Ring(in);
  loop.AdvanceMs(8000);
  std::vector<std::pair<DWORD, std::int64_t>> seen;
  HCALL call = 0;
  for (const Msg& m : Take()) {
    // Messages that are not call states, here the rings, are noted as 0.
    seen.emplace_back(m.msg == LINE_CALLSTATE ? static_cast<DWORD>(m.p1) : 0, m.tick);
    if (m.msg == LINE_CALLSTATE) call = m.hDevice;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<DWORD, std::int64_t>>{{LINECALLSTATE_OFFERING, 0}, {0, 0}, {0, 4000},
                                                               {LINECALLSTATE_DISCONNECTED, 8000},
                                                               {LINECALLSTATE_IDLE, 8000}}));
  EXPECT_EQ(lineDeallocateCall(call), 0);

  IncomingCall fax;
  fax.script.Wait(2).Fax();
  VirtualLineOf(0)->Ring(fax);
  for (const Msg& m : Take()) {
    if (m.msg == LINE_CALLSTATE) call = m.hDevice;
  }
  EXPECT_EQ(WaitReply(lineAnswer(call, nullptr, 0)), 0);
  ASSERT_EQ(lineMonitorMedia(call, LINEMEDIAMODE_G3FAX), 0);
  // The fax tone starts 2 s after the answer, so half a second is left for it to be recognised and
  // reported.
  loop.AdvanceMs(2500);
  auto m = Take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].msg, LINE_MONITORMEDIA);
  EXPECT_EQ(m[0].p1, LINEMEDIAMODE_G3FAX);

  // Messages on their way when the line closes never reach the closed line's owner.
  ASSERT_GT(lineDrop(call, nullptr, 0), 0);
  // The drop has queued its reply and the IDLE state, but the loop has not run since. Closing the
  // line now must discard both, and it makes the call handle invalid too.
  EXPECT_EQ(lineClose(line), 0);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(lineDrop(call, nullptr, 0), LINEERR_INVALCALLHANDLE);
}

// Keys as (digit, tick reported in dwParam3), in the order they arrived.
std::vector<std::pair<char, DWORD>> Keys(const std::vector<Msg>& msgs) {
  std::vector<std::pair<char, DWORD>> keys;
  for (const Msg& m : msgs) {
    if (m.msg == LINE_MONITORDIGITS) keys.emplace_back(static_cast<char>(m.p1 & 0xFF), static_cast<DWORD>(m.p3));
  }
  return keys;
}

using KeyList = std::vector<std::pair<char, DWORD>>;

// A busy loop may handle CONNECTED, and so turn monitoring on, well after a key the
// caller pressed at the answer: such keys wait for lineMonitorDigits.
TEST_F(TapiVirtualTest, KeysFromTheAnswerWaitForMonitoring) {
  Start({Virtual(0)});
  Open(0);
  IncomingCall in;
  // Counted from the answer at 1000, the keys come at ticks 1000 (5), 1200 (7), 2200 (1), 3200 (2)
  // and 4200 (3).
  in.script.Key('5').Wait(0.2).Key('7').Wait(1).Key('1').Wait(1).Key('2').Wait(1).Key('3');
  VirtualLineOf(0)->Ring(in);
  HCALL call = Take().front().hDevice;
  loop.AdvanceMs(1000);
  ASSERT_EQ(WaitReply(lineAnswer(call, nullptr, 0)), 0);  // CONNECTED and the 5 come at 1000
  // Brings the clock to 1500. The 5 and the 7 have been pressed by now, but without monitoring
  // they must not show up as messages.
  loop.AdvanceMs(500);
  EXPECT_TRUE(Take().empty());
  ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);
  auto m = Take();
  // Both are delivered at 1500 but carry the ticks at which they were pressed, so the application
  // can still tell the pause between them.
  EXPECT_EQ(Keys(m), (KeyList{{'5', 1000}, {'7', 1200}}));
  EXPECT_EQ(m.size(), 2u);
  ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);  // asking again repeats none
  loop.AdvanceMs(1000);
  EXPECT_EQ(Keys(Take()), (KeyList{{'1', 2200}}));

  // Turned off: keys are dropped, not kept for a later monitoring.
  ASSERT_EQ(lineMonitorDigits(call, 0), 0);
  // The clock goes from 2500 to 3500, so the 2 at 3200 falls into the time without monitoring.
  loop.AdvanceMs(1000);
  EXPECT_TRUE(Take().empty());
  ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);
  EXPECT_TRUE(Take().empty());
  loop.AdvanceMs(1000);
  EXPECT_EQ(Keys(Take()), (KeyList{{'3', 4200}}));
}

TEST_F(TapiVirtualTest, KeptKeysAreBoundedAndEndWithTheConnection) {
  Start({Virtual(0), Virtual(1), Virtual(2)});
  for (DWORD d = 0; d < 3; ++d) Open(d);
  // Line 0: forty keys at the answer. Line 1: a key, then a hang-up before the line
  // asks for keys. Line 2: the first lineMonitorDigits turns monitoring off.
  IncomingCall flood, quick, off;
  // There is no wait between the keys, so all forty are pressed at the moment of the answer.
  for (int i = 0; i < 40; ++i) flood.script.Key(static_cast<char>('0' + i % 10));
  quick.script.Key('4').Wait(0.1).HangUp();
  off.script.Key('6').Wait(0.1).Key('8');
  HCALL calls[3] = {};
  VirtualLineOf(0)->Ring(flood);
  // OFFERING is the first message of a new call, so front() has its handle. Taking after every
  // ring keeps the three calls apart.
  calls[0] = Take().front().hDevice;
  VirtualLineOf(1)->Ring(quick);
  calls[1] = Take().front().hDevice;
  VirtualLineOf(2)->Ring(off);
  calls[2] = Take().front().hDevice;
  for (HCALL c : calls) ASSERT_EQ(WaitReply(lineAnswer(c, nullptr, 0)), 0);
  loop.AdvanceMs(500);
  auto m = Take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].hDevice, calls[1]);
  EXPECT_EQ(m[0].p1, LINECALLSTATE_DISCONNECTED);

  ASSERT_EQ(lineMonitorDigits(calls[0], LINEDIGITMODE_DTMF), 0);
  KeyList first32;
  // At most 32 keys are kept, and it is the latest that are lost: the list ends with the 1 of i =
  // 31, and the last eight are gone. Their tick is 0, as the calls were answered before time
  // moved.
  for (int i = 0; i < 32; ++i) first32.emplace_back(static_cast<char>('0' + i % 10), 0);
  EXPECT_EQ(Keys(Take()), first32);

  // No key after the message that ended the call.
  ASSERT_EQ(lineMonitorDigits(calls[1], LINEDIGITMODE_DTMF), 0);
  EXPECT_TRUE(Take().empty());

  // Turning monitoring off is an answer too: the kept 6 and 8 are discarded, so turning it on
  // afterwards brings nothing.
  ASSERT_EQ(lineMonitorDigits(calls[2], 0), 0);
  ASSERT_EQ(lineMonitorDigits(calls[2], LINEDIGITMODE_DTMF), 0);
  EXPECT_TRUE(Take().empty());
}

}  // namespace
}  // namespace tav::tapi
