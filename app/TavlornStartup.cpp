#include "app/TavlornStartup.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "app/data/DefaultData.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ascii.h"
#include "store/Folders.h"
#include "store/Paths.h"

namespace tav {
namespace {

std::string Absolute(const std::string& path, const std::string& cwd) {
  if (path.empty() || path.front() == '/') return path;
  return AppendPath(cwd, path);
}

std::string EnvFolder(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? WithTrailingSlash(v) : std::string();
}

}  // namespace

bool IsStartSwitch(std::string_view word, std::string_view sw) { return text::EqualsNoCase(word, sw); }

bool IsAnyStartSwitch(std::string_view word) {
  return IsStartSwitch(word, "/service") || IsStartSwitch(word, "/logon") || IsStartSwitch(word, "/install");
}

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return true;
  }
  return false;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? WithTrailingSlash(buf) : std::string("/");
}

TavlornOptions ParseTavlornOptions(const std::vector<std::string>& words, const std::string& cwd,
                                   bool haveDisplay) {
  TavlornOptions o;
  o.headless = !haveDisplay;
  std::size_t i = 0;
  for (; i < words.size() && words[i].starts_with("--"); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      ++i;
      break;
    }
    if (w == "--headless") {
      o.headless = true;
    } else if (w == "--help") {
      o.help = true;
    } else if (w == "--verbose") {
      o.verbose = true;
    } else if (w == "--stop") {
      o.stop = true;
    } else if (w == "--data" || w.starts_with("--data=")) {
      std::string dir;
      if (w == "--data") {
        if (i + 1 >= words.size()) {
          o.error = "--data needs a folder";
          return o;
        }
        dir = words[++i];
      } else {
        dir = w.substr(7);
      }
      if (dir.empty()) {
        o.error = "--data needs a folder";
        return o;
      }
      o.dataFolder = WithTrailingSlash(Absolute(dir, cwd));
      // Cutting the folder would put the data somewhere else.
      if (o.dataFolder.size() >= kMaxPathChars) {
        o.error = "the data folder path is too long";
        return o;
      }
    } else if (w == "--autostart" || w == "--service") {
      if (i + 1 >= words.size() || (words[i + 1] != "on" && words[i + 1] != "off")) {
        o.error = w + " needs on or off";
        return o;
      }
      const auto change = words[++i] == "on" ? TavlornOptions::Change::On : TavlornOptions::Change::Off;
      (w == "--autostart" ? o.autostart : o.service) = change;
    } else {
      o.error = "unknown option '" + w + "' (see tavlorn --help)";
      return o;
    }
  }
  o.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  // A file named relative to where tavlorn was started (the blanks of a split path
  // are joined again later, so only the first word can start it).
  if (!o.args.empty() && !IsAnyStartSwitch(o.args[0])) o.args[0] = Absolute(o.args[0], cwd);
  return o;
}

std::string TavlornUsage() {
  return "usage: tavlorn [--headless] [--verbose] [--data DIR] [/logon | /service | FILE.ivr]\n"
         "       tavlorn [--autostart on|off] [--service on|off]\n"
         "       tavlorn --stop\n"
         "\n"
         "Answers telephone calls on the configured lines until it is stopped (SIGTERM or\n"
         "Ctrl+C end it in order). A second start hands its arguments to the running copy.\n"
         "\n"
         "  --headless  run without a window (automatic without a display)\n"
         "  --verbose   tell on stderr what each call does\n"
         "  --data DIR  use DIR as the data folder for this run; a new or empty DIR gets\n"
         "              the default data (greeting, \"Default\" mailbox, prompts)\n"
         "  /logon      start hidden, as at logon\n"
         "  /service    run as the system service\n"
         "  FILE.ivr    load this IVR program\n"
         "  --stop      ask the running copy to close (as SIGTERM does) and wait for it\n"
         "  --autostart on|off  start hidden whenever you log on (XDG autostart entry)\n"
         "  --service on|off    start as a systemd service before anyone logs on (a\n"
         "                      system unit as root, else a user unit with lingering)\n"
         "\n"
         "Without --data the registered folders are used, or $XDG_DATA_HOME/tavlorn/\n"
         "(~/.local/share/tavlorn/).\n";
}

std::string DefaultDataFolder() {
  std::string base = EnvFolder("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = EnvFolder("HOME");
    if (home.empty()) {
      if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = WithTrailingSlash(pw->pw_dir);
      }
    }
    if (home.empty()) return {};
    base = home + ".local/share/";
  }
  return base + "tavlorn/";
}

bool SetUpDataFolders(const TavlornOptions& options, std::vector<std::string>& notes) {
  if (!options.dataFolder.empty()) {
    UseDataFolder(options.dataFolder);
  } else if (const auto registered = registry::GetValue(registry::kFoldersKey, "DataFiles");
             registered && !registered->empty()) {
    ResolveFolders(ProgramFolder());
  } else {
    const std::string folder = DefaultDataFolder();
    if (folder.empty()) {
      notes.push_back("no data folder: neither $XDG_DATA_HOME nor $HOME is set");
      return false;
    }
    UseDataFolder(folder);
  }
  const Folders& folders = TheFolders();
  if (!defaultdata::IsNewDataFolder(folders)) {
    return fs::IsDirectory(folders.data) || fs::CreateDirectories(folders.data);
  }
  const std::string payload = defaultdata::PayloadFolder();
  const defaultdata::InstallReport report = defaultdata::Install(folders, payload);
  if (!report.ok) {
    notes.push_back("cannot install the default data in " + folders.data);
    return fs::IsDirectory(folders.data);
  }
  notes.push_back("new data folder " + folders.data + ": default data installed");
  if (!report.missing.empty()) {
    notes.push_back(std::to_string(report.missing.size()) +
                    " prompts were not built and are missing (is espeak-ng installed?), first: " +
                    report.missing.front());
  }
  return true;
}

}  // namespace tav
