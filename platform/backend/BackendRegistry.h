// A table of backends of one kind (TAPI providers, mixers, speech engines), found by
// name with ASCII case ignored. The program registers its real backends; a test
// registers a fake through the same call, at a higher priority, and unregisters it
// at its end. Lists run from the highest priority down, equal priorities in the order
// they were registered; First() is the backend used when no name is asked for.
// Threads: any; the table is under a lock, and a backend found stays alive while the
// caller holds it.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Ascii.h"

namespace tav {

template <class T>
class BackendRegistry {
 public:
  // Replaces a backend of the same name.
  void Register(std::string_view name, std::shared_ptr<T> backend, int priority = 0) {
    if (!backend) return;
    std::lock_guard lock(mutex_);
    EraseLocked(name);
    Entry e{std::string(name), std::move(backend), priority};
    // After every entry of the same or a higher priority.
    auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.priority < priority; });
    entries_.insert(at, std::move(e));
  }
  // Not owned: for a backend that outlives its registration (a test's fake).
  void Register(std::string_view name, T& backend, int priority = 0) {
    Register(name, std::shared_ptr<T>(std::shared_ptr<void>(), &backend), priority);
  }
  void Unregister(std::string_view name) {
    std::lock_guard lock(mutex_);
    EraseLocked(name);
  }

  std::shared_ptr<T> Find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if (text::EqualsNoCase(e.name, name)) return e.backend;
    }
    return nullptr;
  }
  std::shared_ptr<T> First() const {
    std::lock_guard lock(mutex_);
    return entries_.empty() ? nullptr : entries_.front().backend;
  }
  std::vector<std::shared_ptr<T>> All() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<T>> out;
    for (const Entry& e : entries_) out.push_back(e.backend);
    return out;
  }

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<T> backend;
    int priority = 0;
  };
  void EraseLocked(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return text::EqualsNoCase(e.name, name); });
  }

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace tav
