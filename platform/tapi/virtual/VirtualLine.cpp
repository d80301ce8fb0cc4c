/*
 * Simulates a telephone line whose calls run on loop timers and report through LineEvents.
 * VirtualLine has at most one live call in call_; ended calls move to gone_ and can still be found
 * by id until Deallocate or Close. Ring starts an incoming call that Answer connects, while
 * MakeCall starts an outgoing one that OnProgress carries to its result. Both paths meet in
 * Call::Connect, which opens the media and runs the script. RunSteps puts sounds into CallerAudio,
 * from which the media's render callback draws, and a shared record keeps what happened for
 * whoever placed the call.
 */
#include "platform/tapi/virtual/VirtualLine.h"

#include "platform/log/Log.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>

#include "platform/loop/Loop.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/virtual/VirtualAudio.h"
#include "platform/wave/linemedia/LineMediaBackend.h"
#include "platform/text/Ascii.h"

namespace tav::tapi {

namespace {

constexpr int kRate = CallerAudio::kRate;
constexpr std::int64_t kFaxReportMs = 500;     // one burst of the calling tone
constexpr std::int64_t kRefuseLaterMs = 1000;  // the service's late "no" to a transfer
constexpr DWORD kPauseMs = 2000;               // ',' in a dial string
constexpr DWORD kFlashMs = 500;                // '!'

}  // namespace

// The flags say which fields count, so the name flag is set only when there is a name.
CallerId CallerNumber(std::string number, std::string name) {
  CallerId id;
  id.flags = LINECALLPARTYID_ADDRESS;
  id.number = std::move(number);
  if (!name.empty()) {
    id.flags |= LINECALLPARTYID_NAME;
    id.name = std::move(name);
  }
  return id;
}

// The number is withheld but a name may still be shown, hence both flags can be set together.
CallerId CallerWithheld(std::string name) {
  CallerId id;
  id.flags = LINECALLPARTYID_BLOCKED;
  if (!name.empty()) {
    id.flags |= LINECALLPARTYID_NAME;
    id.name = std::move(name);
  }
  return id;
}

CallerId CallerOutOfArea() {
  CallerId id;
  id.flags = LINECALLPARTYID_OUTOFAREA;
  return id;
}

CallerId CallerUnknown() {
  CallerId id;
  id.flags = LINECALLPARTYID_UNKNOWN;
  return id;
}

CallerId CallerUnavailable() {
  CallerId id;
  id.flags = LINECALLPARTYID_UNAVAIL;
  return id;
}

// One call of the line: its timers, its script and its media pair.
struct VirtualLine::Call {
  // kRemoteGone still occupies the line: the far end has left, but a new call has to wait until
  // the app drops, hands off or deallocates this one. kIdle and kHandedOff mean the call has left
  // the line.
  enum class Phase { kOffering, kDialing, kConnected, kRemoteGone, kIdle, kHandedOff };

  // The timers call back through this, so a Call must keep its address. It lives behind a
  // unique_ptr, and moving it from call_ to gone_ moves only the pointer.
  Call(VirtualLine& owner, Loop& loop)
      : line(owner),
        ringTimer(loop, [this] { OnRing(); }),
        stepTimer(loop, [this] { RunSteps(); }),
        genTimer(loop, [this] { OnGenerated(); }),
        progressTimer(loop, [this] { OnProgress(); }),
        faxTimer(loop, [this] { OnFaxHeard(); }),
        transferTimer(loop, [this] { OnTransferRefused(); }) {}

  VirtualLine& line;
  DWORD id = 0;
  // Shared with the code that placed the call, so it can be read after the Call is gone.
  std::shared_ptr<VirtualCallRecord> rec;
  Phase phase = Phase::kOffering;
  IncomingCall in;
  OutgoingCall out;
  // Copied from the incoming call at once, but for an outgoing call only when it is answered.
  CallScript script;
  // Index of the next step to run, not of the one in progress.
  std::size_t step = 0;
  CallerAudio audio;
  // Null until Connect, so a call that was never answered has no wave device to ask for.
  std::unique_ptr<LineMediaCall> media;
  // Digits or a tone are being generated and their end has not been reported yet.
  bool generating = false;
  // Request id of a transfer still to be refused; 0 means none is waiting.
  DWORD transferRequest = 0;
  int progress = 0;  // outgoing: 0 dialling, 1 ringback

  Timer ringTimer, stepTimer, genTimer, progressTimer, faxTimer, transferTimer;

  Loop& TheLoop() const { return line.loop_; }
  std::int64_t Now() const { return TheLoop().TickMs(); }
  // Audio positions are counted on the script's clock (from the offer or from the
  // connection); the media count from the connection.
  std::int64_t scriptStartTick = -1;
  // Remembers a fax tone begun before the answer, so that Connect can start the detection delay
  // then.
  bool faxActive = false;
  // Milliseconds to frames: 250 ms after the start is position 2000. Before the script has started
  // the position is 0.
  std::int64_t PosNow() const {
    return scriptStartTick < 0 ? 0 : (Now() - scriptStartTick) * kRate / 1000;
  }
  // Before the answer a script runs only if the incoming call asks for it; once the far end is
  // gone or the call has ended, no further step is taken.
  bool ScriptRuns() const {
    return phase == Phase::kConnected || (phase == Phase::kOffering && in.scriptFromOffer);
  }
  // Entries look like "@1500 connected", with the loop's tick in milliseconds in front.
  void Log(const std::string& what) { rec->log.push_back("@" + std::to_string(Now()) + " " + what); }
  LineEvents* Events() const { return line.events_; }

  // Also clears generating, so digits or a tone cut off by the end of the call get no
  // GenerateFinished.
  void StopTimers() {
    ringTimer.Stop();
    stepTimer.Stop();
    genTimer.Stop();
    progressTimer.Stop();
    faxTimer.Stop();
    transferTimer.Stop();
    generating = false;
  }

  void OnRing() {
    if (phase != Phase::kOffering || !Events()) return;
    // rings counts the rings already reported. With maxRings 2 the rings 0 and 1 go out, and the
    // third firing gives up instead. Zero or less means no limit.
    if (in.maxRings > 0 && rec->rings >= in.maxRings) {
      GiveUp();
      return;
    }
    // With callerIdAtRing 1 the call is offered as unknown, Ringing(0) goes out, and the caller ID
    // arrives just ahead of Ringing(1).
    if (in.callerIdAtRing > 0 && rec->rings == in.callerIdAtRing) {
      Log("caller id");
      Events()->CallerIdChanged(id, in.caller);
    }
    Log("ring " + std::to_string(rec->rings));
    Events()->Ringing(static_cast<DWORD>(rec->rings));
    ++rec->rings;
    // A negative interval on the call means the line's own setting. The minimum of 1 ms below
    // keeps a zero interval from asking for a zero delay.
    const int interval = in.ringIntervalMs >= 0 ? in.ringIntervalMs : line.config_.ringIntervalMs;
    ringTimer.Start(std::max(interval, 1));
  }

  // The caller gives up before anybody answered.
  void GiveUp() {
    phase = Phase::kIdle;
    // Copied to locals because the handler of the first report may deallocate the call, which
    // destroys this object before the second report is sent.
    LineEvents* events = Events();
    const DWORD callId = id;
    // Done before the reports, so the line is already free for a new call when the app hears of
    // the end.
    line.EndCall(*this, "caller gives up");
    events->CallState(callId, LINECALLSTATE_DISCONNECTED,
                      LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE);
    events->CallState(callId, LINECALLSTATE_IDLE, 0);
  }

  // Common to answered incoming and outgoing calls. The media are created before the connected
  // state is reported, so a handler can ask for the wave id straight away, and the script starts
  // only after that report.
  void Connect() {
    ringTimer.Stop();
    progressTimer.Stop();
    phase = Phase::kConnected;
    rec->connected = true;
    rec->connectTick = Now();
    LineMediaOptions o;
    o.name = line.config_.name + " call " + std::to_string(id);
    o.pace = LineMediaOptions::Pace::kLoopClock;
    o.failOutputOpen = line.config_.waveOutFails;
    o.failInputOpen = line.config_.waveInFails;
    // The callback holds its own reference to the record and does not need the Call to reach it.
    auto record = rec;
    o.played = [record](std::int64_t pos, const std::int16_t* s, std::int32_t frames) {
      // heard is laid out by position and gaps become zeros: 160 frames at position 800 make it
      // 960 long. played simply joins the blocks in the order they arrive.
      auto& heard = record->heard;
      if (static_cast<std::int64_t>(heard.size()) < pos + frames) heard.resize(static_cast<std::size_t>(pos + frames), 0);
      std::copy(s, s + frames, heard.begin() + pos);
      record->played.insert(record->played.end(), s, s + frames);
    };
    // True when the script has been running since the offer; otherwise its clock starts now.
    const bool fromOffer = rec->incoming && in.scriptFromOffer && scriptStartTick >= 0;
    if (!fromOffer) scriptStartTick = Now();
    // The media count from the answer but the sounds from the script's start. An answer 3 s after
    // the offer gives 24000 frames, so the app joins the caller's audio in the middle, not at its
    // beginning.
    const std::int64_t offset = (rec->connectTick - scriptStartTick) * kRate / 1000;
    o.render = [this, offset](std::int64_t pos, std::int16_t* outSamples, std::int32_t frames) {
      // The audio goes on after the far end has left, which lets a trailing busy or reorder tone
      // be heard. In the other phases the caller is silent.
      if (phase == Phase::kConnected || phase == Phase::kRemoteGone) {
        audio.Render(pos + offset, outSamples, frames);
      } else {
        std::fill(outSamples, outSamples + frames, 0);
      }
    };
    media = LineMediaBackend::Instance().CreateCall(std::move(o), TheLoop());
    Log("connected");
    Events()->CallState(id, LINECALLSTATE_CONNECTED, 0);
    // A fax tone begun before the answer was not reported then; its detection delay is counted
    // from the answer.
    if (fromOffer) {
      // The script goes on where it is; a running wait keeps its remaining time.
      if (faxActive) faxTimer.Start(kFaxReportMs);
      if (!stepTimer.IsActive()) RunSteps();
      return;
    }
    step = 0;
    RunSteps();
  }

  // Runs steps back to back until one takes time, then returns and lets stepTimer call it again.
  // For "key 1, wait 1, key 2" the first run sends 1 and starts a 1000 ms timer, and the second
  // sends 2.
  void RunSteps() {
    // Tested anew for each step, because a handler called by the step before may have dropped the
    // call.
    while (ScriptRuns() && step < script.Steps().size()) {
      const bool answered = phase == Phase::kConnected;
      // The index moves on before the step runs, so after a wait the timer resumes with the
      // following step.
      const CallStep& s = script.Steps()[step++];
      const std::int64_t pos = PosNow();
      switch (s.kind) {
        case CallStep::Kind::kWait:
          if (s.ms > 0) {
            stepTimer.Start(s.ms);
            return;
          }
          break;
        case CallStep::Kind::kKey:
          if (!answered) {
            Log(std::string("key ") + s.key + " before answer");  // nobody listens yet
            break;
          }
          Log(std::string("key ") + s.key);
          Events()->DigitReceived(id, s.key, LINEDIGITMODE_DTMF);
          break;
        case CallStep::Kind::kSay: {
          std::vector<std::int16_t> pcm;
          std::string error;
          // The file is read when its step comes up. A failure is written to the log and the
          // script goes on without that sound.
          if (LoadVirtualWav(s.path, pcm, error)) {
            Log("say " + s.path);
            audio.AddPcm(pos, std::move(pcm));
          } else {
            Log("say failed: " + error);
          }
          break;
        }
        case CallStep::Kind::kSayPcm:
          Log("say " + std::to_string(s.pcm.size()) + " samples");
          audio.AddPcm(pos, s.pcm);
          break;
        case CallStep::Kind::kSilence:
          Log("silence");
          audio.StopAll(pos);
          // Silence within the detection delay also means the fax is not reported.
          faxTimer.Stop();
          faxActive = false;
          if (s.ms > 0) {
            stepTimer.Start(s.ms);
            return;
          }
          break;
        case CallStep::Kind::kTone:
          Log("tone " + std::to_string(s.hz));
          // The duration becomes frames: 250 ms is 2000.
          audio.AddTone(pos, s.hz, s.ms * kRate / 1000, s.dbfs);
          break;
        case CallStep::Kind::kCadence: {
          // Indexed by the value of Cadence, so the order must match the enum.
          static const char* kNames[] = {"busy", "reorder", "dial"};
          Log(std::string("tone ") + kNames[static_cast<int>(s.cadence)]);
          audio.AddCadence(pos, s.cadence, s.ms * kRate / 1000, s.dbfs);
          break;
        }
        case CallStep::Kind::kFax:
          Log("fax");
          audio.AddFaxCalling(pos);
          faxActive = true;
          // Before the answer only the tone starts; Connect sets this timer later.
          if (answered) faxTimer.Start(kFaxReportMs);
          break;
        case CallStep::Kind::kHangUp:
          // Before the answer every way of leaving, whether hangup, disconnect or busy, counts as
          // the caller giving up.
          if (!answered) return GiveUp();
          // A hangup cuts the caller's audio. Disconnect and busy below pass false, so a tone
          // started earlier in the script runs on to its own end.
          RemoteGone("hangup", LINECALLSTATE_DISCONNECTED,
                     LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE, true);
          return;
        case CallStep::Kind::kDisconnect:
          if (!answered) return GiveUp();
          RemoteGone("disconnect", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL, false);
          return;
        case CallStep::Kind::kBusy:
          if (!answered) return GiveUp();
          RemoteGone("busy", LINECALLSTATE_BUSY, LINEBUSYMODE_UNKNOWN, false);
          return;
      }
    }
  }

  // The far end is gone; the call waits for the line to drop it. The media go on at
  // the call's pace (playing may go on to its end) with silence from the caller.
  void RemoteGone(const char* what, DWORD state, DWORD mode, bool quiet) {
    Log(what);
    if (quiet) audio.StopAll(PosNow());
    phase = Phase::kRemoteGone;
    // genTimer is left running on purpose of the state rules: digits and tones are allowed after
    // the far end has gone, and their end is still reported.
    stepTimer.Stop();
    faxTimer.Stop();
    transferTimer.Stop();
    Events()->CallState(id, state, mode);
  }

  void OnFaxHeard() {
    if (phase != Phase::kConnected) return;
    Log("fax tone detected");
    Events()->MediaDetected(id, LINEMEDIAMODE_G3FAX);
  }

  void OnGenerated() {
    if (!generating) return;
    // Cleared before the report, so a handler that starts the next digits does not get a cancel
    // for the ones just finished.
    generating = false;
    Log("generated");
    Events()->GenerateFinished(id, LINEGENERATETERM_DONE);
  }

  // Fires twice for each outgoing call. The first time it reports dialling and proceeding and sets
  // the timer for the outcome; the second time it delivers that outcome.
  void OnProgress() {
    if (phase != Phase::kDialing) return;
    if (progress == 0) {
      progress = 1;
      Log("dialling " + rec->dialled);
      Events()->CallState(id, LINECALLSTATE_DIALING, 0);
      Events()->CallState(id, LINECALLSTATE_PROCEEDING, 0);
      // A busy number gives no ringback. Negative delays are raised to 0.
      switch (out.result) {
        case OutgoingCall::Result::kNoAnswer:
          Events()->CallState(id, LINECALLSTATE_RINGBACK, 0);
          progressTimer.Start(std::max(out.noAnswerAfterMs, 0));
          return;
        case OutgoingCall::Result::kBusy:
          progressTimer.Start(std::max(out.answerAfterMs, 0));
          return;
        // Stands for an answered call, since MakeCall has already dealt with kFail.
        default:
          Events()->CallState(id, LINECALLSTATE_RINGBACK, 0);
          progressTimer.Start(std::max(out.answerAfterMs, 0));
          return;
      }
    }
    switch (out.result) {
      case OutgoingCall::Result::kAnswer:
        Log("answered");
        script = out.script;
        Connect();
        return;
      case OutgoingCall::Result::kBusy:
        Log("busy");
        // The call is not idle yet: it keeps the line until the app drops it, as after a far end
        // that hangs up.
        phase = Phase::kRemoteGone;
        Events()->CallState(id, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION);
        return;
      default:
        Log("no answer");
        phase = Phase::kRemoteGone;
        Events()->CallState(id, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER);
        return;
    }
  }

  void OnTransferRefused() {
    if (!transferRequest) return;
    const DWORD r = transferRequest;
    // Cleared first, so one request gets no second reply.
    transferRequest = 0;
    Log("transfer refused");
    Events()->Reply(r, LINEERR_OPERATIONFAILED);
  }
};

VirtualLine::VirtualLine(VirtualLineConfig config, Loop& loop) : config_(std::move(config)), loop_(loop) {}

VirtualLine::~VirtualLine() { Close(); }

// Gives null if the line is not open or already has a call; ended calls that await Deallocate do
// not block it. The returned record fills up as the call goes on.
std::shared_ptr<VirtualCallRecord> VirtualLine::Ring(IncomingCall call) {
  if (!events_ || call_) return nullptr;
  call_ = std::make_unique<Call>(*this, loop_);
  Call& c = *call_;
  c.rec = std::make_shared<VirtualCallRecord>();
  c.rec->incoming = true;
  c.in = std::move(call);
  c.script = c.in.script;
  c.phase = Call::Phase::kOffering;
  calls_.push_back(c.rec);
  // The app chooses the id in its answer to the offer. With a late caller ID the caller is first
  // shown as unknown.
  c.id = events_->CallOffered(c.in.callerIdAtRing > 0 ? CallerUnknown() : c.in.caller);
  c.rec->callId = c.id;
  c.Log("offered");
  // The first ring comes at once, without waiting for an interval.
  c.OnRing();
  // The app may have ended the call while handling the offer or the ring, and then call_ no longer
  // points to it and the script must not start.
  if (c.in.scriptFromOffer && call_.get() == &c) {
    c.scriptStartTick = loop_.TickMs();
    c.RunSteps();
  }
  return c.rec;
}

// Calls wait here in order and MakeCall takes one each time; when none is left, the outcome comes
// from the configuration.
void VirtualLine::QueueOutgoing(OutgoingCall call) { outgoing_.push_back(std::move(call)); }

std::shared_ptr<VirtualCallRecord> VirtualLine::Current() const {
  return call_ ? call_->rec : nullptr;
}

// Searches ended calls too, so a late request on one is refused for its state and not for an
// unknown handle.
VirtualLine::Call* VirtualLine::Find(DWORD callId) const {
  if (call_ && call_->id == callId) return call_.get();
  for (const auto& c : gone_) {
    if (c->id == callId) return c.get();
  }
  return nullptr;
}

// The call leaves the line (idle or handed off): a new one may come; the record
// and the media stay until the app deallocates it.
void VirtualLine::EndCall(Call& call, const char* why) {
  call.StopTimers();
  call.rec->ended = true;
  call.Log(why);
  // Only the pointer moves, so references held by the caller stay valid. A call already in gone_
  // is left where it is.
  if (call_.get() == &call) gone_.push_back(std::move(call_));
}

LONG VirtualLine::Open(LineEvents* events, DWORD privileges, DWORD mediaModes) {
  const std::string what = std::to_string(privileges) + " " + std::to_string(mediaModes);
  // Each mode is one bit: a mask of 0x14 has two and is refused, 0x10 has one and passes. A
  // refusal leaves the events pointer as it was.
  if (config_.refuseCombinedModes && std::popcount(mediaModes) > 1) {
    lineLog_.push_back("@" + std::to_string(loop_.TickMs()) + " open refused " + what);
    return LINEERR_INVALMEDIAMODE;
  }
  lineLog_.push_back("@" + std::to_string(loop_.TickMs()) + " open " + what);
  events_ = events;
  openModes_ = mediaModes;
  openPrivileges_ = privileges;
  return 0;
}

// Destroys all calls without reporting anything. The events pointer is cleared last, after which
// Ring returns null, and a second Close writes no log entry.
void VirtualLine::Close() {
  if (events_) lineLog_.push_back("@" + std::to_string(loop_.TickMs()) + " close");
  if (call_) call_->StopTimers();
  call_.reset();
  gone_.clear();
  events_ = nullptr;
}

LONG VirtualLine::Answer(DWORD requestId, DWORD callId) {
  Call* c = Find(callId);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->phase != Call::Phase::kOffering) return LINEERR_INVALCALLSTATE;
  c->Log("answer");
  // The reply goes out before Connect so that the app sees its request succeed before the
  // connected state.
  events_->Reply(requestId, 0);
  c->Connect();
  return 0;
}

// Works in every phase before the end, including after the far end has gone. The order is reply,
// release of the line, idle report, so a handler of the idle state finds the line free and may
// deallocate the call.
LONG VirtualLine::Drop(DWORD requestId, DWORD callId) {
  Call* c = Find(callId);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->phase == Call::Phase::kIdle || c->phase == Call::Phase::kHandedOff) return LINEERR_INVALCALLSTATE;
  c->phase = Call::Phase::kIdle;
  events_->Reply(requestId, 0);
  EndCall(*c, "drop");
  events_->CallState(callId, LINECALLSTATE_IDLE, 0);
  return 0;
}

LONG VirtualLine::MakeCall(DWORD requestId, DWORD callId, std::string_view number) {
  if (call_) return LINEERR_CALLUNAVAIL;
  // The configured outcome is the fallback; a queued call takes its place and is used up even if
  // the dialling fails below.
  OutgoingCall out = config_.outgoing;
  if (!outgoing_.empty()) {
    out = std::move(outgoing_.front());
    outgoing_.pop_front();
  }
  auto rec = std::make_shared<VirtualCallRecord>();
  rec->callId = callId;
  rec->incoming = false;
  rec->dialled = std::string(number);
  calls_.push_back(rec);
  // A failed dial is still accepted with 0 and told through the reply. It gets a record in calls_,
  // but no Call is made and the line stays free.
  if (number.empty() || out.result == OutgoingCall::Result::kFail) {
    rec->ended = true;
    rec->log.push_back("@" + std::to_string(loop_.TickMs()) + " dial failed");
    events_->Reply(requestId, number.empty() ? LINEERR_INVALADDRESS : LINEERR_OPERATIONFAILED);
    return 0;
  }
  call_ = std::make_unique<Call>(*this, loop_);
  Call& c = *call_;
  c.id = callId;
  c.rec = rec;
  c.out = std::move(out);
  c.phase = Call::Phase::kDialing;
  c.Log("dial " + rec->dialled);
  events_->Reply(requestId, 0);
  c.progressTimer.Start(0);  // the states come after lineMakeCall has returned
  return 0;
}

LONG VirtualLine::BlindTransfer(DWORD requestId, DWORD callId, std::string_view number) {
  Call* c = Find(callId);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->phase != Call::Phase::kConnected) return LINEERR_INVALCALLSTATE;
  // Three outcomes: kRefuse returns the error at once with no reply, kRefuseLater accepts the
  // request and replies with a failure after 1000 ms while the call stays up, and kAccept ends the
  // call here much like Drop.
  switch (config_.transfer) {
    case VirtualLineConfig::Transfer::kRefuse:
      c->Log("transfer to " + std::string(number) + " refused");
      return LINEERR_OPERATIONFAILED;
    case VirtualLineConfig::Transfer::kRefuseLater:
      c->Log("transfer to " + std::string(number));
      c->transferRequest = requestId;
      c->transferTimer.Start(kRefuseLaterMs);
      return 0;
    case VirtualLineConfig::Transfer::kAccept:
      break;
  }
  c->rec->transferredTo = std::string(number);
  // Set before the reply, so a handler that tries to drop the call again is refused.
  c->phase = Call::Phase::kIdle;
  events_->Reply(requestId, 0);
  EndCall(*c, ("transferred to " + std::string(number)).c_str());
  events_->CallState(callId, LINECALLSTATE_IDLE, 0);
  return 0;
}

LONG VirtualLine::GenerateDigits(DWORD callId, DWORD digitMode, std::string_view digits,
                                 DWORD durationMs) {
  (void)digitMode;
  Call* c = Find(callId);
  if (!c) return LINEERR_INVALCALLHANDLE;
  // Also allowed after the far end has gone, as the call is still held by the app.
  if (c->phase != Call::Phase::kConnected && c->phase != Call::Phase::kRemoteGone) {
    return LINEERR_INVALCALLSTATE;
  }
  // Digits still going out are reported as cancelled; starting genTimer below gives it the new
  // duration.
  if (c->generating) events_->GenerateFinished(callId, LINEGENERATETERM_CANCEL);
  // A duration of 0 selects the line's own digit length.
  const DWORD tone = durationMs ? durationMs : config_.digitMs;
  std::int64_t total = 0;
  // Only the length is worked out here, no sound is made. With 100 ms digits "1,2" takes 200 +
  // 2000 + 200 = 2400 ms. An empty string takes 0 ms and its end still comes through the timer.
  for (char ch : digits) {
    if (ch == ',') {
      total += kPauseMs;
    } else if (ch == '!') {
      total += kFlashMs;
    } else {
      total += 2 * static_cast<std::int64_t>(tone);  // the tone and the gap after it
    }
  }
  // Recorded at the start, so digits that are cancelled later are in the record too.
  c->rec->generatedDigits += digits;
  c->rec->generations.emplace_back(loop_.TickMs(), std::string(digits));
  c->Log("digits " + std::string(digits));
  c->generating = true;
  c->genTimer.Start(total);
  return 0;
}

LONG VirtualLine::GenerateTone(DWORD callId, DWORD toneMode, DWORD durationMs) {
  Call* c = Find(callId);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (c->phase != Call::Phase::kConnected && c->phase != Call::Phase::kRemoteGone) {
    return LINEERR_INVALCALLSTATE;
  }
  if (c->generating) {
    // The flag and the timer are settled before the report, so the cancelled generation cannot
    // finish a second time.
    c->generating = false;
    c->genTimer.Stop();
    events_->GenerateFinished(callId, LINEGENERATETERM_CANCEL);
  }
  // Mode 0 asks only for the cancel above and starts nothing.
  if (toneMode == 0) return 0;
  const std::string what = "tone " + std::to_string(toneMode) + " " + std::to_string(durationMs);
  c->rec->generations.emplace_back(loop_.TickMs(), what);
  c->Log(what);
  c->generating = true;
  c->genTimer.Start(durationMs);
  return 0;
}

LONG VirtualLine::Handoff(DWORD callId, DWORD mediaMode) {
  Call* c = Find(callId);
  if (!c) return LINEERR_INVALCALLHANDLE;
  // A refused hand-off is logged and leaves the call as it was.
  if (!config_.handoffTaken || c->phase == Call::Phase::kIdle || c->phase == Call::Phase::kHandedOff) {
    c->Log("hand-off for " + std::to_string(mediaMode) + " not taken");
    return LINEERR_TARGETNOTFOUND;
  }
  c->rec->handedOff = true;
  c->phase = Call::Phase::kHandedOff;
  // The call leaves the line without an idle report; the return value tells the app. Its media
  // stay until Deallocate.
  EndCall(*c, "handed off");
  return 0;
}

// Both directions share one id. It exists from the connection on and stays available after the end
// of the call until Deallocate.
LONG VirtualLine::GetWaveId(DWORD callId, bool output, int& waveId) {
  (void)output;
  Call* c = Find(callId);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!c->media) return LINEERR_OPERATIONUNAVAIL;
  waveId = c->media->WaveId();
  return 0;
}

void VirtualLine::Deallocate(DWORD callId) {
  if (call_ && call_->id == callId) {
    // Nobody holds the call any more: it ends without a word.
    EndCall(*call_, "deallocated while up");
  }
  // A call that was still up has just been moved to gone_ by EndCall, so this one statement
  // destroys either kind. An unknown id does nothing.
  std::erase_if(gone_, [&](const auto& c) { return c->id == callId; });
}

// Reads what it can and collects complaints in bad, so one wrong value does not stop the rest. A
// refused ringinterval, transfer, handoff or outgoing leaves the default in place.
VirtualLineConfig VirtualLine::ConfigFrom(const DeviceSettings& settings, std::string& error) {
  VirtualLineConfig c;
  std::vector<std::string> bad;
  c.name = settings.Get("name", settings.section.empty() ? "Virtual Line" : "Virtual " + settings.section);
  const std::string modes = settings.Get("mediamodes");
  if (!modes.empty()) {
    DWORD m = 0;
    std::string word;
    // Ends the word gathered so far. Doubled separators, as in "automatedvoice, g3fax", give an
    // empty word that is skipped; an unknown word is reported while the others still count.
    auto take = [&] {
      const std::string w = text::AsciiLower(word);
      word.clear();
      if (w.empty()) return;
      if (w == "automatedvoice") m |= LINEMEDIAMODE_AUTOMATEDVOICE;
      else if (w == "interactivevoice") m |= LINEMEDIAMODE_INTERACTIVEVOICE;
      else if (w == "unknown") m |= LINEMEDIAMODE_UNKNOWN;
      else if (w == "g3fax") m |= LINEMEDIAMODE_G3FAX;
      else if (w == "datamodem") m |= LINEMEDIAMODE_DATAMODEM;
      else bad.push_back("mediamodes: unknown mode '" + w + "'");
    };
    for (char ch : modes) {
      if (ch == ',' || ch == '|' || ch == ' ') take();
      else word += ch;
    }
    // The last word has no separator after it and is taken here.
    take();
    c.mediaModes = m;
  }
  c.refuseCombinedModes = settings.GetBool("refusecombinedmodes", false);
  const std::string ring = settings.Get("ringinterval");
  if (!ring.empty()) {
    try {
      const double s = std::stod(ring);
      // Seconds with decimals become rounded milliseconds: 2.5 gives 2500.
      if (s > 0 && s <= 3600) c.ringIntervalMs = static_cast<int>(s * 1000 + 0.5);
      else bad.push_back("ringinterval out of range");
    } catch (...) {
      // stod throws both for text that is no number and for one too large for a double.
      bad.push_back("ringinterval is not a number");
    }
  }
  const std::string transfer = text::AsciiLower(settings.Get("transfer", "accept"));
  if (transfer == "refuse") c.transfer = VirtualLineConfig::Transfer::kRefuse;
  else if (transfer == "refuselater") c.transfer = VirtualLineConfig::Transfer::kRefuseLater;
  else if (transfer != "accept") bad.push_back("transfer: '" + transfer + "'");
  const std::string handoff = text::AsciiLower(settings.Get("handoff", "refuse"));
  if (handoff == "accept") c.handoffTaken = true;
  else if (handoff != "refuse") bad.push_back("handoff: '" + handoff + "'");
  // Only the word "fail" switches these on; other values count as working and raise no complaint.
  c.waveOutFails = text::AsciiLower(settings.Get("waveout", "ok")) == "fail";
  c.waveInFails = text::AsciiLower(settings.Get("wavein", "ok")) == "fail";
  // Sets the result of dialled calls for which nothing has been queued.
  const std::string outgoing = text::AsciiLower(settings.Get("outgoing", "answer"));
  if (outgoing == "busy") c.outgoing.result = OutgoingCall::Result::kBusy;
  else if (outgoing == "noanswer") c.outgoing.result = OutgoingCall::Result::kNoAnswer;
  else if (outgoing == "fail") c.outgoing.result = OutgoingCall::Result::kFail;
  else if (outgoing != "answer") bad.push_back("outgoing: '" + outgoing + "'");
  const int after = settings.GetInt("answerafter", 2);
  // Whole seconds. A value outside the range is passed over and the default delay stays.
  if (after >= 0 && after <= 3600) c.outgoing.answerAfterMs = after * 1000;
  error.clear();
  // Joins the complaints with "; " and leaves error empty if there were none.
  for (const auto& b : bad) error += (error.empty() ? "" : "; ") + b;
  return c;
}

// Gives null when the device's line is of another kind, so callers must check.
VirtualLine* VirtualLineOf(DWORD deviceID) { return dynamic_cast<VirtualLine*>(DeviceLine(deviceID)); }

namespace {

// Connects the line to the provider interface: settings go through ConfigFrom and come out as a
// VirtualLine on the given loop.
class VirtualProvider final : public Provider {
 public:
  std::string Name() const override { return "virtual"; }
  std::unique_ptr<ProviderLine> CreateLine(const DeviceSettings& settings, Loop& loop,
                                           std::string& error) override {
    std::string problems;
    VirtualLineConfig config = VirtualLine::ConfigFrom(settings, problems);
    // Text in error is not a failure here, because a line is returned in either case.
    if (!problems.empty()) {
      // A line with a mistyped setting still works; the mistake is named.
      error = problems;
      log::Warning("telephony", settings.section + ": " + problems);
    }
    return std::make_unique<VirtualLine>(std::move(config), loop);
  }
};

}  // namespace

std::shared_ptr<Provider> MakeVirtualProvider() { return std::make_shared<VirtualProvider>(); }

}  // namespace tav::tapi
