#include "platform/sip/SofiaRoot.h"

#include <sofia-sip/su.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/sip_header.h>

#include <map>
#include <mutex>

namespace tav::sip {

namespace {

constexpr int kStepMs = 10;

std::map<Loop*, std::weak_ptr<SofiaRoot>>& Roots() {
  static std::map<Loop*, std::weak_ptr<SofiaRoot>> roots;
  return roots;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    su_init();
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
  root_ = su_root_create(nullptr);
  timer_ = Timer(loop_, [this] {
    if (root_ != nullptr) su_root_step(root_, 0);
    timer_.Start(kStepMs);
  });
  timer_.Start(kStepMs);
}

SofiaRoot::~SofiaRoot() {
  *alive_ = false;
  timer_.Stop();
  if (root_ != nullptr) su_root_destroy(root_);
  auto& roots = Roots();
  if (auto it = roots.find(&loop_); it != roots.end() && it->second.expired()) roots.erase(it);
}

void SofiaRoot::Kick() {
  if (kickPosted_) return;
  kickPosted_ = true;
  std::weak_ptr<bool> alive = alive_;
  loop_.Post([this, alive] {
    if (alive.expired()) return;
    kickPosted_ = false;
    if (root_ != nullptr) su_root_step(root_, 0);
  });
}

void SofiaRoot::StepNow(int waitMs) {
  if (root_ != nullptr) su_root_step(root_, waitMs);
}

}  // namespace tav::sip
