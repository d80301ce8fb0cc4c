#include "platform/process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  if (options.captureStdout) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      result.error = std::string("pipe: ") + std::strerror(errno);
      return result;
    }
    // dup2 onto 1 clears close-on-exec for the child's copy only.
    ::posix_spawn_file_actions_adddup2(&setup.actions_, pipeFds[1], STDOUT_FILENO);
  }
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1);

  sigset_t mask;
  sigemptyset(&mask);
  ::posix_spawnattr_setsigmask(&setup.attr_, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  ::posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownSession) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&setup.attr_, flags);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &setup.actions_, &setup.attr_, argv.data(), environ);
  if (options.captureStdout) ::close(pipeFds[1]);
  if (rc != 0) {
    if (options.captureStdout) ::close(pipeFds[0]);
    result.error = args.front() + ": " + std::strerror(rc);
    return result;
  }
  // Started programs run at normal priority even when this process runs higher.
  errno = 0;
  if (::getpriority(PRIO_PROCESS, 0) < 0 && errno == 0) ::setpriority(PRIO_PROCESS, pid, 0);
  ReapInBackground(pid);
  result.ok = true;
  result.pid = pid;
  result.stdoutFd = options.captureStdout ? pipeFds[0] : -1;
  return result;
}

}  // namespace tav::process
