// Path texts as the system keeps them: '/' separates, folder paths end with '/', and a
// path is at most kMaxPathChars characters; a longer result is cut, never rejected
// (cut at a character boundary, so a UTF-8 name does not end in half a character).
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tav {

inline constexpr std::size_t kMaxPathChars = 259;

// text cut to at most maxChars bytes, without splitting a UTF-8 sequence.
std::string CutText(std::string_view text, std::size_t maxChars = kMaxPathChars);

// folder + name, with a '/' between them unless folder already ends with one. An
// empty folder gives name alone (never "/name", which would be the root).
std::string AppendPath(std::string_view folder, std::string_view name);
// folder + name + ext; ext is appended as given (".wav").
std::string AppendPath(std::string_view folder, std::string_view name, std::string_view ext);
// folder with a '/' at its end (empty stays empty).
std::string WithTrailingSlash(std::string_view folder);

// path with the extension of its last component (from its last '.') replaced by ext
// (".ini"), or ext appended when it has none.
std::string ReplaceExtension(std::string_view path, std::string_view ext);

struct PathParts {
  std::string folder;  // up to and including the last '/', or empty
  std::string name;    // the last component without its extension
  std::string ext;     // from the last '.' of the last component, or empty
};
PathParts SplitPath(std::string_view path);

}  // namespace tav
