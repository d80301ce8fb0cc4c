#include "platform/shell/Shell.h"

#include "platform/log/Log.h"
#include "platform/process/Process.h"

namespace tav::shell {

bool OpenDocument(const std::string& path) {
  // "--" is not understood by xdg-open; a path that starts with '-' is made relative
  // to the current folder instead so it cannot pass for an option.
  const std::string arg = path.starts_with("-") ? "./" + path : path;
  const process::Started started = process::StartProgram({"xdg-open", arg}, process::StartOptions{});
  if (!started.ok) log::Warning("shell", "cannot open " + path + ": " + started.error);
  return started.ok;
}

bool PrintDocument(const std::string& path) {
  // lp takes "--" before file names, so a leading '-' cannot pass for an option.
  const process::Started started = process::StartProgram({"lp", "--", path}, process::StartOptions{});
  if (!started.ok) log::Warning("shell", "cannot print " + path + ": " + started.error);
  return started.ok;
}

}  // namespace tav::shell
