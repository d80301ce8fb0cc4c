// The receiver of a line's call events. The call session is the one real handler;
// tests use recording handlers.
//
// Thread rules: every event is delivered on the loop thread, one at a time, except
// that an event may arrive from inside a line operation the handler itself called
// (an empty GenerateDigits raises OnDigitsGenerated before it returns, a HangUp may
// end in OnCallEnded). Handlers must tolerate that; nothing here is locked.
//
// Ownership: `line` is not owned; the line owns its answer handler (see LPhoneLine).
//
// The base behaviours are deliberate: an event that a handler does not override ends
// the call, so a handler that forgets a case never leaves a caller on a dead line.
#pragma once

#include <cstdint>

namespace tav {

class LPhoneLine;

class LCallHandler {
 public:
  LCallHandler() = default;
  virtual ~LCallHandler() = default;
  LCallHandler(const LCallHandler&) = delete;
  LCallHandler& operator=(const LCallHandler&) = delete;

  // Each ring of an incoming call before it is answered; count is the zero-based ring
  // number of this call. True answers the call. Base: true.
  virtual bool OnRing(int count);
  // An incoming call was answered or an outgoing call connected.
  virtual void OnConnected() = 0;
  // The caller pressed '0'-'9', '*' or '#'. Base: nothing.
  virtual void OnDigit(char ch);
  // GenerateDigits finished. Base: hang up.
  virtual void OnDigitsGenerated();
  // PlayFile finished or could not start. Base: hang up.
  virtual void OnPlayDone();
  // Listen ran out or could not start. Base: hang up.
  virtual void OnListenDone();
  // RecordFile finished. Base: hang up.
  virtual void OnRecordDone();
  // Recording position report. Base: nothing.
  virtual void OnRecordProgress(std::uint32_t value);
  // Recording level in dB (-127 no signal). Base: nothing.
  virtual void OnRecordLevel(std::int8_t levelDb);
  // Playing position report. Base: nothing.
  virtual void OnPlayProgress(std::uint32_t value);
  // Playing level in dB (-127 no signal). Base: nothing.
  virtual void OnPlayLevel(std::int8_t levelDb);
  // A fax calling tone was heard. Base: hand the call to the fax program.
  virtual void OnFaxTone();
  // The far end hung up; a running recording is already closed. Base: hang up.
  virtual void OnRemoteHangUp();
  // The call is gone. Base: nothing.
  virtual void OnCallEnded();

  // The line this handler serves; set when it is attached. Not owned.
  LPhoneLine* line = nullptr;
};

}  // namespace tav
