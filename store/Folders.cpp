/*
 * Keeps one process-wide set of folder paths, filled from the registry or from a single data
 * folder, and builds the settings file paths from it. Until one of the two setters has run, the
 * paths are empty and file names come out relative.
 */
#include "store/Folders.h"

#include "platform/registry/Registry.h"
#include "store/Paths.h"

#include <unistd.h>

#include <climits>
#include <optional>

namespace tav {
namespace {

Folders g_folders;

std::string Registered(std::string_view name, std::string_view fallback) {
  const std::optional<std::string> value = registry::GetValue(registry::kFoldersKey, name);
  // An empty registration would put every file relative to the working directory.
  if (!value || value->empty()) return WithTrailingSlash(fallback);
  return WithTrailingSlash(*value);
}

}  // namespace

void ResolveFolders(std::string_view programFolder) {
  Folders f;
  // The other fallbacks hang off programFolder, not f.data, so registering DataFiles alone does
  // not move them.
  f.data = Registered("DataFiles", programFolder);
  f.prompts = Registered("System Prompts", AppendPath(programFolder, "System Prompts"));
  f.mailboxes = Registered("MailBoxes", AppendPath(programFolder, "MailBoxes"));
  f.ogms = Registered("OGMs", AppendPath(programFolder, "OGMs"));
  f.logs = Registered("Logs", AppendPath(programFolder, "Logs"));
  g_folders = std::move(f);
}

void UseDataFolder(std::string_view dataFolder) {
  Folders f;
  f.data = WithTrailingSlash(dataFolder);
  f.prompts = WithTrailingSlash(AppendPath(f.data, "System Prompts"));
  f.mailboxes = WithTrailingSlash(AppendPath(f.data, "MailBoxes"));
  f.ogms = WithTrailingSlash(AppendPath(f.data, "OGMs"));
  f.logs = WithTrailingSlash(AppendPath(f.data, "Logs"));
  g_folders = std::move(f);
}

// The reference is to the shared object, so a later setter call changes what its holders see.
const Folders& TheFolders() { return g_folders; }

std::string SettingsFile() { return AppendPath(g_folders.data, "settings.ini"); }

std::string BgalcFile() { return AppendPath(g_folders.data, "bgalc.dat"); }

std::string ProgramFolder() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero; the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace tav
