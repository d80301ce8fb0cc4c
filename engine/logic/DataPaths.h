// The names and paths an OGM gives a call, kept inside the data folder. OGM, mailbox
// and custom log names are plain names: one with a '/' or a '\' (or one that is "."
// or "..") names a file elsewhere and is refused. Play and record paths may be absolute (the owner
// wrote them); a relative one is taken inside the data folder, never from the
// program's current folder; one with a ".." part is refused, since call variables
// (caller values among them) may have been substituted into it.
//
// A refusal is logged (one line, naming what asked for it) and the caller does
// nothing. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav::engine {

bool IsPlainName(std::string_view name);
// name when it is plain (or empty); nothing, with the refusal logged, otherwise.
// what says what the name is for ("OGM", "mailbox" ...).
std::optional<std::string> PlainName(std::string_view name, std::string_view what);
// The file a play or record path names: absolute as given, relative inside the data
// folder, empty as empty; nothing (logged) for a path with a ".." part.
std::optional<std::string> DataFilePath(std::string_view path, std::string_view what);

}  // namespace tav::engine
