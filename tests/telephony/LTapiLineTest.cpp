// The TAPI line on virtual lines: whole calls with the real player, recorder and tone
// detector, all in virtual time. The far end is a script of the virtual provider; a
// handler records every event with its tick.
#include "telephony/LTapiLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "audio/stream/LMemorySource.h"
#include "audio/wav/WavFiles.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/virtual/VirtualLine.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "support/TempFolder.h"
#include "support/telephony/VirtualDevices.h"
#include "telephony/EndOfCallToneDetector.h"
#include "telephony/LineManager.h"

namespace tav::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace tav::tapi;

// Table rows print as their names.
template <class Row>
  requires requires(const Row& r) { r.name; }
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// ---- Audio the tests play and the callers say. ----

// Irregular loud audio: bursts of 60 to 250 ms at random levels, so its envelope never
// repeats the way an exchange tone does.
std::vector<std::int16_t> SpeechLike(int ms, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::vector<std::int16_t> pcm;
  const std::size_t total = static_cast<std::size_t>(ms) * 8;
  double phase = 0;
  while (pcm.size() < total) {
    const int burst = 480 + static_cast<int>(random() % 1520);
    const double amplitude = 3000 + random() % 9000;
    const double hz = 180 + random() % 250;
    for (int i = 0; i < burst && pcm.size() < total; ++i) {
      phase += 2 * M_PI * hz / 8000;
      pcm.push_back(static_cast<std::int16_t>(amplitude * std::sin(phase)));
    }
  }
  return pcm;
}

SourceRef ToneSource(int ms, int hz = 440) {
  std::vector<std::int32_t> samples(static_cast<std::size_t>(ms) * 8);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int32_t>(8000 * std::sin(2 * M_PI * hz * i / 8000.0)) * 16;
  return MakeRef<LMemorySource>(8000, 1, std::move(samples));
}

// Length of a finished WAV file in 1/10000 s; -1 when it cannot be read.
std::int64_t WavLength10k(const std::string& path) {
  SourceRef source = OpenAudioReader(path);
  if (!source || !source->IsValid()) return -1;
  return source->GetLength() * 10000 / source->sampleRate;
}

// ---- The handler. ----

// Writes "@TICK Event" for every event except the progress and level reports, which
// are only counted (with their last value); runs a hook where one is set, else the
// base behaviour.
class CallEvents : public LCallHandler {
 public:
  explicit CallEvents(Loop& loop) : loop_(loop) {}

  bool OnRing(int count) override {
    Note("OnRing " + std::to_string(count));
    ringNumbers.push_back(line->CallerNumber());
    ringNames.push_back(line->CallerName());
    if (Hook("OnRing")) return true;
    return count >= answerAtRing;
  }
  void OnConnected() override {
    connectTick = loop_.TickMs();
    Note("OnConnected");
    Hook("OnConnected");
  }
  void OnDigit(char ch) override {
    Note(std::string("OnDigit ") + ch);
    if (!Hook("OnDigit")) LCallHandler::OnDigit(ch);
  }
  void OnDigitsGenerated() override { Event("OnDigitsGenerated", [this] { LCallHandler::OnDigitsGenerated(); }); }
  void OnPlayDone() override { Event("OnPlayDone", [this] { LCallHandler::OnPlayDone(); }); }
  void OnListenDone() override { Event("OnListenDone", [this] { LCallHandler::OnListenDone(); }); }
  void OnRecordDone() override { Event("OnRecordDone", [this] { LCallHandler::OnRecordDone(); }); }
  void OnRecordProgress(std::uint32_t value) override {
    ++recordProgress;
    lastRecordProgress = value;
  }
  void OnRecordLevel(std::int8_t) override { ++recordLevels; }
  void OnPlayProgress(std::uint32_t value) override {
    ++playProgress;
    lastPlayProgress = value;
  }
  void OnPlayLevel(std::int8_t) override { ++playLevels; }
  void OnFaxTone() override { Event("OnFaxTone", [this] { LCallHandler::OnFaxTone(); }); }
  void OnRemoteHangUp() override { Event("OnRemoteHangUp", [this] { LCallHandler::OnRemoteHangUp(); }); }
  void OnCallEnded() override {
    Note("OnCallEnded");
    Hook("OnCallEnded");
  }

  // Ticks counted from the connection ("+1500 OnPlayDone"); before it, absolute.
  std::vector<std::string> log;
  std::map<std::string, std::function<void()>> hooks;
  int answerAtRing = 0;
  std::int64_t connectTick = -1;
  std::vector<std::string> ringNumbers, ringNames;
  int recordProgress = 0, recordLevels = 0, playProgress = 0, playLevels = 0;
  std::uint32_t lastRecordProgress = 0, lastPlayProgress = 0;

  // Tick of the first event of that name, counted from the connection; -1 when none.
  std::int64_t TickOf(const std::string& event) const {
    auto it = ticks_.find(event);
    return it == ticks_.end() ? -1 : it->second - connectTick;
  }
  bool Saw(const std::string& event) const { return ticks_.count(event) != 0; }
  // The events without their ticks.
  std::vector<std::string> Names() const { return names_; }

 private:
  void Note(const std::string& what) {
    const std::int64_t now = loop_.TickMs();
    ticks_.emplace(what, now);
    names_.push_back(what);
    log.push_back((connectTick < 0 ? "@" + std::to_string(now) : "+" + std::to_string(now - connectTick)) +
                  " " + what);
  }
  bool Hook(const std::string& event) {
    auto it = hooks.find(event);
    if (it == hooks.end()) return false;
    it->second();
    return true;
  }
  void Event(const std::string& event, const std::function<void()>& base) {
    Note(event);
    if (!Hook(event)) base();
  }

  Loop& loop_;
  std::map<std::string, std::int64_t> ticks_;
  std::vector<std::string> names_;
};

IncomingCall Incoming(CallerId caller, CallScript script) {
  IncomingCall call;
  call.caller = std::move(caller);
  call.script = std::move(script);
  return call;
}

// ---- The fixture: one virtual line (or several), the loop and a data folder. ----

class TapiLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Loop::SetCurrent(&loop);
    UseDataFolder(data.path());
    ui::SetCurrent(&ui);
  }
  void TearDown() override {
    line.reset();
    LTapiLine::TapiShutdown();
    UseDevices(std::nullopt);
    ui::SetCurrent(nullptr);
    FlushFile(SettingsFile());
  }

  // Opens device 0 (one virtual line with these settings) in mode.
  void OpenLine(std::uint8_t mode = 0, std::vector<std::pair<std::string, std::string>> settings = {}) {
    UseDevices(std::vector<DeviceSettings>{VirtualDevice(0, std::move(settings))});
    line = std::make_unique<LTapiLine>(&loop);
    events = new CallEvents(loop);
    line->SetAnswerHandler(events);
    ASSERT_TRUE(line->OpenLine(0, mode));
    vline = VirtualLineOf(0);
    ASSERT_NE(vline, nullptr);
  }

  // Rings with this caller and script; runs until the call is connected.
  std::shared_ptr<VirtualCallRecord> Call(CallScript script, CallerId caller = CallerNumber("5551234")) {
    auto record = vline->Ring(Incoming(caller, std::move(script)));
    EXPECT_NE(record, nullptr);
    EXPECT_TRUE(loop.RunUntil([&] { return events->connectTick >= 0; }, 30000)) << Log();
    return record;
  }
  bool RunUntilSeen(const std::string& event, std::int64_t maxMs = 120000) {
    return loop.RunUntil([&] { return events->Saw(event); }, maxMs);
  }
  // Runs until the call is over and the line is idle again.
  void RunToEnd(std::int64_t maxMs = 120000) {
    EXPECT_TRUE(RunUntilSeen("OnCallEnded", maxMs)) << Log();
    loop.AdvanceMs(1000);
  }
  std::string Log() const {
    std::string text;
    if (events)
      for (const auto& l : events->log) text += l + "\n";
    return text;
  }
  std::string MessagePath() const { return data / "message.wav"; }
  SinkRef MessageSink() const { return OpenWavWriter(MessagePath(), 8000, 0, 16, 1); }

  TempFolder data;
  VirtualLoop loop;
  ui::ScriptedUi ui;
  std::unique_ptr<LTapiLine> line;
  CallEvents* events = nullptr;  // owned by the line
  VirtualLine* vline = nullptr;
};

// ---- Opening. ----

struct OpenCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> settings;
  DWORD expectedModes;
};

class TapiLineOpenTest : public TapiLineTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(TapiLineOpenTest, OpensWithTheMediaModesTheDeviceTakes) {
  const OpenCase& c = GetParam();
  OpenLine(0, c.settings);
  EXPECT_EQ(line->OpenedMediaModes(), c.expectedModes);
  EXPECT_EQ(line->OpenedPrivileges(), LINECALLPRIVILEGE_OWNER);
  EXPECT_EQ(vline->OpenedMediaModes(), c.expectedModes);  // what the device was given
  // The device's calls come in with the modes the line asked for.
  events->hooks["OnConnected"] = [] {};
  Call(CallScript().Wait(1).HangUp());
  RunToEnd();
  EXPECT_TRUE(line->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, TapiLineOpenTest,
    ::testing::Values(
        OpenCase{"Both", {}, LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_UNKNOWN},
        // INVALMEDIAMODE for the pair: AUTOMATEDVOICE alone is the next try.
        OpenCase{"RefusesCombined", {{"refusecombinedmodes", "true"}}, LINEMEDIAMODE_AUTOMATEDVOICE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapiLineTest, OpenFailsForADeviceOutOfRangeAndTheLineNeverRings) {
  UseDevices(std::vector<DeviceSettings>{VirtualDevice(0)});
  line = std::make_unique<LTapiLine>(&loop);
  EXPECT_FALSE(line->OpenLine(1, 0));
  EXPECT_FALSE(line->IsOpen());
  EXPECT_TRUE(line->OpenLine(0, 0));
}

TEST_F(TapiLineTest, DeviceNameAndVoiceCapability) {
  UseDevices(std::vector<DeviceSettings>{VirtualDevice(0, {{"name", "Front Desk"}}),
                                         VirtualDevice(1, {{"mediamodes", "G3FAX"}})});
  EXPECT_EQ(LTapiLine::GetLineName(0), "Front Desk");
  EXPECT_TRUE(LTapiLine::IsVoiceLine(0));
  EXPECT_FALSE(LTapiLine::IsVoiceLine(1));
  EXPECT_EQ(LTapiLine::GetLineName(2), "");
  EXPECT_FALSE(LTapiLine::IsVoiceLine(2));
}

// ---- Caller ID. ----

struct CallerCase {
  const char* name;
  CallerId caller;
  const char* number;
  const char* callerName;
};

class TapiLineCallerIdTest : public TapiLineTest, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(TapiLineCallerIdTest, RingsCarryTheCallerAsShown) {
  const CallerCase& c = GetParam();
  OpenLine();
  events->answerAtRing = 1;
  Call(CallScript().Wait(1).HangUp(), c.caller);
  ASSERT_EQ(events->ringNumbers.size(), 2u) << Log();
  for (int ring = 0; ring < 2; ++ring) {
    SCOPED_TRACE(ring);
    EXPECT_EQ(events->ringNumbers[ring], c.number);
    EXPECT_EQ(events->ringNames[ring], c.callerName);
  }
}

TEST_F(TapiLineTest, CallerIdIsReadAgainBeforeEveryRing) {
  OpenLine();
  events->answerAtRing = 1;
  IncomingCall call = Incoming(CallerNumber("5551234", "Bob"), CallScript().Wait(1).HangUp());
  call.callerIdAtRing = 1;  // as analogue lines deliver it, between the first two rings
  vline->Ring(std::move(call));
  ASSERT_TRUE(RunUntilSeen("OnCallEnded")) << Log();
  EXPECT_THAT(events->ringNumbers, ElementsAre("Unknown", "5551234"));
  EXPECT_THAT(events->ringNames, ElementsAre("", "Bob"));
}

const std::string k40 = "1234567890123456789012345678901234567890";
const std::string kName40 = "Abcdefghij Klmnopqrst Uvwxyzabcd Efghijklm";

INSTANTIATE_TEST_SUITE_P(
    Callers, TapiLineCallerIdTest,
    ::testing::Values(
        CallerCase{"Number", CallerNumber("5551234", "Bob"), "5551234", "Bob"},
        // A withheld number wins over a name the network still delivers.
        CallerCase{"Blocked", CallerWithheld("Bob"), "Blocked", ""},
        CallerCase{"OutOfArea", CallerOutOfArea(), "Out Of Area", ""},
        CallerCase{"Unknown", CallerUnknown(), "Unknown", ""},
        CallerCase{"Unavailable", CallerUnavailable(), "Unavailable", ""},
        CallerCase{"CutTo31", CallerNumber(k40, kName40), "1234567890123456789012345678901",
                   "Abcdefghij Klmnopqrst Uvwxyzabc"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Digits. ----

struct DigitCase {
  const char* name;
  bool generateAtConnection;
  int keyAfterMs;
  std::vector<std::string> digits;  // the OnDigit events
};

class TapiLineDigitTest : public TapiLineTest, public ::testing::WithParamInterface<DigitCase> {};

TEST_P(TapiLineDigitTest, KeysWithinTheEchoGuardAfterGeneratingAreIgnored) {
  const DigitCase& c = GetParam();
  OpenLine();
  if (c.generateAtConnection) events->hooks["OnConnected"] = [&] { line->GenerateDigits("1"); };
  events->hooks["OnDigitsGenerated"] = [] {};
  events->hooks["OnDigit"] = [] {};
  auto record = Call(CallScript().WaitMs(c.keyAfterMs).Key('5').Wait(2).HangUp());
  RunToEnd();
  std::vector<std::string> digits;
  for (const auto& name : events->Names())
    if (name.rfind("OnDigit ", 0) == 0) digits.push_back(name);
  EXPECT_EQ(digits, c.digits) << Log();
  if (c.generateAtConnection) {
    EXPECT_EQ(record->generatedDigits, "1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Guard, TapiLineDigitTest,
    ::testing::Values(DigitCase{"At850", true, 850, {}},
                      DigitCase{"At851", true, 851, {"OnDigit 5"}},
                      // Keys count from the first moment the line watches them, even on
                      // a call that connects less than 850 ms after the loop started.
                      DigitCase{"AtConnection", false, 1, {"OnDigit 5"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapiLineTest, EmptyDigitsAreGeneratedAtOnce) {
  OpenLine();
  bool inside = false;
  events->hooks["OnConnected"] = [&] {
    inside = true;
    line->GenerateDigits("");
    inside = false;
  };
  bool raisedInside = false;
  events->hooks["OnDigitsGenerated"] = [&] { raisedInside = inside; };
  Call(CallScript().Wait(1).HangUp());
  EXPECT_TRUE(raisedInside);
  RunToEnd();
}

// ---- Playing. ----

TEST_F(TapiLineTest, AnOgmIsHeardByTheCallerAsEightKilohertzMono) {
  OpenLine();
  // A stereo 16 kHz source: the line makes it what the call carries.
  std::vector<std::int32_t> stereo(16000 * 2 * 2);
  for (std::size_t i = 0; i < stereo.size() / 2; ++i)
    stereo[2 * i] = stereo[2 * i + 1] = static_cast<std::int32_t>(8000 * std::sin(2 * M_PI * 500 * i / 16000.0)) * 16;
  events->hooks["OnConnected"] = [&] { line->PlayFile(MakeRef<LMemorySource>(16000, 2, stereo)); };
  auto record = Call(CallScript().Wait(10).HangUp());
  ASSERT_TRUE(RunUntilSeen("OnPlayDone")) << Log();
  EXPECT_EQ(record->played.size(), 16000u);  // 2 s at 8000 Hz
  EXPECT_GT(events->playLevels, 10);
  EXPECT_EQ(events->lastPlayProgress, 20000u);
  RunToEnd();
  EXPECT_THAT(events->Names(), ElementsAre("OnRing 0", "OnConnected", "OnPlayDone", "OnCallEnded"));
}

TEST_F(TapiLineTest, APlayThatCannotStartIsDoneAtOnce) {
  OpenLine(0, {{"waveout", "fail"}});
  bool inside = false, raisedInside = false;
  events->hooks["OnConnected"] = [&] {
    inside = true;
    line->PlayFile(ToneSource(1000));
    inside = false;
  };
  events->hooks["OnPlayDone"] = [&] { raisedInside = inside; };
  Call(CallScript().Wait(1).HangUp());
  EXPECT_TRUE(raisedInside);
  RunToEnd();
}

TEST_F(TapiLineTest, ARecordingThatCannotStartHangsUp) {
  OpenLine(0, {{"wavein", "fail"}});
  events->hooks["OnConnected"] = [&] { line->RecordFile(MessageSink(), 50000, -30, 600000); };
  Call(CallScript().Wait(10).HangUp());
  RunToEnd(5000);
  EXPECT_THAT(events->Names(), ElementsAre("OnRing 0", "OnConnected", "OnCallEnded"));
  EXPECT_LT(events->TickOf("OnCallEnded"), 1000);
}

// ---- Recording: the silence split. ----

struct SilenceCase {
  const char* name;
  int silenceTime10k;
  int recorderLimit10k;
  int allowanceMs;
  int doneAfterMs;  // a caller silent from the start: the recording ends this long after
};

class TapiLineSilenceTest : public TapiLineTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(TapiLineSilenceTest, TheSilenceTimeIsSplitAndTheFirstFiveSecondsNeverCount) {
  const SilenceCase& c = GetParam();
  OpenLine();
  events->hooks["OnConnected"] = [&] { line->RecordFile(MessageSink(), c.silenceTime10k, -30, 600000); };
  events->hooks["OnRecordDone"] = [] {};
  Call(CallScript().Wait(30).HangUp());
  EXPECT_EQ(line->RecorderSilenceLimit10k(), c.recorderLimit10k);
  EXPECT_EQ(line->SilenceAllowanceMs(), c.allowanceMs);
  ASSERT_TRUE(RunUntilSeen("OnRecordDone", 30000)) << Log();
  // The watchdog looks at every 100 ms buffer.
  EXPECT_GT(events->TickOf("OnRecordDone"), c.doneAfterMs);
  EXPECT_LE(events->TickOf("OnRecordDone"), c.doneAfterMs + 200);
  EXPECT_FALSE(line->IsRecording());
}

INSTANTIATE_TEST_SUITE_P(
    Splits, TapiLineSilenceTest,
    ::testing::Values(SilenceCase{"Long", 100000, 60000, 4000, 9000},
                      // Raised to 0.8 s: the recorder waits 0.4 s, the line 0.4 s more.
                      SilenceCase{"Short", 5000, 4000, 400, 5400}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Recording: how it ends and what it loses. ----

struct EndCase {
  const char* name;
  std::uint8_t mode;
  int speechMs;
  // After the speech: 'h' the caller hangs up (reported at once), 'd' the service reports
  // a disconnect (may trail a tone), 'b' the exchange's busy tone, 's' the line's Stop.
  char end;
  const char* event;     // what the handler hears
  int cut10k;            // taken off the recording at its end
};

class TapiLineEndTest : public TapiLineTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TapiLineEndTest, TheEndOfAMessageLosesOnlyWhatIsNotTheCaller) {
  const EndCase& c = GetParam();
  OpenLine(c.mode);
  events->hooks["OnConnected"] = [&] { line->RecordFile(MessageSink(), 100000, -30, 1200000); };
  events->hooks["OnRemoteHangUp"] = [&] { line->HangUp(); };
  CallScript script;
  script.SayPcm(SpeechLike(c.speechMs)).WaitMs(c.speechMs);
  if (c.end == 'h') script.HangUp();
  if (c.end == 'd') script.ServiceDisconnect();
  if (c.end == 'b') script.Busy(30000).Wait(30).HangUp();
  if (c.end == 's') script.Wait(10).HangUp();
  Call(std::move(script));

  std::uint32_t soundAtEnd = 0;
  if (c.end == 's') {
    loop.RunUntil([&] { return loop.TickMs() >= events->connectTick + c.speechMs - 1000; }, 60000);
    ASSERT_TRUE(line->IsRecording());
    soundAtEnd = events->lastRecordProgress;
    line->Stop();
    EXPECT_FALSE(line->IsRecording());
    line->HangUp();
  } else {
    ASSERT_TRUE(RunUntilSeen(c.event, 60000)) << Log();
    soundAtEnd = events->lastRecordProgress;
  }
  RunToEnd();
  EXPECT_FALSE(events->Saw("OnRecordDone")) << Log();

  const std::int64_t length = WavLength10k(MessagePath());
  if (c.end != 'b') {
    // The recording heard the caller up to the end.
    EXPECT_NEAR(soundAtEnd, (c.end == 's' ? c.speechMs - 1000 : c.speechMs) * 10, 1000) << Log();
  }
  if (c.end == 'b') {
    // The detector ends the recording somewhere in the tone; 4.5 s before that point.
    const std::int64_t detectedAt = events->TickOf("OnRemoteHangUp") * 10;
    EXPECT_GT(detectedAt, c.speechMs * 10 + 50000) << Log();
    EXPECT_NEAR(length, detectedAt - c.cut10k, 6000) << Log();
  } else {
    EXPECT_EQ(length, std::max<std::int64_t>(0, static_cast<std::int64_t>(soundAtEnd) - c.cut10k)) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TapiLineEndTest,
    ::testing::Values(
        // A hang-up reported the moment it happens leaves the whole message.
        EndCase{"CleanHangUp", 0, 6000, 'h', "OnRemoteHangUp", 0},
        // A late report may follow seconds of exchange tone: 4.5 s go.
        EndCase{"ServiceDisconnect", 0, 8000, 'd', "OnRemoteHangUp", 45000},
        EndCase{"ShortMessageServiceDisconnect", 0, 3000, 'd', "OnRemoteHangUp", 45000},
        EndCase{"ToneDetected", kEndOfCallToneDetection, 3000, 'b', "OnRemoteHangUp", 45000},
        // Stop while the caller is heard: the key tone that ended it goes.
        EndCase{"StopInSound", 0, 5000, 's', "", 4000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapiLineTest, WithoutTheDetectorAToneRunsOnToTheTimeLimit) {
  OpenLine(0);
  events->hooks["OnConnected"] = [&] { line->RecordFile(MessageSink(), 100000, -30, 150000); };
  Call(CallScript().SayPcm(SpeechLike(2000)).Wait(2).Busy(30000).Wait(30).HangUp());
  ASSERT_TRUE(RunUntilSeen("OnRecordDone", 60000)) << Log();
  EXPECT_FALSE(events->Saw("OnRemoteHangUp"));
  EXPECT_GE(WavLength10k(MessagePath()), 150000 - 5000);
}

// ---- The far end's report while an OGM plays. ----

struct PlayingReportCase {
  const char* name;
  std::uint8_t mode;
  bool ogmPlaysToItsEnd;
};

class TapiLinePlayingReportTest : public TapiLineTest,
                                  public ::testing::WithParamInterface<PlayingReportCase> {};

TEST_P(TapiLinePlayingReportTest, ADisconnectWhilePlayingIsBelievedOnlyWithBitZero) {
  const PlayingReportCase& c = GetParam();
  OpenLine(c.mode);
  events->hooks["OnConnected"] = [&] { line->PlayFile(ToneSource(3000)); };
  events->hooks["OnPlayDone"] = [&] { line->RecordFile(MessageSink(), 100000, -30, 600000); };
  events->hooks["OnRemoteHangUp"] = [&] { line->HangUp(); };
  // The exchange's report comes 1 s in, with its busy tone from then on.
  Call(CallScript().Wait(1).Busy(30000).ServiceDisconnect());
  RunToEnd();
  if (c.ogmPlaysToItsEnd) {
    // The OGM went on; the message recording then listened for the tone and found it.
    EXPECT_THAT(events->Names(), ElementsAre("OnRing 0", "OnConnected", "OnPlayDone",
                                             "OnRemoteHangUp", "OnCallEnded"));
    EXPECT_GE(events->TickOf("OnPlayDone"), 3000);
    EXPECT_GT(events->TickOf("OnRemoteHangUp"), events->TickOf("OnPlayDone") + 5000);
  } else {
    EXPECT_THAT(events->Names(), ElementsAre("OnRing 0", "OnConnected", "OnRemoteHangUp", "OnCallEnded"));
    EXPECT_EQ(events->TickOf("OnRemoteHangUp"), 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TapiLinePlayingReportTest,
    ::testing::Values(PlayingReportCase{"BitZeroClear", 0, true},
                      PlayingReportCase{"BitZeroSet", kEndOfCallReportsWhilePlaying, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A hang-up reported the moment it happened (a SIP BYE) is no echo: believed at once,
// whatever bit 0 says, so the line is free for the next caller.
TEST_F(TapiLineTest, ACleanHangUpWhilePlayingEndsTheCallAtOnce) {
  OpenLine(0);
  events->hooks["OnConnected"] = [&] { line->PlayFile(ToneSource(3000)); };
  events->hooks["OnRemoteHangUp"] = [&] { line->HangUp(); };
  Call(CallScript().Wait(1).HangUp());
  RunToEnd();
  EXPECT_THAT(events->Names(), ElementsAre("OnRing 0", "OnConnected", "OnRemoteHangUp", "OnCallEnded"));
  EXPECT_EQ(events->TickOf("OnRemoteHangUp"), 1000);
}

TEST_F(TapiLineTest, TheFarEndBitLastsUntilTheNextConnection) {
  OpenLine(0);
  events->hooks["OnConnected"] = [&] { line->PlayFile(ToneSource(3000)); };
  events->hooks["OnPlayDone"] = [&] { line->HangUp(); };
  Call(CallScript().Wait(1).ServiceDisconnect());
  loop.RunUntil([&] { return (line->EndOfCallMode() & kEndOfCallFarEndGone) != 0; }, 5000);
  EXPECT_EQ(line->EndOfCallMode(), kEndOfCallFarEndGone);
  RunToEnd();
  events->connectTick = -1;
  Call(CallScript().Wait(1).HangUp());
  EXPECT_EQ(line->EndOfCallMode(), 0);
}

// ---- Listening. ----

TEST_F(TapiLineTest, ListenAlwaysHearsTheTone) {
  OpenLine(0);
  events->hooks["OnConnected"] = [&] { line->Listen(0, 0, 600000); };
  events->hooks["OnRemoteHangUp"] = [&] { line->HangUp(); };
  Call(CallScript().Wait(2).Busy(30000));
  RunToEnd();
  EXPECT_THAT(events->Names(), ElementsAre("OnRing 0", "OnConnected", "OnRemoteHangUp", "OnCallEnded"));
  EXPECT_GT(events->TickOf("OnRemoteHangUp"), 2000 + 5000);
}

TEST_F(TapiLineTest, ListenWithoutTimeIsDoneAtOnceAndWithTimeRunsItOut) {
  OpenLine(0);
  int listens = 0;
  events->hooks["OnConnected"] = [&] { line->Listen(0, 0, 0); };
  events->hooks["OnListenDone"] = [&] {
    if (++listens == 1) line->Listen(0, 0, 30000);  // 3 s, however loud the caller
  };
  Call(CallScript().SayPcm(SpeechLike(8000)).Wait(10).HangUp());
  ASSERT_TRUE(loop.RunUntil([&] { return listens == 2; }, 10000)) << Log();
  const std::int64_t at = loop.TickMs() - events->connectTick;
  EXPECT_GE(at, 3000);
  EXPECT_LE(at, 3200);
  RunToEnd();
}

// ---- Transfer, fax, outgoing calls. ----

// Refused at once, or answered later with an error: either way the call is dropped.
TEST_F(TapiLineTest, ARefusedTransferDropsTheCall) {
  for (const char* how : {"refuse", "refuselater"}) {
    SCOPED_TRACE(how);
    line.reset();
    LTapiLine::TapiShutdown();  // the devices are read again at the next open
    OpenLine(0, {{"transfer", how}});
    events->hooks["OnConnected"] = [&] { line->BlindTransfer("200"); };
    auto record = Call(CallScript().Wait(10).HangUp());
    RunToEnd(5000);
    EXPECT_EQ(record->transferredTo, "");
    EXPECT_LE(events->TickOf("OnCallEnded"), 1000) << Log();
  }
}

TEST_F(TapiLineTest, AnAcceptedTransferEndsTheCall) {
  OpenLine(0);
  events->hooks["OnConnected"] = [&] { line->BlindTransfer("200"); };
  auto record = Call(CallScript().Wait(10).HangUp());
  RunToEnd(5000);
  EXPECT_EQ(record->transferredTo, "200");
}

struct FaxCase {
  const char* name;
  const char* handoff;
  bool handedOff;
};

class TapiLineFaxTest : public TapiLineTest, public ::testing::WithParamInterface<FaxCase> {};

TEST_P(TapiLineFaxTest, AFaxToneHandsTheCallOnOrHangsUp) {
  const FaxCase& c = GetParam();
  OpenLine(0, {{"handoff", c.handoff}});
  auto record = Call(CallScript().Wait(1).Fax().Wait(20).HangUp());
  RunToEnd(10000);
  EXPECT_THAT(events->Names(), ElementsAre("OnRing 0", "OnConnected", "OnFaxTone", "OnCallEnded"));
  EXPECT_EQ(record->handedOff, c.handedOff);
  EXPECT_FALSE(line->HasCall());
}

INSTANTIATE_TEST_SUITE_P(Handoff, TapiLineFaxTest,
                         ::testing::Values(FaxCase{"Taken", "accept", true},
                                           FaxCase{"NobodyTakesIt", "refuse", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapiLineTest, AnOutgoingCallConnectsWithoutRings) {
  OpenLine(0);
  events->hooks["OnConnected"] = [&] { line->PlayFile(ToneSource(1000)); };
  events->hooks["OnPlayDone"] = [&] { line->HangUp(); };
  ASSERT_TRUE(line->MakeCall(std::string_view("5550100")));
  EXPECT_TRUE(line->IsPlacingCall());
  EXPECT_FALSE(line->MakeCall(std::string_view("5550101")));  // one call at a time
  RunToEnd(20000);
  EXPECT_THAT(events->Names(), ElementsAre("OnConnected", "OnPlayDone", "OnCallEnded"));
  ASSERT_EQ(vline->Calls().size(), 1u);
  EXPECT_EQ(vline->Calls()[0]->dialled, "5550100");
  EXPECT_EQ(vline->Calls()[0]->played.size(), 8000u);
  EXPECT_FALSE(line->IsPlacingCall());
}

TEST_F(TapiLineTest, MakeCallWithoutANumberAnswersTheOfferedCall) {
  OpenLine(0);
  events->answerAtRing = 100;  // the handler lets it ring
  auto record = vline->Ring(Incoming(CallerNumber("5551234"), CallScript().Wait(1).HangUp()));
  ASSERT_TRUE(RunUntilSeen("OnRing 0")) << Log();
  EXPECT_FALSE(line->MakeCall(std::string_view("5550100")));  // not over an offered call
  EXPECT_TRUE(line->MakeCall(std::nullopt));
  RunToEnd(10000);
  EXPECT_THAT(events->Names(), ElementsAre("OnRing 0", "OnConnected", "OnRemoteHangUp", "OnCallEnded"));
  EXPECT_TRUE(record->connected);
}

TEST_F(TapiLineTest, AFailedDialClearsTheCallWithoutAnEvent) {
  OpenLine(0, {{"outgoing", "fail"}});
  ASSERT_TRUE(line->MakeCall(std::string_view("5550100")));
  loop.AdvanceMs(5000);
  EXPECT_FALSE(line->HasCall());
  EXPECT_FALSE(line->IsPlacingCall());
  EXPECT_THAT(events->Names(), IsEmpty());
}

// ---- A whole call. ----

TEST_F(TapiLineTest, AWholeCall) {
  OpenLine(kEndOfCallToneDetection);
  events->answerAtRing = 1;
  events->hooks["OnConnected"] = [&] { line->PlayFile(ToneSource(2000)); };
  events->hooks["OnDigit"] = [&] { line->RecordFile(MessageSink(), 50000, -30, 600000); };
  events->hooks["OnRecordDone"] = [&] { line->GenerateDigits("9"); };
  events->hooks["OnDigitsGenerated"] = [&] { line->HangUp(); };
  auto record = Call(CallScript().Wait(1).Key('1').Wait(0.5).SayPcm(SpeechLike(3000)).Wait(20).HangUp(),
                     CallerNumber("5551234", "Ann"));
  RunToEnd();
  EXPECT_THAT(events->Names(), ElementsAre("OnRing 0", "OnRing 1", "OnConnected", "OnDigit 1",
                                           "OnRecordDone", "OnDigitsGenerated", "OnCallEnded"))
      << Log();
  EXPECT_EQ(events->ringNumbers[1], "5551234");
  EXPECT_EQ(events->ringNames[1], "Ann");
  EXPECT_EQ(record->rings, 2);
  EXPECT_EQ(record->generatedDigits, "9");
  // The key stopped the OGM 1 s in; the message holds the 3 s the caller said.
  EXPECT_NEAR(static_cast<double>(record->played.size()), 8000.0, 1000.0);
  EXPECT_NEAR(static_cast<double>(WavLength10k(MessagePath())), 30000.0, 1500.0);
  EXPECT_FALSE(line->HasCall());
}

// ---- The line manager with TAPI lines. ----

class RecordingSessions : public SessionFactory {
 public:
  explicit RecordingSessions(Loop& loop) : loop_(loop) {}
  std::unique_ptr<LCallHandler> CreateSession(int lineNumber) override {
    auto session = std::make_unique<CallEvents>(loop_);
    sessions[lineNumber] = session.get();
    return session;
  }
  std::map<int, CallEvents*> sessions;

 private:
  Loop& loop_;
};

TEST_F(TapiLineTest, TheLineManagerWritesOneSectionPerVoiceDeviceAndOpensThem) {
  UseDevices(std::vector<DeviceSettings>{VirtualDevice(0), VirtualDevice(1, {{"mediamodes", "G3FAX"}}),
                                         VirtualDevice(2), VirtualDevice(3)});
  RecordingSessions sessions(loop);
  LineManager manager(sessions, &loop);
  manager.Setup();
  ASSERT_EQ(manager.Count(), 3);
  const std::string file = SettingsFile();
  const char* devices[] = {"0", "2", "3"};
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const std::string section = "line" + std::to_string(n);
    EXPECT_EQ(GetString(file, section, "use", ""), "true");
    EXPECT_EQ(GetString(file, section, "device", ""), devices[n]);
    EXPECT_EQ(GetString(file, section, "name", ""), "Line " + std::to_string(n + 1));
    EXPECT_EQ(GetString(file, section, "ogmoverride", ""), "false");
  }
  EXPECT_THAT(ui.Shown(), IsEmpty());

  // A call on device 2 reaches the session of line 1.
  VirtualLineOf(2)->Ring(Incoming(CallerNumber("5551234"), CallScript().Wait(1).HangUp()));
  ASSERT_TRUE(loop.RunUntil([&] { return sessions.sessions[1]->Saw("OnCallEnded"); }, 10000));
  EXPECT_THAT(sessions.sessions[1]->Names(), ElementsAre("OnRing 0", "OnConnected", "OnRemoteHangUp", "OnCallEnded"));
  EXPECT_THAT(sessions.sessions[0]->Names(), IsEmpty());
  manager.DestroyLines();
}

// The owner changed the devices (the telephony configuration) and a line: the rebuild
// reads the devices again, so the new line opens on its new device.
TEST_F(TapiLineTest, ARebuildReadsTheDevicesAgain) {
  UseDevices(std::vector<DeviceSettings>{VirtualDevice(0)});
  RecordingSessions sessions(loop);
  LineManager manager(sessions, &loop);
  manager.Setup();
  ASSERT_EQ(manager.Count(), 1);
  UseDevices(std::vector<DeviceSettings>{VirtualDevice(0), VirtualDevice(1, {{"name", "New Line"}})});
  SetBool(SettingsFile(), "line1", "use", true);
  SetInt(SettingsFile(), "line1", "device", 1);
  manager.Setup();
  ASSERT_EQ(manager.Count(), 2);
  EXPECT_EQ(manager.ClosedCount(), 0);
  EXPECT_EQ(LTapiLine::GetLineName(1), "New Line");
  VirtualLineOf(1)->Ring(Incoming(CallerNumber("5551234"), CallScript().Wait(1).HangUp()));
  ASSERT_TRUE(loop.RunUntil([&] { return sessions.sessions[1]->Saw("OnCallEnded"); }, 10000));
  manager.DestroyLines();
}

}  // namespace
}  // namespace tav::test
