#include "store/CallLog.h"

#include "platform/log/Log.h"

#include "platform/fs/Fs.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tav {
namespace {

constexpr std::string_view kCustomHeader = "Log\r\nCreated byTavlorn\r\nBelmora Software\r\n";

// Another writer holds the lock only for one entry; wait a little for it, but never
// hang the caller on a file somebody keeps locked.
bool LockExclusive(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Opens the file, or creates it; the header goes into a file that is still empty
// once it is locked, so two writers creating it at once write it only once.
void AppendEntry(const std::string& path, std::string_view header, std::string_view entry) {
  int fd = fs::OpenFd(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Call logs name callers and their numbers: the owner's alone.
    fd = fs::OpenFd(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (fd < 0) return;
  if (LockExclusive(fd)) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      std::string out;
      if (st.st_size == 0) out += header;
      out += entry;
      fs::WriteAll(fd, out);
    }
  }
  ::close(fd);  // also releases the lock
}

// One entry is one line: a caller ID or name with a line break in it would otherwise
// add lines of its own making to the log.
void AppendText(std::string& entry, std::string_view text) {
  for (char c : text) entry += (c == '\r' || c == '\n') ? ' ' : c;
}

}  // namespace

std::string CallLogFileName(std::string_view logsFolder, std::int64_t localSeconds) {
  const CivilTime t = LocalSecondsToCivil(localSeconds);
  char name[64];
  std::snprintf(name, sizeof name, "Log 20%.2d-%.2d-%.2d.txt", t.year % 100, t.month, t.day);
  return AppendPath(logsFolder, name);
}

void WriteCallLogIn(std::string_view logsFolder, std::string_view text) {
  // Folders not resolved yet: the log would land in the working directory.
  if (logsFolder.empty()) return;
  const std::int64_t now = LocalNowSeconds();
  const CivilTime t = LocalSecondsToCivil(now);
  char header[128];
  std::snprintf(header, sizeof header,
                "Tavlorn Log for 20%.2d-%.2d-%.2d\r\nCreated by Tavlorn\r\nBelmora Software\r\n",
                t.year % 100, t.month, t.day);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "\r\n%.2d:%.2d:%.2d ", t.hour, t.minute, t.second);
  std::string entry(prefix);
  AppendText(entry, text);
  AppendEntry(CallLogFileName(logsFolder, now), header, entry);
}

void WriteCallLog(std::string_view text) { WriteCallLogIn(TheFolders().logs, text); }

void WriteCustomLog(const std::string& path, std::string_view text) {
  if (path.empty()) return;
  // The first entry of a log in a subfolder of Logs/ makes the subfolder (a missing
  // Logs folder itself still drops the entry).
  const std::string& logs = TheFolders().logs;
  if (const std::size_t slash = path.rfind('/');
      slash != std::string::npos && slash + 1 > logs.size() && !logs.empty() && path.starts_with(logs) &&
      fs::IsDirectory(logs) && !fs::IsDirectory(path.substr(0, slash))) {
    fs::CreateDirectories(path.substr(0, slash + 1));
  }
  std::string entry("\r\n");
  AppendText(entry, text);
  AppendEntry(path, kCustomHeader, entry);
}

std::string CustomLogFile(std::string_view logName) {
  // A subfolder of Logs/ is the owner's to choose ("sales/%linenumber%"); a name that
  // leaves it, from a loaded program file say, is not.
  if (logName.starts_with("/")) {
    log::Warning("log", "custom log name '" + std::string(logName) + "' is an absolute path: not written");
    return {};
  }
  for (std::size_t start = 0; start <= logName.size();) {
    const std::size_t slash = std::min(logName.find('/', start), logName.size());
    if (logName.substr(start, slash - start) == "..") {
      log::Warning("log", "custom log name '" + std::string(logName) + "' leaves the Logs folder: not written");
      return {};
    }
    start = slash + 1;
  }
  return AppendPath(TheFolders().logs, logName, ".txt");
}

}  // namespace tav
