// What tavlorn does before its application object exists: its own options, the data
// folders (and the default data of a new folder), and file arguments made absolute
// so they still name the same file after the program changes its directory or hands
// them to the copy that is already running.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tav {

struct TavlornOptions {
  bool headless = false;   // --headless, or no display at all
  bool help = false;       // -h, --help
  bool version = false;    // -V, --version
  bool verbose = false;    // --verbose: what the calls do, on stderr
  bool stop = false;       // --stop: ask the running copy to close, then end
  std::string dataFolder;  // --data DIR (absolute, ends with '/'), else empty
  // --autostart on|off, --service on|off: change the registration and end.
  enum class Change { None, On, Off };
  Change autostart = Change::None;
  Change service = Change::None;
  // Everything after the options: "/service", "/logon", "/install" or a file.
  std::vector<std::string> args;
  std::string error;       // a bad option; empty when the options are good
};

// argv[1..argc-1]; options come first (any word starting with '-' before "--" is
// one; an unknown one is an error, never a file), as in "tavlorn --headless --data DIR /logon".
// cwd: the folder relative paths are taken in (the current directory).
TavlornOptions ParseTavlornOptions(const std::vector<std::string>& words, const std::string& cwd,
                                   bool haveDisplay);
// A display to show a window on: $DISPLAY or $WAYLAND_DISPLAY set.
bool HaveDisplay();
std::string CurrentDirectory();

// True when word is the start switch sw ("/service", "/logon", "/install"). The
// whole word must be the switch: on this system a file path holds '/' and may well
// contain "/service" or "/logon" ("/home/me/service/Shop.ivr" is a file).
bool IsStartSwitch(std::string_view word, std::string_view sw);
// Any of the three.
bool IsAnyStartSwitch(std::string_view word);

// The usage text.
std::string TavlornUsage();

// Puts the folders in place: --data DIR for this run; otherwise the registered
// folders when a data folder is registered; otherwise DefaultDataFolder(). A new
// data folder gets the default data. Lines for the owner (what was installed, what
// is missing) go to notes. False when the data folder cannot be made.
bool SetUpDataFolders(const TavlornOptions& options, std::vector<std::string>& notes);
// A settings file holding [email] smtppass that others may read becomes the owner's
// alone; true when its mode was changed.
bool ProtectSettingsPassword(const std::string& settingsFile);

// Why the data folder (or its MailBoxes/ and Logs/) cannot take new files, in the
// system's words; empty when it can.
std::string DataFolderWriteProblem();

// The running copy keeps its data folder beside its lock, so a second start can tell
// whether handing over would use the folder it asked for.
void RecordRunningDataFolder(const std::string& folder);
std::string RunningDataFolder();
// How the running copy runs: "window", "headless" or "service" (headless, started as
// the user service); empty when unknown. A desktop start takes over from the last two.
void RecordRunningMode(const std::string& mode);
std::string RunningMode();

}  // namespace tav
