// The "virtual" provider: telephone lines whose far ends are scripts run in loop
// time (tests, and `tavctl call`). With a VirtualLoop a whole call runs in no time
// and always gives the same events at the same ticks.
//
// telephony.ini settings of a virtual device (all optional):
//   name=Virtual Line 1
//   mediamodes=AUTOMATEDVOICE,UNKNOWN,G3FAX,INTERACTIVEVOICE   (what lineOpen accepts)
//   refusecombinedmodes=false   true: lineOpen refuses more than one media mode
//   ringinterval=6              seconds between rings (the first at once)
//   transfer=accept             accept | refuse (refused at once) | refuselater (the
//                               service refuses after 1 s; the call stays up)
//   handoff=refuse              accept: another program takes handed-off calls
//   waveout=ok, wavein=ok       fail: the call's wave device cannot be opened
//   outgoing=answer             answer | busy | noanswer | fail: what a dialled
//                               number does when no OutgoingCall was queued
//   answerafter=2               seconds of ringback before an outgoing call answers
//
// What the far end hears and gets is kept in a VirtualCallRecord per call.
// Loop thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/Provider.h"
#include "platform/tapi/virtual/CallScript.h"

namespace tav::tapi {

// Caller ID as the network gives it.
CallerId CallerNumber(std::string number, std::string name = {});
CallerId CallerWithheld(std::string name = {});  // BLOCKED (a name may still come)
CallerId CallerOutOfArea();
CallerId CallerUnknown();
CallerId CallerUnavailable();

struct IncomingCall {
  CallerId caller = CallerUnknown();
  int ringIntervalMs = -1;  // -1: the line's setting
  int maxRings = 0;         // the caller gives up after this many rings; 0: never
  // The caller ID is known from this ring on (0: with the offer; 1: after the first
  // ring, as analogue lines deliver it); before that the call shows UNKNOWN.
  int callerIdAtRing = 0;
  CallScript script;        // from the moment of connection, or from the offer:
  // true: the script's clock starts at the offer (ring 0). Before the answer `wait`
  // passes time while the rings go on; `hangup`, `disconnect` and `busy` are a caller
  // who gives up (DISCONNECTED with NORMAL | TAVNOTONE, then IDLE); a `key` is not
  // heard; sounds start at their moment and what falls before the answer is not
  // heard. At the answer the script goes on where it is (a running wait keeps its
  // remaining time).
  bool scriptFromOffer = false;
};

struct OutgoingCall {
  enum class Result { kAnswer, kBusy, kNoAnswer, kFail };
  Result result = Result::kAnswer;
  int answerAfterMs = 2000;     // ringback before answering
  int noAnswerAfterMs = 60000;  // kNoAnswer: the service gives up
  CallScript script;            // the called party, from the moment of connection
};

struct VirtualCallRecord {
  DWORD callId = 0;
  bool incoming = true;
  std::string dialled;          // outgoing: the number
  int rings = 0;                // rings reported
  bool connected = false;
  bool ended = false;           // idle or handed off
  std::int64_t connectTick = -1;
  // What the far end heard from the line, 8000 Hz mono, from the moment of
  // connection (silence where nothing was played), up to the end of the call.
  std::vector<std::int16_t> heard;
  // The samples the line played, back to back (what `heard` holds without gaps).
  std::vector<std::int16_t> played;
  std::string generatedDigits;  // every digit the line generated, in order
  std::vector<std::pair<std::int64_t, std::string>> generations;  // tick, digits or "tone N"
  std::string transferredTo;
  bool handedOff = false;
  // "@6000 ring 1", "@6000 answer", "@9000 key 5", "@9500 digits 123", "@20000 drop"...
  std::vector<std::string> log;
};

struct VirtualLineConfig {
  std::string name = "Virtual Line";
  DWORD mediaModes = LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_UNKNOWN |
                     LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_INTERACTIVEVOICE;
  bool refuseCombinedModes = false;
  int ringIntervalMs = 6000;
  enum class Transfer { kAccept, kRefuse, kRefuseLater } transfer = Transfer::kAccept;
  bool handoffTaken = false;
  bool waveOutFails = false;
  bool waveInFails = false;
  OutgoingCall outgoing;        // when none is queued
  DWORD digitMs = 100;          // default tone length of a generated digit (and the gap after it)
};

class VirtualLine final : public ProviderLine {
 public:
  VirtualLine(VirtualLineConfig config, Loop& loop);
  ~VirtualLine() override;

  VirtualLineConfig& Config() { return config_; }
  bool IsOpen() const { return events_ != nullptr; }
  // What the last successful Open got (also after Close); 0 before any.
  DWORD OpenedPrivileges() const { return openPrivileges_; }
  DWORD OpenedMediaModes() const { return openModes_; }
  // "@0 open 4 8" (privileges, media modes), "@0 open refused 4 10", "@9000 close".
  const std::vector<std::string>& LineLog() const { return lineLog_; }

  // Starts an incoming call now. Null when the line is not open or has a call.
  std::shared_ptr<VirtualCallRecord> Ring(IncomingCall call);
  // The behaviour of the next dialled number (queued, first in first out).
  void QueueOutgoing(OutgoingCall call);
  // The call in progress (also one that has hung up but is not yet idle), or null.
  std::shared_ptr<VirtualCallRecord> Current() const;
  // Every call of the line, oldest first.
  const std::vector<std::shared_ptr<VirtualCallRecord>>& Calls() const { return calls_; }

  std::string LineName() const override { return config_.name; }
  std::string ProviderInfo() const override { return "virtual"; }
  DWORD MediaModes() const override { return config_.mediaModes; }
  LONG Open(LineEvents* events, DWORD privileges, DWORD mediaModes) override;
  void Close() override;
  LONG Answer(DWORD requestId, DWORD callId) override;
  LONG Drop(DWORD requestId, DWORD callId) override;
  LONG MakeCall(DWORD requestId, DWORD callId, std::string_view number) override;
  LONG BlindTransfer(DWORD requestId, DWORD callId, std::string_view number) override;
  LONG GenerateDigits(DWORD callId, DWORD digitMode, std::string_view digits,
                      DWORD durationMs) override;
  LONG GenerateTone(DWORD callId, DWORD toneMode, DWORD durationMs) override;
  LONG Handoff(DWORD callId, DWORD mediaMode) override;
  LONG GetWaveId(DWORD callId, bool output, int& waveId) override;
  void Deallocate(DWORD callId) override;

  // Parses the settings of a telephony.ini section; unknown values keep defaults
  // and are named in error.
  static VirtualLineConfig ConfigFrom(const DeviceSettings& settings, std::string& error);

  struct Call;

 private:
  Call* Find(DWORD callId) const;
  void EndCall(Call& call, const char* why);

  VirtualLineConfig config_;
  Loop& loop_;
  LineEvents* events_ = nullptr;
  DWORD openModes_ = 0;
  DWORD openPrivileges_ = 0;
  std::vector<std::string> lineLog_;
  std::unique_ptr<Call> call_;
  std::vector<std::unique_ptr<Call>> gone_;  // ended calls the app has not deallocated
  std::deque<OutgoingCall> outgoing_;
  std::vector<std::shared_ptr<VirtualCallRecord>> calls_;
};

// The virtual line of an initialised device (Devices.h), or null.
VirtualLine* VirtualLineOf(DWORD deviceID);

}  // namespace tav::tapi
