// The shell's "open" verb: a document opens in the desktop's default program for
// its type (xdg-open), started directly, never through a shell. Any thread.
#pragma once

#include <string>

namespace tav::shell {

// True when the opener was started; what it then does is up to the desktop.
bool OpenDocument(const std::string& path);
// The shell's "print" verb: the file goes to the default printer (lp).
bool PrintDocument(const std::string& path);

}  // namespace tav::shell
