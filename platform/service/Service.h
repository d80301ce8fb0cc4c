// Starting with the system: an autostart entry that starts the program hidden when a
// user logs on, and a service registration that starts it before anyone logs on.
//
// Autostart: the XDG autostart entry $XDG_CONFIG_HOME/autostart/tavlorn.desktop
// (default ~/.config/autostart/) whose Exec is the program's path and "/logon".
// Service: the systemd unit "tavlorn.service" whose ExecStart is the program's path
// and "/service", restarted on failure. Run as root it is a system unit in
// /etc/systemd/system/; otherwise a user unit in $XDG_CONFIG_HOME/systemd/user/ with
// lingering enabled for the user, so the user's manager starts it at boot.
//
// Both name "--data DIR" after the program when a data folder is set (one that is not
// the default), so the started copy uses the folder the owner set up.
//
// Installing twice leaves one registration (an existing one is not rewritten);
// removing removes it. When the service can be neither installed nor removed the
// owner is told that administrator access is required (ui::Current()).
//
// systemctl and loginctl are reached through Systemd, so tests can answer them.
// Loop thread (the settings sheet and the uninstaller call these).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tav::service {

inline constexpr std::string_view kUnitName = "tavlorn.service";
inline constexpr std::string_view kAutostartName = "tavlorn.desktop";
inline constexpr std::string_view kAdminRequiredText =
    "To fully install or deactivate this software as a service in Windows NT/2000, "
    "Administrator Access is required. You can run the software now but please "
    "re-install the software again once you have logged in as an administrator.";

class Systemd {
 public:
  virtual ~Systemd() = default;
  // Runs systemctl with args; its exit status, or -1 when it cannot be run.
  virtual int Systemctl(const std::vector<std::string>& args) = 0;
  // Runs loginctl with args; its exit status, or -1 when it cannot be run.
  virtual int Loginctl(const std::vector<std::string>& args) = 0;
  virtual bool IsRoot() = 0;
  // The user's login name (for loginctl enable-linger).
  virtual std::string UserName() = 0;
  // What the last systemctl or loginctl printed on stderr (its last line), if known.
  virtual std::string LastMessage() { return {}; }
};

// The system's systemctl and loginctl, started without a shell, output discarded.
std::unique_ptr<Systemd> MakeRealSystemd();

// Where the files go; from the environment by default, set by tests.
struct Places {
  std::string autostartFolder;  // ends with '/'
  std::string userUnitFolder;   // ends with '/'
  std::string systemUnitFolder; // ends with '/'
  // Where the Debian package puts its own unit (running as the account "tavlorn");
  // when that unit is there, root enables it instead of writing one. Empty: none.
  std::string packagedUnitFolder;
};
// $XDG_CONFIG_HOME (or $HOME/.config) + "autostart/" and "systemd/user/";
// "/etc/systemd/system/"; "/usr/lib/systemd/system/".
Places DefaultPlaces();

// The text of the entries, for a given program path.
// dataFolder: empty, or the folder given to the program with --data.
std::string AutostartEntry(std::string_view programPath, std::string_view dataFolder = {});
std::string ServiceUnit(std::string_view programPath, bool systemWide, std::string_view dataFolder = {});
// One word of a desktop entry's Exec (quoted when needed, '%' doubled), and the
// program path that begins a unit's ExecStart ('%' doubled, quoted when needed; '$'
// is not expanded in that place).
std::string DesktopExecWord(std::string_view word);
std::string UnitExecPath(std::string_view path);
// A later word of ExecStart: as UnitExecPath, and '$' doubled (systemd expands it there).
std::string UnitExecArgument(std::string_view word);

// The full path of the running program (/proc/self/exe).
std::string ProgramPath();

class Registrations {
 public:
  Registrations(Systemd& systemd, Places places, std::string programPath);
  // The data folder new entries name with --data; empty (the default) names none.
  void SetDataFolder(std::string dataFolder) { dataFolder_ = std::move(dataFolder); }
  // Why the last SetServiceInstalled failed, in the system's words: the step and the
  // command's own message (or the file and errno's text). Empty after a success.
  const std::string& LastError() const { return lastError_; }

  bool IsAutostartEnabled() const;
  // Failures are silent, as with a registry value that cannot be written.
  void SetAutostart(bool on);

  bool IsServiceInstalled() const;
  // Returns whether the registration is now as asked; tells the owner when not.
  bool SetServiceInstalled(bool on);

 private:
  std::string AutostartFile() const;
  std::string UnitFile(bool systemWide) const;
  bool InstallSystem();
  bool InstallUser();
  bool RemoveSystem();
  bool RemoveUser();
  bool HasPackagedUnit() const;
  bool WriteUnit(const std::string& folder, const std::string& file, bool systemWide);
  // Runs systemctl/loginctl; on failure keeps the step and its message as LastError.
  bool Step(bool loginctl, const std::vector<std::string>& args);

  Systemd& systemd_;
  Places places_;
  std::string programPath_;
  std::string dataFolder_;
  std::string lastError_;
};

}  // namespace tav::service
