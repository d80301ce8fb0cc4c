/*
 * Picks a folder from an explicit argument, the registered one or a per-user default, in that
 * order. ChooseDataFolder puts the pick in place and ChosenDataFolder only computes it, so a
 * change to the order of tests in one must be made in the other.
 */
#include "app/DataFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/registry/Registry.h"
#include "store/Folders.h"
#include "store/Paths.h"

namespace tav {
namespace {

// A relative value counts as unset: HOME=work gives an empty result, and DefaultDataFolder moves
// on to its next source.
std::string EnvFolder(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? WithTrailingSlash(v) : std::string();
}

bool HaveRegisteredFolders() {
  const std::optional<std::string> registered = registry::GetValue(registry::kFoldersKey, "DataFiles");
  return registered && !registered->empty();
}

}  // namespace

std::string DefaultDataFolder() {
  std::string base = EnvFolder("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = EnvFolder("HOME");
    if (home.empty()) {
      // The effective user's password entry stands in when HOME is unset, empty or relative.
      if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = WithTrailingSlash(pw->pw_dir);
      }
    }
    if (home.empty()) return {};
    base = home + ".local/share/";
  }
  return base + "tavlorn/";
}

bool ChooseDataFolder(const std::string& dataFolder) {
  if (!dataFolder.empty()) {
    UseDataFolder(dataFolder);
  } else if (HaveRegisteredFolders()) {
    ResolveFolders(ProgramFolder());
  } else {
    const std::string folder = DefaultDataFolder();
    if (folder.empty()) return false;
    UseDataFolder(folder);
  }
  return true;
}

std::string ChosenDataFolder(const std::string& dataFolder) {
  if (!dataFolder.empty()) return WithTrailingSlash(dataFolder);
  if (HaveRegisteredFolders()) {
    return WithTrailingSlash(*registry::GetValue(registry::kFoldersKey, "DataFiles"));
  }
  return DefaultDataFolder();
}

bool IsDefaultDataFolder(const std::string& folder) {
  // The comparison is textual, so folder gets the closing slash that the chosen path also carries.
  return WithTrailingSlash(folder) == ChosenDataFolder("");
}

}  // namespace tav
