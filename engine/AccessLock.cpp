/*
 * Keeps a count of wrong codes, a window start and a lock end time in each mailbox file. The
 * window opens at its first failure and does not slide with later ones. A lock ends by itself once
 * the time passes, and its stored length stays behind so that a following lock can double it.
 */
#include "engine/AccessLock.h"

#include <algorithm>

#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"
#include "store/Keys.h"

namespace tav {
namespace {

constexpr std::int64_t kWindowSeconds = 3600;
constexpr int kLongestLockMinutes = 24 * 60;

}  // namespace

bool IsAccessLocked(const std::string& mbx, std::int64_t now) {
  return now < Read(mbx, keys::mbx::kAccessLockedUntil);
}

std::vector<std::string> CountWrongAccessCode(const std::vector<std::string>& mbxPaths, std::int64_t now) {
  std::vector<std::string> locked;
  const std::string settings = SettingsFile();
  const int limit = Read(settings, keys::kAccessLockAttempts);
  // Zero or less turns counting off; a lock already set still runs to its end.
  if (limit <= 0) return locked;
  const int baseMinutes = std::clamp(Read(settings, keys::kAccessLockMinutes), 1, kLongestLockMinutes);
  for (const std::string& mbx : mbxPaths) {
    int failures = Read(mbx, keys::mbx::kAccessFailures);
    const std::int64_t start = Read(mbx, keys::mbx::kAccessFailureStart);
    // A start later than now means the clock went back, so a new window opens.
    if (failures <= 0 || start <= 0 || now - start >= kWindowSeconds || now < start) {
      failures = 0;
      Write(mbx, keys::mbx::kAccessFailureStart, now);
    }
    ++failures;
    if (failures < limit) {
      Write(mbx, keys::mbx::kAccessFailures, failures);
      continue;
    }
    const std::int64_t until = Read(mbx, keys::mbx::kAccessLockedUntil);
    const int last = Read(mbx, keys::mbx::kAccessLockLength);
    // Also true during a lock, so failures counted then can extend it. From 15 minutes the locks
    // run 30, 60 and so on to 960, then stop at 1440.
    const bool goingOn = last > 0 && now < until + kWindowSeconds;
    const int minutes = goingOn ? std::min(last * 2, kLongestLockMinutes) : baseMinutes;
    const bool wasLocked = now < until;
    Write(mbx, keys::mbx::kAccessLockedUntil, now + static_cast<std::int64_t>(minutes) * 60);
    Write(mbx, keys::mbx::kAccessLockLength, minutes);
    Write(mbx, keys::mbx::kAccessFailures, 0);
    Write(mbx, keys::mbx::kAccessFailureStart, now);
    // Extending a running lock raises no second notice.
    if (!wasLocked) Write(mbx, keys::mbx::kAccessLockMail, true);
    locked.push_back(mbx);
  }
  return locked;
}

void ClearAccessFailures(const std::string& mbx) {
  // The lock length stays, so doubling can still apply.
  if (Read(mbx, keys::mbx::kAccessFailures) != 0) Write(mbx, keys::mbx::kAccessFailures, 0);
}

bool UnlockAccess(const std::string& mbx) {
  if (!fs::IsFile(mbx)) return false;
  for (std::string_view key : {keys::mbx::kAccessFailures.key, keys::mbx::kAccessFailureStart.key,
                               keys::mbx::kAccessLockedUntil.key, keys::mbx::kAccessLockLength.key,
                               keys::mbx::kAccessLockMail.key})
    DeleteKey(mbx, keys::kMbxSection, key);
  FlushFile(mbx);
  return true;
}

}  // namespace tav
