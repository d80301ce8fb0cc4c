// The shell's "open" verb: a document opens in the desktop's default program for
// its type (xdg-open), started directly, never through a shell. Any thread.
#pragma once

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

// Ok once the opener took the file; what the desktop then does is up to it.
Outcome OpenDocument(const std::string& path);
// The shell's "print" verb: the file goes to the default printer (lp).
Outcome PrintDocument(const std::string& path);

}  // namespace tav::shell
