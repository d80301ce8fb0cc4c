// Starting programs: the argument list is run directly (a program name without '/'
// is looked up on PATH), never through a shell. In the child every descriptor of
// ours except standard input, output and error is closed, and the signal mask and
// the dispositions of SIGPIPE and SIGCHLD are reset, so a started program sees a
// clean process whatever this one has open or ignores. Children are reaped in the
// background when they exit, so none is left as a zombie.
//
// Any thread.
#pragma once

#include <string>
#include <vector>

namespace tav::process {

struct StartOptions {
  // Standard output goes to a new pipe whose read end (close-on-exec) is returned.
  bool captureStdout = false;
  // The program gets a session of its own (no controlling terminal), as a program in
  // a hidden console of its own would.
  bool ownSession = false;
};

struct Started {
  bool ok = false;
  int pid = -1;
  int stdoutFd = -1;  // the pipe's read end when captureStdout; the caller closes it
  std::string error;  // why it could not be started
};

Started StartProgram(const std::vector<std::string>& args, const StartOptions& options);

}  // namespace tav::process
