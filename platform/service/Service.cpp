/*
 * Registers the program to start by itself, through a desktop autostart file or a systemd unit.
 * Registrations builds the text with AutostartEntry or ServiceUnit, which escape the paths for
 * their format, writes it into a folder from Places and, for a unit, has systemctl and loginctl
 * enable it. Whether something is installed is read from the files and from systemctl on each
 * call, not remembered. An install that fails halfway takes its unit file away again, and
 * lastError_ keeps the reason.
 */
#include "platform/service/Service.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>

#include "platform/fs/Fs.h"
#include "platform/process/Process.h"
#include "platform/thread/WholeFile.h"
#include "platform/ui/Ui.h"

namespace tav::service {
namespace {

// systemctl can wait on a bus that never answers; the settings sheet must not hang.
constexpr int kToolTimeoutMs = 30000;

// A line break in a path would end its line in the entry or unit and start another. Bytes are
// compared as unsigned, since with a signed char the bytes of UTF-8 names would be negative and be
// refused.
bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// An empty string stays empty, so an unknown folder does not turn into the root.
std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// Relative paths in the environment are passed over. An empty result means that no folder is
// known, and DefaultPlaces then leaves the per-user places empty.
std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return WithSlash(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return WithSlash(home) + ".config/";
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return WithSlash(pw->pw_dir) + ".config/";
  }
  return {};
}

// The last line a tool printed on stderr, kept for the owner's error text.
std::string LastLine(int fd) {
  std::string text;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // With trailing breaks gone, the lines "a" and "b" give "b"; a single line has no break left and
  // is returned whole.
  const std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Returns the tool's exit status, or -1 when it did not start or did not finish in time. The
// message is cleared first, so a run that prints nothing cannot show the text of an earlier one.
int RunTool(const char* tool, const std::vector<std::string>& args, std::string& message) {
  message.clear();
  std::vector<std::string> words{tool, "--no-ask-password"};
  words.insert(words.end(), args.begin(), args.end());
  process::StartOptions options;
  options.nullStdin = true;
  options.discardOutput = true;
  options.callerWaits = true;
  char errName[] = "/tmp/tavlorn-systemctl-XXXXXX";
  const int errFd = ::mkostemp(errName, O_CLOEXEC);
  // Unlinked while open, the file lasts only as long as its descriptors. When it could not be made
  // the tool still runs, but its stderr text is not kept.
  if (errFd >= 0) {
    ::unlink(errName);
    options.stderrFd = errFd;
  }
  // Closes the descriptor on the early returns as well.
  struct CloseErr {
    int fd;
    ~CloseErr() { if (fd >= 0) ::close(fd); }
  } closeErr{errFd};
  const process::Started child = process::StartProgram(words, options);
  if (!child.ok) {
    message = "cannot run " + child.error;
    return -1;
  }
  const std::optional<int> status = process::WaitProgram(child.pid, kToolTimeoutMs);
  if (!status) {
    message = std::string(tool) + " did not answer within 30 s";
    return -1;
  }
  if (errFd >= 0) message = LastLine(errFd);
  return *status;
}

// Both tools fill the same message_, so LastMessage has to be read before the next command runs.
class RealSystemd final : public Systemd {
 public:
  int Systemctl(const std::vector<std::string>& args) override { return RunTool("systemctl", args, message_); }
  int Loginctl(const std::vector<std::string>& args) override { return RunTool("loginctl", args, message_); }
  std::string LastMessage() override { return message_; }
  bool IsRoot() override { return ::geteuid() == 0; }
  std::string UserName() override {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
      return pw->pw_name;
    }
    return std::to_string(::geteuid());
  }

 private:
  std::string message_;
};

bool WriteFileIn(const std::string& folder, const std::string& path, const std::string& text) {
  return fs::CreateDirectories(folder) && WriteWholeFile(path, text);
}

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " " + a;
  return s;
}

}  // namespace

std::unique_ptr<Systemd> MakeRealSystemd() { return std::make_unique<RealSystemd>(); }

Places DefaultPlaces() {
  Places p;
  const std::string config = ConfigHome();
  if (!config.empty()) {
    p.autostartFolder = config + "autostart/";
    p.userUnitFolder = config + "systemd/user/";
  }
  p.systemUnitFolder = "/etc/systemd/system/";
  p.packagedUnitFolder = "/usr/lib/systemd/system/";
  return p;
}

// Escapes twice, first for the quoting of Exec and then for the entry's string value. The word a$b
// becomes a\$b in the first loop and "a\\$b" in the second; a single backslash ends up as four.
// Each character that takes a backslash is also in kReserved, so a word returned without quotes
// has no escapes but doubled percent signs.
std::string DesktopExecWord(std::string_view word) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  // An empty word needs quotes, or it would vanish from the command line.
  bool needQuotes = word.empty();
  for (char c : word) {
    if (kReserved.find(c) != std::string_view::npos) needQuotes = true;
    // Inside quotes these four are escaped with a backslash ...
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // not a field code
    quoted += c;
  }
  if (!needQuotes) return quoted;
  // ... and the file's own string escaping doubles every backslash again.
  std::string out = "\"";
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Here one level of escaping is enough: /opt/a b becomes "/opt/a b" in quotes, and /opt/50%
// becomes /opt/50%% without them.
std::string UnitExecPath(std::string_view word) {
  std::string out;
  bool needQuotes = word.empty();
  for (char c : word) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == ';') needQuotes = true;
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // not a specifier
    out += c;
  }
  return needQuotes ? "\"" + out + "\"" : out;
}

// Dollar signs are doubled before the quoting, which does not treat them specially: /srv/a$b
// becomes /srv/a$$b and stays unquoted.
std::string UnitExecArgument(std::string_view word) {
  std::string doubled;
  for (char c : word) {
    if (c == '$') doubled += '$';
    doubled += c;
  }
  return UnitExecPath(doubled);
}

// The escaping leaves control characters in, so callers must refuse such paths first, as
// SetAutostart does. ServiceUnit needs the same.
std::string AutostartEntry(std::string_view programPath, std::string_view dataFolder) {
  const std::string data = dataFolder.empty() ? std::string() : " --data " + DesktopExecWord(dataFolder);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavlorn\n"
         "Comment=Telephone answering and voice response\n"
         "Exec=" + DesktopExecWord(programPath) + data + " /logon\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// A user manager has no multi-user.target, so a user unit is tied to default.target instead.
std::string ServiceUnit(std::string_view programPath, bool systemWide, std::string_view dataFolder) {
  const std::string data = dataFolder.empty() ? std::string() : " --data " + UnitExecArgument(dataFolder);
  return std::string(
             "[Unit]\n"
             "Description=TavlornService\n"
             "After=network-online.target sound.target\n"
             "Wants=network-online.target\n"
             "\n"
             "[Service]\n"
             "Type=simple\n"
             "ExecStart=") +
         UnitExecPath(programPath) + data +
         " /service\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         // SIGTERM closes the program in order: lines hung up, logs written.
         "KillSignal=SIGTERM\n"
         "TimeoutStopSec=20\n"
         "\n"
         "[Install]\n"
         "WantedBy=" + (systemWide ? "multi-user.target" : "default.target") + "\n";
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the length. A failure gives an
  // empty path, with which Registrations refuses to write an entry or unit.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Only a reference to systemd is kept, so it must outlive this object.
Registrations::Registrations(Systemd& systemd, Places places, std::string programPath)
    : systemd_(systemd), places_(std::move(places)), programPath_(std::move(programPath)) {}

std::string Registrations::AutostartFile() const {
  return places_.autostartFolder.empty() ? std::string()
                                         : places_.autostartFolder + std::string(kAutostartName);
}

std::string Registrations::UnitFile(bool systemWide) const {
  const std::string& folder = systemWide ? places_.systemUnitFolder : places_.userUnitFolder;
  return folder.empty() ? std::string() : folder + std::string(kUnitName);
}

bool Registrations::IsAutostartEnabled() const {
  const std::string file = AutostartFile();
  if (file.empty()) return false;
  // An entry that cannot be read counts as disabled.
  const std::optional<std::string> text = ReadWholeFile(file);
  // An entry the desktop was told to hide does not start anything.
  return text && text->find("\nHidden=true") == std::string::npos;
}

void Registrations::SetAutostart(bool on) {
  const std::string file = AutostartFile();
  if (file.empty()) return;
  // Switching off needs no program path, so it is handled before the path checks.
  if (!on) {
    fs::DeleteFile(file);
    return;
  }
  if (programPath_.empty() || HasControl(programPath_) || HasControl(dataFolder_)) return;
  WriteFileIn(places_.autostartFolder, file, AutostartEntry(programPath_, dataFolder_));
}

bool Registrations::HasPackagedUnit() const {
  return !places_.packagedUnitFolder.empty() && fs::IsFile(places_.packagedUnitFolder + std::string(kUnitName));
}

// A unit file in either of the program's own folders counts as installed without asking systemctl.
// The packaged unit is there whether or not it is in use, so for that one is-enabled decides, and
// systemctl is not started when the package has none.
bool Registrations::IsServiceInstalled() const {
  const std::string sys = UnitFile(true), user = UnitFile(false);
  if ((!sys.empty() && fs::IsFile(sys)) || (!user.empty() && fs::IsFile(user))) return true;
  return HasPackagedUnit() && systemd_.Systemctl({"is-enabled", "--quiet", std::string(kUnitName)}) == 0;
}

bool Registrations::SetServiceInstalled(bool on) {
  lastError_.clear();
  bool ok;
  if (on) {
    // An installed unit is left alone even if the program path or data folder has changed since;
    // it has to be removed first to pick up new ones.
    if (IsServiceInstalled()) return true;
    if (programPath_.empty() || HasControl(programPath_) || HasControl(dataFolder_)) {
      lastError_ = "the program's path cannot be written into a unit";
      ok = false;
    } else {
      ok = systemd_.IsRoot() ? InstallSystem() : InstallUser();
    }
  } else {
    // Removal succeeds where there is nothing to remove. If the user's unit cannot be deleted, the
    // system one is not touched.
    ok = RemoveUser() && RemoveSystem();
  }
  if (!ok) {
    ui::MessageBox(kAdminRequiredText, on ? "TAV" : "", ui::Buttons::Ok, ui::Icon::Exclamation);
  }
  return ok;
}

bool Registrations::WriteUnit(const std::string& folder, const std::string& file, bool systemWide) {
  if (file.empty()) {
    lastError_ = "no folder for the unit file (neither $XDG_CONFIG_HOME nor $HOME is set)";
    return false;
  }
  if (!fs::CreateDirectories(folder)) {
    lastError_ = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!WriteWholeFile(file, ServiceUnit(programPath_, systemWide, dataFolder_))) {
    lastError_ = "cannot write " + file + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// A failed enable with status 1 gives "systemctl enable tavlorn.service failed (exit status 1)",
// followed by a colon and the tool's message if there is one. A status of -1 is no exit status, so
// that part is left out. Commands run without Step leave lastError_ alone.
bool Registrations::Step(bool loginctl, const std::vector<std::string>& args) {
  const int status = loginctl ? systemd_.Loginctl(args) : systemd_.Systemctl(args);
  if (status == 0) return true;
  const std::string message = systemd_.LastMessage();
  lastError_ = std::string(loginctl ? "loginctl" : "systemctl") + Joined(args) + " failed" +
               (status > 0 ? " (exit status " + std::to_string(status) + ")" : "") +
               (message.empty() ? std::string() : ": " + message);
  return false;
}

// SetServiceInstalled comes here only as root.
bool Registrations::InstallSystem() {
  // The package's unit runs under its own account; one written here would run as root.
  if (HasPackagedUnit()) return Step(false, {"enable", std::string(kUnitName)});
  const std::string file = UnitFile(true);
  if (!WriteUnit(places_.systemUnitFolder, file, true)) return false;
  systemd_.Systemctl({"daemon-reload"});
  // The file must go when enabling fails, because IsServiceInstalled would take its presence for
  // an installed service. The second reload makes systemd forget the unit.
  if (!Step(false, {"enable", std::string(kUnitName)})) {
    fs::DeleteFile(file);
    systemd_.Systemctl({"daemon-reload"});
    return false;
  }
  return true;
}

// Succeeds only when both the unit is enabled and lingering is on; otherwise the steps already
// done are undone.
bool Registrations::InstallUser() {
  const std::string file = UnitFile(false);
  if (!WriteUnit(places_.userUnitFolder, file, false)) return false;
  // Without a user manager running daemon-reload fails; enable works on the files.
  systemd_.Systemctl({"--user", "daemon-reload"});
  const bool enabled = Step(false, {"--user", "enable", std::string(kUnitName)});
  // Without lingering the user's manager, and so the unit, starts only at logon.
  if (!enabled || !Step(true, {"enable-linger", systemd_.UserName()})) {
    // Disabling comes before the deletion, while the unit file is still there, and is needed only
    // if enabling worked. The undo steps bypass Step, so lastError_ still names the command that
    // failed first.
    if (enabled) systemd_.Systemctl({"--user", "disable", std::string(kUnitName)});
    fs::DeleteFile(file);
    systemd_.Systemctl({"--user", "daemon-reload"});
    return false;
  }
  return true;
}

// Handles an enabled packaged unit, no unit at all, and a unit file of the program's own. The
// packaged file is only disabled and stays on disk, since it belongs to the package.
bool Registrations::RemoveSystem() {
  const std::string file = UnitFile(true);
  if ((file.empty() || !fs::IsFile(file)) && HasPackagedUnit() &&
      systemd_.Systemctl({"is-enabled", "--quiet", std::string(kUnitName)}) == 0) {
    if (!systemd_.IsRoot()) {
      lastError_ = "the packaged system service can be turned off only as root";
      return false;
    }
    return Step(false, {"disable", std::string(kUnitName)});
  }
  if (file.empty() || !fs::IsFile(file)) return true;
  // Checked before anything is changed, so a refused removal leaves the service enabled.
  if (!systemd_.IsRoot()) {
    lastError_ = "the system unit " + file + " can be removed only as root";
    return false;
  }
  // The status is ignored: whether the file could be deleted decides the result.
  systemd_.Systemctl({"disable", std::string(kUnitName)});
  const bool removed = fs::DeleteFile(file);
  // errno is read before the reload, which may overwrite it.
  if (!removed) lastError_ = "cannot remove " + file + ": " + std::strerror(errno);
  systemd_.Systemctl({"daemon-reload"});
  return removed;
}

// Needs no root check, as the unit lies in the user's own configuration folder. As for the system
// unit, a failed disable does not stop the deletion.
bool Registrations::RemoveUser() {
  const std::string file = UnitFile(false);
  if (file.empty() || !fs::IsFile(file)) return true;
  // Lingering stays as it was: the user may have wanted it for other units too.
  systemd_.Systemctl({"--user", "disable", std::string(kUnitName)});
  const bool removed = fs::DeleteFile(file);
  if (!removed) lastError_ = "cannot remove " + file + ": " + std::strerror(errno);
  systemd_.Systemctl({"--user", "daemon-reload"});
  return removed;
}

}  // namespace tav::service
