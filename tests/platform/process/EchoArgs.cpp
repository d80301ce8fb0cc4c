// A plug-in for the process tests. It writes its arguments as URL form data
// (n=COUNT&a1=...&a2=...), or with the first argument:
//   --fds          the descriptors it has open above 2 (fds=3,4 ...)
//   --bytes N      N bytes of 'x'
//   --touch PATH   creates PATH and writes nothing
#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Encode(const char* s) {
  std::string out;
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--fds") == 0) {
    std::string list;
    if (DIR* d = opendir("/proc/self/fd")) {
      const int own = dirfd(d);
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own) list += (list.empty() ? "" : ",") + std::to_string(fd);
      }
      closedir(d);
    }
    std::printf("fds=%s", list.c_str());
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--bytes") == 0) {
    const std::string text(static_cast<std::size_t>(std::atoi(argv[2])), 'x');
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--touch") == 0) {
    if (std::FILE* f = std::fopen(argv[2], "w")) std::fclose(f);
    return 0;
  }
  std::string out = "n=" + std::to_string(argc - 1);
  for (int i = 1; i < argc; ++i) out += "&a" + std::to_string(i) + "=" + Encode(argv[i]);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
