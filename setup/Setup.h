// The three roles of the program file: the installation file ("tavlorn-setup", the
// program with the payload appended), the uninstaller ("uninst" in the program
// folder) and the program itself, told apart by the file's trailer.
//
// A per-user installation needs no root: the program folder is the data folder,
// $XDG_DATA_HOME/tavlorn/ (0700), its folders are registered in the user's
// registry.ini, and the desktop entries, icon and MIME type go under $XDG_DATA_HOME.
//
// Questions are asked on the terminal (stdin); --unattended answers Yes to each.
// Progress goes to stderr; Ctrl+C cancels an extraction.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tav::setup {

inline constexpr std::string_view kInstallErrorTitle = "Install Error";
inline constexpr std::string_view kInstallErrorText =
    "Installation file corrupt.\n\nA checksum error was detected in your install file, "
    "please redownload file and install again.";
inline constexpr std::string_view kUninstallKey = "Software\\Belmora\\TAV\\Uninstall";
inline constexpr std::string_view kRemoveQuestion = "Are you sure you want to remove Tavlorn from this computer?";
inline constexpr std::string_view kRemoveDataQuestion = "Also delete your messages, greetings and settings?";

// Runs the installer or the uninstaller when the running file is one, and gives
// its exit status; nothing for the program. A file whose name contains "setup" and
// that is not an installation file ends with the "Install Error" (status 1).
std::optional<int> RunByRole(const std::string& selfPath, const std::vector<std::string>& args);

// Removes from the user's desktop every desktop entry whose Exec runs one of the
// programs of earlier products; nothing else. Returns how many were removed.
int CleanOldDesktopShortcuts();

// The text a headless "/install" start prints: where the help is.
std::string HelpNotice(const std::string& programFolder);

// The user's desktop folder (XDG_DESKTOP_DIR, else ~/Desktop) when it exists; empty
// otherwise, or when it is the home folder itself.
std::string DesktopFolder();

}  // namespace tav::setup
