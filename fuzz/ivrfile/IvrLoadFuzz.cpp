// Feeds arbitrary bytes to the .ivr loader as a silent remote update would, and to
// the listing. The data folder is a scratch folder emptied after every input; the
// folder around it must stay as it was: a load never writes outside the data folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ivrfile/ListIvrProgram.h"
#include "ivrfile/LoadIvrProgram.h"
#include "platform/log/Log.h"
#include "platform/profile/Profile.h"
#include "store/Folders.h"

namespace {

class Quiet final : public tav::ui::Progress {
 public:
  void SetText(std::string_view, int) override {}
  void SetProgress(double) override {}
  bool IsCancelled() override { return false; }
};

struct Scratch {
  std::filesystem::path root, data, input;
  Scratch() {
    char tmpl[] = "/tmp/tav-ivr-fuzz-XXXXXX";
    root = ::mkdtemp(tmpl);
    data = root / "data";
    input = root / "input.ivr";
    std::filesystem::create_directories(root / "tmp");
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    tav::UseDataFolder(data.string() + "/");
    tav::log::SetLevel(tav::log::Level::kError);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void Reset() {
    std::filesystem::remove_all(data);
    for (const char* sub : {"OGMs", "MailBoxes", "System Prompts", "Logs"})
      std::filesystem::create_directories(data / sub);
    tav::profile::FlushAll();
  }
  // Anything but the data folder, the input and an empty temporary folder is a write
  // that escaped.
  void CheckNothingOutside() const {
    for (const auto& e : std::filesystem::directory_iterator(root)) {
      const auto& p = e.path();
      if (p == data || p == input) continue;
      if (p == root / "tmp" && std::filesystem::is_empty(p)) continue;
      std::fprintf(stderr, "written outside the data folder: %s\n", p.c_str());
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  scratch.Reset();
  if (std::FILE* f = std::fopen(scratch.input.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Quiet progress;
  tav::ivr::LoadOptions options;
  options.silent = true;
  tav::ivr::LoadIvrProgram(progress, scratch.input.string(), options);
  std::string error;
  tav::ivr::ListIvrProgram(scratch.input.string(), [](const std::string&) {}, error);
  scratch.CheckNothingOutside();
  return 0;
}
