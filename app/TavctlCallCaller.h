// The far end of a `tavctl call`: a virtual line whose caller script is timed from the
// first ring, not from the connection. While the call rings this line rings it itself
// and works off the script's first steps (time passing, a caller who hangs up before
// anybody answers); when the system answers, a VirtualLine takes the call with the rest
// of the script, so everything after the answer is the virtual provider's own work.
//
// Before the answer nobody listens: keys are lost, and a sound that started earlier is
// heard from the answer on with what is left of it (a 10 s "say" begun 4 s before the
// answer has 6 s left).
//
// Registered as the telephony provider "tavctl-call" (RegisterCallerProvider); its
// devices take the settings of the virtual provider (VirtualLine.h).
//
// Thread rules: loop thread only, like every provider line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/loop/Loop.h"
#include "platform/tapi/Provider.h"
#include "platform/tapi/virtual/CallScript.h"
#include "platform/tapi/virtual/VirtualLine.h"

namespace tav::tavctl {

inline constexpr const char* kCallerProviderName = "tavctl-call";

class ScriptedCallerLine final : public tapi::ProviderLine, private tapi::LineEvents {
 public:
  // A caller whose script is over while the line still rings gives up after this many
  // rings (two minutes at the usual cadence).
  static constexpr int kPatientRings = 20;

  ScriptedCallerLine(tapi::VirtualLineConfig config, Loop& loop);
  ~ScriptedCallerLine() override;

  // Starts an incoming call now (ring 0); false when the line is closed or busy.
  // ended runs when the call leaves the line before it was answered (the caller gave
  // up, or the system dropped it while it rang).
  bool Ring(tapi::CallerId caller, tapi::CallScript script, std::function<void()> ended);
  // The line that carries the call once it is answered.
  tapi::VirtualLine& Inner() { return inner_; }
  bool Ringing() const { return phase_ == Phase::kOffering; }
  // The caller has hung up (or the service reported the far end gone) on the call that
  // rang last.
  bool FarEndGone() const { return farEndGone_; }

  // ---- ProviderLine ----
  std::string LineName() const override { return inner_.LineName(); }
  std::string ProviderInfo() const override { return "tavctl call"; }
  tapi::DWORD MediaModes() const override { return inner_.MediaModes(); }
  tapi::LONG Open(tapi::LineEvents* events, tapi::DWORD privileges, tapi::DWORD mediaModes) override;
  void Close() override;
  tapi::LONG Answer(tapi::DWORD requestId, tapi::DWORD callId) override;
  tapi::LONG Drop(tapi::DWORD requestId, tapi::DWORD callId) override;
  tapi::LONG MakeCall(tapi::DWORD requestId, tapi::DWORD callId, std::string_view number) override;
  tapi::LONG BlindTransfer(tapi::DWORD requestId, tapi::DWORD callId, std::string_view number) override;
  tapi::LONG GenerateDigits(tapi::DWORD callId, tapi::DWORD digitMode, std::string_view digits,
                            tapi::DWORD durationMs) override;
  tapi::LONG GenerateTone(tapi::DWORD callId, tapi::DWORD toneMode, tapi::DWORD durationMs) override;
  void SetMonitoring(tapi::DWORD callId, tapi::DWORD digitModes, tapi::DWORD mediaModes) override;
  tapi::LONG SetMediaMode(tapi::DWORD callId, tapi::DWORD mediaModes) override;
  tapi::LONG Handoff(tapi::DWORD callId, tapi::DWORD mediaMode) override;
  tapi::LONG GetWaveId(tapi::DWORD callId, bool output, int& waveId) override;
  void Deallocate(tapi::DWORD callId) override;

 private:
  enum class Phase { kNone, kOffering, kAnswered, kGone };
  // A sound the caller started before the answer.
  struct EarlySound {
    std::int64_t startTick = 0;
    tapi::CallStep step;
  };

  // ---- LineEvents: the inner line reports through here to the service. ----
  tapi::DWORD CallOffered(const tapi::CallerId& caller) override;
  void CallerIdChanged(tapi::DWORD callId, const tapi::CallerId& caller) override;
  void CallState(tapi::DWORD callId, tapi::DWORD state, tapi::DWORD mode) override;
  void Ringing(tapi::DWORD ringCount) override;
  void DigitReceived(tapi::DWORD callId, char digit, tapi::DWORD digitMode) override;
  void MediaDetected(tapi::DWORD callId, tapi::DWORD mediaMode) override;
  void GenerateFinished(tapi::DWORD callId, tapi::DWORD termination) override;
  void Reply(tapi::DWORD requestId, tapi::LONG result) override;

  bool IsRingingCall(tapi::DWORD callId) const;
  void OnRingTimer();
  void RunSteps();
  void GiveUp();
  void Gone();
  // What the caller does from the answer on.
  tapi::CallScript RestOfScript() const;

  Loop& loop_;
  tapi::VirtualLine inner_;
  tapi::LineEvents* service_ = nullptr;
  Phase phase_ = Phase::kNone;
  tapi::DWORD callId_ = 0;
  tapi::CallerId caller_;
  tapi::CallScript script_;
  std::size_t step_ = 0;
  bool scriptDone_ = false;
  std::int64_t waitEndTick_ = -1;  // a running wait ends here
  std::vector<EarlySound> sounds_;
  int rings_ = 0;
  bool farEndGone_ = false;
  std::function<void()> ended_;
  Timer ringTimer_;
  Timer stepTimer_;
};

// Registers the "tavctl-call" provider (again is harmless).
void RegisterCallerProvider();
// The caller line of an initialised device, or null.
ScriptedCallerLine* CallerLineOf(tapi::DWORD deviceID);

}  // namespace tav::tavctl
