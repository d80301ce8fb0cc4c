// The shell's "open" verb: a document opens in the desktop's default program for
// its type (xdg-open), started directly, never through a shell. Any thread.
#pragma once

#include <functional>
#include <string>

namespace tav::shell {

struct Outcome {
  bool ok = false;
  // Why not, in words for the owner: "no program to open it was found (xdg-open is
  // missing or cannot be run)".
  std::string why;
  // The whole sentence for a message box: "Cannot open <path>: <why>."
  std::string message;
};

// An opener or printer that ends with an error does so at once; one still running
// after this long is taken to have done its job (the desktop's program may stay).
inline constexpr int kVerdictMs = 500;

// Gets the outcome. At once when the program cannot be started, or when no loop runs
// on this thread (tavctl, tests): then after a wait of up to kVerdictMs. Else later,
// from a timer of Loop::Current(), so calls and timers go on while the opener is
// watched; a loop that goes first drops it uncalled.
using Done = std::function<void(const Outcome&)>;

// Ok once the opener took the file; what the desktop then does is up to it.
void OpenDocument(const std::string& path, Done done);
// The shell's "print" verb: the file goes to the default printer (lp).
void PrintDocument(const std::string& path, Done done);

}  // namespace tav::shell
