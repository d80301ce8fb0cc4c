// One way to log a line: a level, a module name, one line per entry, to stderr (which
// systemd's journal keeps for the service). Safe from any thread.
//
//   log::Info("sip", "account0 registered");
//   log::Printf(log::Level::kWarning, "smtp", "%s: %s", host, why);
//
// Entries print as "PROGRAM: MODULE: TEXT"; at the trace level (--verbose) each line
// starts with the local time, so an owner can read what happened when. Line breaks in
// a text become blanks so one entry stays one line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tav::log {

// Lower is more important; an entry is written when its level is at or below the
// current one.
enum class Level { kError = 0, kWarning = 1, kInfo = 2, kTrace = 3 };

void SetLevel(Level level);
Level CurrentLevel();
inline bool Enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(CurrentLevel()); }

// The first word of every line; default: the program's own name.
void SetProgramName(std::string_view name);

// Where finished lines go (without the line break); empty: stderr. Tests capture here.
void SetSink(std::function<void(const std::string& line)> sink);

void Write(Level level, std::string_view module, std::string_view text);
void Printf(Level level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

inline void Error(std::string_view module, std::string_view text) { Write(Level::kError, module, text); }
inline void Warning(std::string_view module, std::string_view text) { Write(Level::kWarning, module, text); }
inline void Info(std::string_view module, std::string_view text) { Write(Level::kInfo, module, text); }
inline void Trace(std::string_view module, std::string_view text) { Write(Level::kTrace, module, text); }

}  // namespace tav::log
