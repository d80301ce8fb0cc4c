#include "platform/thread/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/Fs.h"

namespace tav {

namespace {

bool WriteInPlace(const std::string& target, std::string_view text) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = fs::WriteAll(fd, text);
  return (::close(fd) == 0) && ok;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = fs::OpenFd(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string text(kWholeFileMaxBytes, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // a folder, or a read error: keep what came
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got == 0) return std::nullopt;
  text.resize(got);
  return text;
}

bool WriteWholeFile(const std::string& path, std::string_view text) {
  const std::string target = fs::Resolve(path);
  if (target.empty()) return false;
  struct stat st;
  mode_t mode = 0644;
  if (::lstat(target.c_str(), &st) == 0) {
    // A link is written through, not replaced by a file.
    if (S_ISLNK(st.st_mode)) return WriteInPlace(target, text);
    if (!S_ISREG(st.st_mode)) return false;
    mode = st.st_mode & 07777;
  }
  // Written beside the file and renamed over it, so a full disk leaves the old text.
  std::string temp = target + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  // A folder we may not create in, but a file we may write: write it in place.
  if (fd < 0) return WriteInPlace(target, text);
  ::fchmod(fd, mode);
  bool ok = fs::WriteAll(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace tav
