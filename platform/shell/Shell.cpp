#include "platform/shell/Shell.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/log/Log.h"
#include "platform/process/Process.h"

namespace tav::shell {

namespace {

// The opener's exit status when it ends within kVerdictMs; one that runs on is
// reaped in the background, so it never stays a zombie.
std::optional<int> Verdict(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kVerdictMs);
  do {
    if (std::optional<int> status = process::PollProgram(pid)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

// Runs the opener and waits briefly for its verdict: a missing program or an error
// exit would otherwise leave the owner with nothing on the screen.
Outcome Run(const std::vector<std::string>& args, const std::string& path, const char* verb,
            const std::string& missing, const std::string& failed, const std::string& hint = {}) {
  Outcome out;
  process::StartOptions options;
  options.callerWaits = true;
  const process::Started started = process::StartProgram(args, options);
  if (!started.ok) {
    out.why = missing;
    log::Warning("shell", std::string("cannot ") + verb + " " + path + ": " + started.error);
  } else if (const std::optional<int> status = Verdict(started.pid); status && *status != 0) {
    out.why = failed + " (" + args.front() + " ended with code " + std::to_string(*status) + ")";
    log::Warning("shell", std::string("cannot ") + verb + " " + path + ": " + args.front() +
                              " ended with code " + std::to_string(*status));
  } else {
    out.ok = true;
  }
  if (!out.ok) {
    out.message = std::string("Cannot ") + verb + " " + path + ": " + out.why + ".";
    if (started.ok && !hint.empty()) out.message += " " + hint;
  }
  return out;
}

}  // namespace

Outcome OpenDocument(const std::string& path) {
  // "--" is not understood by xdg-open; a path that starts with '-' is made relative
  // to the current folder instead so it cannot pass for an option.
  const std::string arg = path.starts_with("-") ? "./" + path : path;
  return Run({"xdg-open", arg}, path, "open", "no program to open it was found (xdg-open is missing or cannot be run)",
             "the desktop found no program to open it");
}

Outcome PrintDocument(const std::string& path) {
  // lp takes "--" before file names, so a leading '-' cannot pass for an option.
  return Run({"lp", "--", path}, path, "print", "no printing program was found (lp is missing or cannot be run)",
             "the printing program refused it", "Is a default printer set up?");
}

}  // namespace tav::shell
