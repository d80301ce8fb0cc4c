// The SIP stack's event root, driven from our main loop: Sofia-SIP runs only when we
// step it, so every stack callback happens on the loop thread and nothing blocks.
// A 10 ms timer steps it (its own timers are coarser than that), and Kick() asks for
// one more step at the end of the current loop turn: work queued by nua_* calls made
// outside a stack callback would otherwise wait for the timer.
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
  // Steps at once (for shutdown waits, which cannot return to the loop).
  void StepNow(int waitMs);

  explicit SofiaRoot(Loop& loop);

 private:
  Loop& loop_;
  su_root_s* root_ = nullptr;
  Timer timer_;
  bool kickPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav::sip
