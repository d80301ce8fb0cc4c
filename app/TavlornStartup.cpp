/*
 * Handles the command line and the data folders before the application starts. ParseTavlornOptions
 * turns the words into options or an error text, and SetUpDataFolders then chooses the folders and
 * fills a new one with default data. DataFolderWriteProblem tests the chosen folders by really
 * writing to them. The remaining functions keep two small files in the runtime folder, through
 * which a second start learns the data folder and mode of the running copy.
 */
#include "app/TavlornStartup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/DataFolder.h"
#include "app/data/DefaultData.h"
#include "platform/fs/Fs.h"
#include "platform/instance/Instance.h"
#include "platform/text/Ascii.h"
#include "platform/thread/WholeFile.h"
#include "store/Folders.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace tav {
namespace {

// An empty path stays empty, so callers can still tell that nothing was given.
std::string Absolute(const std::string& path, const std::string& cwd) {
  if (path.empty() || path.front() == '/') return path;
  return AppendPath(cwd, path);
}

// A path with blanks may come as several words.
std::string JoinedArguments(const std::vector<std::string>& args) {
  std::string joined;
  // Words are joined with one blank: "My" and "Shop.ivr" give "My Shop.ivr". A run of several
  // blanks in the real name cannot be restored.
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  return joined;
}

}  // namespace

bool IsStartSwitch(std::string_view word, std::string_view sw) { return text::EqualsNoCase(word, sw); }

bool IsAnyStartSwitch(std::string_view word) {
  return IsStartSwitch(word, "/service") || IsStartSwitch(word, "/logon") || IsStartSwitch(word, "/install");
}

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    // A variable that is set but empty counts as no display.
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return true;
  }
  return false;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  // getcwd fails when, for example, the directory has been removed; relative paths are then taken
  // from the root.
  return ::getcwd(buf, sizeof buf) != nullptr ? WithTrailingSlash(buf) : std::string("/");
}

// Parsing ends at the first bad option, so when error is set the fields after it keep their
// defaults and args may be empty. The caller has to look at error before it acts on the rest.
TavlornOptions ParseTavlornOptions(const std::vector<std::string>& words, const std::string& cwd,
                                   bool haveDisplay) {
  TavlornOptions o;
  o.headless = !haveDisplay;
  std::size_t i = 0;
  // Options end at the first word without a leading '-'. Later words go to args even if they start
  // with '-'.
  for (; i < words.size() && words[i].starts_with("-"); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      ++i;
      break;
    }
    if (w == "--headless") {
      o.headless = true;
    } else if (w == "--help" || w == "-h") {
      o.help = true;
    } else if (w == "--version" || w == "-V") {
      o.version = true;
    } else if (w == "--verbose") {
      o.verbose = true;
    } else if (w == "--stop") {
      o.stop = true;
    } else if (w == "--data" || w.starts_with("--data=")) {
      std::string dir;
      // Both spellings are taken: "--data DIR" uses up the next word, whatever it looks like,
      // while "--data=DIR" is cut after its 7 prefix characters. An empty folder is refused in
      // either form, as Absolute would let it through.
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
      // The value is checked before i moves on, so a missing or misspelt one is reported and not
      // taken for a file argument.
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
  if (!o.args.empty() && !IsAnyStartSwitch(o.args[0])) {
    // Started in /home/me/ with the words "My" and "Shop.ivr", args[0] becomes "/home/me/My" and
    // the joined name "/home/me/My Shop.ivr". It is enough that one of the two exists.
    o.args[0] = Absolute(o.args[0], cwd);
    // A mistyped name is said at once, not after the lines are up.
    if (!fs::Exists(o.args[0]) && !fs::Exists(JoinedArguments(o.args))) {
      o.error = "no such file: " + JoinedArguments(o.args);
    }
  }
  return o;
}

// The options are parsed by hand above, so a new one has to be added in both places.
std::string TavlornUsage() {
  return "usage: tavlorn [--headless] [--verbose] [--data DIR] [/logon | /service | FILE.ivr]\n"
         "       tavlorn [--data DIR] [--autostart on|off] [--service on|off]\n"
         "       tavlorn --stop\n"
         "       tavlorn -h | --help | -V | --version\n"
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
         "  /install    the first start after installing: says where the help is\n"
         "  FILE.ivr    load this IVR program\n"
         "  --stop      ask the running copy to close (as SIGTERM does) and wait for it\n"
         "  -h, --help     print this text\n"
         "  -V, --version  print the version\n"
         "  --autostart on|off  start hidden whenever you log on (XDG autostart entry)\n"
         "  --service on|off    start as a systemd service before anyone logs on (a\n"
         "                      system unit as root, else a user unit with lingering)\n"
         "\n"
         "Without --data the registered folders are used, or $XDG_DATA_HOME/tavlorn/\n"
         "(~/.local/share/tavlorn/), the same folder tavctl uses. The entries that\n"
         "--autostart and --service write name --data DIR when it is another folder.\n";
}

bool SetUpDataFolders(const TavlornOptions& options, std::vector<std::string>& notes) {
  // Must come before TheFolders() is read, as it settles which folders that returns.
  if (!ChooseDataFolder(options.dataFolder)) {
    notes.push_back("no data folder: neither $XDG_DATA_HOME nor $HOME is set");
    return false;
  }
  const Folders& folders = TheFolders();
  if (!defaultdata::IsNewDataFolder(folders)) {
    // The data folder can be absent here even though it is not "new": greetings found in an OGM
    // folder elsewhere are enough for that. It is then made empty, without default data.
    const bool ok = fs::IsDirectory(folders.data) || defaultdata::CreatePrivateFolder(folders.data);
    // A false result is no error; it also means that there was nothing to protect.
    if (ok && ProtectSettingsPassword(SettingsFile())) {
      notes.push_back(SettingsFile() + " holds the mail password and could be read by others: made mode 0600");
    }
    return ok;
  }
  const std::string payload = defaultdata::PayloadFolder();
  const defaultdata::InstallReport report = defaultdata::Install(folders, payload);
  if (!report.ok) {
    notes.push_back("cannot install the default data in " + folders.data);
    // A failed installation is noted but does not stop the start as long as the data folder itself
    // exists.
    return fs::IsDirectory(folders.data);
  }
  notes.push_back("new data folder " + folders.data + ": default data installed");
  // Missing recordings do not fail the start either; the note gives their number and the first
  // name, not the whole list.
  if (!report.missing.empty()) {
    notes.push_back(std::to_string(report.missing.size()) +
                    " prompts were not built and are missing (is espeak-ng installed?), first: " +
                    report.missing.front());
  }
  return true;
}

namespace {

// Makes and removes a scratch file: the only sure test of the right to write here
// (a read-only mount passes access(2) for root).
std::string WriteProblemIn(const std::string& folder) {
  if (!fs::IsDirectory(folder) && !fs::CreateDirectories(folder)) {
    return "cannot make the folder " + folder + ": " + std::strerror(errno);
  }
  // The name is appended directly, so folder has to end with '/'. mkostemp replaces the six X in
  // name itself, which is why unlink below removes the file that was really made.
  std::string name = folder + ".tavlorn-write-test-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return "cannot write in " + folder + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(name.c_str());
  return {};
}

// Empty when there is no runtime folder; the writer then does nothing and the reader answers
// "unknown" with an empty string.
std::string RunningFolderFile() {
  const std::string runtime = instance::RuntimeFolder();
  return runtime.empty() ? std::string() : runtime + "datafolder";
}

}  // namespace

std::string DataFolderWriteProblem() {
  const Folders& f = TheFolders();
  // The first problem found is returned. An empty path is skipped, since that folder is not in
  // use.
  for (const std::string* folder : {&f.data, &f.mailboxes, &f.logs}) {
    if (folder->empty()) continue;
    if (std::string why = WriteProblemIn(*folder); !why.empty()) {
      return why + " (messages and logs could not be kept)";
    }
  }
  return {};
}

void RecordRunningDataFolder(const std::string& folder) {
  const std::string file = RunningFolderFile();
  // A failed write is ignored: the record helps a second start and is not needed to run.
  if (!file.empty()) WriteWholeFile(file, folder);
}

std::string RunningDataFolder() {
  const std::string file = RunningFolderFile();
  if (file.empty()) return {};
  return ReadWholeFile(file).value_or(std::string());
}

void RecordRunningMode(const std::string& mode) {
  const std::string runtime = instance::RuntimeFolder();
  if (!runtime.empty()) WriteWholeFile(runtime + "mode", mode);
}

std::string RunningMode() {
  const std::string runtime = instance::RuntimeFolder();
  if (runtime.empty()) return {};
  // A file that is absent or cannot be read gives the same empty answer as a missing runtime
  // folder.
  return ReadWholeFile(runtime + "mode").value_or(std::string());
}

bool ProtectSettingsPassword(const std::string& settingsFile) {
  struct stat st {};
  const std::string path = fs::Resolve(settingsFile);
  // Mode bits 077 are the rights of group and others. If none is set, the file is left alone and
  // its contents are not read.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return false;
  if (GetString(settingsFile, "email", "smtppass", "").empty()) return false;
  // Keeps the owner's rights and drops the others: 0644 and 0664 become 0600, 0750 becomes 0700.
  // False means either that nothing needed changing or that chmod failed.
  return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace tav
