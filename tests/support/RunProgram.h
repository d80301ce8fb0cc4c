// Runs a program of ours as scripts do and collects its exit status and output.
#pragma once

#include <gtest/gtest.h>

#include "platform/process/Process.h"
#include "support/TempFolder.h"

#include <string>
#include <vector>

namespace tav::test {

struct ProgramResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

// argv[0] is the program's path. Standard output and error go through files in
// scratchFolder, which must exist; stdinFile, when given, is the standard input.
inline ProgramResult RunProgram(std::vector<std::string> args, const std::string& scratchFolder,
                                const std::string& stdinFile = {}) {
  process::StartOptions options;
  options.stdinFile = stdinFile;
  options.nullStdin = true;
  options.stdoutFile = scratchFolder + "/out.txt";
  options.stderrFile = scratchFolder + "/err.txt";
  options.callerWaits = true;
  ProgramResult r;
  const process::Started child = process::StartProgram(args, options);
  if (!child.ok) {
    ADD_FAILURE() << "cannot start " << args.front() << ": " << child.error;
    return r;
  }
  r.status = process::WaitProgram(child.pid, -1).value_or(-1);
  r.out = ReadBytes(options.stdoutFile);
  r.err = ReadBytes(options.stderrFile);
  return r;
}

}  // namespace tav::test
