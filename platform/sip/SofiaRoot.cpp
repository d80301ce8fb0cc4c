/*
 * Runs Sofia-SIP's event root from the program's own loop. For hands out one shared root per loop;
 * the constructor looks for the epoll descriptor the stack has just opened and has the loop watch
 * it, and Step then runs the stack and sets the timer for the next run. Kick posts a step to the
 * loop, while StepNow runs one directly and may wait.
 */
#include "platform/sip/SofiaRoot.h"

#include <sofia-sip/su.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/sip_header.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace tav::sip {

namespace {

constexpr int kStepMs = 10;
constexpr int kMaxWaitMs = 50;

std::set<int> EpollFds() {
  std::set<int> fds;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    const auto target = std::filesystem::read_symlink(e.path(), ec2);
    if (!ec2 && target.string() == "anon_inode:[eventpoll]") fds.insert(std::atoi(e.path().filename().c_str()));
  }
  return fds;
}

std::map<Loop*, std::weak_ptr<SofiaRoot>>& Roots() {
  static std::map<Loop*, std::weak_ptr<SofiaRoot>> roots;
  return roots;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    su_init();
    su_port_prefer(su_epoll_port_create, nullptr);
    // The stack's own logs would show SIP messages, which may carry digest
    // responses; errors reach our log through the callbacks instead.
    su_log_set_level(nullptr, 0);
    // Parse P-Asserted-Identity, Privacy and the other extension headers.
    sip_update_default_mclass(sip_extend_mclass(nullptr));
  });
}

}  // namespace

std::shared_ptr<SofiaRoot> SofiaRoot::For(Loop& loop) {
  auto& roots = Roots();
  if (auto it = roots.find(&loop); it != roots.end()) {
    if (auto r = it->second.lock()) return r;
  }
  auto r = std::make_shared<SofiaRoot>(loop);
  roots[&loop] = r;
  return r;
}

SofiaRoot::SofiaRoot(Loop& loop) : loop_(loop) {
  InitOnce();
  // The stack's descriptor is the one epoll fd present after su_root_create but not before. With
  // none or several new ones, watch_ stays 0 and the timer drives Step.
  const std::set<int> before = EpollFds();
  root_ = su_root_create(nullptr);
  std::set<int> added;
  for (int fd : EpollFds())
    if (!before.count(fd)) added.insert(fd);
  if (added.size() == 1) {
    epollFd_ = *added.begin();
    watch_ = loop_.WatchFd(epollFd_, Loop::kReadable, [this](std::uint32_t) { Step(); });
  }
  timer_ = Timer(loop_, [this] { Step(); });
  timer_.Start(kStepMs);
}

void SofiaRoot::Step() {
  if (root_ == nullptr) return;
  // The timeout of 0 keeps the loop from waiting here. With the fd watched, a result of 0 arms 1
  // ms, 20 arms 20, and 400 or a negative one arms 50.
  const su_duration_t next = su_root_step(root_, 0);
  if (watch_ == 0) {
    timer_.Start(kStepMs);
    return;
  }
  // The stack's next timer; its sockets wake us through the watched fd.
  timer_.Start(next < 0 || next > kMaxWaitMs ? kMaxWaitMs : std::max<su_duration_t>(next, 1));
}

SofiaRoot::~SofiaRoot() {
  *alive_ = false;
  // Timer and watch end before su_root_destroy takes the root and its descriptor away.
  timer_.Stop();
  if (watch_ != 0) loop_.UnwatchFd(watch_);
  if (root_ != nullptr) su_root_destroy(root_);
  auto& roots = Roots();
  // An entry that a newer root of the same loop has taken over isn't expired and stays.
  if (auto it = roots.find(&loop_); it != roots.end() && it->second.expired()) roots.erase(it);
}

void SofiaRoot::Kick() {
  // Several calls before the posted step runs share that one step.
  if (kickPosted_) return;
  kickPosted_ = true;
  std::weak_ptr<bool> alive = alive_;
  loop_.Post([this, alive] {
    if (alive.expired()) return;
    kickPosted_ = false;
    Step();
  });
}

void SofiaRoot::StepNow(int waitMs) {
  if (root_ != nullptr) su_root_step(root_, waitMs);
}

}  // namespace tav::sip
