// The one data folder that tavlorn, tavctl and the service entries agree on: --data
// DIR when given, else the registered folders when a data folder is registered, else
// $XDG_DATA_HOME/tavlorn/ (~/.local/share/tavlorn/).
#pragma once

#include <string>

namespace tav {

// $XDG_DATA_HOME/tavlorn/ (default ~/.local/share/tavlorn/); empty when neither
// $XDG_DATA_HOME nor a home folder is known.
std::string DefaultDataFolder();

// Puts TheFolders() in place: dataFolder (absolute, ends with '/') when not empty,
// else the registered folders, else DefaultDataFolder(). False when there is no
// folder at all (no home folder).
bool ChooseDataFolder(const std::string& dataFolder);

// The folder ChooseDataFolder would use, without changing anything.
std::string ChosenDataFolder(const std::string& dataFolder);

// True when folder is what ChooseDataFolder("") would pick anyway, so the service
// and autostart entries need not name it.
bool IsDefaultDataFolder(const std::string& folder);

}  // namespace tav
