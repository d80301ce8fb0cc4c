// Remote access lockout against guessing access codes across calls. A wrong code
// could have opened any mailbox that allows remote access, so it counts for each of
// them; [settings] accesslockattempts (default 10) of them within an hour lock the
// mailbox's remote access for accesslockminutes (default 15), twice as long as the
// last lock when that one ended less than an hour ago (at most a day). While a
// mailbox is locked its right code does not open it. The state is kept in the
// mailbox file (MailboxKeys.h), so it survives a restart; Unlock lifts it.
//
// Times are the local seconds of store/Clock. Loop thread (the mailbox files are
// shared through the settings store like every other flag).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav {

bool IsAccessLocked(const std::string& mbxPath, std::int64_t now);
// Counts one wrong code for every mailbox file in mbxPaths; returns those it locked
// now (each also gets its notice flag for the owner's e-mail).
std::vector<std::string> CountWrongAccessCode(const std::vector<std::string>& mbxPaths, std::int64_t now);
// A right code: the count starts again.
void ClearAccessFailures(const std::string& mbxPath);
// Lifts a lock and forgets the count and the doubling; false when the file is missing.
bool UnlockAccess(const std::string& mbxPath);

}  // namespace tav
