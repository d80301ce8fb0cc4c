// The stand-in for the registry: the few values the system keeps outside its data
// folder (folder locations, autostart and service entries, installation records).
//
// Kept in an INI file: per user $XDG_CONFIG_HOME/tavlorn/registry.ini (default
// ~/.config/tavlorn/), system-wide /etc/tavlorn/registry.ini. A key path such as
// "Software\Belmora\TAV\CurrentVersion\Folders" is the section name; reads look in
// the user's file first, then the system's. Writes go to the chosen scope's file.
// $TAVLORN_CONFIG_DIR, when set and not empty, replaces both folders (tests use it):
// the user's file is then $TAVLORN_CONFIG_DIR/registry.ini and the system's
// $TAVLORN_CONFIG_DIR/system/registry.ini, so the two scopes stay apart.
// Writes create the scope's folder when it is missing. Values are cut at
// profile::kProfileValueMax like every INI read. Any thread may call these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav::registry {

enum class Scope { User, System };

// The folder of the scope's file, ending with '/'.
std::string ConfigFolder(Scope scope);
// Path of the scope's registry.ini.
std::string RegistryFile(Scope scope);

std::optional<std::string> GetValue(std::string_view keyPath, std::string_view name);
bool SetValue(Scope scope, std::string_view keyPath, std::string_view name, std::string_view value);
bool DeleteValue(Scope scope, std::string_view keyPath, std::string_view name);
bool DeleteKey(Scope scope, std::string_view keyPath);

// Where the folder locations are registered.
inline constexpr std::string_view kFoldersKey = "Software\\Belmora\\TAV\\CurrentVersion\\Folders";

}  // namespace tav::registry
