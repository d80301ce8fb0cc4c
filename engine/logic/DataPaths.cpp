/*
 * Decides whether a name or path may be used before a call touches a file. Both checks return the
 * usable text, or log the refusal and return nothing, so a caller has to tell an empty string
 * (accepted) from an empty optional (refused).
 */
#include "engine/logic/DataPaths.h"

#include "platform/log/Log.h"
#include "store/Folders.h"
#include "store/Paths.h"

namespace tav::engine {
namespace {

// Compares whole parts between separators of either kind: "a/../b" and "a\.." match, "..x" does
// not.
bool HasParentPart(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void Refused(std::string_view what, std::string_view text, const char* why) {
  log::Printf(log::Level::kWarning, "ogm", "%.*s '%.*s' %s: nothing done", static_cast<int>(what.size()),
              what.data(), static_cast<int>(text.size()), text.data(), why);
}

}  // namespace

bool IsPlainName(std::string_view name) {
  // Without a separator a name stays in its folder ("Caller ..etc" is a file there).
  return name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

std::optional<std::string> PlainName(std::string_view name, std::string_view what) {
  if (IsPlainName(name)) return std::string(name);
  Refused(what, name, "is not a plain name");
  return std::nullopt;
}

std::optional<std::string> DataFilePath(std::string_view path, std::string_view what) {
  if (path.empty()) return std::string();
  // Tested ahead of the absolute case, so "/a/../b" is refused too.
  if (HasParentPart(path)) {
    Refused(what, path, "leads out of its folder");
    return std::nullopt;
  }
  if (path.front() == '/') return std::string(path);
  return AppendPath(TheFolders().data, path);
}

}  // namespace tav::engine
