/*
 * Stores registry values as keys of an INI file, one file for each scope. Each call works out the
 * folder from the environment again and hands the key path to the profile functions as the section
 * name, so nothing is kept here between calls. Reads try both scopes, while writes and deletions
 * touch just the one named.
 */
#include "platform/registry/Registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fs/Fs.h"
#include "platform/profile/Profile.h"

namespace tav::registry {

namespace {

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The effective user's password database entry stands in when HOME is unset or empty, and the root
// folder when that fails too.
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (const struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

std::string ConfigFolder(Scope scope) {
  const std::string overridden = Env("TAVLORN_CONFIG_DIR");
  if (!overridden.empty())
    return scope == Scope::User ? WithSlash(overridden) : WithSlash(overridden) + "system/";
  if (scope == Scope::System) return "/etc/tavlorn/";
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  const std::string xdg = Env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return WithSlash(xdg) + "tavlorn/";
  return WithSlash(HomeFolder()) + ".config/tavlorn/";
}

std::string RegistryFile(Scope scope) { return ConfigFolder(scope) + "registry.ini"; }

std::optional<std::string> GetValue(std::string_view keyPath, std::string_view name) {
  // An empty value in the user's file still counts as found and hides the system's one.
  if (auto value = profile::Find(RegistryFile(Scope::User), keyPath, name)) return value;
  return profile::Find(RegistryFile(Scope::System), keyPath, name);
}

bool SetValue(Scope scope, std::string_view keyPath, std::string_view name,
              std::string_view value) {
  const std::string folder = ConfigFolder(scope);
  // WriteString fails when the folder is missing, so it is made first.
  if (!fs::IsDirectory(folder) && !fs::CreateDirectories(folder)) return false;
  return profile::WriteString(RegistryFile(scope), keyPath, name, value);
}

bool DeleteValue(Scope scope, std::string_view keyPath, std::string_view name) {
  return profile::DeleteKey(RegistryFile(scope), keyPath, name);
}

bool DeleteKey(Scope scope, std::string_view keyPath) {
  return profile::DeleteSection(RegistryFile(scope), keyPath);
}

}  // namespace tav::registry
