/*
 * Runs IVR program loads on the loop thread, for the command line and for a worker that waits for
 * the result. Both ways create a Pending and go through Attempt, which tries again by timer while
 * the loader is busy. Shared is held by shared_ptr in queued attempts and in the worker's
 * function, so these can outlive the program object and find self null. The loop itself must
 * outlive them.
 */
#include "app/TavlornProgram.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/fs/Fs.h"
#include "platform/log/Log.h"

namespace tav {

// Compares device and inode, not names, so another path or a link to the same file matches too.
// fstatat follows the /proc link to the opened file. A failed stat or opendir answers "not in
// use".
bool OpenFileProbe::IsInUse(const std::string& path) {
  struct stat target {};
  if (::stat(fs::Resolve(path).c_str(), &target) != 0) return false;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

struct TavlornProgram::Shared {
  std::mutex mutex;
  TavlornProgram* self = nullptr;  // loop thread only; null once the program is gone
  Loop* loop = nullptr;
};

// One load request, shared by the thread that waits and the loop thread that loads; mutex guards
// done, abandoned and loaded.
struct TavlornProgram::Pending {
  std::string path;
  bool silent = true;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;  // the worker stopped waiting: do not load any more
  bool loaded = false;

  void Finish(bool ok) {
    std::lock_guard lock(mutex);
    done = true;
    loaded = ok;
    cv.notify_all();
  }
  bool Abandoned() {
    std::lock_guard lock(mutex);
    return abandoned;
  }
};

TavlornProgram::TavlornProgram(Loop& loop, TavlornView& view, LineManager& lines,
                               std::function<void(std::int64_t)> armLineSetup)
    : view_(view), lines_(lines), armLineSetup_(std::move(armLineSetup)), shared_(std::make_shared<Shared>()) {
  shared_->self = this;
  shared_->loop = &loop;
}

TavlornProgram::~TavlornProgram() {
  std::lock_guard lock(shared_->mutex);
  shared_->self = nullptr;
}

void TavlornProgram::RefreshLists() {
  view_.RefreshOgmList();
  view_.RefreshMailboxList();
}

void TavlornProgram::DestroyLines() { lines_.DestroyLines(); }

void TavlornProgram::ArmLineSetup(int ms) {
  if (armLineSetup_) armLineSetup_(ms);
}

void TavlornProgram::Attempt(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Pending>& pending) {
  TavlornProgram* self = nullptr;
  {
    std::lock_guard lock(shared->mutex);
    self = shared->self;
  }
  // self is used below without the lock, because the destructor runs on this same loop thread. A
  // worker that gives up after this check no longer stops the load; it just does not get the
  // result.
  if (self == nullptr || pending->Abandoned()) {
    pending->Finish(false);
    return;
  }
  const ivr::LoadOutcome outcome = ivr::LoadProgram(pending->path, pending->silent, *self);
  if (outcome != ivr::LoadOutcome::Busy) {
    pending->Finish(outcome == ivr::LoadOutcome::Loaded);
    return;
  }
  // Another long task runs; the load waits for it to end.
  Loop* loop = shared->loop;
  // The callback needs the timer's id, which exists only after CreateTimer returns; the shared
  // holder lets it be filled in afterwards.
  auto id = std::make_shared<Loop::TimerId>();
  *id = loop->CreateTimer([shared, pending, loop, id] {
    loop->DestroyTimer(*id);
    Attempt(shared, pending);
  });
  loop->ArmTimer(*id, kBusyRetryMs);
}

void TavlornProgram::Load(const std::string& path, bool silent) {
  auto pending = std::make_shared<Pending>();
  pending->path = path;
  pending->silent = silent;
  // Called directly, so the first attempt happens before Load returns. Nobody waits on this
  // Pending, and its result is dropped.
  Attempt(shared_, pending);
}

TavlornProgram::HandOverFn TavlornProgram::HandOver() const {
  return [shared = shared_](const std::string& path, const std::function<bool()>& stopping) {
    return Wait(shared, path, stopping);
  };
}

// Must not run on the loop thread: it would block the very thread that has to do the load.
bool TavlornProgram::Wait(const std::shared_ptr<Shared>& shared, const std::string& path,
                          const std::function<bool()>& stopping) {
  auto pending = std::make_shared<Pending>();
  pending->path = path;
  shared->loop->Post([shared, pending] { Attempt(shared, pending); });
  std::unique_lock lock(pending->mutex);
  while (!pending->done) {
    if (stopping()) {
      pending->abandoned = true;
      return false;
    }
    // Finish wakes the wait early; otherwise stopping() is asked again about every 20 ms. The wait
    // releases the mutex that Finish needs.
    pending->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
  return pending->loaded;
}

}  // namespace tav
