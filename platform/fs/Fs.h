// File system calls with the semantics the data was made with: names are compared
// without regard to case (ASCII letters), the exact name is preferred when both exist,
// and listings come back sorted by name so that "directory order" is stable.
//
// Every function takes a path as written in the data (any case); it is resolved one
// component at a time against what exists. For a path whose last component does not
// exist, writing creates it with the case given. Paths use '/'. All functions are
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::fs {

// The path as it exists on disk: each component matched exactly when it exists,
// otherwise without regard to case (the first match in sorted order). Components
// that match nothing are kept as given. An empty path stays empty. An existing exact
// path costs one lstat; folders are scanned only for components that do not exist
// as written (so probing many missing names in a large folder scans it each time:
// list it once with FindFiles instead).
std::string Resolve(std::string_view path);

bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);
bool IsFile(std::string_view path);
// Size in bytes; -1 when missing.
std::int64_t FileSize(std::string_view path);

// fopen on the resolved path: "w" or "a" on "GoodBye.wav" writes an existing
// "Goodbye.wav" instead of making a second file. Close-on-exec, so started programs
// inherit no data files.
std::FILE* OpenFile(std::string_view path, const char* mode);
// open(2) on the resolved path, with O_CLOEXEC added; -1 and errno on failure.
int OpenFd(std::string_view path, int flags, int mode = 0644);

struct FileTimes {
  // Nanoseconds since 1970 UTC. creation is the birth time where the file system
  // keeps one (statx), else the modification time.
  std::int64_t creationNs = 0;
  std::int64_t lastWriteNs = 0;
  std::int64_t lastAccessNs = 0;
};
std::optional<FileTimes> GetFileTimes(std::string_view path);
bool SetLastWriteTime(std::string_view path, std::int64_t ns);

struct FindEntry {
  std::string name;  // the name on disk, without its folder
  bool isDirectory = false;
  std::int64_t size = 0;
  FileTimes times;
};
// Entries of the folder of pattern whose names match its last component, a pattern
// with '*' (any run) and '?' (one character) matched without regard to case, as
// FindFirstFile does ("*.*" matches every name, with or without a dot, and a
// trailing ".*" also matches the name without it; '?' is exactly one character).
// Only the last component may hold wildcards. Sorted by CompareNames (ties by exact
// bytes). "." and ".." never.
std::vector<FindEntry> FindFiles(std::string_view pattern);
bool MatchPattern(std::string_view pattern, std::string_view name);

// Compares names without regard to ASCII case, as upper case (the order NTFS lists
// names in: '_' after the letters): <0, 0, >0.
int CompareNames(std::string_view a, std::string_view b);

// Creates an empty, unique file "PREFIX" + random + ".tmp" in the system temporary
// folder ($TMPDIR or /tmp) and returns its path; empty on failure.
std::string TempFileName(std::string_view prefix);
// The system temporary folder, ending with '/'.
std::string TempFolder();

// Copies the bytes, permissions and last write time. Without failIfExists an existing
// target (in any case) is replaced only once the copy is complete.
bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);
// Renames (or copies and deletes across file systems). An existing target is
// replaced; one that differs only in case from `to` is the one replaced, so no second
// file appears. Moving a file to another case of its own name changes its case.
bool MoveFile(std::string_view from, std::string_view to);
// Files only; false when missing.
bool DeleteFile(std::string_view path);
// True when the folder exists afterwards (made now or already there).
bool CreateDirectory(std::string_view path);
// Creates every missing folder of path (new ones with mode, less the umask); true
// when it exists afterwards.
bool CreateDirectories(std::string_view path, unsigned mode = 0755);
// Empty folders only.
bool RemoveDirectory(std::string_view path);

// Writes all of data, retrying short writes and interrupted calls: at the file's
// position, or at offset (the position is left alone). False on the first error, with
// errno set.
bool WriteAll(int fd, std::string_view data);
bool WriteAll(int fd, std::int64_t offset, const void* data, std::size_t size);

}  // namespace tav::fs
