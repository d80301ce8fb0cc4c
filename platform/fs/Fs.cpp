/*
 * File operations for callers whose paths may differ in case from the names on disk. Resolve turns
 * such a path into the spelling that exists, and the calls that open, query, copy, move, create or
 * delete pass their paths through it before the system call. An empty path is refused rather than
 * taken as the current folder. Copies and moves between file systems share CopyResolved, which
 * expects resolved paths, and folder listings combine MatchPattern with the order of CompareNames.
 * No state is kept between calls, so an answer can be outdated as soon as another process changes
 * the folder.
 */
#include "platform/fs/Fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include "platform/text/Ascii.h"

namespace tav::fs {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNames(std::string_view a, std::string_view b) { return text::EqualsNoCase(a, b); }

// Case-insensitive order first, then exact bytes, so that two names differing only
// in case always come out in the same order.
bool NameLess(const std::string& a, const std::string& b) {
  int c = CompareNames(a, b);
  return c != 0 ? c < 0 : a < b;
}

// Uses lstat, so a dangling link counts as an entry: Resolve keeps its name, although Exists,
// which follows links, says false.
bool EntryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The entry of folder (empty: the current folder) whose name equals name without
// regard to case; the first in sorted order when there are several.
std::optional<std::string> FindCaseVariant(const std::string& folder, std::string_view name) {
  DirPtr dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view n(e->d_name);
    if (!EqualNames(n, name)) continue;
    // The smallest name by bytes wins, because readdir gives no fixed order: for "readme", a
    // folder with "Readme" and "README" yields "README" every time.
    if (!best || std::string(n) < *best) best = std::string(n);
  }
  return best;
}

std::int64_t ToNs(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Links are followed, so a dangling one fails here; FindFiles relies on that to leave it out. A
// relative path is looked up in dirFd.
bool StatxAt(int dirFd, const char* path, struct statx& sx) {
  return ::statx(dirFd, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
}

FileTimes TimesOf(const struct statx& sx) {
  FileTimes t;
  t.lastWriteNs = ToNs(sx.stx_mtime);
  t.lastAccessNs = ToNs(sx.stx_atime);
  // Not every file system keeps a birth time (tmpfs before 5.x, NFS, some FUSE).
  t.creationNs = (sx.stx_mask & STATX_BTIME) ? ToNs(sx.stx_btime) : t.lastWriteNs;
  return t;
}

// The 'e' makes fopen set close-on-exec: "rb" becomes "rbe". A null mode reads.
std::string WithCloexec(const char* mode) {
  std::string m(mode ? mode : "r");
  if (m.find('e') == std::string::npos) m += 'e';
  return m;
}

// Copies the bytes of fd `in` to fd `out`; false on any error.
bool CopyBytes(int in, int out) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    const char* p = buf;
    while (n > 0) {
      // write may take only part of the data, so p and n advance by what was taken until the block
      // is out.
      ssize_t w = ::write(out, p, static_cast<std::size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      n -= w;
    }
  }
}

// The slash is kept, so a file name can be appended directly: "a/b.txt" gives "a/", and "b.txt"
// gives an empty string, the current folder.
std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string LastComponent(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Compares device and inode, so two spellings or hard links of one file are equal. False when
// either is missing, which sends a move to a new name straight to rename.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool CopyResolved(const std::string& from, const std::string& to, bool failIfExists) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  // Checked on the open descriptor, so the file tested is the one copied. Folders, pipes and
  // devices are refused.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  const mode_t perm = st.st_mode & 07777;
  // An existing target is replaced only once the copy is complete, so a failed copy
  // (full disk) leaves the old file as it was.
  std::string writePath;
  int out;
  if (failIfExists) {
    writePath = to;
    // O_EXCL makes the check and the creation one step: a target that appears after CopyFile's own
    // check makes this fail instead of being overwritten.
    out = ::open(writePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm);
  } else {
    // The temporary file lies beside the target, since rename replaces a file in one step only
    // within a file system. mkostemp writes the real name into writePath and creates the file with
    // mode 0600, hence the fchmod.
    writePath = to + ".XXXXXX";
    out = ::mkostemp(writePath.data(), O_CLOEXEC);
    if (out >= 0) ::fchmod(out, perm);
  }
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = CopyBytes(in, out);
  if (ok) {
    // The copy keeps the source's last write time, as the data's tools expect.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  // Some file systems report a failed write only at close, so its result counts. It stands first
  // in the expression so that the descriptor is closed even when copying failed.
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (ok && !failIfExists) ok = ::rename(writePath.c_str(), to.c_str()) == 0;
  // Removes only a file created above: when the target already existed under O_EXCL, the function
  // has returned before this point.
  if (!ok) ::unlink(writePath.c_str());
  return ok;
}

}  // namespace

int CompareNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Upper case, as NTFS orders names: '_' sorts after the letters.
    const auto ca = static_cast<unsigned char>(UpperAscii(a[i]));
    // Unsigned, so that UTF-8 bytes from 0x80 up sort after ASCII instead of before it.
    const auto cb = static_cast<unsigned char>(UpperAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // When one name begins the other, the shorter comes first: "Sales" before "Sales 2".
  return a.size() < b.size() ? -1 : 1;
}

// An exact match wins without any folder being read. Otherwise the path is rebuilt component by
// component: with "/data/Msgs/a.txt" on disk, "/data/msgs/A.TXT" keeps "/data", finds "Msgs" for
// "msgs", then "a.txt" for "A.TXT". The result need not exist; callers that create files depend on
// that.
std::string Resolve(std::string_view path) {
  std::string given(path);
  if (given.empty() || EntryExists(given)) return given;

  std::string result;
  std::size_t pos = 0;
  if (given[0] == '/') {
    result = "/";
    pos = 1;
  }
  while (pos <= given.size()) {
    std::size_t end = given.find('/', pos);
    if (end == std::string::npos) end = given.size();
    std::string_view comp(given.data() + pos, end - pos);
    const bool last = end == given.size();
    if (!comp.empty() && comp != "." && comp != "..") {
      std::string candidate = result + std::string(comp);
      if (!EntryExists(candidate)) {
        // At this point result is empty or ends in '/', so it names the folder to search and the
        // variant can be appended to it.
        auto variant = FindCaseVariant(result, comp);
        if (!variant) {
          // Nothing below a missing component can exist: keep the rest as given.
          result += given.substr(pos);
          // For a new file this gives the existing folder's spelling and the caller's file name:
          // "/data/msgs/New.wav" becomes "/data/Msgs/New.wav".
          return result;
        }
        candidate = result + *variant;
      }
      result = std::move(candidate);
    } else {
      result += comp;
    }
    // Leaving here keeps a slash from being added after the last component.
    if (last) break;
    result += '/';
    pos = end + 1;
  }
  return result;
}

bool Exists(std::string_view path) {
  struct stat st;
  return !path.empty() && ::stat(Resolve(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
  struct stat st;
  return !path.empty() && ::stat(Resolve(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(std::string_view path) {
  struct stat st;
  return !path.empty() && ::stat(Resolve(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t FileSize(std::string_view path) {
  struct stat st;
  if (path.empty() || ::stat(Resolve(path).c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::FILE* OpenFile(std::string_view path, const char* mode) {
  if (path.empty()) {
    // Set by hand so that a caller reading errno finds a reason, as after a failed system call.
    errno = ENOENT;
    return nullptr;
  }
  // Close-on-exec, so that plug-in programs started by a call inherit no data files.
  return std::fopen(Resolve(path).c_str(), WithCloexec(mode).c_str());
}

int OpenFd(std::string_view path, int flags, int mode) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  return ::open(Resolve(path).c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
}

std::optional<FileTimes> GetFileTimes(std::string_view path) {
  if (path.empty()) return std::nullopt;
  struct statx sx;
  if (!StatxAt(AT_FDCWD, Resolve(path).c_str(), sx)) return std::nullopt;
  return TimesOf(sx);
}

bool SetLastWriteTime(std::string_view path, std::int64_t ns) {
  if (path.empty()) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ns / 1000000000LL);
  times[1].tv_nsec = static_cast<long>(ns % 1000000000LL);
  // Division rounds toward zero, but tv_nsec must lie in 0 to 999999999. For -1500000000 ns the
  // parts are -1 s and -500000000 ns, which become -2 s and 500000000 ns.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000L;
    times[1].tv_sec -= 1;
  }
  return ::utimensat(AT_FDCWD, Resolve(path).c_str(), times, 0) == 0;
}

bool MatchPattern(std::string_view pattern, std::string_view name) {
  // "*.*" and a trailing ".*" also match names without a dot, as on the system the
  // data comes from ("Sales.*" lists "Sales").
  if (pattern == "*.*") pattern = "*";
  // Tries the pattern without its ".*" first; on failure the whole pattern is still matched below.
  // Each recursion drops two characters, so it ends.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      MatchPattern(pattern.substr(0, pattern.size() - 2), name)) {
    return true;
  }
  // Greedy match with one back-track point for the last '*'.
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for nothing; starP and starN remember where to resume if the rest
      // does not fit.
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // The last star takes one more character and the rest is tried again. For "*.wav" and
      // "a.b.wav" the first dot matches, 'w' fails against 'b', and the star grows until it covers
      // "a.b".
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so the match holds only if nothing but stars was left of the pattern.
  return p == pattern.size();
}

// Wildcards work in the last component only; the folder part is resolved as a plain path. A
// pattern ending in '/' finds nothing, and an unreadable folder gives an empty list.
std::vector<FindEntry> FindFiles(std::string_view pattern) {
  std::vector<FindEntry> out;
  if (pattern.empty()) return out;
  const auto slash = pattern.rfind('/');
  const std::string_view namePattern =
      slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  if (namePattern.empty()) return out;
  std::string folder =
      slash == std::string_view::npos ? std::string() : Resolve(pattern.substr(0, slash + 1));

  DirPtr dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return out;
  // Lets entries be queried by bare name. It belongs to dir and is closed with it, so it must not
  // be closed here.
  const int dirFd = ::dirfd(dir.get());
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view n(e->d_name);
    if (n == "." || n == ".." || !MatchPattern(namePattern, n)) continue;
    FindEntry entry;
    entry.name = std::string(n);
    struct statx sx;
    if (StatxAt(dirFd, e->d_name, sx)) {
      entry.isDirectory = S_ISDIR(sx.stx_mode);
      entry.size = entry.isDirectory ? 0 : static_cast<std::int64_t>(sx.stx_size);
      entry.times = TimesOf(sx);
    } else if (e->d_type == DT_DIR) {
      // A folder that cannot be queried is still listed, with the default size and times.
      entry.isDirectory = true;
    } else {
      continue;  // a dangling link or a file removed meanwhile
    }
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(),
            [](const FindEntry& a, const FindEntry& b) { return NameLess(a.name, b.name); });
  return out;
}

std::string TempFolder() {
  std::string dir;
  if (const char* env = std::getenv("TMPDIR"); env && *env) {
    struct stat st;
    // TMPDIR counts only if it names an existing folder; otherwise /tmp is used.
    if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) dir = env;
  }
  if (dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string TempFileName(std::string_view prefix) {
  std::string p(prefix);
  std::replace(p.begin(), p.end(), '/', '_');  // a prefix names a file, not a folder
  std::string path = TempFolder() + p + "XXXXXX.tmp";
  // The 4 is the length of ".tmp", which follows the six X's that get replaced. The empty file is
  // left in place to reserve the name, and removing it is up to the caller.
  int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd < 0) return std::string();
  ::close(fd);
  return path;
}

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  if (from.empty() || to.empty()) return false;
  const std::string src = Resolve(from);
  const std::string dst = Resolve(to);
  if (failIfExists && EntryExists(dst)) return false;
  return CopyResolved(src, dst, failIfExists);
}

bool MoveFile(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty()) return false;
  const std::string src = Resolve(from);
  std::string dst = Resolve(to);
  // Must come before SameFile, which cannot tell a missing source from two different files.
  if (!EntryExists(src)) return false;
  if (SameFile(src, dst)) {
    // Renaming a file to another case of its own name changes its case.
    std::string wanted = FolderOf(dst) + LastComponent(to);
    if (wanted == src) return true;
    dst = std::move(wanted);
  }
  if (::rename(src.c_str(), dst.c_str()) == 0) return true;
  // Only a move to another file system falls back to copying, and only for regular files. The
  // source is deleted after the copy is complete, so a failed copy loses nothing.
  if (errno != EXDEV) return false;
  struct stat st;
  if (::stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!CopyResolved(src, dst, false)) return false;
  return ::unlink(src.c_str()) == 0;
}

bool DeleteFile(std::string_view path) {
  if (path.empty()) return false;
  return ::unlink(Resolve(path).c_str()) == 0;
}

bool CreateDirectory(std::string_view path) {
  if (path.empty()) return false;
  const std::string p = Resolve(path);
  if (::mkdir(p.c_str(), 0755) == 0) return true;
  struct stat st;
  // An existing folder counts as success, an existing file does not. errno is read before stat can
  // change it.
  return errno == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(std::string_view path, unsigned mode) {
  if (path.empty()) return false;
  const std::string p = Resolve(path);
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    // Skips the empty prefix before a leading slash: "/a/b" tries "/a", then "/a/b".
    if (end > 0) {
      const std::string prefix = p.substr(0, end);
      struct stat st;
      if (::stat(prefix.c_str(), &st) != 0) {
        // EEXIST means that another process made the entry after the stat; the final IsDirectory
        // check decides whether it is usable.
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
      } else if (!S_ISDIR(st.st_mode)) {
        return false;
      }
    }
    pos = end + 1;
  }
  return IsDirectory(p);
}

bool RemoveDirectory(std::string_view path) {
  if (path.empty()) return false;
  return ::rmdir(Resolve(path).c_str()) == 0;
}

namespace {

// A negative offset writes at the descriptor's own position; otherwise pwrite is used and that
// position stays put. After a short write the rest follows on: of 10 bytes at offset 100, if 4 are
// taken, the next call writes 6 at 104.
bool WriteLoop(int fd, std::int64_t offset, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = offset < 0 ? ::write(fd, data + done, size - done)
                                 : ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, std::string_view data) { return WriteLoop(fd, -1, data.data(), data.size()); }

bool WriteAll(int fd, std::int64_t offset, const void* data, std::size_t size) {
  return WriteLoop(fd, offset, static_cast<const char*>(data), size);
}

}  // namespace tav::fs
