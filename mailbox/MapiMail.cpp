#include "mailbox/MapiMail.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mailbox/MimeMessage.h"
#include "platform/process/Process.h"
#include "store/Folders.h"
#include "store/Settings.h"

namespace tav {
namespace {

using Clock = std::chrono::steady_clock;

bool Stopping(const std::function<bool()>& shouldStop) { return shouldStop && shouldStop(); }

// Local mail programs read lines ending in LF; the wire form ends them in CR LF.
// Without From: the program's account supplies the sender.
std::string ForMailProgram(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  bool inHeaders = true;
  std::size_t lineStart = 0;
  while (lineStart < message.size()) {
    std::size_t end = message.find('\n', lineStart);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(lineStart, end - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lineStart = end + 1;
    if (inHeaders) {
      if (line.empty()) inHeaders = false;
      std::string_view value = line;
      if (value.substr(0, 5) == "From:") {
        value.remove_prefix(5);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (value.empty()) continue;
      }
    }
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

// Writes to the pipe without letting a reader that went away raise SIGPIPE for the
// whole process: the signal is held for this thread and a pending one consumed.
ssize_t WriteNoSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const ssize_t n = ::write(fd, data, size);
  const int savedErrno = errno;
  if (n < 0 && savedErrno == EPIPE) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = savedErrno;
  return n;
}

// Runs argv[0] with input on its standard input (no shell). True when it took all
// of the input and exited with status 0 in time.
bool RunWithInput(const std::vector<std::string>& args, std::string_view input,
                  const std::function<bool()>& shouldStop, const SendmailTiming& timing) {
  process::StartOptions options;
  options.pipeStdin = true;
  options.discardOutput = true;
  options.callerWaits = true;
  const process::Started child = process::StartProgram(args, options);
  if (!child.ok) return false;
  const int pid = child.pid;
  const int in = child.stdinFd;

  const auto deadline = Clock::now() + std::chrono::milliseconds(timing.timeoutMs);
  auto timedOut = [&] { return Clock::now() >= deadline; };
  ::fcntl(in, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  bool ok = true;
  while (written < input.size()) {
    if (Stopping(shouldStop) || timedOut()) {
      ok = false;
      break;
    }
    pollfd p{in, POLLOUT, 0};
    if (::poll(&p, 1, timing.tickMs) <= 0) continue;
    const ssize_t n = WriteNoSigpipe(in, input.data() + written, input.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      ok = false;  // the program closed its input early
      break;
    }
  }
  ::close(in);
  if (!ok) {
    process::StopProgram(pid);
    return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const std::optional<int> status =
      process::WaitProgram(pid, std::max<int>(0, static_cast<int>(left.count())), shouldStop, timing.tickMs);
  return status == 0;
}

// The setting as a path to run: a bare name ("msmtp") is looked up in PATH as a shell
// would; empty when no executable file is found.
std::string MailProgram() {
  const std::string program = Read(SettingsFile(), keys::kEmailSendmail);
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;  // never the current folder
    const std::string candidate = std::string(dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

std::optional<std::string> HandOffRecipient(std::string_view to) {
  const std::size_t colon = to.find(':');
  if (colon == std::string_view::npos) return std::string(to);
  std::string type(to.substr(0, colon));
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (type != "SMTP") return std::nullopt;
  std::string_view address = to.substr(colon + 1);
  if (address.empty()) return std::nullopt;
  return std::string(address);
}

bool IsMailClientAvailable() {
  return !MailProgram().empty();
}

bool SendMapiMail(const std::string& to, const std::string& subject, const std::string& body,
                  const std::optional<std::string>& attachment,
                  const std::function<bool()>& shouldStop, const SendmailTiming& timing) {
  if (!IsMailClientAvailable() || Stopping(shouldStop)) return false;
  const auto recipient = HandOffRecipient(to);
  if (!recipient || recipient->empty()) return false;
  MailJob job;
  job.to = *recipient;
  job.subject = subject;
  job.body = body;
  if (attachment) job.attachments.push_back(*attachment);
  MimeOptions options;
  options.dotStuff = false;  // -oi: a line holding only "." does not end the input
  const std::string message = ForMailProgram(BuildMimeMessage(job, options));
  const std::string program = MailProgram();
  if (program.empty()) return false;
  return RunWithInput({program, "-t", "-oi"}, message, shouldStop, timing);
}

}  // namespace tav
