// The program an OGM starts, and for a plug-in the text it writes. A plug-in's
// standard output is read once, at most 255 bytes, on a reader thread of its own at
// the lowest priority; the loop thread takes the text once OutputReady() is true.
//
// Thread rules: every member function is for the owner's thread (the loop thread);
// the reader thread touches only its own buffer, descriptor and ready flag.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process/Process.h"

namespace tav::process {

class ProgramRunner {
 public:
  // Output buffer, with the terminating zero.
  static constexpr std::size_t kOutputBytes = 256;

  ProgramRunner();
  // Stops the reader: 50 ms, then up to 5000 ms more.
  ~ProgramRunner();
  ProgramRunner(const ProgramRunner&) = delete;
  ProgramRunner& operator=(const ProgramRunner&) = delete;

  // Stops a previous reader (waiting 50 ms), closes its pipe and clears both flags;
  // then splits commandLine (CommandLine.h) and starts it. A plug-in gets its
  // standard output on a pipe and a session of its own; on success the running flag
  // is set and the reader starts. False when nothing could be started.
  bool Start(std::string_view commandLine, bool plugin);

  bool Running() const { return running_; }
  void ClearRunning() { running_ = false; }
  bool OutputReady() const;
  // What the single read returned, up to its first zero byte; empty until ready.
  std::string Output() const;
  // The process id of the last program started, -1 when none.
  int LastPid() const { return lastPid_; }

 private:
  class Reader;
  void StopReader(int timeoutMs);

  std::unique_ptr<Reader> reader_;
  bool running_ = false;
  int lastPid_ = -1;
};

}  // namespace tav::process
