#include "audio/wav/BackgroundSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tav {
namespace {

struct Syncer {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<int> fds;

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return !fds.empty(); });
      const int fd = fds.front();
      fds.pop_front();
      lock.unlock();
      (void)::fdatasync(fd);  // a failing disk shows in the writes themselves
      ::close(fd);
      lock.lock();
    }
  }
};

Syncer& TheSyncer() {
  // Never destroyed: the thread may still wait on it while the process exits.
  static Syncer* syncer = [] {
    auto* s = new Syncer;
    std::thread([s] { s->Run(); }).detach();
    return s;
  }();
  return *syncer;
}

}  // namespace

void SyncInBackground(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    (void)::fdatasync(fd);  // no descriptor to spare: sync here
    return;
  }
  Syncer& s = TheSyncer();
  {
    std::lock_guard lock(s.mutex);
    s.fds.push_back(copy);
  }
  s.wake.notify_one();
}

}  // namespace tav
