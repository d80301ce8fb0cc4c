// One SIP line: a ProviderLine of the TAPI core that carries one call at a time on
// its account. What it does for each TAPI operation:
//   incoming INVITE   180 Ringing, OFFERING (the core gives OWNER), then Ringing(0),
//                     Ringing(1) ... every ring interval until answered or gone
//   Answer            200 with our SDP (PCMU, PCMA, telephone-event); CONNECTED once
//                     the stack has sent it and the far end's media is known
//   Drop              BYE (connected), CANCEL (dialling) or 480 (unanswered); IDLE
//   far end BYE       DISCONNECTED with NORMAL | TAVNOTONE; media runs on silent
//   CANCEL by caller  DISCONNECTED, then IDLE
//   GenerateDigits    RFC 4733 events ('!' is event 16), or in-band tones when the
//                     far end offered no telephone-event
//   GenerateTone      an in-band beep
//   BlindTransfer     REFER; Reply(0) and IDLE on the NOTIFY of success, Reply(error)
//                     on refusal (the call stays up)
//   Handoff(G3FAX)    REFER to the account's fax target; TARGETNOTFOUND without one
//   MakeCall          INVITE to number@domain or a sip: URI, with digest retries
// Keys from RFC 4733, in-band DTMF and SIP INFO reach DigitReceived once per press;
// a fax calling tone gives MediaDetected(G3FAX).
//
// Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/loop/Loop.h"
#include "platform/sip/MediaClock.h"
#include "platform/sip/RtpSession.h"
#include "platform/sip/SipAccount.h"
#include "platform/tapi/Provider.h"

namespace tav::sip {

// Whether an INVITE's offer has audio we speak (PCMU or PCMA at 8000 Hz on a numeric
// address). An INVITE without a body (the offer comes with our answer) counts as yes.
bool OfferHasUsableAudio(const sip_s* sip);

class SipLine final : public tapi::ProviderLine {
 public:
  SipLine(Loop& loop, const tapi::DeviceSettings& settings, std::shared_ptr<SipAccount> account);
  ~SipLine() override;

  // ProviderLine.
  std::string LineName() const override { return name_; }
  std::string ProviderInfo() const override;
  tapi::DWORD MediaModes() const override;
  tapi::LONG Open(tapi::LineEvents* events, tapi::DWORD privileges, tapi::DWORD mediaModes) override;
  void Close() override;
  tapi::LONG Answer(tapi::DWORD requestId, tapi::DWORD callId) override;
  tapi::LONG Drop(tapi::DWORD requestId, tapi::DWORD callId) override;
  tapi::LONG MakeCall(tapi::DWORD requestId, tapi::DWORD callId, std::string_view number) override;
  tapi::LONG BlindTransfer(tapi::DWORD requestId, tapi::DWORD callId, std::string_view number) override;
  tapi::LONG GenerateDigits(tapi::DWORD callId, tapi::DWORD digitMode, std::string_view digits,
                            tapi::DWORD durationMs) override;
  tapi::LONG GenerateTone(tapi::DWORD callId, tapi::DWORD toneMode, tapi::DWORD durationMs) override;
  tapi::LONG Handoff(tapi::DWORD callId, tapi::DWORD mediaMode) override;
  tapi::LONG GetWaveId(tapi::DWORD callId, bool output, int& waveId) override;
  void Deallocate(tapi::DWORD callId) override;

  SipAccount& account() const { return *account_; }
  bool IsOpen() const { return events_ != nullptr; }
  // Open, and no call (not even one waiting for Deallocate).
  bool IsIdle() const;

  // From the account: a new INVITE for this line.
  // believeAsserted: the request came from our registrar or proxy, so its
  // P-Asserted-Identity is the network's word and not the caller's.
  void OnIncoming(nua_handle_s* nh, const sip_s* sip, bool believeAsserted);
  // From the account: an event of one of this line's calls.
  void OnCallEvent(CallLegBase* leg, int event, int status, const char* phrase, const sip_s* sip,
                   const void* tags);

  // The call's audio where no line media devices are used (tests, tools): what
  // the caller hears is pulled from fill, what they say goes to heard. Either may
  // be empty.
  using AudioFill = std::function<void(std::span<std::int16_t>)>;
  using AudioHeard = std::function<void(std::span<const std::int16_t>)>;
  void SetTestAudio(AudioFill fill, AudioHeard heard);
  // Counters of the current or last call's media (tests, benchmarks).
  RtpSession::Counters MediaCounters() const;

 private:
  struct Call;
  void Ring();
  bool StartMedia(std::string& error);
  void ApplyRemoteSdp(const void* tags);
  void Connected();
  void FarEndGone(tapi::DWORD state, tapi::DWORD mode);
  void EndLeg(bool quietly);
  void StopMedia();
  void FinishGeneration(tapi::DWORD termination);
  void PostState(tapi::DWORD callId, tapi::DWORD state, tapi::DWORD mode);
  std::string OurSdp() const;
  void OnTransferNotify(const sip_s* sip);
  void TransferFailed();

  Loop& loop_;
  std::string name_;
  std::shared_ptr<SipAccount> account_;
  std::shared_ptr<MediaClock> clock_;
  tapi::LineEvents* events_ = nullptr;
  std::unique_ptr<Call> call_;
  Timer ringTimer_;
  Timer transferTimer_;
  AudioFill testFill_;
  AudioHeard testHeard_;
  RtpSession::Counters lastCounters_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav::sip
