// Starting programs: the argument list is run directly (a program name without '/'
// is looked up on PATH), never through a shell. In the child every descriptor of
// ours except standard input, output and error is closed, and the signal mask and
// the dispositions of SIGPIPE and SIGCHLD are reset, so a started program sees a
// clean process whatever this one has open or ignores. Children are reaped in the
// background when they exit, so none is left as a zombie, unless the caller says it
// waits for them itself.
//
// Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tav::process {

struct StartOptions {
  // Standard input: a new pipe whose write end (close-on-exec) is returned, else the
  // file stdinFile, else /dev/null when nullStdin, else ours.
  bool pipeStdin = false;
  std::string stdinFile;
  bool nullStdin = false;
  // Standard output goes to a new pipe whose read end (close-on-exec) is returned.
  bool captureStdout = false;
  // Standard output and error into files, created or emptied (mode 0644); the same
  // path for both gives one file with both streams.
  std::string stdoutFile;
  std::string stderrFile;
  // Standard error onto this descriptor of ours (say, a file kept for the error text).
  int stderrFd = -1;
  // Standard output and error that go nowhere else go to /dev/null.
  bool discardOutput = false;
  // The program gets a session of its own (no controlling terminal), as a program in
  // a hidden console of its own would.
  bool ownSession = false;
  // A process group of its own, so that StopProgram also ends what it started.
  bool ownProcessGroup = false;
  std::string workingFolder;  // empty: ours
  // "NAME=value" entries in place of our environment.
  std::optional<std::vector<std::string>> environment;
  // The caller waits for the child (WaitProgram, PollProgram or StopProgram) instead of
  // it being reaped in the background.
  bool callerWaits = false;
};

struct Started {
  bool ok = false;
  int pid = -1;
  int stdinFd = -1;   // the pipe's write end when pipeStdin; the caller closes it
  int stdoutFd = -1;  // the pipe's read end when captureStdout; the caller closes it
  std::string error;  // why it could not be started
};

Started StartProgram(const std::vector<std::string>& args, const StartOptions& options);

// For a child started with callerWaits. Exit status 0-255, or -1 when a signal ended it.
//   WaitProgram: waits up to timeoutMs (negative: no limit), looking at stop every
//     tickMs; when the time is up or stop says so, the child is stopped as by
//     StopProgram and the result is empty.
//   PollProgram: empty while it runs; its status once (the child is then reaped).
//   StopProgram: SIGTERM, SIGKILL after graceMs, and reaped (to its process group
//     when it has one of its own).
std::optional<int> WaitProgram(int pid, int timeoutMs, const std::function<bool()>& stop = {},
                               int tickMs = 20);
std::optional<int> PollProgram(int pid);
void StopProgram(int pid, int graceMs = 500);

}  // namespace tav::process
