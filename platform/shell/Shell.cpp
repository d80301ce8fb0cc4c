#include "platform/shell/Shell.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/log/Log.h"
#include "platform/loop/Loop.h"
#include "platform/process/Process.h"

namespace tav::shell {

namespace {

constexpr int kPollMs = 20;

// An opener that runs on past its verdict is reaped in the background, so it never
// stays a zombie.
void Reap(int pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The opener's exit status when it ends within kVerdictMs, waited for here.
std::optional<int> WaitVerdict(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kVerdictMs);
  do {
    if (std::optional<int> status = process::PollProgram(pid)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  Reap(pid);
  return std::nullopt;
}

// The same verdict, looked for every kPollMs by a timer of the loop. The timer's
// callback owns the watch; a loop destroyed first destroys it, and the opener is
// then reaped all the same.
class Watch {
 public:
  using Verdict = std::function<void(std::optional<int>)>;

  static void Start(Loop& loop, int pid, Verdict verdict) {
    auto watch = std::shared_ptr<Watch>(new Watch(loop, pid, std::move(verdict)));
    watch->timer_ = loop.CreateTimer([watch] { watch->Poll(); });
    loop.ArmTimer(watch->timer_, kPollMs);
  }
  ~Watch() {
    if (pid_ > 0) Reap(pid_);
  }

 private:
  Watch(Loop& loop, int pid, Verdict verdict)
      : loop_(loop), pid_(pid), deadline_(loop.TickMs() + kVerdictMs), verdict_(std::move(verdict)) {}

  void Poll() {
    std::optional<int> status = process::PollProgram(pid_);
    if (!status && loop_.TickMs() < deadline_) {
      loop_.ArmTimer(timer_, kPollMs);
      return;
    }
    if (!status) Reap(pid_);
    pid_ = -1;
    const Verdict verdict = std::move(verdict_);
    // The loop keeps this callback, and so the watch, alive until it returns.
    loop_.DestroyTimer(timer_);
    verdict(status);
  }

  Loop& loop_;
  int pid_;
  std::int64_t deadline_;
  Verdict verdict_;
  Loop::TimerId timer_ = 0;
};

// Runs the opener and looks briefly for its verdict: a missing program or an error
// exit would otherwise leave the owner with nothing on the screen.
void Run(const std::vector<std::string>& args, const std::string& path, const char* verb,
         const std::string& missing, const std::string& failed, const std::string& hint, Done done) {
  const auto fail = [path, verb](const std::string& why, const std::string& more) {
    Outcome out;
    out.why = why;
    out.message = std::string("Cannot ") + verb + " " + path + ": " + why + "." + (more.empty() ? "" : " " + more);
    return out;
  };
  process::StartOptions options;
  options.callerWaits = true;
  const process::Started started = process::StartProgram(args, options);
  if (!started.ok) {
    log::Warning("shell", std::string("cannot ") + verb + " " + path + ": " + started.error);
    done(fail(missing, {}));
    return;
  }
  auto judge = [=, done = std::move(done)](std::optional<int> status) {
    if (!status || *status == 0) {
      Outcome ok;
      ok.ok = true;
      done(ok);
    } else {
      const std::string ended = args.front() + " ended with code " + std::to_string(*status);
      log::Warning("shell", std::string("cannot ") + verb + " " + path + ": " + ended);
      done(fail(failed + " (" + ended + ")", hint));
    }
  };
  if (Loop* loop = Loop::Current(); loop && loop->IsLoopThread())
    Watch::Start(*loop, started.pid, std::move(judge));
  else
    judge(WaitVerdict(started.pid));
}

}  // namespace

void OpenDocument(const std::string& path, Done done) {
  // "--" is not understood by xdg-open; a path that starts with '-' is made relative
  // to the current folder instead so it cannot pass for an option.
  const std::string arg = path.starts_with("-") ? "./" + path : path;
  Run({"xdg-open", arg}, path, "open", "no program to open it was found (xdg-open is missing or cannot be run)",
      "the desktop found no program to open it", {}, std::move(done));
}

void PrintDocument(const std::string& path, Done done) {
  // lp takes "--" before file names, so a leading '-' cannot pass for an option.
  Run({"lp", "--", path}, path, "print", "no printing program was found (lp is missing or cannot be run)",
      "the printing program refused it", "Is a default printer set up?", std::move(done));
}

}  // namespace tav::shell
