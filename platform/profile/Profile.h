// The private-profile (INI) functions the settings store is built on.
//
// Text: sections "[name]" and lines "key=value"; section and key names compared
// without regard to case. A value read is at most kProfileValueMax characters (longer
// ones are cut, not rejected); blanks around keys and values are trimmed and one pair
// of enclosing double quotes is removed. A missing key gives the caller's default, a
// present empty one the empty text. Lines are written with CR LF; LF-only files read
// fine.
//
// Writes create the file, section or key as needed and otherwise replace the value in
// place, keeping every other line, comment and their order. Every write replaces the
// file atomically (temporary file in the same folder, fsync, rename, the original
// file mode kept; the folder is synced too when the file is new), and one lock per
// file serialises the threads of this process, so nothing is ever lost or torn. A
// power loss right after a replace may bring back the previous text, never a torn or
// missing file. Reads see the latest completed write by any thread or
// process: a cached copy is used only while the file's identity, size and change
// time are unchanged, so a cached read costs one stat. A file changed within the
// settle time (2 s) before it was read is not served from the cache, because its time
// stamps may not yet tell a further change apart (coarse file system clocks, reused
// inode numbers). At most kCacheCapacity files are cached (least recently used goes).
// Between processes, writers of one file take flock(2) on it (on its folder while
// the file does not exist yet), so concurrent writers never lose each other's keys.
// File names are matched without regard to case (platform/fs); a symbolic link is
// written through to its target.
//
// Names: sections and keys are trimmed; a write of a section name with ']' or a key
// with '=' or starting with '[' or ';' (which could not be read back) returns false.
// CR and LF are removed from written values, so a value never spans lines.
//
// All functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav::profile {

inline constexpr std::size_t kProfileValueMax = 258;
inline constexpr std::size_t kCacheCapacity = 256;

// The value, or def when the file, section or key is missing.
std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view def);
// The value, or nothing when missing.
std::optional<std::string> Find(const std::string& path, std::string_view section,
                                std::string_view key);

// Returns false when the file cannot be written (nothing changes then): its folder
// is missing, the file is read-only or not a regular file, or the disk refuses.
bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value);
bool DeleteKey(const std::string& path, std::string_view section, std::string_view key);
bool DeleteSection(const std::string& path, std::string_view section);

// Several writes of one file made at once: Apply replaces the file one time with
// every edit in order, atomically like a single write (a crash leaves the old file or
// the new one with all edits), under the same locks. Edits of keys that already hold
// their value change nothing, and when nothing changes nothing is written.
class Batch {
 public:
  Batch& Set(std::string_view section, std::string_view key, std::string_view value);
  Batch& Delete(std::string_view section, std::string_view key);
  Batch& DeleteSection(std::string_view section);
  bool empty() const { return edits_.empty(); }

 private:
  friend bool Apply(const std::string& path, const Batch& batch);
  friend struct BatchAccess;
  enum class Op { Set, DeleteKey, DeleteSection };
  struct Edit {
    Op op;
    std::string section, key, value;
  };
  std::vector<Edit> edits_;
  bool invalid_ = false;  // a name that could not be read back
};
// False (and nothing written) when a name is invalid or the file cannot be written.
bool Apply(const std::string& path, const Batch& batch);

// Apply on a background thread, so the caller does not wait for the disk: for writes
// whose loss in a crash leaves what a crash a moment earlier would (a mark that start-up
// repairs, a hint). Each batch is still one atomic replace; batches run in the order
// given, and only on a file that still exists then (nothing is created). Reads of the
// same path in this process see the pending batches at once; its other writes wait for
// them. WaitForDeferred waits for all, and the process does at exit.
void ApplyDeferred(const std::string& path, Batch batch);
void WaitForDeferred();

// Names as written in the file, in file order (duplicates only once).
std::vector<std::string> SectionNames(const std::string& path);
std::vector<std::string> KeyNames(const std::string& path, std::string_view section);
// Every key=value of a section in file order, values cut and unquoted as for reads.
std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& path,
                                                             std::string_view section);

// Later reads of path use no cached copy.
void FlushFile(const std::string& path);
// Drops every cached copy.
void FlushAll();

// How long a file must rest after a change before reads may cache it. Tests that
// check the stat comparison itself set zero; the default is 2 s.
void SetCacheSettleTime(std::chrono::nanoseconds settle);

struct CacheStats {
  std::uint64_t fileReads = 0;   // files opened and parsed
  std::uint64_t cacheHits = 0;   // reads served from a cached copy
  std::uint64_t fileWrites = 0;  // files replaced
};
// Counters since the start of the process, for tests and benchmarks.
CacheStats GetCacheStats();

}  // namespace tav::profile
