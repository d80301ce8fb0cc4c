/*
 * Looks for a mailbox whose forward call is due and places at most one call per run. Run checks
 * the global flag in the settings and the state of the line before it touches a mailbox file, then
 * tests each mailbox's own flag, attempt count and last attempt time. The scan moves
 * forwardMailbox_ along with it, and each step flushes the file it leaves.
 */
#include "engine/ForwardScheduler.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "store/Clock.h"
#include "store/CallLog.h"
#include "store/Folders.h"
#include "store/Keys.h"

namespace tav {

std::int64_t ReadForwardAttemptTime(const std::string& mailboxFile) {
  const auto& k = keys::mbx::kForwardedAttemptTime;
  const std::string text = GetString(mailboxFile, k.section, k.key, "0");
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // Text that is no number also gives 0, which reads as an attempt in 1970, so the wait has long
  // passed.
  return errno == ERANGE ? 0 : static_cast<std::int64_t>(v);
}

bool WriteForwardAttemptTime(const std::string& mailboxFile, std::int64_t localSeconds) {
  const auto& k = keys::mbx::kForwardedAttemptTime;
  return SetString(mailboxFile, k.section, k.key, std::to_string(localSeconds));
}

ForwardScheduler::ForwardScheduler(std::string mailboxFolder) : folder_(std::move(mailboxFolder)) {}

void ForwardScheduler::SetForwardMailbox(const std::string& path) {
  if (!forwardMailbox_.empty() && forwardMailbox_ != path) FlushFile(forwardMailbox_);
  forwardMailbox_ = path;
}

bool ForwardScheduler::Run(ForwardLine* firstLine) {
  const std::string settings = SettingsFile();
  if (!Read(settings, keys::kStateUnforwardedMessages)) return false;
  if (!firstLine || firstLine->IsBusy()) return true;

  const std::string folder = folder_.empty() ? TheFolders().mailboxes : folder_;
  const std::int64_t now = LocalNowSeconds();
  bool pending = false;
  for (const fs::FindEntry& e : fs::FindFiles(folder + "*.mbx")) {
    if (e.isDirectory) continue;
    SetForwardMailbox(folder + e.name);
    const std::string& mbx = forwardMailbox_;
    if (!Read(mbx, keys::mbx::kForwardTel) || !Read(mbx, keys::mbx::kUnforwardedMessages)) continue;
    pending = true;
    const int attempts = Read(mbx, keys::mbx::kForwardAttempts);
    const std::int64_t waitSeconds =
        static_cast<std::int64_t>(Read(mbx, keys::mbx::kForwardFailWaitMins)) * 60;
    if (attempts >= Read(mbx, keys::mbx::kMaxForwardAttempts)) continue;
    // The wait must be exceeded, not just reached: with 5 minutes and a last attempt at 1000, 1300
    // is still too early and 1301 is due.
    if (ReadForwardAttemptTime(mbx) >= now - waitSeconds) continue;

    const std::string number = Read(mbx, keys::mbx::kForwardNumber);
    WriteCallLog("[Forward Call] " + e.name.substr(0, e.name.size() - 4) + " to " + number + ", attempt " +
                 std::to_string(attempts + 1) + " of " + std::to_string(Read(mbx, keys::mbx::kMaxForwardAttempts)));
    firstLine->MakeCall(number);
    WriteForwardAttemptTime(mbx, now);
    Write(mbx, keys::mbx::kForwardAttempts, attempts + 1);
    // Leaving here keeps the global flag set, so the next run looks at the remaining mailboxes.
    return true;
  }
  // Reached only when a whole scan placed no call. A mailbox that is waiting or out of attempts
  // still counts as pending and keeps the timer going.
  Write(settings, keys::kStateUnforwardedMessages, pending);
  return pending;
}

}  // namespace tav
