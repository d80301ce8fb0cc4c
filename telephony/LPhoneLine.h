// The abstract telephone line the call engine drives: ten operations, and the event
// delivery that every implementation shares (rings to the answer handler, call events
// to the current handler). The TAPI line and the call test simulator implement it.
//
// Units: every time passed to a line operation is in 1/10000 s (10000 = one second);
// levels are signed 8-bit dB, -127 meaning silence.
//
// Thread rules: loop thread only. Operations may raise events from inside themselves
// (an empty GenerateDigits, a PlayFile that cannot start, a HangUp that ends the
// call), so every delivery here is re-entrant; handlers that the line drops while one
// of its events is running are deleted only once the outermost delivery returns.
// Never destroy a line from inside one of its own events.
//
// Ownership: the line owns its answer handler. The current handler is not owned while
// it is the answer handler; a current handler that was replaced as answer handler
// during its call stays with the line until that call ends (BeginCall, EndCall or the
// destructor deletes it). Audio handles passed to PlayFile and RecordFile are shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "telephony/LCallHandler.h"

namespace tav {

// A silence time below 1 turns silence detection off: this long a silence at a
// threshold that every sound exceeds never ends a listen.
inline constexpr int kListenNoSilenceTime10k = 100000;
inline constexpr std::int8_t kListenNoSilenceThresholdDb = -127;

// What a Listen call really asks for, after the rules every implementation shares.
struct ListenLimits {
  int silenceTime10k;
  std::int8_t thresholdDb;
  int maxTime10k;
  bool doneAtOnce;  // maxTime below 1: raise OnListenDone at once, listen to nothing
};

ListenLimits NormaliseListen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k);

class LPhoneLine {
 public:
  // Caller number and name buffers: 32 bytes with the terminator.
  static constexpr std::size_t kCallerTextBytes = 32;

  LPhoneLine();
  // Deletes the handlers (see ReleaseHandlers).
  virtual ~LPhoneLine();
  LPhoneLine(const LPhoneLine&) = delete;
  LPhoneLine& operator=(const LPhoneLine&) = delete;

  // ---- Operations, in slot order. ----
  // Stop first. No call: nothing. Empty text: OnDigitsGenerated at once, from inside
  // this call. Otherwise sends the DTMF dial string ('!' is a hook flash); a send that
  // cannot start raises OnDigitsGenerated at once.
  virtual void GenerateDigits(std::string_view digits) = 0;
  // Stop; transfer the call to number; drop it when the service refuses.
  virtual void BlindTransfer(std::string_view number) = 0;
  // Stop; drop the call; OnCallEnded follows once the call is idle.
  virtual void HangUp() = 0;
  // A short beep on the call.
  virtual void Beep();
  // Stop; hand the call to a fax program, or HangUp when none takes it.
  virtual void HandOffToFax();
  // Stop; play source to the caller; OnPlayDone at once when it cannot start.
  virtual void PlayFile(SourceRef source) = 0;
  // Stop; record the caller into sink until maxTime10k has been recorded or the level
  // has stayed below thresholdDb for about silenceTime10k; HangUp when it cannot start.
  virtual void RecordFile(SinkRef sink, int silenceTime10k, std::int8_t thresholdDb,
                          int maxTime10k) = 0;
  // Stop; as RecordFile without a file. Implementations apply NormaliseListen.
  virtual void Listen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) = 0;
  // Stops whatever plays, records or listens; raises no event.
  virtual void Stop() = 0;
  // True while a RecordFile runs.
  virtual bool IsRecording() const = 0;

  // ---- Caller identification of the ringing or connected call. ----
  // Longer texts are cut to 31 bytes (never inside a UTF-8 character).
  void SetCallerNumber(std::string_view number);
  void SetCallerName(std::string_view name);
  const char* CallerNumber() const { return callerNumber_; }
  const char* CallerName() const { return callerName_; }

  // ---- Handlers and event delivery, used by implementations and the line manager. ----
  // Attaches handler (owned from now on) and sets its line. The previous answer
  // handler is deleted unless it is the current handler, which then keeps its call.
  void SetAnswerHandler(LCallHandler* handler);
  LCallHandler* AnswerHandler() const { return answerHandler_; }
  LCallHandler* CurrentHandler() const { return currentHandler_; }

  // Offers a ring to the answer handler; false without one. Rings never go to the
  // current handler. The implementation answers when this returns true.
  bool DeliverRing(int count);
  // The call is connected: a current handler other than the answer handler gets
  // OnCallEnded and is deleted; the answer handler becomes current and gets OnConnected.
  void BeginCall();
  // The call is idle or handed off: the current handler gets OnCallEnded and the line
  // has no current handler after it.
  void EndCall();

  // Events to the current handler; dropped between calls, except a play level report,
  // which means audio still runs on a finished call: the line hangs up.
  void RaiseDigit(char ch);
  void RaiseDigitsGenerated();
  void RaisePlayDone();
  void RaiseListenDone();
  void RaiseRecordDone();
  void RaiseRecordProgress(std::uint32_t value);
  void RaiseRecordLevel(std::int8_t levelDb);
  void RaisePlayProgress(std::uint32_t value);
  void RaisePlayLevel(std::int8_t levelDb);
  void RaiseFaxTone();
  void RaiseRemoteHangUp();

 protected:
  // Deletes the current handler (when it is not the answer handler), then the answer
  // handler. Implementations call it first in their destructors, so that a handler's
  // destructor still finds a whole line; calling it again does nothing.
  void ReleaseHandlers();

 private:
  class Delivery;

  // Deletes handler now, or after the outermost delivery when an outer one is running.
  // Callers hold a Delivery themselves.
  void Dispose(LCallHandler* handler);

  char callerNumber_[kCallerTextBytes] = {};
  char callerName_[kCallerTextBytes] = {};
  LCallHandler* answerHandler_ = nullptr;   // owned
  LCallHandler* currentHandler_ = nullptr;  // owned only when not answerHandler_
  int deliveryDepth_ = 0;
  std::vector<LCallHandler*> doomed_;       // owned; deleted when deliveryDepth_ is 0
};

}  // namespace tav
