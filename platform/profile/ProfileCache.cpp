/*
 * Maps each caller's path to a parsed document and keeps the paths in a list ordered by use. Each
 * slot holds the iterator of its list node, so a hit moves to the front without a search. Both
 * containers change together under one mutex.
 */
#include "platform/profile/ProfileCache.h"

namespace tav::profile {

namespace {

std::int64_t Nanoseconds(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  FileStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modifiedNs = Nanoseconds(st.st_mtim);
  stamp.changedNs = Nanoseconds(st.st_ctim);
  return stamp;
}

// Zero becomes 1, or Put would drop the entry it has just stored.
ProfileCache::ProfileCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::optional<ProfileCache::Entry> ProfileCache::Get(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = slots_.find(path);
  if (it == slots_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second.position);
  return it->second.entry;
}

void ProfileCache::Put(const std::string& path, Entry entry) {
  std::lock_guard lock(mutex_);
  const auto it = slots_.find(path);
  if (it != slots_.end()) {
    it->second.entry = std::move(entry);
    order_.splice(order_.begin(), order_, it->second.position);
    return;
  }
  order_.push_front(path);
  slots_.emplace(path, Slot{std::move(entry), order_.begin()});
  while (slots_.size() > capacity_) {
    // The map entry goes first, because its key is read from the list's last node.
    slots_.erase(order_.back());
    order_.pop_back();
  }
}

void ProfileCache::Erase(const std::string& path, const std::string& resolved) {
  std::lock_guard lock(mutex_);
  // The whole map is scanned, since other paths may have resolved to the same file.
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->first == path || it->second.entry.resolved == resolved) {
      order_.erase(it->second.position);
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

void ProfileCache::Clear() {
  std::lock_guard lock(mutex_);
  slots_.clear();
  order_.clear();
}

std::size_t ProfileCache::Size() {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace tav::profile
