/*
 * Plays the caller's script while a call is still ringing, which the wrapped virtual line would
 * start only at the answer. Ring offers the call to the service, and two timers then drive the
 * rings and the script steps. Answer hands what is left of the script to the inner line, which
 * carries the call from there; its events come back through this class to the service. Until then
 * requests for the call are settled here, with phase_ and callId_ deciding who handles them. Open
 * must succeed before Ring can be used.
 */
#include "app/TavctlCallCaller.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/tapi/Devices.h"
#include "platform/tapi/virtual/VirtualAudio.h"

namespace tav::tavctl {

using namespace tav::tapi;

namespace {

// Converts elapsed milliseconds to samples in RestOfScript; a rate of 8000 would give 8.
constexpr std::int64_t kFramesPerMs = CallerAudio::kRate / 1000;

}  // namespace

ScriptedCallerLine::ScriptedCallerLine(VirtualLineConfig config, Loop& loop)
    : loop_(loop),
      inner_(std::move(config), loop),
      ringTimer_(loop, [this] { OnRingTimer(); }),
      stepTimer_(loop, [this] {
        // The wait is over, so it must not be added again by RestOfScript if the answer comes
        // later.
        waitEndTick_ = -1;
        RunSteps();
      }) {}

ScriptedCallerLine::~ScriptedCallerLine() { Close(); }

bool ScriptedCallerLine::Ring(CallerId caller, CallScript script, std::function<void()> ended) {
  // Refused when the line is not open, a caller is still ringing or the inner line has a call.
  if (!service_ || phase_ == Phase::kOffering || inner_.Current()) return false;
  phase_ = Phase::kOffering;
  caller_ = std::move(caller);
  script_ = std::move(script);
  step_ = 0;
  scriptDone_ = false;
  waitEndTick_ = -1;
  sounds_.clear();
  rings_ = 0;
  farEndGone_ = false;
  ended_ = std::move(ended);
  callId_ = service_->CallOffered(caller_);
  // The first ring comes before the first step, so a script that begins with a hang-up still rings
  // once. It then ends inside this method, which means that ended can run before Ring returns
  // true.
  OnRingTimer();
  RunSteps();
  return true;
}

void ScriptedCallerLine::OnRingTimer() {
  if (phase_ != Phase::kOffering) return;
  // A caller with steps left keeps ringing however long that takes; only one whose script has run
  // out loses patience.
  if (scriptDone_ && rings_ >= kPatientRings) {
    GiveUp();
    return;
  }
  // Rings are reported counting from 0, while rings_ afterwards holds the number already given.
  service_->Ringing(static_cast<DWORD>(rings_++));
  // A configured interval of zero or less becomes 1 ms.
  ringTimer_.Start(std::max(inner_.Config().ringIntervalMs, 1));
}

void ScriptedCallerLine::RunSteps() {
  const auto& steps = script_.Steps();
  while (phase_ == Phase::kOffering && step_ < steps.size()) {
    // step_ moves on before the step is handled, so when a wait returns from here the timer
    // resumes with the step after it.
    const CallStep& s = steps[step_++];
    switch (s.kind) {
      case CallStep::Kind::kWait:
        if (s.ms > 0) {
          waitEndTick_ = loop_.TickMs() + s.ms;
          stepTimer_.Start(s.ms);
          return;
        }
        break;
      case CallStep::Kind::kKey:
        break;  // nobody listens yet
      case CallStep::Kind::kSilence:
        // Silence ends whatever was sounding, so earlier sounds are forgotten and cannot reappear
        // after the answer.
        sounds_.clear();
        if (s.ms > 0) {
          waitEndTick_ = loop_.TickMs() + s.ms;
          stepTimer_.Start(s.ms);
          return;
        }
        break;
      case CallStep::Kind::kSay:
      case CallStep::Kind::kSayPcm:
      case CallStep::Kind::kTone:
      case CallStep::Kind::kCadence:
      case CallStep::Kind::kFax:
        // A sound takes no time of its own here: its start is noted and the next step runs at
        // once. RestOfScript later works out how much of it has passed.
        sounds_.push_back(EarlySound{loop_.TickMs(), s});
        break;
      case CallStep::Kind::kHangUp:
      // Before the answer all three endings mean the same: the caller is gone.
      case CallStep::Kind::kDisconnect:
      case CallStep::Kind::kBusy:
        GiveUp();
        return;
    }
  }
  if (phase_ == Phase::kOffering && step_ >= steps.size()) scriptDone_ = true;
}

void ScriptedCallerLine::GiveUp() {
  // The phase changes and the timers stop before the service is told, so a request it makes from
  // within these callbacks already finds the call gone. The id stays claimed in kGone until
  // Deallocate releases it.
  const DWORD id = callId_;
  phase_ = Phase::kGone;
  farEndGone_ = true;
  ringTimer_.Stop();
  stepTimer_.Stop();
  // The caller's hang-up is known at once, as the virtual line reports it.
  service_->CallState(id, LINECALLSTATE_DISCONNECTED,
                      LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_TAVNOTONE);
  service_->CallState(id, LINECALLSTATE_IDLE, 0);
  Gone();
}

void ScriptedCallerLine::Gone() {
  // The callback runs from a local variable, so it may call Ring, which assigns ended_, without
  // destroying the function being executed.
  if (auto ended = std::move(ended_)) ended();
}

CallScript ScriptedCallerLine::RestOfScript() const {
  // Builds the script as heard from the moment of the answer: running sounds shortened, then the
  // rest of a pending wait, then the untouched steps. With a 5000 ms tone and a 3000 ms wait both
  // begun at 0 and an answer at 2000, it starts with a 3000 ms tone and a 1000 ms wait.
  CallScript rest;
  const std::int64_t now = loop_.TickMs();
  for (const EarlySound& early : sounds_) {
    const std::int64_t gone = now - early.startTick;  // ms of it nobody heard
    const CallStep& s = early.step;
    switch (s.kind) {
      case CallStep::Kind::kSay:
      case CallStep::Kind::kSayPcm: {
        std::vector<std::int16_t> pcm = s.pcm;
        std::string error;
        // Only a file step needs loading; a kSayPcm step already holds its samples.
        if (s.kind == CallStep::Kind::kSay && !LoadVirtualWav(s.path, pcm, error)) {
          rest.Say(s.path);  // the virtual line names the fault in its record
          break;
        }
        const std::size_t skip = static_cast<std::size_t>(gone * kFramesPerMs);
        // A recording that has played out in full adds nothing.
        if (skip < pcm.size()) {
          pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(skip));
          rest.SayPcm(std::move(pcm));
        }
        break;
      }
      case CallStep::Kind::kTone:
        if (s.ms > gone) rest.Tone(s.hz, s.ms - gone, s.dbfs);
        break;
      case CallStep::Kind::kCadence:
        if (s.ms > gone) rest.CadenceTone(s.cadence, s.ms - gone, s.dbfs);
        break;
      case CallStep::Kind::kFax:
        // Passed on whole, however long ago it began.
        rest.Fax();
        break;
      default:
        break;
    }
  }
  // A value of -1 means that no wait is pending. step_ already points past the running wait, so
  // the loop below does not add it twice.
  if (waitEndTick_ > now) rest.WaitMs(waitEndTick_ - now);
  for (std::size_t i = step_; i < script_.Steps().size(); ++i) {
    const CallStep& s = script_.Steps()[i];
    switch (s.kind) {
      case CallStep::Kind::kWait: rest.WaitMs(s.ms); break;
      case CallStep::Kind::kKey: rest.Key(s.key); break;
      case CallStep::Kind::kSay: rest.Say(s.path); break;
      case CallStep::Kind::kSayPcm: rest.SayPcm(s.pcm); break;
      case CallStep::Kind::kSilence: rest.Silence(s.ms); break;
      case CallStep::Kind::kTone: rest.Tone(s.hz, s.ms, s.dbfs); break;
      case CallStep::Kind::kCadence: rest.CadenceTone(s.cadence, s.ms, s.dbfs); break;
      case CallStep::Kind::kFax: rest.Fax(); break;
      case CallStep::Kind::kHangUp: rest.HangUp(); break;
      case CallStep::Kind::kDisconnect: rest.ServiceDisconnect(); break;
      case CallStep::Kind::kBusy: rest.ServiceBusy(); break;
    }
  }
  return rest;
}

bool ScriptedCallerLine::IsRingingCall(DWORD callId) const {
  // True while this class itself must answer for the id. After Answer the phase is kAnswered and
  // the same id belongs to the inner line.
  return callId == callId_ && (phase_ == Phase::kOffering || phase_ == Phase::kGone);
}

// ---- ProviderLine ----

LONG ScriptedCallerLine::Open(LineEvents* events, DWORD privileges, DWORD mediaModes) {
  // Passing this as the receiver routes the inner line's events through the methods below.
  // service_ is set only on success, and Ring relies on that to tell whether the line is open.
  const LONG result = inner_.Open(this, privileges, mediaModes);
  if (result == 0) service_ = events;
  return result;
}

void ScriptedCallerLine::Close() {
  ringTimer_.Stop();
  stepTimer_.Stop();
  phase_ = Phase::kNone;
  // Closing drops the callback without running it.
  ended_ = nullptr;
  // The inner line closes while service_ is still set, because the forwarding methods use that
  // pointer without a test.
  inner_.Close();
  service_ = nullptr;
}

LONG ScriptedCallerLine::Answer(DWORD requestId, DWORD callId) {
  if (callId != callId_ || phase_ != Phase::kOffering) return inner_.Answer(requestId, callId);
  ringTimer_.Stop();
  stepTimer_.Stop();
  IncomingCall call;
  call.caller = caller_;
  // Must be built before the phase changes hands, from the tick at which the answer arrives, since
  // every elapsed time is measured against it.
  call.script = RestOfScript();
  phase_ = Phase::kAnswered;
  // Being answered is not an end of ringing that the callback reports, so it is discarded.
  ended_ = nullptr;
  // The inner line offers the call to us (we give it this call's id) and rings once,
  // which nobody hears; the answer connects it at once.
  if (!inner_.Ring(std::move(call))) return LINEERR_INVALCALLSTATE;
  return inner_.Answer(requestId, callId);
}

LONG ScriptedCallerLine::Drop(DWORD requestId, DWORD callId) {
  if (!IsRingingCall(callId)) return inner_.Drop(requestId, callId);
  // The caller hung up first, and GiveUp has already reported the idle state.
  if (phase_ == Phase::kGone) return LINEERR_INVALCALLSTATE;
  phase_ = Phase::kGone;
  ringTimer_.Stop();
  stepTimer_.Stop();
  // The request is confirmed before the state change it causes. farEndGone_ stays as it is,
  // because this side ended the call.
  service_->Reply(requestId, 0);
  service_->CallState(callId, LINECALLSTATE_IDLE, 0);
  Gone();
  return 0;
}

LONG ScriptedCallerLine::MakeCall(DWORD requestId, DWORD callId, std::string_view number) {
  // The ringing call occupies the line although the inner line knows nothing of it yet, so the
  // refusal has to come from here.
  if (phase_ == Phase::kOffering) return LINEERR_CALLUNAVAIL;
  return inner_.MakeCall(requestId, callId, number);
}

LONG ScriptedCallerLine::BlindTransfer(DWORD requestId, DWORD callId, std::string_view number) {
  if (IsRingingCall(callId)) return LINEERR_INVALCALLSTATE;
  return inner_.BlindTransfer(requestId, callId, number);
}

LONG ScriptedCallerLine::GenerateDigits(DWORD callId, DWORD digitMode, std::string_view digits,
                                        DWORD durationMs) {
  if (IsRingingCall(callId)) return LINEERR_INVALCALLSTATE;
  return inner_.GenerateDigits(callId, digitMode, digits, durationMs);
}

LONG ScriptedCallerLine::GenerateTone(DWORD callId, DWORD toneMode, DWORD durationMs) {
  if (IsRingingCall(callId)) return LINEERR_INVALCALLSTATE;
  return inner_.GenerateTone(callId, toneMode, durationMs);
}

void ScriptedCallerLine::SetMonitoring(DWORD callId, DWORD digitModes, DWORD mediaModes) {
  if (!IsRingingCall(callId)) inner_.SetMonitoring(callId, digitModes, mediaModes);
}

LONG ScriptedCallerLine::SetMediaMode(DWORD callId, DWORD mediaModes) {
  // Reports success without effect, as the inner line has no such call yet.
  if (IsRingingCall(callId)) return 0;
  return inner_.SetMediaMode(callId, mediaModes);
}

LONG ScriptedCallerLine::Handoff(DWORD callId, DWORD mediaMode) {
  if (IsRingingCall(callId)) return LINEERR_TARGETNOTFOUND;
  return inner_.Handoff(callId, mediaMode);
}

LONG ScriptedCallerLine::GetWaveId(DWORD callId, bool output, int& waveId) {
  if (IsRingingCall(callId)) return LINEERR_OPERATIONUNAVAIL;
  return inner_.GetWaveId(callId, output, waveId);
}

void ScriptedCallerLine::Deallocate(DWORD callId) {
  if (IsRingingCall(callId)) {
    // Only a call still ringing needs its callback here; for kGone, GiveUp or Drop has already run
    // it.
    if (phase_ == Phase::kOffering) {
      // Forgotten while it rang: the caller hears nothing more.
      ringTimer_.Stop();
      stepTimer_.Stop();
      Gone();
    }
    phase_ = Phase::kNone;
    return;
  }
  inner_.Deallocate(callId);
}

// ---- LineEvents ----

DWORD ScriptedCallerLine::CallOffered(const CallerId&) { return callId_; }

void ScriptedCallerLine::CallerIdChanged(DWORD callId, const CallerId& caller) {
  service_->CallerIdChanged(callId, caller);
}

void ScriptedCallerLine::CallState(DWORD callId, DWORD state, DWORD mode) {
  // Notes the far end's departure after the answer too; the id test keeps other calls on the line,
  // such as outgoing ones, from setting the flag.
  if (callId == callId_ && (state == LINECALLSTATE_DISCONNECTED || state == LINECALLSTATE_BUSY))
    farEndGone_ = true;
  service_->CallState(callId, state, mode);
}

void ScriptedCallerLine::Ringing(DWORD) {}  // the rings before the answer were ours

void ScriptedCallerLine::DigitReceived(DWORD callId, char digit, DWORD digitMode) {
  service_->DigitReceived(callId, digit, digitMode);
}

void ScriptedCallerLine::MediaDetected(DWORD callId, DWORD mediaMode) {
  service_->MediaDetected(callId, mediaMode);
}

void ScriptedCallerLine::GenerateFinished(DWORD callId, DWORD termination) {
  service_->GenerateFinished(callId, termination);
}

void ScriptedCallerLine::Reply(DWORD requestId, LONG result) { service_->Reply(requestId, result); }

// ---- The provider ----

namespace {

class CallerProvider final : public Provider {
 public:
  std::string Name() const override { return kCallerProviderName; }
  std::unique_ptr<ProviderLine> CreateLine(const DeviceSettings& settings, Loop& loop,
                                           std::string& error) override {
    std::string problems;
    VirtualLineConfig config = VirtualLine::ConfigFrom(settings, problems);
    // Problems in the settings are passed on as text, but a line is returned all the same, so a
    // filled error does not mean a null result.
    if (!problems.empty()) error = problems;
    return std::make_unique<ScriptedCallerLine>(std::move(config), loop);
  }
};

}  // namespace

void RegisterCallerProvider() { RegisterProvider(std::make_shared<CallerProvider>()); }

ScriptedCallerLine* CallerLineOf(DWORD deviceID) {
  // Null when the device has no line or its line is of another type.
  return dynamic_cast<ScriptedCallerLine*>(DeviceLine(deviceID));
}

}  // namespace tav::tavctl
