// The per-file cache of parsed INI documents behind the profile functions.
//
// An entry is keyed by the path as the caller gave it and remembers the path it
// resolved to and the stamp (identity, size, times) of the file it was read from; the
// caller decides from a fresh stat whether the entry still describes the file. The
// cache holds at most `capacity` entries and drops the least recently used.
//
// Thread-safe: every member function takes the cache's own lock. Documents are
// shared read-only, so a reader keeps using one after it was replaced or dropped.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/profile/IniDocument.h"

namespace tav::profile {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp&) const = default;
};

class ProfileCache {
 public:
  struct Entry {
    std::string resolved;
    FileStamp stamp;
    // False while the file changed too recently for its stamp to tell a later
    // change apart; such an entry is never served, only its resolved path reused.
    bool trusted = false;
    std::shared_ptr<const IniDocument> doc;
  };

  explicit ProfileCache(std::size_t capacity);

  // A copy of the entry, which becomes the most recently used.
  std::optional<Entry> Get(const std::string& path);
  void Put(const std::string& path, Entry entry);
  // Drops the entry of path and every entry that resolved to `resolved`.
  void Erase(const std::string& path, const std::string& resolved);
  void Clear();
  std::size_t Size();

 private:
  using Order = std::list<std::string>;
  struct Slot {
    Entry entry;
    Order::iterator position;
  };

  const std::size_t capacity_;
  std::mutex mutex_;
  Order order_;  // most recently used first
  std::unordered_map<std::string, Slot> slots_;
};

}  // namespace tav::profile
