/*
 * Starts programs with posix_spawnp, and polls, waits for or stops them. StartProgram makes the
 * requested pipes, queues the child's descriptor changes, sets its signal state and group, spawns
 * it, then closes the child's pipe ends and returns ours. A child not marked callerWaits is reaped
 * by a detached thread, while the other functions collect the status themselves. A child can be
 * reaped only once, so the two ways must not be mixed for one pid.
 */
#include "platform/process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace tav::process {

namespace {

// Waits for the child in a thread of its own: a started program may run for as long
// as it likes, and the thread holds nothing but the pid.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Holds the two posix_spawn objects and destroys just those that were initialised, so every return
// from StartProgram releases them. Copying is off because two copies would destroy the same
// objects.
class SpawnSetup {
 public:
  SpawnSetup() {
    okActions_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    okAttr_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (okActions_) ::posix_spawn_file_actions_destroy(&actions_);
    if (okAttr_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return okActions_ && okAttr_; }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;

 private:
  bool okActions_ = false;
  bool okAttr_ = false;
};

}  // namespace

Started StartProgram(const std::vector<std::string>& args, const StartOptions& options) {
  Started result;
  if (args.empty() || args.front().empty()) {
    result.error = "empty command line";
    return result;
  }
  SpawnSetup setup;
  if (!setup.ok()) {
    result.error = "posix_spawn set-up failed";
    return result;
  }

  int pipeFds[2] = {-1, -1};
  int inFds[2] = {-1, -1};
  // Looks at the descriptors as they are when called: an end already closed has been set to -1 and
  // is not closed twice.
  auto closeAll = [&] {
    for (int fd : {pipeFds[0], pipeFds[1], inFds[0], inFds[1]})
      if (fd >= 0) ::close(fd);
  };
  // Close-on-exec from the moment of creation keeps a program started by another thread meanwhile
  // from inheriting these ends.
  if (options.captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  if (options.pipeStdin && ::pipe2(inFds, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    closeAll();
    return result;
  }
  constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC;
  // dup2 onto 0-2 clears close-on-exec for the child's copy only.
  if (options.pipeStdin) {
    ::posix_spawn_file_actions_adddup2(&setup.actions_, inFds[0], STDIN_FILENO);
  } else if (!options.stdinFile.empty()) {
    ::posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, options.stdinFile.c_str(), O_RDONLY, 0);
  } else if (options.nullStdin) {
    ::posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.captureStdout) {
    ::posix_spawn_file_actions_adddup2(&setup.actions_, pipeFds[1], STDOUT_FILENO);
  } else if (!options.stdoutFile.empty()) {
    ::posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO, options.stdoutFile.c_str(), kCreate, 0644);
  } else if (options.discardOutput) {
    ::posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The actions run in the order they are added, so standard output is already in place when
  // standard error is duplicated from it. Opening the same path twice instead would give two file
  // offsets, and the streams would overwrite each other.
  if (options.stderrFd >= 0) {
    ::posix_spawn_file_actions_adddup2(&setup.actions_, options.stderrFd, STDERR_FILENO);
  } else if (!options.stderrFile.empty() && options.stderrFile == options.stdoutFile && !options.captureStdout) {
    ::posix_spawn_file_actions_adddup2(&setup.actions_, STDOUT_FILENO, STDERR_FILENO);
  } else if (!options.stderrFile.empty()) {
    ::posix_spawn_file_actions_addopen(&setup.actions_, STDERR_FILENO, options.stderrFile.c_str(), kCreate, 0644);
  } else if (options.discardOutput) {
    ::posix_spawn_file_actions_addopen(&setup.actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The folder changes after the files above are opened, so their relative paths count from our
  // folder. Closing the other descriptors has to come last, since the duplications above still
  // need them.
  if (!options.workingFolder.empty())
    ::posix_spawn_file_actions_addchdir_np(&setup.actions_, options.workingFolder.c_str());
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1);

  sigset_t mask;
  sigemptyset(&mask);
  ::posix_spawnattr_setsigmask(&setup.attr_, &mask);
  // Exec resets caught signals but keeps ignored ones ignored, so these two have to be reset by
  // name.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  ::posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownSession) flags |= POSIX_SPAWN_SETSID;
  // Group 0 means a new group whose id is the child's pid, which is how StopProgram recognises a
  // leader. A child with its own session leads its group as well.
  if (options.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&setup.attr_, 0);
  }
  ::posix_spawnattr_setflags(&setup.attr_, flags);

  // The pointers borrow the strings of args, which must stay unchanged until the spawn call
  // returns.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  // A list that is present but empty gives the child an empty environment; only an absent one
  // falls back to ours.
  if (options.environment) {
    for (const std::string& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &setup.actions_, &setup.attr_, argv.data(),
                                options.environment ? envp.data() : environ);
  // The child's ends.
  for (int* fd : {&pipeFds[1], &inFds[0]}) {
    // If our copy of the output pipe's write end stayed open, reading the pipe would never reach
    // end of file.
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // posix_spawnp returns its error number and does not report it through errno.
  if (rc != 0) {
    closeAll();
    result.error = args.front() + ": " + std::strerror(rc);
    return result;
  }
  // Started programs run at normal priority even when this process runs higher.
  errno = 0;
  // A negative nice value is a raised priority, but -1 is also the failure result, so errno tells
  // the two apart.
  if (::getpriority(PRIO_PROCESS, 0) < 0 && errno == 0) ::setpriority(PRIO_PROCESS, pid, 0);
  if (!options.callerWaits) ReapInBackground(pid);
  result.ok = true;
  result.pid = pid;
  result.stdoutFd = pipeFds[0];
  result.stdinFd = inFds[1];
  return result;
}

namespace {

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::optional<int> PollProgram(int pid) {
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == pid) return StatusOf(status);
  if (r < 0) return -1;  // not ours (any more)
  return std::nullopt;
}

std::optional<int> WaitProgram(int pid, int timeoutMs, const std::function<bool()>& stop, int tickMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Polled before stop and the deadline are looked at, so a child that has already exited gives
    // its status even with a timeout of 0.
    if (auto status = PollProgram(pid)) return status;
    if ((stop && stop()) || (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)) {
      StopProgram(pid);
      return std::nullopt;
    }
    // At least 1 ms, so that a tick of zero or less does not become a busy loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, tickMs)));
  }
}

void StopProgram(int pid, int graceMs) {
  // kill takes zero and negative numbers as groups or as every process it may signal, so they must
  // not get that far.
  if (pid <= 0) return;
  // A leader of its own group takes its group with it.
  const pid_t target = ::getpgid(pid) == pid ? -pid : pid;
  ::kill(target, SIGTERM);
  // Counts sleeps, not the clock: 500 allows up to 50 polls 10 ms apart, and 0 goes straight to
  // SIGKILL.
  for (int waited = 0; waited < graceMs; waited += 10) {
    if (PollProgram(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(target, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace tav::process
