/*
 * Reserves an unused file name next to a target by creating the file empty.
 */
#include "audio/tts/TempBeside.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/fs/Fs.h"

namespace tav::tts_detail {

std::string TempBeside(std::string_view path) {
  const std::string base = fs::Resolve(path) + ".part";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x", random() & 0xFFFFFFu);
    const std::string name = base + suffix;
    // O_EXCL makes check and creation one step, so two callers cannot get the same name.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    // Only a name collision is worth another try.
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace tav::tts_detail
