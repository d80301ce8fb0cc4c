// The data folder and its four subfolders, resolved once at start-up. Every folder
// path ends with '/'.
//
// Looked up in the registry key "Software\Belmora\TAV\CurrentVersion\Folders"
// (values "DataFiles", "System Prompts", "MailBoxes", "OGMs", "Logs"); each missing
// value falls back to the program folder (data) or the program folder plus the
// subfolder's name. UseDataFolder() (tavctl and tavlorn --data) puts all of them
// inside one folder instead.
//
// Set on the loop thread before anything else runs; read from any thread after that.
#pragma once

#include <string>
#include <string_view>

namespace tav {

struct Folders {
  std::string data;
  std::string prompts;    // "System Prompts/"
  std::string mailboxes;  // "MailBoxes/"
  std::string ogms;       // "OGMs/"
  std::string logs;       // "Logs/"
};

// From the registry, with the fallbacks under programFolder. A registered value that
// is empty counts as missing; '/' is added to a registered path that lacks it.
void ResolveFolders(std::string_view programFolder);
// DIR and DIR/System Prompts/, DIR/MailBoxes/, DIR/OGMs/, DIR/Logs/.
void UseDataFolder(std::string_view dataFolder);

const Folders& TheFolders();
// The folder of the running executable, ending with '/' (the fallback of
// ResolveFolders); empty when it cannot be found.
std::string ProgramFolder();
// data + "settings.ini"
std::string SettingsFile();
// data + "bgalc.dat"
std::string BgalcFile();

}  // namespace tav
