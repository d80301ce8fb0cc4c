// The remote update check, the last step of every notification worker run: when
// [remote] nextcheck is due, the program file "tav<userid>.ivr" is looked for on an
// FTP server (mode 0, anonymous; "ftps://host[:port]" for explicit TLS) or in a
// network folder (mode 1), and handed over for a silent load when its date differs
// from [remote] filedate. An empty server does nothing at all.
//
// Worker thread: the hand-over blocks until the loop thread has loaded the file (or
// the worker is stopping).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "store/Keys.h"

namespace tav {
class FtpSession;
}

namespace tav::ivr {

struct UpdateResult {
  enum class Kind { None, Unchanged, Loaded, Failed };
  Kind kind = Kind::None;
  std::string file;    // Loaded: the server's file name or the folder's path
  std::string reason;  // Failed: why
};

// Loads path silently on the loop thread and returns once that is done; true when
// the end record was reached.
using HandOver = std::function<bool(const std::string& path)>;

// "tav%ld.ivr" with [settings] userid.
std::string RemoteFileName();

UpdateResult RemoteUpdateCheck(FtpSession& session, const std::function<bool()>& stopping,
                               const HandOver& load);

}  // namespace tav::ivr
