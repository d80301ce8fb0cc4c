// The provider interface behind Tapi.h: what a telephony provider (the SIP user
// agent in platform/sip, the virtual lines in platform/tapi/virtual) implements.
//
// A Provider is registered once under its name ("sip", "virtual"); for each
// "device%d" section of telephony.ini whose key "provider" names it, the TAPI core
// calls CreateLine with the section's settings. A ProviderLine is one telephone
// line that carries one call at a time. The core does the TAPI bookkeeping (app and
// line handles, call handles and privileges, request ids, message filtering by
// lineSetStatusMessages / lineMonitorDigits / lineMonitorMedia, posting messages to
// the app's loop); the provider only runs calls and reports what happens.
//
// What a provider must do:
//   1. Threads: every function of ProviderLine is called on the loop thread, and
//      every LineEvents function must be called on the loop thread too (post work
//      from network or audio threads to the loop first). The core posts each event
//      as a message, so a provider may report from inside any of its functions.
//   2. Calls: a call is named by a DWORD callId that the core chooses: CallOffered
//      returns it for an incoming call, MakeCall is given it for an outgoing one. It
//      is valid until Deallocate. An incoming call: CallOffered (state OFFERING), then
//      Ringing(0), Ringing(1) ... at the line's ring cadence (the first at once, by
//      default every 6 s) until it is answered or dropped. A caller who gives up
//      before the answer: CallState DISCONNECTED (NORMAL | TAVNOTONE), then IDLE at
//      once, since nobody will drop a call that never connected. Caller ID may be
//      given with CallOffered or updated with CallerIdChanged before a ring (the app
//      gets LINE_CALLINFO).
//   3. Asynchronous operations (Answer, Drop, MakeCall, BlindTransfer) get the
//      request id. Return 0 and later call Reply(requestId, 0 or LINEERR_*)
//      exactly once, or return a LINEERR_* at once (no Reply then). Order:
//        Answer:        Reply(0), then CallState CONNECTED (media running).
//        Drop:          Reply(0), then CallState IDLE. Allowed in any state,
//                       DISCONNECTED included (that is how a remote end is cleared).
//        MakeCall:      Reply(0) when the dial has started (then DIALING,
//                       PROCEEDING, RINGBACK as known, CONNECTED when answered;
//                       BUSY or DISCONNECTED with a LINEDISCONNECTMODE_* when not),
//                       or Reply(LINEERR_*) when it cannot start (the call is gone;
//                       report no states for it).
//        BlindTransfer: Reply(0) when the service took the transfer, then IDLE (the
//                       call has left). A refusal known at once: return
//                       LINEERR_OPERATIONFAILED (the line then drops the call). A
//                       later refusal: Reply(LINEERR_OPERATIONFAILED); the call stays
//                       connected.
//   4. Far end: when the caller hangs up, report CallState DISCONNECTED with
//      LINEDISCONNECTMODE_NORMAL (or BUSY state with a LINEBUSYMODE_*) and add
//      LINEDISCONNECTMODE_TAVNOTONE when the hang-up was signalled the moment it
//      happened (a SIP BYE, the virtual caller's hang-up): the recording before it
//      then keeps its last seconds. Leave the bit out when the report may trail an
//      exchange tone (a modem's disconnect, the virtual service's disconnect or busy
//      report). The call then waits for Drop; keep its media devices running at the
//      call's pace (playing may go on to its end), feeding silence as input.
//   5. Digits and media: report received keys with DigitReceived (DTMF) and a
//      detected fax calling tone with MediaDetected(G3FAX) whenever they happen;
//      the core filters them by what the app monitors (and keeps the keys of a
//      connected call until the app first asks for them). SetMonitoring tells the
//      provider what is monitored, so it may switch detectors on or off.
//   6. Generation: GenerateDigits / GenerateTone return 0 and later report
//      GenerateFinished(DONE), or CANCEL when a newer generation (or GenerateTone
//      with tone mode 0) replaced it; none after Drop. A provider that cannot send
//      returns LINEERR_* at once.
//   7. Audio: from CONNECTED until Deallocate the call has a pair of line media
//      devices of platform/wave (LineMediaBackend: output = what the caller hears,
//      consumed at the call's pace; input = what the caller says, filled by the
//      provider). GetWaveId gives their ids for lineGetID; failing that,
//      LINEERR_OPERATIONUNAVAIL.
//   8. Hand-off (Handoff(callId, mediaMode)): give the call to another program that
//      takes that media mode and return 0 (the core then no longer sends messages
//      for it once the app deallocates), or LINEERR_TARGETNOTFOUND.
//   9. Deallocate(callId): the app has forgotten the call. Free its media pair; a
//      call that is still up (not IDLE and not handed off) is hung up quietly.
//  10. Close: end every call quietly (no more events after Close returns). Open may
//      refuse a media mode combination with LINEERR_INVALMEDIAMODE.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tapi/Tapi.h"

namespace tav::tapi {

// One "device%d" section of telephony.ini.
struct DeviceSettings {
  int index = -1;                 // the device index (the %d of the section name)
  std::string section;            // "device0"
  std::string provider;           // "sip", "virtual"
  std::vector<std::pair<std::string, std::string>> values;  // every key, in file order

  // The value of key (case-insensitive), or def.
  std::string Get(std::string_view key, std::string_view def = {}) const;
  int GetInt(std::string_view key, int def) const;
  bool GetBool(std::string_view key, bool def) const;  // "true"/"1"/"yes" and "false"/"0"/"no"
};

struct CallerId {
  DWORD flags = LINECALLPARTYID_UNKNOWN;  // LINECALLPARTYID_*
  std::string number;                     // with LINECALLPARTYID_ADDRESS
  std::string name;                       // with LINECALLPARTYID_NAME
  std::string called;                     // the number that was called, if known
};

// Implemented by the TAPI core; one per open line. Loop thread only.
class LineEvents {
 public:
  virtual ~LineEvents() = default;
  // A new incoming call (state OFFERING); returns its callId.
  virtual DWORD CallOffered(const CallerId& caller) = 0;
  virtual void CallerIdChanged(DWORD callId, const CallerId& caller) = 0;
  // LINECALLSTATE_* with its mode (disconnect mode, busy mode, or 0).
  virtual void CallState(DWORD callId, DWORD state, DWORD mode) = 0;
  virtual void Ringing(DWORD ringCount) = 0;  // 0-based, of the offered call
  virtual void DigitReceived(DWORD callId, char digit, DWORD digitMode) = 0;
  virtual void MediaDetected(DWORD callId, DWORD mediaMode) = 0;
  virtual void GenerateFinished(DWORD callId, DWORD termination) = 0;  // LINEGENERATETERM_*
  virtual void Reply(DWORD requestId, LONG result) = 0;
};

class ProviderLine {
 public:
  virtual ~ProviderLine() = default;

  virtual std::string LineName() const = 0;
  virtual std::string ProviderInfo() const { return {}; }
  virtual DWORD MediaModes() const = 0;  // LINEMEDIAMODE_* for lineGetDevCaps

  // events stays valid until Close. mediaModes: what the app asked for with OWNER
  // (0 without); a combination the line cannot take: LINEERR_INVALMEDIAMODE.
  virtual LONG Open(LineEvents* events, DWORD privileges, DWORD mediaModes) = 0;
  virtual void Close() = 0;

  virtual LONG Answer(DWORD requestId, DWORD callId) = 0;
  virtual LONG Drop(DWORD requestId, DWORD callId) = 0;
  // callId: the new call's id, chosen by the core. Report its states only after
  // returning 0 (Reply may come from inside).
  virtual LONG MakeCall(DWORD requestId, DWORD callId, std::string_view number) = 0;
  virtual LONG BlindTransfer(DWORD requestId, DWORD callId, std::string_view number) = 0;

  virtual LONG GenerateDigits(DWORD callId, DWORD digitMode, std::string_view digits,
                              DWORD durationMs) = 0;
  virtual LONG GenerateTone(DWORD callId, DWORD toneMode, DWORD durationMs) = 0;
  virtual void SetMonitoring(DWORD callId, DWORD digitModes, DWORD mediaModes) {
    (void)callId, (void)digitModes, (void)mediaModes;
  }
  virtual LONG SetMediaMode(DWORD callId, DWORD mediaModes) {
    (void)callId, (void)mediaModes;
    return 0;
  }
  virtual LONG Handoff(DWORD callId, DWORD mediaMode) = 0;
  // output: "wave/out" (true) or "wave/in" (false); waveId: a line media id.
  virtual LONG GetWaveId(DWORD callId, bool output, int& waveId) = 0;
  virtual void Deallocate(DWORD callId) = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string Name() const = 0;
  // null with error set when the settings do not make a line.
  virtual std::unique_ptr<ProviderLine> CreateLine(const DeviceSettings& settings, Loop& loop,
                                                   std::string& error) = 0;
  // Devices a fresh installation gets when telephony.ini does not exist (the
  // provider value is filled in by the core).
  virtual std::vector<DeviceSettings> DefaultDevices() const { return {}; }
};

// The registered providers, found by Name(). "virtual" is built in. A fresh
// installation's devices come from the providers by priority, highest first.
inline constexpr int kVirtualProviderPriority = 0;
inline constexpr int kSipProviderPriority = 10;
void RegisterProvider(std::shared_ptr<Provider> provider, int priority = 0);
void UnregisterProvider(std::string_view name);
std::shared_ptr<Provider> FindProvider(std::string_view name);

}  // namespace tav::tapi
