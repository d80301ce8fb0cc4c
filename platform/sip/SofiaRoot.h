// The SIP stack's event root, driven from our main loop: Sofia-SIP runs only when we
// step it, so every stack callback happens on the loop thread and nothing blocks.
// The root's own epoll fd is watched (it is readable when any of the stack's sockets
// is) and a timer is armed for the stack's next timer, as each step returns it; where
// that fd cannot be found a 10 ms timer steps it instead. Kick() asks for one more
// step at the end of the current loop turn: work queued by nua_* calls made outside a
// stack callback does not wake the fd.
//
// One root per loop, shared by every account; loop thread only.
#pragma once

#include <memory>

#include "platform/loop/Loop.h"

struct su_root_s;

namespace tav::sip {

class SofiaRoot {
 public:
  // The root of this loop, made on first use (and su_init once per process).
  static std::shared_ptr<SofiaRoot> For(Loop& loop);
  ~SofiaRoot();
  SofiaRoot(const SofiaRoot&) = delete;
  SofiaRoot& operator=(const SofiaRoot&) = delete;

  su_root_s* root() const { return root_; }
  Loop& loop() const { return loop_; }
  void Kick();
  // The stack is stepped when its fd is readable (not by the 10 ms fallback timer).
  bool WatchingFd() const { return watch_ != 0; }
  // Steps at once (for shutdown waits, which cannot return to the loop).
  void StepNow(int waitMs);

  explicit SofiaRoot(Loop& loop);

 private:
  Loop& loop_;
  void Step();

  su_root_s* root_ = nullptr;
  int epollFd_ = -1;
  Loop::WatchId watch_ = 0;
  Timer timer_;
  bool kickPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav::sip
