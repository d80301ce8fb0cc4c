/*
 * Builds and takes apart '/'-separated paths as plain text, without touching the file system. Each
 * function that builds a path passes its result through CutText, which bounds the length.
 */
#include "store/Paths.h"

namespace tav {

std::string CutText(std::string_view text, std::size_t maxChars) {
  if (text.size() <= maxChars) return std::string(text);
  // text[n] is the first byte to be dropped; if it continues a character, that whole character
  // goes. A two-byte character cut at 1 leaves an empty string.
  std::size_t n = maxChars;
  // Step back over UTF-8 continuation bytes to the start of the cut character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

std::string AppendPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return CutText(out);
}

std::string AppendPath(std::string_view folder, std::string_view name, std::string_view ext) {
  std::string base = AppendPath(folder, name);
  base += ext;
  return CutText(base);
}

std::string WithTrailingSlash(std::string_view folder) {
  std::string out(folder);
  // An empty folder stays empty, since adding '/' would turn it into the root.
  if (!out.empty() && out.back() != '/') out += '/';
  return CutText(out);
}

namespace {
std::size_t NameStart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}
}  // namespace

std::string ReplaceExtension(std::string_view path, std::string_view ext) {
  const std::size_t start = NameStart(path);
  const std::size_t dot = path.rfind('.');
  // A dot before the last '/' belongs to a folder: "a.b/c" with ".txt" becomes "a.b/c.txt".
  std::string out(dot != std::string_view::npos && dot >= start ? path.substr(0, dot) : path);
  out += ext;
  return CutText(out);
}

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  const std::size_t start = NameStart(path);
  parts.folder = path.substr(0, start);
  std::string_view last = path.substr(start);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) {
    parts.name = last;
  } else {
    parts.name = last.substr(0, dot);
    // The extension keeps its dot, so folder, name and ext joined give the path back.
    parts.ext = last.substr(dot);
  }
  return parts;
}

}  // namespace tav
