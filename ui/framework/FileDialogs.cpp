/*
 * Builds name-filter strings for file dialogs and turns a browsed program path into text that a
 * command-line setting can hold, quoting just the components that contain blanks.
 */
#include "ui/framework/FileDialogs.h"

#include <algorithm>
#include <cctype>

#include "platform/process/CommandLine.h"

namespace tav {

namespace {

// The cast to unsigned char matters: tolower and toupper are undefined for negative values, which
// a plain char above 127 can be.
std::string Cased(std::string_view s, int (*convert)(int)) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(convert(static_cast<unsigned char>(c))));
  return out;
}

}  // namespace

std::string FileFilter(std::string_view name, std::initializer_list<std::string_view> extensions) {
  std::string patterns;
  const auto add = [&patterns](const std::string& pattern) {
    // The blanks on both sides make this a whole-word test, so *.c is not taken as present because
    // *.cpp is. An extension without letters, such as 001, is listed once.
    if ((" " + patterns + " ").find(" " + pattern + " ") != std::string::npos) return;
    if (!patterns.empty()) patterns += ' ';
    patterns += pattern;
  };
  for (std::string_view ext : extensions) {
    add("*." + Cased(ext, [](int c) { return std::tolower(c); }));
    add("*." + Cased(ext, [](int c) { return std::toupper(c); }));
  }
  return std::string(name) + " (" + patterns + ")";
}

std::string ProgramForCommandLine(std::string_view path) {
  if (path.empty() || path.find_first_of("\"%") != std::string_view::npos) return {};
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further slash the part runs to the end of the path, and start then passes size()
    // and ends the loop.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    out += part.find_first_of(" \t") == std::string_view::npos ? std::string(part) : process::QuoteArgument(part);
    if (slash < path.size()) out += '/';
    start = slash + 1;
  }
  return out;
}

std::string ChooseProgram(const ui::FileDialogRequest& request) {
  const std::string path = ui::ChooseFile(request);
  if (path.empty()) return {};
  std::string command = ProgramForCommandLine(path);
  if (command.empty())
    ui::MessageBox("The program " + path +
                       " cannot be started from a command line, because its path holds a double quote or a "
                       "'%'. Please rename it or choose another program.",
                   request.title, ui::Buttons::Ok, ui::Icon::Exclamation);
  return command;
}

}  // namespace tav
