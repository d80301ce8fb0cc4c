// Work posted to a loop by an object that may be gone by the time it runs: Guard()
// wraps the task so that it does nothing once the token has ended (End(), or the
// token's destruction with its owner). End the token first thing in the owner's
// destructor when the destructor itself may post. Ending and guarding may happen on
// different threads; a guarded task that already runs is not waited for.
#pragma once

#include <memory>
#include <utility>

namespace tav {

class LifeToken {
 public:
  LifeToken() = default;
  LifeToken(const LifeToken&) = delete;
  LifeToken& operator=(const LifeToken&) = delete;

  // The wrapped task takes the same arguments; it may be made on one thread and run
  // on another, and holds no reference to the owner until it runs.
  template <class Fn>
  auto Guard(Fn fn) const {
    return [alive = std::weak_ptr<const char>(alive_), fn = std::move(fn)](auto&&... args) mutable {
      if (!alive.expired()) fn(std::forward<decltype(args)>(args)...);
    };
  }
  void End() { alive_.reset(); }

 private:
  std::shared_ptr<const char> alive_ = std::make_shared<const char>(0);
};

}  // namespace tav
