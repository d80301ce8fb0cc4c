// What a call session does, for transcripts (tavctl call, the simulator, tests).
// Every method has an empty default; the session calls them on the loop thread.
#pragma once

#include <string>

#include "engine/CallState.h"

namespace tav {

class SessionTrace {
 public:
  virtual ~SessionTrace() = default;
  // Every change of state, also to the same state.
  virtual void StateChanged(CallState) {}
  // Audio handed to the line: a file path, or a prompt sequence's paths joined by
  // " + ".
  virtual void Playing(const std::string&) {}
  // A call-log or custom-log entry as written.
  virtual void Logged(const std::string&) {}
  // A recording starts into this file.
  virtual void Recording(const std::string&) {}
  // A new message was stored (its properties file, after post-processing).
  virtual void MessageStored(const std::string&) {}
  // A message too short to keep was deleted (its properties file).
  virtual void MessageDiscarded(const std::string&) {}
};

}  // namespace tav
