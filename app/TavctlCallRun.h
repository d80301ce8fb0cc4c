// Scripted test calls in virtual time: the lines of settings.ini are built by the line
// manager on virtual telephone devices, each with its real call session, and one call
// rings on the chosen line; what the system does becomes a transcript.
//
// Transcript events (text after the time stamp):
//   ring N answered | ring N not-answered   each ring offered to the session
//   log TEXT          a call-log or custom-log entry
//   state NAME        each state change of the session
//   play PATH         audio handed to the line (a prompt sequence: its files joined by " + ")
//   listen SECONDS    a wait for keys
//   record PATH       a recording starts
//   dial TEXT         digits generated on the line
//   transfer NUMBER   a blind transfer by the telephony service
//   faxhandoff        the call is handed to a fax program
//   hangup            the system hangs up
//   message PATH      an ICM's properties file after post-processing
//   discarded PATH    a message too short to keep was deleted
//   end               the call is gone
// PATHs inside the data folder are given relative to it.
//
// Thread rules: the loop thread of the VirtualLoop given to the runner, which must be
// Loop::Current() while the runner exists. Plug-in programs run for real; the runner
// waits (in real time) for a plug-in's output before virtual time moves on, so a call
// gives the same transcript every time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/Provider.h"
#include "platform/tapi/virtual/CallScript.h"

namespace tav::tavctl {

struct CallEvent {
  std::int64_t ms = 0;  // since the first ring
  std::string text;     // "state OgmPlaying"
};

// "12.345 state OgmPlaying". Line breaks, tabs and other control characters in the
// text are written as \n, \r, \t and \xHH, so every event stays one line.
std::string FormatCallEvent(const CallEvent& event);
// Seconds with up to four decimals and no trailing zeros: 7500 -> "0.75".
std::string FormatSeconds10k(int time10k);

class ScriptedCallRunner {
 public:
  // A call that has not ended after this much call time is given up.
  static constexpr std::int64_t kMaxCallMs = 24LL * 3600 * 1000;

  explicit ScriptedCallRunner(VirtualLoop& loop);
  ~ScriptedCallRunner();
  ScriptedCallRunner(const ScriptedCallRunner&) = delete;
  ScriptedCallRunner& operator=(const ScriptedCallRunner&) = delete;

  // Builds the lines of settings.ini in the current data folder (or detects one, as
  // the program does when none is configured) and makes line lineNumber the one that
  // rings. False with a message when that line is not in use or cannot be opened.
  bool Open(int lineNumber, std::string& error);
  // Rings the line with this caller and runs the call to its end. The events are
  // appended to events; false with a message when the call did not end in time.
  bool Call(const tapi::CallerId& caller, const tapi::CallScript& script,
            std::vector<CallEvent>& events, std::string& error);

  // Waits up to timeoutMs (real time) for the background level processing of the
  // messages the calls left, then stops it.
  static void FinishLevelProcessing(int timeoutMs);

  struct Parts;

 private:
  VirtualLoop& loop_;
  std::unique_ptr<Parts> parts_;
};

// The caller ID of --caller VALUE and --name NAME: a number, or one of "blocked",
// "outofarea", "unknown", "unavailable" (any case). False for an empty value.
bool ParseCaller(const std::string& value, const std::string& name, tapi::CallerId& caller);

// "YYYY-MM-DD HH:MM:SS" local time as the wall clock (UTC milliseconds since 1970) of
// that moment in this machine's zone. False when the text is not such a time.
bool ParseLocalStart(const std::string& text, std::int64_t& wallMs);

}  // namespace tav::tavctl
